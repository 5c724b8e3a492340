// The tokens of server-side script code, as the heuristic analyser reads them.
//
// Webshells are often invalid code (unterminated strings, mixed tags, junk between blocks), so
// every tokenizer here takes any bytes and always ends: what it cannot read as code becomes
// punctuation, and a string or comment left open runs to the end of its code block. Strings come
// out decoded (escapes applied) so that the analyser folds their values, not their spelling.
//
// Three families of rules cover the four page languages:
//   PHP                              PhpTokenizer.cpp
//   VBScript and VB.NET (Basic)      BasicTokenizer.cpp
//   JScript, C# and Java (C-like)    CLikeTokenizer.cpp
// and PageTokenizer.cpp finds the code blocks of an ASP, ASP.NET or JSP page and the language
// each block is written in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ScriptLanguage.h"

namespace webward::analysis {

enum class TTokenKind : std::uint8_t {
    Name,      // identifier or keyword (PHP: may hold "\" namespace separators)
    Variable,  // PHP "$name", with the "$"
    String,    // a string or character literal; Text is its decoded value
    Number,    // a numeric literal as written
    Punct,     // an operator or bracket
    End,       // the end of a statement: ";", a Basic line end, or the end of a code block
};

struct TToken {
    TTokenKind Kind = TTokenKind::Punct;
    std::string Text;
    std::uint32_t Line = 1;  // 1-based line of the file where the token starts

    bool Is(TTokenKind kind, std::string_view text) const { return Kind == kind && Text == text; }
    bool IsPunct(std::string_view text) const { return Is(TTokenKind::Punct, text); }
};

// The rules a block of code is read with.
enum class TDialect : std::uint8_t { Php, VBScript, VBNet, JScript, CSharp, Java };

// True for the dialects whose names ignore letter case (Basic; PHP's function names too, but
// not its variables).
inline bool IsBasic(TDialect dialect) { return dialect == TDialect::VBScript || dialect == TDialect::VBNet; }

// A run of tokens in one dialect.
struct TTokenBlock {
    TDialect Dialect = TDialect::Php;
    std::vector<TToken> Tokens;
};

// What a reading of a file found not to be code: markup (inline HTML and client-side script
// around the server's code blocks, server comments) and comments of every form inside code. The
// spans are offsets into the file's text; a span of any other text (a decoded copy of a block, as
// Java's unicode escapes make) is not kept, so what it covers counts as code: doubt falls on the
// side of code.
enum class TNotCodeKind : std::uint8_t { Markup, Comment };

class TNotCode {
public:
    struct TSpan {
        std::size_t Begin;
        std::size_t End;
        TNotCodeKind Kind;
    };

    explicit TNotCode(std::string_view file) : file_(file) {}

    void Add(TNotCodeKind kind, std::string_view text, std::size_t from, std::size_t to) {
        const auto at = [](const char* p) { return reinterpret_cast<std::uintptr_t>(p); };
        const char* begin = text.data() + from;
        const char* end = text.data() + to;
        if (at(begin) < at(file_.data()) || at(end) > at(file_.data()) + file_.size() || at(end) <= at(begin)) return;
        spans_.push_back({static_cast<std::size_t>(begin - file_.data()), static_cast<std::size_t>(end - file_.data()), kind});
    }
    // In the order the reading met them.
    const std::vector<TSpan>& Spans() const { return spans_; }

private:
    std::string_view file_;
    std::vector<TSpan> spans_;
};

// Caps that keep tokenizing bounded whatever the input.
inline constexpr std::size_t kMaxTokens = 400'000;   // tokens per file; the rest is not read
inline constexpr int kMaxInterpolationDepth = 4;     // PHP "{$a["{$b}"]}" nesting read

// Appends the tokens of PHP source to `out`. `inCode` starts in code (an evaluated string)
// rather than in inline HTML (a file); `firstLine` numbers the first line. `notCode`, when
// given, receives the inline HTML and the comments.
void TokenizePhp(std::string_view source, bool inCode, std::uint32_t firstLine, std::vector<TToken>& out,
                 int depth = 0, TNotCode* notCode = nullptr);

// Appends the tokens of one block of Basic code (VBScript or VB.NET); `notCode` receives its
// comments.
void TokenizeBasic(std::string_view source, std::uint32_t firstLine, std::vector<TToken>& out,
                   TNotCode* notCode = nullptr);

// Appends the tokens of one block of C-like code in `dialect` (JScript, C# or Java; Java's
// unicode escapes are applied first, as javac does, anywhere in the source); `notCode` receives
// its comments.
void TokenizeCLike(std::string_view source, TDialect dialect, std::uint32_t firstLine, std::vector<TToken>& out,
                   TNotCode* notCode = nullptr);

// The code of a file of `language` (by its name) as blocks of tokens: PHP is one block; an ASP,
// ASP.NET or JSP page gives a block per run of code in one dialect (the page's "Language"
// directive, a server script element's own "language"); an ASP.NET handler or service (a
// "WebHandler", "WebService" or "ServiceHost" directive) is code after its directive. Nothing
// for other languages. `notCode`, when given, receives what is not code.
std::vector<TTokenBlock> TokenizeFile(std::string_view content, TLanguages language, TNotCode* notCode = nullptr);

// The tokens of a code string in `dialect`, as an evaluated string is read (PHP: already in code).
std::vector<TToken> TokenizeCode(std::string_view code, TDialect dialect, std::uint32_t line);

}  // namespace webward::analysis
