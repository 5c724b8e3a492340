// PHP's lexical rules: inline HTML around "<?php ... ?>" blocks, single-quoted, double-quoted,
// heredoc and nowdoc strings, backticks, and comments that "?>" still ends.
//
// A double-quoted string with variables in it becomes the expression PHP evaluates:
//   "a $x[k] {$y->z}" --> ( "a " . $x [ "k" ] . $y -> z )
// and a backtick string becomes shell_exec( ... ), so the analyser needs no string rules.
#include <algorithm>

#include "analysis/TokenText.h"
#include "analysis/Tokens.h"

namespace webward::analysis {
namespace {

constexpr std::string_view kOperators[] = {
    "<<=", ">>=", "**=", "...", "<=>", "===", "!==", "?\?=", "?->", "->", "=>", "::", ".=", "+=", "-=", "*=",
    "/=",  "%=",  "&=",  "|=",  "^=",  "==",  "!=",  "<>",  "<=",  ">=", "&&", "||", "??", "++", "--", "<<",
    ">>",  "**"};

// "${name}" and "$a[key]" in a string are looked for only this far, so that a string full of
// unclosed ones is still read in linear time.
constexpr std::size_t kMaxBracedName = 128;

// Reads one source and appends to a list the caller owns. An expression nested in a string gets a
// reader and a list of its own, so its tokens can be wrapped before they join the outer ones.
class TPhpReader {
public:
    TPhpReader(std::string_view source, std::uint32_t line, std::vector<TToken>& out, int depth, TNotCode* notCode)
        : s_(source), line_(line), out_(out), depth_(depth), notCode_(notCode) {}

    // Code returns true at the end of the source or at the token limit, and both also end this
    // loop.
    void Run(bool inCode) {
        if (!inCode) Html();
        while (i_ < s_.size() && out_.size() < kMaxTokens) {
            if (!Code()) Html();
        }
    }

private:
    // Drops tokens past the limit without telling the caller, so a sequence such as "(" ... ")"
    // may be cut short in a full list. The reading loops test the size themselves to stop early.
    void Emit(TTokenKind kind, std::string text, std::uint32_t line) {
        if (out_.size() < kMaxTokens) out_.push_back(TToken{kind, std::move(text), line});
    }
    // Adds no End at the start of the list or after another End: ";;" and "; ?>" give one.
    // Consumers therefore see no empty statements from these.
    void EmitEnd() {
        if (!out_.empty() && out_.back().Kind != TTokenKind::End) Emit(TTokenKind::End, {}, line_);
    }
    // Counts the newlines it passes, so moving i_ in another way is right only over text without
    // any. The end is clamped to the source, but callers must pass a target at or after i_, since
    // the difference is unsigned.
    void Advance(std::size_t n) {
        const std::size_t end = std::min(s_.size(), i_ + n);
        line_ += static_cast<std::uint32_t>(std::count(s_.begin() + static_cast<std::ptrdiff_t>(i_),
                                                       s_.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
        i_ = end;
    }
    std::string_view Rest() const { return s_.substr(i_); }
    void NotCode(TNotCodeKind kind, std::size_t from, std::size_t to) {
        if (notCode_) notCode_->Add(kind, s_, from, to);
    }

    // Inline HTML up to the next opening tag, which it consumes.
    void Html() {
        for (;;) {
            const std::size_t open = s_.find("<?", i_);
            if (open == std::string_view::npos) {
                NotCode(TNotCodeKind::Markup, i_, s_.size());
                Advance(s_.size() - i_);
                return;
            }
            NotCode(TNotCodeKind::Markup, i_, open);
            Advance(open - i_);
            // Closes what came before the tag, so statements on either side of a block stay apart,
            // and comes before "echo" is emitted for "<?=".
            EmitEnd();
            if (StartsWithNoCase(Rest(), "<?php")) {
                Advance(5);
            } else if (Rest().starts_with("<?=")) {
                Advance(3);
                Emit(TTokenKind::Name, "echo", line_);
            } else if (Rest().starts_with("<?xml")) {
                // An XML declaration is not PHP. Only its "<?" is skipped, and the search for a
                // real opening tag goes on from there.
                Advance(2);
                continue;
            } else {
                Advance(2);
            }
            return;
        }
    }

    // Reads code up to "?>" (false: inline HTML follows) or the end.
    bool Code() {
        while (i_ < s_.size() && out_.size() < kMaxTokens) {
            const unsigned char c = static_cast<unsigned char>(s_[i_]);
            const std::string_view rest = Rest();
            if (c == '\n' || IsBlank(c)) {
                Advance(1);
            } else if (rest.starts_with("?>")) {
                Advance(2);
                EmitEnd();
                return false;
            } else if (rest.starts_with("//") || (c == '#' && !rest.starts_with("#["))) {
                // "#[" is kept out of this branch because it opens a PHP attribute, whose contents
                // are code.
                LineComment();
            } else if (rest.starts_with("/*")) {
                const std::size_t end = s_.find("*/", i_ + 2);
                NotCode(TNotCodeKind::Comment, i_, end == std::string_view::npos ? s_.size() : end + 2);
                Advance(end == std::string_view::npos ? s_.size() - i_ : end + 2 - i_);
            } else if (c == '$' && i_ + 1 < s_.size() && IsNameStart(static_cast<unsigned char>(s_[i_ + 1]))) {
                const std::uint32_t line = line_;
                // The name starts one byte after i_, but Name measures its step from i_, so the
                // "$" is passed as well.
                Emit(TTokenKind::Variable, "$" + std::string(Name(i_ + 1)), line);
            } else if (IsNameStart(c) || (c == '\\' && i_ + 1 < s_.size() && IsNameStart(static_cast<unsigned char>(s_[i_ + 1])))) {
                NameToken();
            } else if (IsDigit(c)) {
                // Letters and dots are taken with the digits, so "0x1F" and "1.5" each stay one
                // token.
                std::size_t end = i_;
                while (end < s_.size() && (IsNameByte(static_cast<unsigned char>(s_[end])) || s_[end] == '.')) ++end;
                Emit(TTokenKind::Number, std::string(s_.substr(i_, end - i_)), line_);
                Advance(end - i_);
            } else if (c == '\'') {
                SingleQuoted();
            } else if (c == '"') {
                const std::uint32_t line = line_;
                Advance(1);
                Interpolated('"', line);
            } else if (c == '`') {
                const std::uint32_t line = line_;
                Advance(1);
                // `ls $d` gives shell_exec ( ( "ls " . $d ) ): the inner parentheses come from
                // InterpolatedBody, and only when there are variables.
                Emit(TTokenKind::Name, "shell_exec", line);
                Emit(TTokenKind::Punct, "(", line);
                Interpolated('`', line);
                Emit(TTokenKind::Punct, ")", line_);
            } else if (rest.starts_with("<<<")) {
                Heredoc();
            } else if (c == ';') {
                Advance(1);
                EmitEnd();
            } else {
                // Must come last, as it takes whatever no earlier branch claimed. The loop relies
                // on the operator having at least one character; an empty one would leave i_ in
                // place forever.
                const std::string_view op = LongestOperator(rest, kOperators);
                Emit(TTokenKind::Punct, std::string(op), line_);
                Advance(op.size());
            }
        }
        return true;
    }

    void LineComment() {
        // i_ may be moved directly here because the loop stops before a newline. The newline or
        // "?>" is left for Code to handle.
        const std::size_t from = i_;
        while (i_ < s_.size() && s_[i_] != '\n' && !Rest().starts_with("?>")) ++i_;
        NotCode(TNotCodeKind::Comment, from, i_);
    }

    // The name starting at `from` (its bytes are name bytes); moves past it.
    std::string_view Name(std::size_t from) {
        std::size_t end = from;
        while (end < s_.size() && IsNameByte(static_cast<unsigned char>(s_[end]))) ++end;
        const std::string_view name = s_.substr(from, end - from);
        Advance(end - i_);
        return name;
    }

    void NameToken() {
        std::size_t end = i_;
        while (end < s_.size() && (IsNameByte(static_cast<unsigned char>(s_[end])) || s_[end] == '\\')) ++end;
        std::string_view name = s_.substr(i_, end - i_);
        // A name is called by its last part: "\system" and "A\B\f" call "system" and "f".
        if (const std::size_t slash = name.rfind('\\'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
        Emit(TTokenKind::Name, std::string(name), line_);
        Advance(end - i_);
    }

    void SingleQuoted() {
        const std::uint32_t line = line_;
        std::string text;
        std::size_t j = i_ + 1;
        for (; j < s_.size() && s_[j] != '\''; ++j) {
            if (s_[j] == '\\' && j + 1 < s_.size() && (s_[j + 1] == '\'' || s_[j + 1] == '\\')) ++j;
            text += s_[j];
        }
        Advance(std::min(s_.size(), j + 1) - i_);
        Emit(TTokenKind::String, std::move(text), line);
    }

    // One escape of a double-quoted string at s_[j] == '\\'; returns the position after it.
    std::size_t Escape(std::size_t j, std::string& text) const {
        // A backslash as the last byte counts as an escaped backslash. The result is then one past
        // the end of the source, which the caller's "j < end" test tolerates.
        const char e = j + 1 < s_.size() ? s_[j + 1] : '\\';
        switch (e) {
            case 'n': text += '\n'; return j + 2;
            case 't': text += '\t'; return j + 2;
            case 'r': text += '\r'; return j + 2;
            case 'v': text += '\v'; return j + 2;
            case 'e': text += '\x1B'; return j + 2;
            case 'f': text += '\f'; return j + 2;
            case '\\': case '$': case '"': case '`': text += e; return j + 2;
            case 'x': {
                int value = 0, digits = 0;
                // Takes at most two digits: "\x41b" gives "A" (4 * 16 + 1 = 65) and leaves "b" as
                // plain text.
                while (digits < 2 && j + 2 + digits < s_.size() && HexValue(static_cast<unsigned char>(s_[j + 2 + digits])) >= 0) {
                    value = value * 16 + HexValue(static_cast<unsigned char>(s_[j + 2 + digits]));
                    ++digits;
                }
                if (digits == 0) break;
                text += static_cast<char>(value);
                return j + 2 + static_cast<std::size_t>(digits);
            }
            case 'u': {
                if (j + 2 >= s_.size() || s_[j + 2] != '{') break;
                std::uint32_t value = 0;
                std::size_t k = j + 3;
                for (; k < s_.size() && k < j + 11 && HexValue(static_cast<unsigned char>(s_[k])) >= 0; ++k) {
                    value = value * 16 + static_cast<std::uint32_t>(HexValue(static_cast<unsigned char>(s_[k])));
                }
                if (k >= s_.size() || s_[k] != '}') break;
                AppendUtf8(text, value);
                return k + 1;
            }
            default:
                if (e >= '0' && e <= '7') {
                    int value = 0, digits = 0;
                    // The first digit is e itself, so counting starts at j + 1. "\101" is 64 + 0 +
                    // 1 = 65, "A"; three digits can reach 511, so the value is cut to one byte:
                    // "\501" is 321, again "A".
                    while (digits < 3 && j + 1 + digits < s_.size() && s_[j + 1 + digits] >= '0' && s_[j + 1 + digits] <= '7') {
                        value = value * 8 + (s_[j + 1 + digits] - '0');
                        ++digits;
                    }
                    text += static_cast<char>(value & 0xFF);
                    return j + 1 + static_cast<std::size_t>(digits);
                }
        }
        // An unknown or malformed escape keeps its backslash, and the byte after it is read again
        // by the caller as ordinary input.
        text += '\\';
        return j + 1;
    }

    // One operand of an interpolated string: a piece of text, or the tokens of one variable.
    using TPart = std::vector<TToken>;

    // The body of a double-quoted string, backticks or heredoc, from i_ to `end` (exclusive),
    // emitted as a string or, with variables in it, as a concatenation.
    void InterpolatedBody(std::size_t end, std::uint32_t line, bool escapes) {
        // Text gathers in `text` until a variable is met, and is then flushed so that parts keep
        // their source order. i_ and line_ stay at the start of the body until the Advance below,
        // so the tokens of variables carry the body's first line.
        std::vector<TPart> parts;
        std::string text;
        std::uint32_t textLine = line;
        const auto flush = [&] {
            if (!text.empty()) parts.push_back({TToken{TTokenKind::String, std::move(text), textLine}});
            text.clear();
        };
        std::size_t j = i_;
        while (j < end) {
            const char c = s_[j];
            if (c == '\\' && escapes) {
                j = Escape(j, text);
            } else if (c == '$' && j + 1 < end && IsNameStart(static_cast<unsigned char>(s_[j + 1]))) {
                flush();
                j = SimpleVariable(j, end, parts);
            } else if (c == '{' && j + 1 < end && s_[j + 1] == '$') {
                flush();
                j = ComplexVariable(j, end, parts);
            } else if (c == '$' && j + 1 < end && s_[j + 1] == '{') {
                flush();
                // Cutting from position 0 keeps the found index valid in s_. For "${ab}" the brace
                // is at j + 4, the name is the two bytes from j + 2, and reading resumes at j + 5.
                const std::size_t close = s_.substr(0, std::min(end, j + kMaxBracedName)).find('}', j);
                const std::size_t stop = (close == std::string_view::npos || close > end) ? end : close;
                std::size_t k = j + 2;
                while (k < stop && IsNameByte(static_cast<unsigned char>(s_[k]))) ++k;
                if (k == stop && k > j + 2) {
                    parts.push_back({TToken{TTokenKind::Variable, "$" + std::string(s_.substr(j + 2, k - j - 2)), line}});
                }
                j = std::min(end, stop + 1);
            } else {
                if (text.empty()) textLine = line;
                text += c;
                ++j;
            }
        }
        flush();
        Advance(end - i_);
        // A string without any part still needs a token, or the expression around it would lose an
        // operand.
        if (parts.empty()) {
            Emit(TTokenKind::String, {}, line);
        } else if (parts.size() == 1 && parts[0].size() == 1 && parts[0][0].Kind == TTokenKind::String) {
            Emit(TTokenKind::String, std::move(parts[0][0].Text), line);
        } else {
            // The parentheses keep the concatenation one operand of the surrounding expression,
            // whatever operators stand beside it.
            Emit(TTokenKind::Punct, "(", line);
            for (std::size_t k = 0; k < parts.size(); ++k) {
                if (k > 0) Emit(TTokenKind::Punct, ".", line);
                for (TToken& token : parts[k]) Emit(token.Kind, std::move(token.Text), token.Line);
            }
            Emit(TTokenKind::Punct, ")", line_);
        }
    }

    // "$name", "$name[key]" or "$name->prop" inside a string; returns the position after it.
    std::size_t SimpleVariable(std::size_t j, std::size_t end, std::vector<TPart>& parts) {
        std::size_t k = j + 1;
        while (k < end && IsNameByte(static_cast<unsigned char>(s_[k]))) ++k;
        TPart part{TToken{TTokenKind::Variable, "$" + std::string(s_.substr(j + 1, k - j - 1)), line_}};
        // Stays right after the name unless a complete index or property follows, so an unclosed
        // "[" is read as text. One step is taken at most: in "$a->b->c" the "->c" is text.
        std::size_t next = k;
        if (k < end && s_[k] == '[') {
            const std::size_t close = s_.substr(0, std::min(end, k + kMaxBracedName)).find(']', k);
            if (close != std::string_view::npos && close < end) {
                std::string_view key = s_.substr(k + 1, close - k - 1);
                // An unquoted key is a string in this syntax, so $x[k] and $x["k"] give the same
                // tokens.
                TToken index{TTokenKind::String, {}, line_};
                if (key.starts_with('$')) {
                    index.Kind = TTokenKind::Variable;
                } else if (key.size() >= 2 && (key.front() == '\'' || key.front() == '"')) {
                    key = key.substr(1, key.size() - 2);
                }
                index.Text = std::string(key);
                part.push_back(TToken{TTokenKind::Punct, "[", line_});
                part.push_back(std::move(index));
                part.push_back(TToken{TTokenKind::Punct, "]", line_});
                next = close + 1;
            }
        } else if (k + 2 < end && s_[k] == '-' && s_[k + 1] == '>' && IsNameStart(static_cast<unsigned char>(s_[k + 2]))) {
            std::size_t m = k + 2;
            while (m < end && IsNameByte(static_cast<unsigned char>(s_[m]))) ++m;
            part.push_back(TToken{TTokenKind::Punct, "->", line_});
            part.push_back(TToken{TTokenKind::Name, std::string(s_.substr(k + 2, m - k - 2)), line_});
            next = m;
        }
        parts.push_back(std::move(part));
        return next;
    }

    // "{$expr}" inside a string, read as code; returns the position after it.
    std::size_t ComplexVariable(std::size_t j, std::size_t end, std::vector<TPart>& parts) {
        int braces = 0;
        std::size_t k = j;
        for (; k < end; ++k) {
            if (s_[k] == '{') ++braces;
            if (s_[k] == '}' && --braces == 0) break;
        }
        // Bounds the recursion through nested strings. At the limit the expression gives no part,
        // but the position still moves past it.
        if (depth_ < kMaxInterpolationDepth) {
            TPart inner;
            TokenizePhp(s_.substr(j + 1, std::min(k, end) - j - 1), true, line_, inner, depth_ + 1);
            // An End inside would split the enclosing statement in two.
            std::erase_if(inner, [](const TToken& token) { return token.Kind == TTokenKind::End; });
            if (!inner.empty()) {
                inner.insert(inner.begin(), TToken{TTokenKind::Punct, "(", line_});
                inner.push_back(TToken{TTokenKind::Punct, ")", line_});
                parts.push_back(std::move(inner));
            }
        }
        return std::min(end, k + 1);
    }

    void Interpolated(char quote, std::uint32_t line) {
        std::size_t j = i_;
        while (j < s_.size() && s_[j] != quote) j += (s_[j] == '\\') ? 2 : 1;
        // Stepping two bytes over a final backslash can put j one past the source.
        const std::size_t end = std::min(j, s_.size());
        InterpolatedBody(end, line, true);
        if (i_ < s_.size()) Advance(1);
    }

    void Heredoc() {
        const std::uint32_t line = line_;
        std::size_t j = i_ + 3;
        while (j < s_.size() && IsBlank(static_cast<unsigned char>(s_[j]))) ++j;
        const bool nowdoc = j < s_.size() && s_[j] == '\'';
        if (j < s_.size() && (s_[j] == '\'' || s_[j] == '"')) ++j;
        const std::size_t idStart = j;
        while (j < s_.size() && IsNameByte(static_cast<unsigned char>(s_[j]))) ++j;
        const std::string id(s_.substr(idStart, j - idStart));
        const std::size_t bodyStart = s_.find('\n', j);
        if (id.empty() || bodyStart == std::string_view::npos) {
            // Without an identifier or a following line this is no heredoc. Only two bytes are
            // consumed, and the third "<" is read on the next turn.
            Emit(TTokenKind::Punct, "<<", line_);
            Advance(2);
            return;
        }
        // The body ends at a line that starts (after blanks) with the identifier alone.
        std::size_t close = bodyStart;
        // These values stand when no closing line is found: the body then runs to the end. The
        // search begins at the newline that ends the opening line, so the very next line may close
        // the string.
        std::size_t bodyEnd = s_.size(), after = s_.size();
        while (close != std::string_view::npos && close < s_.size()) {
            std::size_t k = close + 1;
            while (k < s_.size() && IsBlank(static_cast<unsigned char>(s_[k]))) ++k;
            // The byte after the identifier must not continue a name: "EOT;" closes EOT, "EOTX"
            // does not.
            if (s_.substr(k).starts_with(id) &&
                (k + id.size() >= s_.size() || !IsNameByte(static_cast<unsigned char>(s_[k + id.size()])))) {
                bodyEnd = close;
                after = k + id.size();
                break;
            }
            close = s_.find('\n', close + 1);
        }
        Advance(bodyStart + 1 - i_);
        // With an empty body the closing line follows at once: bodyEnd is the opening line's
        // newline, one before i_, and the length below would wrap around.
        if (bodyEnd < i_) bodyEnd = i_;
        if (nowdoc) {
            Emit(TTokenKind::String, std::string(s_.substr(i_, bodyEnd - i_)), line);
            Advance(bodyEnd - i_);
        } else {
            InterpolatedBody(bodyEnd, line, true);
        }
        // Passes the last newline, the blanks and the identifier. What follows on that line, such
        // as ";" or ")", is read as code.
        Advance(after - i_);
    }

    // A view: the source must outlive the reader. Tokens hold their own copies of the text.
    std::string_view s_;
    std::size_t i_ = 0;
    // The line of the byte at i_, starting from the number the caller gives.
    std::uint32_t line_;
    std::vector<TToken>& out_;
    int depth_;
    // May be null, in which case comments and markup are skipped without being recorded.
    TNotCode* notCode_;
};

}  // namespace

// Appends to `out` without clearing it, and tokens already there count towards the limit.
void TokenizePhp(std::string_view source, bool inCode, std::uint32_t firstLine, std::vector<TToken>& out, int depth,
                 TNotCode* notCode) {
    TPhpReader(source, firstLine, out, depth, notCode).Run(inCode);
}

}  // namespace webward::analysis
