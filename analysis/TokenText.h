// Byte classes and small text helpers the tokenizers share. ASCII only on purpose: a byte of
// 0x80 or more (GBK, UTF-8) counts as a letter, as PHP and the other languages allow in names.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace webward::analysis {

inline bool IsAsciiLetter(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool IsNameStart(unsigned char c) { return IsAsciiLetter(c) || c == '_' || c >= 0x80; }
inline bool IsNameByte(unsigned char c) { return IsNameStart(c) || IsDigit(c); }
inline bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// A script encoded by Microsoft's script encoder ("VBScript.Encode", "JScript.Encode") runs from
// "#@~^" to "^#~@": opaque text, whose quotes open no string and no comment.
inline constexpr std::string_view kEncodedStart = "#@~^";
inline std::size_t PastEncoded(std::string_view text, std::size_t at) {
    const std::size_t end = text.find("^#~@", at + kEncodedStart.size());
    return end == std::string_view::npos ? text.size() : end + 4;
}

inline int HexValue(unsigned char c) {
    if (IsDigit(c)) return c - '0';
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
    return -1;
}

inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

inline std::string LowerText(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = LowerAscii(c);
    return lower;
}

// True when `text` starts with `prefix`, ASCII letter case ignored.
inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (LowerAscii(text[i]) != LowerAscii(prefix[i])) return false;
    }
    return true;
}

// A number as the languages write one, after any blanks: decimal, hex ("0x1F", Basic's
// "&H1F") or octal ("017"); nothing when no digit starts it.
inline std::optional<long long> NumberText(std::string_view text) {
    while (!text.empty() && IsBlank(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    long long number = 0;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] | 0x20) == 'x') {
        text.remove_prefix(2);
        base = 16;
    } else if (text.size() > 2 && text[0] == '&' && (text[1] | 0x20) == 'h') {
        text.remove_prefix(2);
        base = 16;
    } else if (text.size() > 1 && text[0] == '0' && IsDigit(static_cast<unsigned char>(text[1]))) {
        base = 8;
    }
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, base);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return number;
}

// True when `text` is `word`, ASCII letter case ignored.
inline bool EqualsNoCase(std::string_view text, std::string_view word) {
    return text.size() == word.size() && StartsWithNoCase(text, word);
}

// The first position of `needle` in `text` at or after `from`, ASCII letter case ignored.
inline std::size_t FindNoCase(std::string_view text, std::string_view needle, std::size_t from = 0) {
    if (needle.empty() || text.size() < needle.size()) return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (StartsWithNoCase(text.substr(i), needle)) return i;
    }
    return std::string_view::npos;
}

// Appends a code point as UTF-8 (code points past Unicode and surrogates become U+FFFD).
inline void AppendUtf8(std::string& out, std::uint32_t code) {
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The longest of `operators` (longest first) that `text` starts with, or the first byte.
template <std::size_t N>
std::string_view LongestOperator(std::string_view text, const std::string_view (&operators)[N]) {
    for (const std::string_view op : operators) {
        if (op[0] != text[0] || op.size() > text.size()) continue;
        std::size_t k = 1;
        while (k < op.size() && op[k] == text[k]) ++k;
        if (k == op.size()) return op;
    }
    return text.substr(0, 1);
}

}  // namespace webward::analysis
