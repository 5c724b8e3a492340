// GBK text: the byte strings every text of the system is made of, and the one place where they
// are converted to and from the encodings of the outside world (UTF-8 on disk and on screen).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace webward {

// Upper-cases only the bytes 'a'..'z', byte by byte, also inside GBK double-byte characters, so
// that a pattern and a file text are always folded alike.
std::string UpperCase(std::string_view text);
void UpperCaseInPlace(std::string& text);

// Removes the bytes 0x00..0x20 from both ends.
std::string_view Trim(std::string_view text);

// Bytes as lower-case hex digits, two a byte (digests, keys, the names in records).
std::string HexText(std::string_view bytes);

// Strict conversions: nullopt when the input holds a byte sequence that is not valid in the
// source encoding or a character that the target encoding cannot hold.
std::optional<std::string> GbkToUtf8(std::string_view gbk);
std::optional<std::string> Utf8ToGbk(std::string_view utf8);

// GB18030 holds every Unicode character and equals GBK for every GBK character: texts that may
// hold characters outside GBK (file names, paths typed into settings) travel as GB18030.
std::optional<std::string> Gb18030ToUtf8(std::string_view text);
std::optional<std::string> Utf8ToGb18030(std::string_view utf8);

// For display only: like Gb18030ToUtf8, but a byte sequence that is not GB18030 becomes U+FFFD
// instead of failing the whole text.
std::string Gb18030ToUtf8Lossy(std::string_view text);

// Length of the valid UTF-8 sequence at the start of `text`, 0 when it does not start with one.
std::size_t Utf8CharLength(std::string_view text);

// Length in bytes of the GBK character that starts `text` when it is a printable character
// (ASCII 0x20..0x7E, or a double-byte character that GBK defines), 0 otherwise.
std::size_t PrintableGbkCharLength(std::string_view text);

// One line of text whatever the bytes: a backslash is written "\\", and every byte that does not
// start a printable GBK character (control bytes such as a line feed, bytes that are not GBK) as
// "\xNN"; printable GBK characters stay as they are. What a log line holds reads back exactly and
// converts as GBK.
std::string EscapeLineGbk(std::string_view text);

// The same for text already converted for output (UTF-8 or raw bytes): only a backslash and the
// control bytes (below 0x20, and 0x7F) are escaped, so one record is always one line.
std::string EscapeControls(std::string_view text);
// The text EscapeControls was given: "\\" and "\xHH" back to their bytes, anything else as it
// stands.
std::string UnescapeControls(std::string_view text);

// File names. The system spells paths as GB18030 text, which equals GBK for every GBK character
// and also holds every other Unicode name, so that no file on disk is out of reach. Bytes of a
// name on disk that are not valid UTF-8 survive the round trip (see the .cpp). A path that is not
// valid GB18030 passes to the system as its raw bytes.
std::string PathToOs(std::string_view path);
std::string PathFromOs(std::string_view osPath);

}  // namespace webward
