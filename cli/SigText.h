// The readable text form of a signature database, for the people who maintain databases:
// UTF-8 text where every byte that is not printable GBK is written \xHH and a backslash \\.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace webward {

// GBK bytes as escaped UTF-8 text. Escaped text always unescapes to the same bytes.
std::string EscapeGbk(std::string_view gbk);

// Escaped UTF-8 text back to GBK bytes. On failure returns false and says why in `error`.
bool UnescapeGbk(std::string_view text, std::string& gbk, std::string& error);

// Decodes a whole database file: line 1 the date, line 2 the marker as stored, then one decoded
// record per line; records that decode to nothing are left out. Lines end in LF.
std::string DecodeDatabase(std::string_view database);

// Encodes the text form into database bytes, every line ending in CR LF. On failure returns
// false with the 1-based line number and the reason.
bool EncodeDatabase(std::string_view text, std::string& database, std::size_t& errorLine,
                    std::string& error);

// One line of a database source file, with where it came from.
struct TSourceLine {
    std::string File;
    std::size_t Line;
    std::string Text;  // UTF-8 with escapes, as in the text form
};

// Builds a database from source files in the text form with comments: lines whose first
// non-blank character is "#" and blank lines are left out; the first two remaining lines are
// the date and the marker, every further one a signature. Signatures whose name holds
// "危险文件" come first, then those holding "危险", then the rest, each group in source order.
// On failure returns false with the file, line and reason in `error`.
bool AssembleDatabase(const std::vector<TSourceLine>& lines, std::string& database, std::string& error);

}  // namespace webward
