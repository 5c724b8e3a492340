/*
 * Converts text between GBK, GB18030 and UTF-8, and builds hex, trimming, escaping and path
 * spelling on byte strings. The strict conversions all pass through Convert, which borrows an
 * iconv descriptor from a per-thread cache and gives either the whole result or nothing. The lossy
 * conversion, the printable test and the path functions build on those strict ones and choose
 * their own fallback when they fail. Paths make a round trip: PathFromOs hides undecodable bytes
 * in private-use code points and PathToOs turns them back. The escaping functions work on bytes
 * and keep one record on one line.
 */
#include "platform/GbkText.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace webward {

namespace {

// Opening an iconv descriptor loads conversion tables, which costs far more than converting a
// name or a line, so each thread keeps one descriptor per direction for its lifetime.
class DescriptorCache {
public:
    // Runs when the owning thread ends. Get stores only descriptors that opened, so iconv_close is
    // never handed (iconv_t)-1.
    ~DescriptorCache() {
        for (const Entry& entry : entries_) iconv_close(entry.cd);
    }

    // The descriptor for the direction with its shift state reset, or (iconv_t)-1.
    iconv_t Get(const char* to, const char* from) {
        for (const Entry& entry : entries_) {
            if (std::strcmp(entry.to, to) == 0 && std::strcmp(entry.from, from) == 0) {
                // The previous conversion may have stopped halfway on bad input; without this
                // reset its leftover state could leak into the next text.
                iconv(entry.cd, nullptr, nullptr, nullptr, nullptr);
                return entry.cd;
            }
        }
        iconv_t cd = iconv_open(to, from);
        // A failed open is not remembered, so the next call for that direction tries again.
        if (cd != reinterpret_cast<iconv_t>(-1)) entries_.push_back({to, from, cd});
        return cd;
    }

private:
    struct Entry {
        // Only the pointers are kept, so the encoding names must outlive the thread's cache; the
        // callers here pass string literals.
        const char* to;
        const char* from;
        iconv_t cd;
    };
    std::vector<Entry> entries_;
};

// All or nothing: output produced before an invalid sequence is dropped. Empty input counts as
// ASCII and gives an empty string, not nullopt.
std::optional<std::string> Convert(const char* to, const char* from, std::string_view in) {
    // All encodings used here agree on ASCII, which is most of what passes through.
    bool ascii = true;
    for (char c : in) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return std::string(in);
    // A descriptor carries conversion state, so two threads must not use one at once; a cache per
    // thread needs no lock.
    thread_local DescriptorCache descriptors;
    iconv_t cd = descriptors.Get(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // A generous first guess that rarely has to grow: two bytes of input get 2 * 4 + 16 = 24 bytes
    // of room.
    std::string out(in.size() * 4 + 16, '\0');
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    bool ok = true;
    while (inLeft > 0) {
        // Any result but -1 means the whole input was consumed, so the loop ends here on success;
        // only a full output buffer brings it round again.
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1)) break;
        if (errno != E2BIG) {
            ok = false;  // EILSEQ or EINVAL: invalid or truncated input
            break;
        }
        // Growing may move the buffer, so the write position is kept as an offset and the pointer
        // rebuilt from it. iconv has already advanced inPtr and inLeft, and the next call resumes
        // there.
        const std::size_t used = out.size() - outLeft;
        out.resize(out.size() * 2);
        outPtr = out.data() + used;
        outLeft = out.size() - used;
    }
    if (!ok) return std::nullopt;
    // Cuts the unused tail: D6 D0 in GBK becomes E4 B8 AD, leaving 21 of the 24 bytes free and a
    // size of 3.
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace

std::string UpperCase(std::string_view text) {
    std::string result(text);
    UpperCaseInPlace(result);
    return result;
}

void UpperCaseInPlace(std::string& text) {
    for (char& c : text) {
        // A plain byte comparison, unlike toupper, does not depend on the locale.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    }
}

std::string HexText(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // The cast matters where char is signed: a byte such as 0xF0 would otherwise shift to a
        // negative index.
        hex.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
        hex.push_back(kDigits[static_cast<unsigned char>(c) & 0x0F]);
    }
    return hex;
}

// The result is a view into the caller's bytes and is valid only as long as they are.
std::string_view Trim(std::string_view text) {
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::optional<std::string> GbkToUtf8(std::string_view gbk) { return Convert("UTF-8", "GBK", gbk); }

std::optional<std::string> Utf8ToGbk(std::string_view utf8) { return Convert("GBK", "UTF-8", utf8); }

std::optional<std::string> Gb18030ToUtf8(std::string_view text) {
    return Convert("UTF-8", "GB18030", text);
}

std::optional<std::string> Utf8ToGb18030(std::string_view utf8) {
    return Convert("GB18030", "UTF-8", utf8);
}

std::string Gb18030ToUtf8Lossy(std::string_view text) {
    if (auto whole = Gb18030ToUtf8(text)) return *std::move(whole);
    std::string out;
    while (!text.empty()) {
        // A GB18030 character is one byte below 0x80, else two or four bytes.
        bool converted = false;
        // Two bytes are tried before four. The first half of a four-byte character has a digit
        // (0x30..0x39) as its second byte, which no two-byte character has, so it cannot be
        // mistaken for one.
        for (const std::size_t length : {std::size_t{1}, std::size_t{2}, std::size_t{4}}) {
            if (length > text.size()) break;
            if (length == 1 && static_cast<unsigned char>(text[0]) >= 0x80) continue;
            if (auto ch = Gb18030ToUtf8(text.substr(0, length))) {
                out += *ch;
                text.remove_prefix(length);
                converted = true;
                break;
            }
        }
        if (!converted) {
            // Only one byte is given up, so decoding picks up again at the very next one: FF 41
            // gives U+FFFD and then "A".
            out += "\xEF\xBF\xBD";
            text.remove_prefix(1);
        }
    }
    return out;
}

std::size_t PrintableGbkCharLength(std::string_view text) {
    if (text.empty()) return 0;
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead >= 0x20 && lead <= 0x7E) return 1;
    if (lead < 0x81 || lead == 0xFF || text.size() < 2) return 0;
    const auto trail = static_cast<unsigned char>(text[1]);
    if (trail < 0x40 || trail == 0x7F || trail == 0xFF) return 0;
    // The ranges above still admit pairs that GBK leaves undefined; the conversion itself decides
    // those.
    return GbkToUtf8(text.substr(0, 2)) ? 2 : 0;
}

std::size_t Utf8CharLength(std::string_view s) {
    if (s.empty()) return 0;
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        // Stray continuation bytes, C0 and C1 (which could only start overlong forms) and
        // everything from F5 up.
        return 0;
    }
    // The size test must come first, since it guards the read of the second byte.
    if (s.size() < length || at(1) < low || at(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (at(i) < 0x80 || at(i) > 0xBF) return 0;
    }
    return length;
}

// Names on disk are meant to be UTF-8, but sites unpacked from old archives often carry names in
// GBK or other legacy bytes. Each byte that is not part of valid UTF-8 is carried through the
// program as the private-use code point U+10FF00 + byte (0x80..0xFF), which GB18030 can hold, and
// turned back into the same byte on the way out, so every name on disk can be reached again.
namespace {

constexpr char32_t kRawByteBase = 0x10FF00;

// Writes the four-byte form only, so `cp` must be at least U+10000; the code points built on
// kRawByteBase are.
void AppendUtf8(std::string& out, char32_t cp) {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

}  // namespace

std::string PathToOs(std::string_view path) {
    const std::optional<std::string> utf8 = Gb18030ToUtf8(path);
    // Not valid GB18030: the bytes go to the system unchanged.
    if (!utf8) return std::string(path);
    std::string out;
    out.reserve(utf8->size());
    for (std::size_t i = 0; i < utf8->size();) {
        const std::string_view rest = std::string_view(*utf8).substr(i);
        // U+10FF80..U+10FFFF is F4 8F BE/BF xx in UTF-8.
        if (rest.size() >= 4 && rest.substr(0, 2) == "\xF4\x8F" &&
            (static_cast<unsigned char>(rest[2]) & 0xFE) == 0xBE) {
            const char32_t cp = ((static_cast<unsigned char>(rest[2]) & 0x3F) << 6) |
                                (static_cast<unsigned char>(rest[3]) & 0x3F);
            // The low eight bits are the original byte: F4 8F BE B0 gives 0xFB0 and so 0xB0.
            out.push_back(static_cast<char>(cp & 0xFF));
            i += 4;
        } else {
            out.push_back(rest[0]);
            ++i;
        }
    }
    return out;
}

std::string PathFromOs(std::string_view osPath) {
    std::string utf8;
    utf8.reserve(osPath.size());
    for (std::size_t i = 0; i < osPath.size();) {
        const std::size_t length = Utf8CharLength(osPath.substr(i));
        if (length == 0) {
            // Utf8CharLength gives 0 here only for bytes from 0x80 up, as ASCII always counts as
            // 1. Byte 0xB0 becomes U+10FFB0, written F4 8F BE B0.
            AppendUtf8(utf8, kRawByteBase + static_cast<unsigned char>(osPath[i]));
            ++i;
        } else {
            utf8.append(osPath.substr(i, length));
            i += length;
        }
    }
    if (auto text = Utf8ToGb18030(utf8)) return *std::move(text);
    return std::string(osPath);
}

namespace {

void AppendEscapedByte(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\x";
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
}

}  // namespace

std::string EscapeLineGbk(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        // Only a backslash that starts a character is escaped. A 0x5C that is the second byte of a
        // double-byte character is copied along with its lead byte.
        const std::size_t length = text.front() == '\\' ? 0 : PrintableGbkCharLength(text);
        if (length > 0) {
            out.append(text.substr(0, length));
            text.remove_prefix(length);
            continue;
        }
        if (text.front() == '\\') {
            out += "\\\\";
        } else {
            AppendEscapedByte(out, static_cast<unsigned char>(text.front()));
        }
        text.remove_prefix(1);
    }
    return out;
}

// Goes byte by byte, which suits UTF-8: there 0x5C and the control bytes never occur inside a
// longer character.
std::string EscapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            AppendEscapedByte(out, byte);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string UnescapeControls(std::string_view text) {
    const auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The doubled backslash is tested first and both its characters are consumed, so an
        // escaped literal stays literal: \\x41 gives back \x41, not "A".
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            out.push_back('\\');
            ++i;
        } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hex(text[i + 2]) >= 0 && hex(text[i + 3]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3])));
            // Three here and one from the loop step over the four characters of \xHH. An escape
            // cut short by the end of the text fails the length test and is copied as it stands.
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace webward
