// The signature database: the bit-text codec, the loader of scandata.dll and the text splitter.
//
// scandata.dll is a text file of "bit text" lines: each byte of a logical line written as eight
// characters '0'/'1', most significant bit first. Line 1 is the database date, line 2 a plain
// marker that only the update client reads and writes, every further line one signature:
//
//     <Kind byte><Name>=<pattern>        Kind '3': content signature, anything else: file name
//
// A pattern holding "(*)" is a two-part pattern: Part1 before its first "(*)", Part2 after it.
//
// The name may end in attributes that say where the signature applies, after a space and in
// braces, separated by spaces: "4危险文件-X {php < >}=EVAL($_POST[" or "...{asp aspx ~2000}=A(*)B".
//   php asp aspx jsp   the languages whose files it is tried on (any: every file); none named,
//                      every file, as before attributes existed
//   <  >               a pattern that begins (ends) with a word byte does not match where the
//                      byte before (after) it is a word byte too
//   ~N                 Part2 starts at most N bytes after the end of Part1
//   page               its point is the page's text (a file manager's title, an image header):
//                      it counts wherever it matched, not only in the server's code
// A reader that knows no attributes keeps them in the name, which still carries the risk wording
// in front, and matches as before. An attribute this reader does not know makes the signature
// apply to no file: what it would mean is unknown, and a wrong guess could flag a site's files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ScriptLanguage.h"
#include "platform/Result.h"

namespace webward {

// A two-part signature without a distance: Part2 may stand anywhere after Part1.
inline constexpr std::uint32_t kAnyDistance = UINT32_MAX;

struct TSignature {
    std::string Kind;   // one byte; "3" marks a content signature
    std::string Name;   // display name, case unchanged; carries the risk wording
    std::string Code;   // whole pattern, upper-cased, "(*)" included
    bool TwoPart = false;
    std::string Part1;  // upper-cased text before the first "(*)", empty unless TwoPart
    std::string Part2;  // upper-cased text after the first "(*)", empty unless TwoPart
    TLanguages Languages = 0;  // the languages it is tried on; 0: every file
    bool WordStart = false;    // "<", kept only when the pattern begins with a word byte
    bool WordEnd = false;      // ">", kept only when the pattern ends with a word byte
    std::uint32_t MaxDistance = kAnyDistance;  // "~N", two-part signatures only
    bool PageText = false;  // "page": its point is the page's text, so it counts outside code too

    bool operator==(const TSignature&) const = default;
};

// An ordered list of signatures; matching takes the first match in this order.
using TSignatureList = std::vector<TSignature>;

// The date shown when no database could be loaded: "未发现特征码文件" in GBK.
inline constexpr std::string_view kNoSignatureFile =
    "\xCE\xB4\xB7\xA2\xCF\xD6\xCC\xD8\xD5\xF7\xC2\xEB\xCE\xC4\xBC\xFE";

// Encodes a text as bit text. A text that is empty after trimming encodes to nothing.
std::string TextToBits(std::string_view text);

// True when a line is bit text: only "0" and "1", a multiple of eight long.
bool IsBitText(std::string_view line);

// Decodes bit text. Groups of four characters that are not one of the sixteen digit groups give
// nothing (so damaged lines decode without failing); a lone digit left at the end gives the byte
// 16 x its value. A line that yields no digit decodes to the empty text.
std::string BitsToText(std::string_view bits);

// Builds a signature record from a decoded, non-empty signature line.
TSignature ParseSignature(std::string_view decoded);

// The attributes of a signature as its line writes them (" {php < ~200}"), or "" when it has none.
std::string AttributeText(const TSignature& code);

// True when the signature needs more than finding its pattern: word boundaries or a distance.
inline bool HasMatchConditions(const TSignature& code) {
    return code.WordStart || code.WordEnd || (code.TwoPart && code.MaxDistance != kAnyDistance);
}

// Result of loading a database.
enum TLoadResult : int {
    kLoadOk = 0,
    kLoadMissing = -1,  // the file does not exist; neither the list nor the date changed
    kLoadFailed = -2,   // reading or decoding failed; records appended before stay
};

// Loads a database file: appends one record per signature line to `list` (never emptying it
// first) and sets `codeDate` from line 1 when that line decodes to something. `undecodable`, when
// given, receives the number of signature lines that are not bit text (damaged: decoded as far as
// they go, as always).
int LoadSignatureListFrom(const std::string& path, TSignatureList& list, std::string& codeDate,
                         std::size_t* undecodable = nullptr);

// The same load from the bytes of a database file.
int LoadSignatureListFromText(std::string_view contents, TSignatureList& list, std::string& codeDate,
                             std::size_t* undecodable = nullptr);

// The signatures that can find anything: a pattern, or both parts of a two-part one.
std::size_t UsableSignatures(const TSignatureList& list);

// The date on the first line of a database's bytes, decoded.
std::string DatabaseDate(std::string_view contents);

// "YYYY-MM-DD": database dates of that form compare as their text does.
bool IsIsoDate(std::string_view date);

// Puts the packaged database of `programDir` into the data folder `dataDir` (both GBK text) when
// that holds none, or one with an older date: an upgraded package brings its newer signatures.
// A file the data folder already holds is never replaced by a partial one. Succeeds also when
// nothing was to be done.
TStatus SeedSignatures(const std::string& dataDir, const std::string& programDir);

// Decides the data folder of this process (see ChooseDataFolder), creates it and seeds it with
// the packaged database. The folder, GBK text without a trailing "/".
TResult<std::string> UseDataFolder();

// The database a tool that only reads uses: the data folder's, else the packaged one beside the
// program. Nothing is created. GBK text.
std::string DefaultSignatureFile();

// The data folder a tool that only reads looks in (see ChooseDataFolder); nothing is created.
std::string DataFolderToRead();

// Splits at every occurrence of a one-byte separator. Empty items are kept, nothing is trimmed;
// an empty text gives no items at all. "ASP,PHP," gives "ASP", "PHP" and "".
std::vector<std::string> SplitText(std::string_view text, char separator);

// Splits a file's text into lines ending at CR LF, a lone CR or a lone LF. A final line without
// an end is still a line; nothing follows a final line end.
std::vector<std::string_view> SplitLines(std::string_view text);

}  // namespace webward
