// VBScript's and VB.NET's lexical rules: a statement per line (":" separates more, " _" carries
// one on), "'" and "Rem" comments, strings whose only escape is a doubled quote, "&H" numbers
// and "#...#" dates.
#include <algorithm>

#include "analysis/TokenText.h"
#include "analysis/Tokens.h"

namespace webward::analysis {
namespace {

// These operators have two characters and must not fall apart into single ones. ":=" reaches this
// list because the ":" branch below lets it through.
constexpr std::string_view kOperators[] = {"<>", "<=", ">=", "&=", "+=", "-=", ":=", "=>"};

}  // namespace

// Tokens are appended to `out`, so what it already holds counts towards kMaxTokens. `line` is the
// number of the first line of `s`. `notCode` may be null, and comments are then only passed over.
void TokenizeBasic(std::string_view s, std::uint32_t line, std::vector<TToken>& out, TNotCode* notCode) {
    const auto emit = [&](TTokenKind kind, std::string text) {
        if (out.size() < kMaxTokens) out.push_back(TToken{kind, std::move(text), line});
    };
    // An End is added only after some other token, so blank lines, comment lines and repeated
    // colons make no empty statement: "a::b" gives a, End, b.
    const auto end = [&] {
        if (!out.empty() && out.back().Kind != TTokenKind::End) emit(TTokenKind::End, {});
    };
    // A comment runs to the end of its line.
    const auto skipLine = [&](std::size_t from, std::size_t i) {
        while (i < s.size() && s[i] != '\n') ++i;
        if (notCode) notCode->Add(TNotCodeKind::Comment, s, from, i);
        return i;
    };
    std::size_t i = 0;
    while (i < s.size() && out.size() < kMaxTokens) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\n') {
            end();
            ++line;
            ++i;
        } else if (IsBlank(c)) {
            ++i;
        } else if (c == '_' && (i + 1 >= s.size() || !IsNameByte(static_cast<unsigned char>(s[i + 1])))) {
            // A line continuation: the statement goes on past the line end.
            std::size_t j = i + 1;
            while (j < s.size() && IsBlank(static_cast<unsigned char>(s[j]))) ++j;
            if (j < s.size() && s[j] == '\n') {
                ++line;
                // No End is emitted here, so the tokens of the next line join the same statement,
                // while the line count still moves.
                i = j + 1;
            } else {
                emit(TTokenKind::Punct, "_");
                ++i;
            }
        } else if (c == '\'') {
            i = skipLine(i, i);
        } else if (c == '"') {
            std::string text;
            std::size_t j = i + 1;
            for (; j < s.size(); ++j) {
                if (s[j] == '"') {
                    // A doubled quote is one quote of the text: "a""b" gives a"b. The second quote
                    // is stepped over so that it does not close the string.
                    if (j + 1 < s.size() && s[j + 1] == '"') {
                        text += '"';
                        ++j;
                        continue;
                    }
                    break;
                }
                if (s[j] == '\n') break;  // VBScript strings never span lines
                text += s[j];
            }
            emit(TTokenKind::String, std::move(text));
            // An unterminated string leaves `i` on the newline, where the main loop ends the
            // statement and counts the line.
            i = (j < s.size() && s[j] == '"') ? j + 1 : j;
            // VB.NET's character literal: "a"c.
            if (i < s.size() && (s[i] | 0x20) == 'c' && (i + 1 >= s.size() || !IsNameByte(static_cast<unsigned char>(s[i + 1])))) ++i;
        } else if (IsNameStart(c)) {
            std::size_t j = i;
            while (j < s.size() && IsNameByte(static_cast<unsigned char>(s[j]))) ++j;
            const std::string_view name = s.substr(i, j - i);
            // The whole name is compared, so Remove(x) stays a call, and Rem starts a comment only
            // before a blank, a newline or the end.
            if (EqualsNoCase(name, "rem") && (j >= s.size() || IsBlank(static_cast<unsigned char>(s[j])) || s[j] == '\n')) {
                i = skipLine(i, j);
                continue;
            }
            emit(TTokenKind::Name, std::string(name));
            i = j;
            // Type characters: Mid$, Chr$.
            if (i < s.size() && s[i] == '$') ++i;
        } else if (IsDigit(c) || (c == '&' && i + 1 < s.size() && ((s[i + 1] | 0x20) == 'h' || (s[i + 1] | 0x20) == 'o') &&
                                  i + 2 < s.size() && HexValue(static_cast<unsigned char>(s[i + 2])) >= 0)) {
            // The scan starts past the two-byte prefix, but the token keeps it: "&H1F" is emitted
            // whole.
            std::size_t j = i + (c == '&' ? 2 : 0);
            while (j < s.size() && (IsNameByte(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
            emit(TTokenKind::Number, std::string(s.substr(i, j - i)));
            i = j;
        } else if (s.substr(i).starts_with(kEncodedStart)) {
            i = PastEncoded(s, i);
        } else if (c == '#') {
            // A date literal: #1/2/2024#.
            std::size_t j = i + 1;
            while (j < s.size() && s[j] != '#' && s[j] != '\n' && j - i < 40) ++j;
            if (j < s.size() && s[j] == '#') {
                // Only the presence of a literal is kept, not the date. The closing "#" may stand
                // at most 40 bytes past the opening one; otherwise the "#" is punctuation.
                emit(TTokenKind::Number, "0");
                i = j + 1;
            } else {
                emit(TTokenKind::Punct, "#");
                ++i;
            }
        } else if (c == ':' && !(i + 1 < s.size() && s[i + 1] == '=')) {
            end();
            ++i;
        } else {
            const std::string_view op = LongestOperator(s.substr(i), kOperators);
            emit(TTokenKind::Punct, std::string(op));
            i += op.size();
        }
    }
    // The last statement may have no newline after it.
    end();
}

}  // namespace webward::analysis
