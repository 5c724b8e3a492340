// The lexical rules of JScript, C# and Java: "//" and "/* */" comments, strings and character
// literals with backslash escapes, C#'s verbatim strings (@"..." with "" inside), Java's text
// blocks, and Java's unicode escapes, which javac applies to the whole source before anything
// else (so "\u0065xec" is the name exec, and "\u0022" can open a string).
#include <algorithm>

#include "analysis/TokenText.h"
#include "analysis/Tokens.h"

namespace webward::analysis {
namespace {

// Only operators of two or more characters are listed. Run also compares the result of
// LongestOperator with "(" and ")", so single characters come back from it too.
constexpr std::string_view kOperators[] = {">>>=", "===", "!==", ">>>", "<<=", ">>=", "&&", "||", "==", "!=", "<=",
                                           ">=",   "+=",  "-=",  "*=",  "/=",  "%=",  "&=", "|=", "^=", "++", "--",
                                           "->",   "=>",  "::",  "??",  "?."};

// Java's unicode escapes applied: a backslash preceded by an even number of backslashes, one or
// more "u", four hex digits.
std::string JavaUnicodeEscapes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t backslashes = 0;
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == '\\' && backslashes % 2 == 0 && i + 1 < s.size() && s[i + 1] == 'u') {
            std::size_t j = i + 1;
            while (j < s.size() && s[j] == 'u') ++j;
            std::uint32_t value = 0;
            int digits = 0;
            for (; digits < 4 && j + static_cast<std::size_t>(digits) < s.size(); ++digits) {
                const int h = HexValue(static_cast<unsigned char>(s[j + static_cast<std::size_t>(digits)]));
                if (h < 0) break;
                value = value * 16 + static_cast<std::uint32_t>(h);
            }
            // With fewer than four digits nothing is decoded, and the backslash is copied like any
            // other byte.
            if (digits == 4) {
                AppendUtf8(out, value);
                i = j + 4;
                backslashes = 0;
                continue;
            }
        }
        backslashes = s[i] == '\\' ? backslashes + 1 : 0;
        out += s[i++];
    }
    return out;
}

// One pass over the source: Run looks at the bytes at i_ and picks the rule for them, and the
// other methods read one construct and move i_ past it. line_ must stay the line of i_, so
// whatever may cross a newline moves through Skip. The reader keeps a view of the source and a
// reference to the token list, so both must outlive it.
class TCLikeReader {
public:
    TCLikeReader(std::string_view source, TDialect dialect, std::uint32_t line, std::vector<TToken>& out, TNotCode* notCode)
        : s_(source), dialect_(dialect), line_(line), out_(out), notCode_(notCode) {}

    void Run() {
        // The order of the tests matters. Comments come before operators, or "//" would be read as
        // division; verbatim strings and text blocks come before the plain quote, which would end
        // them by the wrong rules.
        while (i_ < s_.size() && out_.size() < kMaxTokens) {
            const unsigned char c = static_cast<unsigned char>(s_[i_]);
            const std::string_view rest = s_.substr(i_);
            if (c == '\n') {
                // A newline only counts here and ends no statement: that is left to ";" and the
                // end of the source.
                ++line_;
                ++i_;
            } else if (IsBlank(c)) {
                ++i_;
            } else if (rest.starts_with(kEncodedStart)) {
                Skip(PastEncoded(s_, i_));
            } else if (rest.starts_with("//")) {
                const std::size_t from = i_;
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;
                if (notCode_) notCode_->Add(TNotCodeKind::Comment, s_, from, i_);
            } else if (rest.starts_with("/*")) {
                const std::size_t end = s_.find("*/", i_ + 2);
                // A comment that is never closed takes the rest of the source.
                const std::size_t to = end == std::string_view::npos ? s_.size() : end + 2;
                if (notCode_) notCode_->Add(TNotCodeKind::Comment, s_, i_, to);
                Skip(to);
            } else if (dialect_ == TDialect::CSharp && (rest.starts_with("@\"") || rest.starts_with("$@\"") || rest.starts_with("@$\""))) {
                // The opening quote is at 1 after "@" and at 2 after "$@" or "@$".
                Verbatim(rest.find('"'));
            } else if (dialect_ == TDialect::Java && rest.starts_with("\"\"\"")) {
                const std::size_t end = s_.find("\"\"\"", i_ + 3);
                const std::size_t stop = end == std::string_view::npos ? s_.size() : end;
                const std::size_t open = s_.find('\n', i_ + 3);
                // The text of a block begins on the line after the opening quotes. If no newline
                // comes before the closing quotes, it begins right after the opening ones.
                const std::size_t from = (open == std::string_view::npos || open > stop) ? i_ + 3 : open + 1;
                // Emitting before Skip gives the token the line on which the block opens.
                Emit(TTokenKind::String, std::string(s_.substr(from, stop - from)));
                // An unterminated block has `stop` at the end of the source, and adding 3 would go
                // past it.
                Skip(std::min(s_.size(), stop + 3));
            } else if (c == '"' || c == '\'' || (c == '`' && dialect_ == TDialect::JScript) ||
                       (c == '$' && dialect_ == TDialect::CSharp && rest.starts_with("$\""))) {
                // The "$" of an interpolated string is passed over, and its text is read as that
                // of a plain string.
                Quoted(c == '$' ? i_ + 1 : i_);
            } else if (c == '@' && dialect_ == TDialect::CSharp && i_ + 1 < s_.size() && IsNameStart(static_cast<unsigned char>(s_[i_ + 1]))) {
                ++i_;  // @name is the name itself
            } else if (IsNameStart(c) || c == '$') {
                std::size_t j = i_;
                while (j < s_.size() && (IsNameByte(static_cast<unsigned char>(s_[j])) || s_[j] == '$')) ++j;
                Emit(TTokenKind::Name, std::string(rest.substr(0, j - i_)));
                i_ = j;
            } else if (IsDigit(c) || (c == '.' && i_ + 1 < s_.size() && IsDigit(static_cast<unsigned char>(s_[i_ + 1])))) {
                // Name bytes are taken along with digits and points, so a prefix, an exponent
                // letter or a suffix stays in the token: 0x1F and 10L are one number each.
                std::size_t j = i_ + 1;
                while (j < s_.size() && (IsNameByte(static_cast<unsigned char>(s_[j])) || s_[j] == '.')) ++j;
                Emit(TTokenKind::Number, std::string(rest.substr(0, j - i_)));
                i_ = j;
            } else if (c == ';') {
                // Repeated semicolons make no empty statement. Those in the header of a "for"
                // split it into statements as well.
                if (!out_.empty() && out_.back().Kind != TTokenKind::End) Emit(TTokenKind::End, {});
                ++i_;
            } else if (c == ':' && TypeAnnotationFollows()) {
                SkipTypeAnnotation();
            } else {
                const std::string_view op = LongestOperator(rest, kOperators);
                // This runs before the "(" is emitted, so in "function f(" the last token is f and
                // the one before it is "function". Any other "(" clears the flag.
                if (op == "(") parameters_ = !out_.empty() && out_.size() >= 2 && out_[out_.size() - 2].Is(TTokenKind::Name, "function");
                if (op == ")") parameters_ = false;
                Emit(TTokenKind::Punct, std::string(op));
                i_ += op.size();
            }
        }
        // The last statement may lack its semicolon, so it is closed here.
        if (!out_.empty() && out_.back().Kind != TTokenKind::End) Emit(TTokenKind::End, {});
    }

private:
    // JScript.NET types its names: "var x : String = ...", "function f(a : int) : String". A type
    // says nothing of the value: it is read past, so the declaration reads as JScript's own.
    bool TypeAnnotationFollows() const {
        // Elsewhere a colon belongs to the code: in "a ? b : c" the token before b is "?", so the
        // colon is emitted as punctuation.
        if (dialect_ != TDialect::JScript || out_.empty()) return false;
        const TToken& last = out_.back();
        if (last.IsPunct(")")) return true;  // a function's return type
        if (last.Kind != TTokenKind::Name || out_.size() < 2) return false;
        const TToken& before = out_[out_.size() - 2];
        // In "function f(a : int, b : int)" the first type has already been dropped when b is
        // reached, so the token before b is the comma.
        return before.Is(TTokenKind::Name, "var") || before.Is(TTokenKind::Name, "const") || before.Is(TTokenKind::Name, "let") ||
               (parameters_ && (before.IsPunct("(") || before.IsPunct(",")));
    }
    void SkipTypeAnnotation() {
        // The colon, the blanks and a name with points or brackets are passed over, and no token
        // comes of them: "var x : String = 1" reads as "var x = 1".
        ++i_;
        while (i_ < s_.size() && IsBlank(static_cast<unsigned char>(s_[i_]))) ++i_;
        while (i_ < s_.size() && (IsNameByte(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.' || s_[i_] == '[' || s_[i_] == ']')) ++i_;
    }

    void Emit(TTokenKind kind, std::string text) {
        // Past the limit tokens are dropped silently. The token takes the current line_, so a
        // literal that may span lines has to be emitted before Skip or keep its own line.
        if (out_.size() < kMaxTokens) out_.push_back(TToken{kind, std::move(text), line_});
    }
    void Skip(std::size_t to) {
        // `to` must lie between i_ and the end of the source, since it bounds the range whose
        // newlines are counted.
        line_ += static_cast<std::uint32_t>(std::count(s_.begin() + static_cast<std::ptrdiff_t>(i_),
                                                       s_.begin() + static_cast<std::ptrdiff_t>(to), '\n'));
        i_ = to;
    }

    // A verbatim string whose opening quote is at i_ + quote.
    void Verbatim(std::size_t quote) {
        // The line is saved because Skip moves line_ to the end of the string before the token is
        // added.
        const std::uint32_t line = line_;
        std::string text;
        std::size_t j = i_ + quote + 1;
        for (; j < s_.size(); ++j) {
            if (s_[j] == '"') {
                // Only the doubled quote is special here: @"a""b" gives a"b, and a backslash is
                // plain text.
                if (j + 1 < s_.size() && s_[j + 1] == '"') {
                    text += '"';
                    ++j;
                    continue;
                }
                break;
            }
            text += s_[j];
        }
        Skip(std::min(s_.size(), j + 1));
        // There is room for this token without a test: Run checked the limit in this round and
        // nothing has been added since.
        out_.push_back(TToken{TTokenKind::String, std::move(text), line});
    }

    // A string or character literal opening at `open`.
    void Quoted(std::size_t open) {
        const std::uint32_t line = line_;
        const char quote = s_[open];
        std::string text;
        std::size_t j = open + 1;
        while (j < s_.size() && s_[j] != quote) {
            if (s_[j] == '\n' && quote != '`') break;  // an unterminated literal ends with its line
            // A backslash that is the last byte is kept as text, because Escape reads the byte
            // after it.
            if (s_[j] != '\\' || j + 1 >= s_.size()) {
                text += s_[j++];
                continue;
            }
            // Escape takes the byte after the backslash too, so an escaped quote never reaches the
            // loop's test and does not close the literal.
            j = Escape(j, text);
        }
        // The closing quote is passed over, but a newline that cut the literal short is left for
        // Run.
        Skip(j < s_.size() && s_[j] == quote ? j + 1 : j);
        if (out_.size() < kMaxTokens) out_.push_back(TToken{TTokenKind::String, std::move(text), line});
    }

    // `j` is the backslash, and a byte must follow it. What the escape stands for is added to
    // `text`, and the result is the position of the next byte to read.
    std::size_t Escape(std::size_t j, std::string& text) const {
        const char e = s_[j + 1];
        // Reads up to `most` hex digits, stops at the first other byte, and returns the value with
        // the number of digits, from which the caller knows how far to move.
        const auto hex = [&](std::size_t from, int most) {
            std::uint32_t value = 0;
            int digits = 0;
            while (digits < most && from + static_cast<std::size_t>(digits) < s_.size()) {
                const int h = HexValue(static_cast<unsigned char>(s_[from + static_cast<std::size_t>(digits)]));
                if (h < 0) break;
                value = value * 16 + static_cast<std::uint32_t>(h);
                ++digits;
            }
            return std::pair{value, digits};
        };
        switch (e) {
            case 'n': text += '\n'; return j + 2;
            case 't': text += '\t'; return j + 2;
            case 'r': text += '\r'; return j + 2;
            case 'b': text += '\b'; return j + 2;
            case 'f': text += '\f'; return j + 2;
            case 'v': text += '\v'; return j + 2;
            case 'x': {
                // "\x41" gives 4 * 16 + 1 = 65, the letter A. C# takes up to four digits, so there
                // "\x0041" is the same letter.
                const auto [value, digits] = hex(j + 2, dialect_ == TDialect::CSharp ? 4 : 2);
                // This leaves the switch for the lines after it, which drop the backslash and keep
                // the letter: "\xz" reads as xz.
                if (digits == 0) break;
                AppendUtf8(text, value);
                return j + 2 + static_cast<std::size_t>(digits);
            }
            case 'u': {
                if (j + 2 < s_.size() && s_[j + 2] == '{') {
                    const auto [value, digits] = hex(j + 3, 6);
                    AppendUtf8(text, value);
                    const std::size_t close = j + 3 + static_cast<std::size_t>(digits);
                    return close < s_.size() && s_[close] == '}' ? close + 1 : close;
                }
                const auto [value, digits] = hex(j + 2, 4);
                if (digits < 4) break;
                AppendUtf8(text, value);
                return j + 6;
            }
            case 'U': {
                const auto [value, digits] = hex(j + 2, 8);
                if (digits < 8) break;
                AppendUtf8(text, value);
                return j + 10;
            }
            default:
                // Up to three octal digits: "\101" gives 64 + 0 + 1 = 65, the letter A, and "\0" a
                // zero byte.
                if (e >= '0' && e <= '7') {
                    int value = 0, digits = 0;
                    while (digits < 3 && j + 1 + static_cast<std::size_t>(digits) < s_.size() &&
                           s_[j + 1 + static_cast<std::size_t>(digits)] >= '0' && s_[j + 1 + static_cast<std::size_t>(digits)] <= '7') {
                        value = value * 8 + (s_[j + 1 + static_cast<std::size_t>(digits)] - '0');
                        ++digits;
                    }
                    // The value is added as one raw byte, not as UTF-8, and the mask keeps its low
                    // eight bits: "\777" is 511 and becomes 255.
                    text += static_cast<char>(value & 0xFF);
                    return j + 1 + static_cast<std::size_t>(digits);
                }
                if (e == '\n') return j + 1;  // a line continuation in JScript: the newline is read next
                // Any other escaped character stands for itself, which covers quotes and the
                // backslash.
                text += e;
                return j + 2;
        }
        text += e;
        return j + 2;
    }

    std::string_view s_;
    TDialect dialect_;
    std::size_t i_ = 0;
    std::uint32_t line_;
    std::vector<TToken>& out_;
    TNotCode* notCode_;
    bool parameters_ = false;  // inside the parameters of "function NAME(" (JScript)
};

}  // namespace

void TokenizeCLike(std::string_view source, TDialect dialect, std::uint32_t firstLine, std::vector<TToken>& out,
                   TNotCode* notCode) {
    if (dialect == TDialect::Java && source.find("\\u") != std::string_view::npos) {
        // The copy's comments are not the file's bytes: they are left as code.
        const std::string unescaped = JavaUnicodeEscapes(source);
        // The reader only views the copy, which lives until Run has returned; the tokens hold
        // strings of their own.
        TCLikeReader(unescaped, dialect, firstLine, out, notCode).Run();
        return;
    }
    TCLikeReader(source, dialect, firstLine, out, notCode).Run();
}

}  // namespace webward::analysis
