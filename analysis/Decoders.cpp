/*
 * Plain byte-level versions of the PHP functions that turn encoded text back: Base64, hexadecimal,
 * URL escapes, rot13, slashes and HTML entities, plus reversing, cutting and replacing text. The
 * functions share no state and each returns a new string. They differ on bad input: hexadecimal
 * gives nothing at all, Base64 skips bytes it does not know, and the URL and entity decoders leave
 * what they cannot read as it was. Base64 and replacement, whose code checks kMaxDecodedText,
 * react differently as well: the first stops with what it has, the second returns nothing.
 */
#include "analysis/Decoders.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "analysis/TokenText.h"

namespace webward::analysis {

std::string DecodeBase64(std::string_view text) {
    static constexpr std::array<signed char, 256> kValue = [] {
        std::array<signed char, 256> value{};
        value.fill(-1);
        const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < alphabet.size(); ++i) value[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
        // The URL-safe alphabet writes these two in place of "+" and "/"; both forms are accepted,
        // even mixed.
        value['-'] = 62;
        value['_'] = 63;
        return value;
    }();
    std::string out;
    out.reserve(std::min(kMaxDecodedText, text.size() * 3 / 4 + 3));
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const int v = kValue[static_cast<unsigned char>(c)];
        // Must come before the next test: "=" has no value in the table and would be skipped
        // there, and decoding would run on into whatever follows the padding.
        if (c == '=') break;
        if (v < 0) continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        // Four characters of 6 bits make three bytes: "TWFu" is 19, 22, 5, 46, which together are
        // 0x4D616E, "Man". The casts keep only the lowest 8 bits of each shift.
        if (++count == 4) {
            out += static_cast<char>(bits >> 16);
            out += static_cast<char>(bits >> 8);
            out += static_cast<char>(bits);
            bits = 0;
            count = 0;
            if (out.size() >= kMaxDecodedText) break;
        }
    }
    // Two characters left over hold 12 bits, one byte and 4 spare bits: "TQ" is 19 * 64 + 16 =
    // 1232, and shifted by 4 that is 77, "M". Three hold 18 bits, two bytes and 2 spare. A single
    // one holds too few bits for a byte and is dropped.
    if (count == 2) out += static_cast<char>(bits >> 4);
    if (count == 3) {
        out += static_cast<char>(bits >> 10);
        out += static_cast<char>(bits >> 2);
    }
    return out;
}

std::optional<std::string> DecodeHex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = HexValue(static_cast<unsigned char>(text[i]));
        const int low = HexValue(static_cast<unsigned char>(text[i + 1]));
        // One bad digit discards the bytes already decoded, so the caller never gets half a text.
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

std::string DecodeUrl(std::string_view text, bool plusIsBlank) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two digits after the "%"; a "%" near the end or before other characters
        // is copied as it is. Decoded bytes are not read again, so "%2541" becomes "%41".
        if (text[i] == '%' && i + 2 < text.size() && HexValue(static_cast<unsigned char>(text[i + 1])) >= 0 &&
            HexValue(static_cast<unsigned char>(text[i + 2])) >= 0) {
            out += static_cast<char>(HexValue(static_cast<unsigned char>(text[i + 1])) * 16 +
                                     HexValue(static_cast<unsigned char>(text[i + 2])));
            i += 2;
        } else if (text[i] == '+' && plusIsBlank) {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string Rot13(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Wraps within the alphabet: "n" is 13, and (13 + 13) % 26 is 0, "a". Applying it twice
        // gives the text back.
        if (c >= 'a' && c <= 'z') c = static_cast<char>('a' + (c - 'a' + 13) % 26);
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>('A' + (c - 'A' + 13) % 26);
    }
    return out;
}

std::string Reversed(std::string_view text) { return std::string(text.rbegin(), text.rend()); }

std::string PhpSubstr(std::string_view text, long long start, std::optional<long long> length) {
    const long long size = static_cast<long long>(text.size());
    // A negative start counts from the end and stops at the beginning: -3 in 6 bytes is 3, and -9
    // is 0.
    if (start < 0) start = std::max(0LL, size + start);
    // Keeps the substr below from throwing, which it does for a start past the end; the result is
    // then empty.
    if (start > size) start = size;
    long long count = length.value_or(size);
    // A negative length leaves that many bytes off the end: "abcdef" from 1 with -2 has 6 - 1 - 2
    // = 3 bytes, "bcd".
    if (count < 0) count = std::max(0LL, size - start + count);
    return std::string(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(std::min(count, size - start))));
}

std::string StripSlashes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            ++i;
            // The byte after a backslash is taken as it stands, so a doubled backslash leaves one,
            // while "0" becomes a zero byte. A lone backslash at the very end is dropped.
            out += text[i] == '0' ? '\0' : text[i];
        } else if (text[i] != '\\') {
            out += text[i];
        }
    }
    return out;
}

std::string DecodeHtmlEntities(std::string_view text) {
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const std::string_view rest = text.substr(i + 1);
        bool done = false;
        for (const auto& [name, byte] : kNamed) {
            if (rest.starts_with(name)) {
                out += byte;
                // Leaves i on the entity's last character, and the loop's own step moves past it.
                // The decoded byte is not examined again, so "&amp;lt;" becomes "&lt;".
                i += name.size();
                done = true;
                break;
            }
        }
        if (!done && rest.starts_with('#')) {
            const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
            std::size_t j = hex ? 2 : 1;
            std::uint32_t code = 0;
            const std::size_t first = j;
            // At most seven digits are read, so `code` cannot overflow 32 bits even in
            // hexadecimal.
            while (j < rest.size() && j - first < 7) {
                const int digit = HexValue(static_cast<unsigned char>(rest[j]));
                if (digit < 0 || (!hex && digit >= 10)) break;
                code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
                ++j;
            }
            // Needs a digit, the closing ";" and a code within Unicode; otherwise the "&" is
            // copied and the rest follows as plain text. For "&#65;" j ends at 3, and i moves by 4
            // onto the ";".
            if (j > first && j < rest.size() && rest[j] == ';' && code <= 0x10FFFF) {
                if (code < 0x80) out += static_cast<char>(code);
                else AppendUtf8(out, code);
                i += j + 1;
                done = true;
            }
        }
        if (!done) out += '&';
    }
    return out;
}

std::optional<std::string> ReplaceAll(std::string_view text, std::string_view from, std::string_view to, bool ignoreCase) {
    // An empty search text would match without ever moving i forward.
    if (from.empty()) return std::string(text);
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = ignoreCase ? FindNoCase(text, from, i) : text.find(from, i);
        if (at == std::string_view::npos) break;
        out.append(text.substr(i, at - i));
        out.append(to);
        // Goes on behind the match in the source, so inserted text is not searched: replacing "aa"
        // by "b" in "aaa" gives "ba".
        i = at + from.size();
        // Tested on every match, so a long replacement for a frequent text stops early instead of
        // growing to its full size first.
        if (out.size() > kMaxDecodedText) return std::nullopt;
    }
    out.append(text.substr(std::min(i, text.size())));
    if (out.size() > kMaxDecodedText) return std::nullopt;
    return out;
}

}  // namespace webward::analysis
