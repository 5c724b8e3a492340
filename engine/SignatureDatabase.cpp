/*
 * Decodes the signature database, whose lines spell bytes as "0" and "1" characters, into the list
 * the matcher walks, and settles which folder that database lives in. Loading runs from the file's
 * text through SplitLines and BitsToText to ParseSignature, which cuts a record into kind, name,
 * pattern and attributes. Line positions carry meaning: the first is the date, the second a
 * plain-text marker, the rest signatures. On the folder side, UseDataFolder makes the chosen
 * folder and then seeds it from the packaged database, while the functions that only look up a
 * path create nothing. The functions keep no state between calls.
 */
#include "engine/SignatureDatabase.h"

#include <algorithm>
#include <new>

#include "engine/Normaliser.h"
#include "platform/DataFolder.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"

namespace webward {

namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";
constexpr std::string_view kSplitMark = "(*)";

// The four-character group of one hex digit.
std::string_view HexToBits(char hexDigit) {
    static constexpr std::string_view kGroups[16] = {
        "0000", "0001", "0010", "0011", "0100", "0101", "0110", "0111",
        "1000", "1001", "1010", "1011", "1100", "1101", "1110", "1111"};
    // The digit must be one of kHexDigits, upper case, or find gives npos and the index leaves the
    // table. TextToBits takes its digits from that same text.
    return kGroups[kHexDigits.find(hexDigit)];
}

int HexDigitValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return 0;
}

// Cuts the bit text into groups of four from the left; each group that spells one of the sixteen
// digit groups gives its hex digit, any other group (or a short tail) gives nothing.
std::string BitsToHex(std::string_view bits) {
    std::string hex;
    hex.reserve(bits.size() / 4);
    for (std::size_t i = 0; i + 4 <= bits.size(); i += 4) {
        int value = 0;
        bool valid = true;
        for (std::size_t j = 0; j < 4 && valid; ++j) {
            const char c = bits[i + j];
            valid = c == '0' || c == '1';
            value = value * 2 + (c == '1');
        }
        // A bad group is dropped, not replaced by a zero, so every later digit moves up by one.
        // "0100000101x00010" gives "412", which BitsToText turns into "A" and a space (16 * 2 =
        // 32).
        if (valid) hex.push_back(kHexDigits[static_cast<std::size_t>(value)]);
    }
    return hex;
}

// Reads the attributes of a name (see the header) into `record`; false when the name has none.
bool ParseAttributes(std::string_view name, TSignature& record) {
    if (name.empty() || name.back() != '}') return false;
    // The last " {" counts, so a name may hold braces of its own. Since the name ends in "}", the
    // length below cannot go under zero: in "Name {php}" it is 10 - 4 - 3 = 3.
    const std::size_t open = name.rfind(" {");
    if (open == std::string_view::npos) return false;
    bool known = true;
    for (const std::string& token : SplitText(name.substr(open + 2, name.size() - open - 3), ' ')) {
        if (token.empty()) continue;
        if (token == "<") {
            record.WordStart = true;
        } else if (token == ">") {
            record.WordEnd = true;
        } else if (token.size() >= 2 && token.size() <= 10 && token[0] == '~' &&
                   token.find_first_not_of("0123456789", 1) == std::string::npos) {
            // At most nine digits get here, so stoull cannot overflow. The cap keeps a written
            // distance from being taken for kAnyDistance, which means no limit.
            record.MaxDistance = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::stoull(token.substr(1)), kAnyDistance - 1));
        } else if (token == "page") {
            // Tested before the all-letters case, which would otherwise take "page" for an unknown
            // language.
            record.PageText = true;
        } else if (token.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos) {
            // An unknown word only adds a bit: "{php foo}" still applies to PHP files, while
            // "{foo}" alone applies to none.
            record.Languages |= LanguageNamed(token).value_or(kLanguageUnknown);
        } else {
            known = false;
        }
    }
    // A token that is no word at all may be a condition this reader cannot honour, so it overrides
    // even the languages that were named and the signature is tried on no file.
    if (!known) record.Languages = kLanguageUnknown;
    // Has to come last: `name` may be a view of record.Name itself, as it is in ParseSignature.
    // The temporary string copies the text before the assignment overwrites it.
    record.Name = std::string(name.substr(0, open));
    return true;
}

}  // namespace

std::string TextToBits(std::string_view text) {
    if (Trim(text).empty()) return {};
    std::string bits;
    bits.reserve(text.size() * 8);
    for (const char byte : text) {
        // Without the cast a GBK byte could be negative, and the shift would give an index outside
        // kHexDigits.
        const auto value = static_cast<unsigned char>(byte);
        bits += HexToBits(kHexDigits[value >> 4]);
        bits += HexToBits(kHexDigits[value & 0x0F]);
    }
    return bits;
}

std::string BitsToText(std::string_view bits) {
    if (Trim(bits).empty()) return {};
    const std::string hex = BitsToHex(bits);
    std::string text;
    text.reserve(hex.size() / 2 + 1);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int value = 16 * HexDigitValue(hex[i]);
        // An odd last digit stands as the high half of a byte: "414" gives "A" and then 0x40, "@".
        if (i + 1 < hex.size()) value += HexDigitValue(hex[i + 1]);
        text.push_back(static_cast<char>(value));
    }
    return text;
}

// An empty line passes. A trailing blank or a length that is not whole bytes fails, although
// BitsToText would still decode part of such a line.
bool IsBitText(std::string_view line) {
    return line.size() % 8 == 0 && line.find_first_not_of("01") == std::string_view::npos;
}

// Reads kind, name, "=" and pattern. "4shell {php <}=eval($_POST[" gives Kind "4", Name "shell",
// Code "EVAL($_POST[", PHP as its language and a bound start.
TSignature ParseSignature(std::string_view decoded) {
    TSignature record;
    record.Kind = std::string(decoded.substr(0, 1));
    // substr(1) on an empty text would throw, hence the choice of 0.
    const std::string_view rest = decoded.substr(decoded.empty() ? 0 : 1);
    // The first "=" divides, so a pattern may contain "=" but a name may not. With no "=", the
    // same text serves as both name and pattern.
    const std::size_t equals = rest.find('=');
    std::string_view pattern = rest;
    if (equals == std::string_view::npos) {
        record.Name = std::string(rest);
    } else {
        record.Name = std::string(rest.substr(0, equals));
        pattern = rest.substr(equals + 1);
    }
    record.Code = UpperCase(pattern);
    // Only the first mark splits: "a(*)b(*)c" has the parts "A" and "B(*)C".
    const std::size_t mark = record.Code.find(kSplitMark);
    if (mark != std::string::npos) {
        record.TwoPart = true;
        record.Part1 = record.Code.substr(0, mark);
        record.Part2 = record.Code.substr(mark + kSplitMark.size());
    }
    // Runs after the split because the bounds are checked against the outer ends of the parts. A
    // bound is kept only where the pattern's own end is a word byte: ">" on "EVAL(" would
    // otherwise reject "EVAL(X".
    if (ParseAttributes(record.Name, record)) {
        const std::string_view first = record.TwoPart ? record.Part1 : record.Code;
        const std::string_view last = record.TwoPart ? record.Part2 : record.Code;
        record.WordStart = record.WordStart && !first.empty() && IsWordByte(static_cast<unsigned char>(first.front()));
        record.WordEnd = record.WordEnd && !last.empty() && IsWordByte(static_cast<unsigned char>(last.back()));
        if (!record.TwoPart) record.MaxDistance = kAnyDistance;
    }
    return record;
}

// Writes attributes in the form ParseAttributes reads, leading blank included: PHP, a bound start
// and a distance of 20 give " {php < ~20}".
std::string AttributeText(const TSignature& code) {
    std::vector<std::string> tokens;
    if (code.Languages == kLanguageUnknown) {
        // "?" is no known token, so reading it back gives kLanguageUnknown again.
        tokens.push_back("?");
    } else {
        for (const std::string_view name : {"php", "asp", "aspx", "jsp", "any"}) {
            if (code.Languages & *LanguageNamed(name)) tokens.emplace_back(name);
        }
    }
    if (code.WordStart) tokens.emplace_back("<");
    if (code.WordEnd) tokens.emplace_back(">");
    if (code.TwoPart && code.MaxDistance != kAnyDistance) tokens.push_back("~" + std::to_string(code.MaxDistance));
    if (code.PageText) tokens.emplace_back("page");
    if (tokens.empty()) return {};
    std::string text = " {";
    // The last token is recognised by its address, so the loop must take the tokens by reference.
    for (const std::string& token : tokens) text += token + (&token == &tokens.back() ? "}" : " ");
    return text;
}

// Counts the signatures SignatureMatches could find at all; an empty pattern or part never
// matches.
std::size_t UsableSignatures(const TSignatureList& list) {
    return static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [](const TSignature& code) {
        return code.TwoPart ? !code.Part1.empty() && !code.Part2.empty() : !code.Code.empty();
    }));
}

// Checks the shape only, not whether the month or day exists. The fixed width is what lets
// SeedSignatures compare dates as plain text.
bool IsIsoDate(std::string_view date) {
    if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
    for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (date[i] < '0' || date[i] > '9') return false;
    }
    return true;
}

std::string DatabaseDate(std::string_view contents) {
    return BitsToText(contents.substr(0, contents.find_first_of("\r\n")));
}

TStatus SeedSignatures(const std::string& dataDir, const std::string& programDir) {
    if (dataDir == programDir) return {};
    // A system installation links scandata.dll to the folder of the update's own user.
    const std::string path = WriteTarget(dataDir + "/scandata.dll");
    std::string packaged;
    if (!ReadWhole(programDir + "/scandata.dll", packaged)) return {};  // nothing packaged
    // Every program runs this at start: the dates decide, and only a database about to be
    // handed on is decoded whole.
    const bool missing = GetPathKind(path) == TPathKind::Missing;
    if (!missing) {
        // Only a readable database with a plainly older date gives way; anything else is the user's.
        std::string present;
        if (!ReadWhole(path, present)) return {};
        const std::string date = DatabaseDate(present);
        const std::string packagedDate = DatabaseDate(packaged);
        // Equal dates keep the present file, so repeated starts do not rewrite it.
        if (!IsIsoDate(date) || !IsIsoDate(packagedDate) || packagedDate <= date) return {};
    }
    TSignatureList packagedList;
    std::string packagedDate;
    // A packaged database that fails to load or has no usable signature is not handed on, and this
    // still counts as success; only a failed write is reported.
    if (LoadSignatureListFromText(packaged, packagedList, packagedDate) != kLoadOk || UsableSignatures(packagedList) == 0) {
        return {};
    }
    // A database that appears meanwhile is the user's, and stays (Exists).
    const bool written = missing ? WriteNewFile(path, packaged).Ok() : WriteFileAtomic(path, packaged).Ok();
    if (!written) return Failure(PathToOs(path) + ": cannot write");
    return {};
}

TResult<std::string> UseDataFolder() {
    const TDataFolderPlace place = CurrentPlace();
    const TDataFolderChoice choice = ChooseDataFolder(place);
    // The folder has to exist before SeedSignatures writes into it.
    if (TStatus made = MakeDataFolder(choice); !made) return Failure(made.Error());
    const std::string folder = PathFromOs(choice.Path);
    if (TStatus seeded = SeedSignatures(folder, PathFromOs(place.ProgramDir)); !seeded) return Failure(seeded.Error());
    return folder;
}

std::string DataFolderToRead() { return PathFromOs(ChooseDataFolder(CurrentPlace()).Path); }

std::string DefaultSignatureFile() {
    const TDataFolderPlace place = CurrentPlace();
    const TDataFolderChoice choice = ChooseDataFolder(place);
    const std::string data = PathFromOs(choice.Path) + "/scandata.dll";
    // An empty choice would make the path "/scandata.dll" at the root, so it is ruled out before
    // the disk is asked. Anything present in the data folder wins over the packaged file, readable
    // or not.
    if (!choice.Path.empty() && GetPathKind(data) != TPathKind::Missing) return data;
    return PathFromOs(place.ProgramDir) + "/scandata.dll";
}

int LoadSignatureListFrom(const std::string& path, TSignatureList& list, std::string& codeDate,
                         std::size_t* undecodable) {
    if (!FileExists(path)) return kLoadMissing;
    try {
        std::string contents;
        const TResult<TReadStatus> read = ReadFileContents(path, contents);
        // The file can vanish between the check above and the read; both cases report
        // kLoadMissing. None of these early returns touches the caller's list, date or count.
        if (read && *read == TReadStatus::Missing) return kLoadMissing;
        if (!read || *read != TReadStatus::Ok) return kLoadFailed;
        return LoadSignatureListFromText(contents, list, codeDate, undecodable);
    } catch (const std::bad_alloc&) {
        return kLoadFailed;
    }
}

// Appends to `list` without clearing it, and after kLoadFailed the signatures parsed so far remain
// there. A first line that decodes to nothing leaves `codeDate` as it was.
int LoadSignatureListFromText(std::string_view contents, TSignatureList& list, std::string& codeDate,
                             std::size_t* undecodable) {
    if (undecodable) *undecodable = 0;
    try {
        const std::vector<std::string_view> lines = SplitLines(contents);
        for (std::size_t index = 0; index < lines.size(); ++index) {
            if (index == 1) continue;  // the update marker is plain text, never decoded
            // A damaged line still decodes as far as it can, as it always has; it is counted, so
            // that the damage is told rather than hidden.
            const std::string_view line = lines[index];
            // Blank lines are not damage, and a damaged date line is not counted.
            if (index >= 2 && !IsBitText(line) && !Trim(line).empty() && undecodable) ++*undecodable;
            std::string decoded = BitsToText(lines[index]);
            if (decoded.empty()) continue;
            if (index == 0) {
                codeDate = std::move(decoded);
            } else {
                list.push_back(ParseSignature(decoded));
            }
        }
    } catch (const std::bad_alloc&) {
        return kLoadFailed;
    }
    return kLoadOk;
}

// Neighbouring separators give empty items ("a  b" gives "a", "", "b"), which ParseAttributes
// skips; an empty text gives no items at all.
std::vector<std::string> SplitText(std::string_view text, char separator) {
    std::vector<std::string> items;
    if (text.empty()) return items;
    for (std::size_t at; (at = text.find(separator)) != std::string_view::npos;) {
        items.emplace_back(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    items.emplace_back(text);
    return items;
}

// The lines are views into `text`, which must outlive them. Empty lines are kept, since the loader
// goes by line number.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.push_back(text.substr(start, i - start));
        // "\r\n" is one line end; counted as two, it would push the update marker from index 1 to
        // 2.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // A last line without a line end still counts, while a line end at the very end adds no empty
    // line.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

}  // namespace webward
