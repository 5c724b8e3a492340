#include "cli/SigText.h"

#include <cstdio>
#include <optional>

#include "engine/Normaliser.h"
#include "engine/SignatureDatabase.h"
#include "platform/GbkText.h"

namespace webward {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string EscapeGbk(std::string_view gbk) {
    std::string out;
    out.reserve(gbk.size());
    while (!gbk.empty()) {
        // A backslash opens an escape, so a literal one is doubled. A two-byte character is taken
        // off whole below, so a second byte of 0x5C is not mistaken for one.
        if (gbk.front() == '\\') {
            out += "\\\\";
            gbk.remove_prefix(1);
            continue;
        }
        const std::size_t length = PrintableGbkCharLength(gbk);
        if (length == 1) {
            out.push_back(gbk.front());
        } else if (length == 2) {
            // Only characters that come back as the same bytes are written as characters.
            const std::optional<std::string> utf8 = GbkToUtf8(gbk.substr(0, 2));
            const std::optional<std::string> back = utf8 ? Utf8ToGbk(*utf8) : std::nullopt;
            if (back && *back == gbk.substr(0, 2)) {
                out += *utf8;
            } else {
                char hex[12];
                std::snprintf(hex, sizeof hex, "\\x%02X\\x%02X",
                              static_cast<unsigned char>(gbk[0]), static_cast<unsigned char>(gbk[1]));
                out += hex;
            }
        } else {
            // Whatever is no printable character is written byte by byte: 0xFF becomes \xFF.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(gbk.front()));
            out += hex;
        }
        // A length of 0 still takes off the one byte just written; otherwise the loop would not
        // end.
        gbk.remove_prefix(length == 0 ? 1 : length);
    }
    return out;
}

bool UnescapeGbk(std::string_view text, std::string& gbk, std::string& error) {
    // On failure gbk holds whatever was decoded before the error, so callers must test the result
    // before using it.
    gbk.clear();
    std::size_t runStart = 0;
    // Converts the plain text between two escapes in one piece. Cutting at backslashes cannot
    // split a character, because 0x5C does not occur inside a multi-byte UTF-8 character.
    auto flushRun = [&](std::size_t end) {
        const std::string_view run = text.substr(runStart, end - runStart);
        const std::optional<std::string> converted = Utf8ToGbk(run);
        if (!converted) {
            error = "text that is not valid UTF-8 or has no GBK form: \"" + std::string(run) + "\"";
            return false;
        }
        gbk += *converted;
        return true;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') continue;
        // The text before the escape has to be appended first, or the escaped byte would land
        // ahead of it.
        if (!flushRun(i)) return false;
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            gbk.push_back('\\');
            i += 1;
        } else if (i + 3 < text.size() && text[i + 1] == 'x' && HexValue(text[i + 2]) >= 0 &&
                   HexValue(text[i + 3]) >= 0) {
            // \x41 gives 4 * 16 + 1 = 65, one raw byte that skips the UTF-8 conversion. This is
            // how bytes without a faithful character get back into the pattern.
            gbk.push_back(static_cast<char>(HexValue(text[i + 2]) * 16 + HexValue(text[i + 3])));
            i += 3;
        } else {
            error = "bad escape \"" + std::string(text.substr(i, 4)) +
                    "\" (only \\\\ and \\xHH are allowed)";
            return false;
        }
        // i now stands on the last character of the escape, so the next run starts right after it.
        // In "a\x41b" the runs are "a" and "b", and the result is "aAb".
        runStart = i + 1;
    }
    return flushRun(text.size());
}

namespace {

// A kind-4 pattern is matched against the normalised view, which never holds text outside the
// normal form: such a pattern could never match, so it is refused with the form it should take.
bool CheckKind4Pattern(std::string_view signature, std::string& error) {
    // Patterns of other kinds, and empty lines, pass unchecked.
    if (signature.empty() || signature.front() != '4') return true;
    const TSignature code = ParseSignature(signature);
    // The two parts are normalised one by one and joined again, so that the "(*)" between them
    // does not go through the normaliser.
    const std::string normal = code.TwoPart ? NormaliseContent(code.Part1) + "(*)" + NormaliseContent(code.Part2)
                                            : NormaliseContent(code.Code);
    if (normal == code.Code) return true;
    error = "kind-4 pattern \"" + EscapeGbk(code.Code) + "\" is not in normal form (it reads \"" +
            EscapeGbk(normal) + "\")";
    return false;
}

}  // namespace

std::string DecodeDatabase(std::string_view database) {
    std::string out;
    const auto lines = SplitLines(database);
    for (std::size_t index = 0; index < lines.size(); ++index) {
        // The marker is not bit text, so it is escaped without decoding.
        if (index == 1) {
            out += EscapeGbk(lines[index]) + "\n";
            continue;
        }
        const std::string decoded = BitsToText(lines[index]);
        // The date keeps its line even when empty, so that the marker stays on line 2.
        if (decoded.empty() && index != 0) continue;
        out += EscapeGbk(decoded) + "\n";
    }
    return out;
}

bool EncodeDatabase(std::string_view text, std::string& database, std::size_t& errorLine,
                    std::string& error) {
    database.clear();
    const auto lines = SplitLines(text);
    for (std::size_t index = 0; index < lines.size(); ++index) {
        std::string gbk;
        if (!UnescapeGbk(lines[index], gbk, error)) {
            // Lines are reported counting from 1, as an editor shows them.
            errorLine = index + 1;
            return false;
        }
        if (index == 1) {
            database += gbk + "\r\n";
            continue;
        }
        if (index > 1 && !CheckKind4Pattern(gbk, error)) {
            errorLine = index + 1;
            return false;
        }
        const std::string bits = TextToBits(gbk);
        if (bits.empty() && index != 0) continue;
        database += bits + "\r\n";
    }
    return true;
}

bool AssembleDatabase(const std::vector<TSourceLine>& lines, std::string& database, std::string& error) {
    std::vector<const TSourceLine*> kept;
    for (const TSourceLine& line : lines) {
        // Trimming serves this test alone; a kept line is encoded with its spaces. The pointers
        // stay valid because the caller's list is not changed here.
        const std::string_view text = Trim(line.Text);
        if (text.empty() || text.front() == '#') continue;
        kept.push_back(&line);
    }
    // The first two lines kept are taken as date and marker whatever they hold, so the source that
    // has them must come first.
    if (kept.size() < 2) {
        error = "the sources hold no date and marker lines";
        return false;
    }
    // Risk groups: "危险文件", then "危险", then the rest, in UTF-8 as the sources spell them.
    std::vector<const TSourceLine*> groups[3];
    for (std::size_t i = 2; i < kept.size(); ++i) {
        const std::string& text = kept[i]->Text;
        // The risk word counts in the part before "=" alone, so a pattern that contains it does
        // not raise its signature. Without "=" the whole line is searched.
        const std::string name = text.substr(0, text.find('='));
        // The longer word contains the shorter, so it has to be tested first or group 0 would stay
        // empty.
        const int group = name.find("危险文件") != std::string::npos ? 0
                          : name.find("危险") != std::string::npos  ? 1
                                                                    : 2;
        groups[group].push_back(kept[i]);
    }
    std::vector<const TSourceLine*> ordered = {kept[0], kept[1]};
    // Order within a group is kept. Signatures of groups 2, 1, 0, 1 come out as the third, the
    // second, the fourth and the first.
    for (const auto& group : groups) ordered.insert(ordered.end(), group.begin(), group.end());

    database.clear();
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        std::string gbk;
        std::string reason;
        // The date and the marker may hold escapes too, so they are decoded like the rest, but the
        // pattern check starts at the third line.
        if (!UnescapeGbk(ordered[i]->Text, gbk, reason) || (i > 1 && !CheckKind4Pattern(gbk, reason))) {
            // The message names the source file and line, since positions in the merged order
            // would mean nothing to whoever edits the sources.
            error = ordered[i]->File + ":" + std::to_string(ordered[i]->Line) + ": " + reason;
            return false;
        }
        database += (i == 1 ? gbk : TextToBits(gbk)) + "\r\n";
    }
    return true;
}

}  // namespace webward
