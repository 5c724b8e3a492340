// How the command-line tools print records: webward-scan a threat, or what it could not read, as
// a tab-separated line or a JSON object; JSON strings for the others too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "scan/ScanJob.h"

namespace webward {

// A UTF-8 text as a JSON string literal; bytes that are not valid UTF-8 become U+FFFD.
std::string JsonString(std::string_view utf8);

// "path":... for a path as the file system spells it (OS bytes), followed by "path_bytes" in
// base64 when those bytes are not UTF-8 (the string then holds U+FFFD in their place); `key`
// names another member the same way.
std::string JsonPath(const std::string& osPath, std::string_view key = "path");

// PATH<TAB>Name<TAB>Code, with the path as the file system spells it (control bytes escaped as
// webward-protect escapes them, so a name cannot add a line or a column) and Name and Code as
// escaped UTF-8 text.
std::string ThreatLine(const TScanRecord& record);

// {"path":...,"name":...,"code":...,"level":...,"source":"signature"|"heuristic","size":...,
// "mtime":...} on one line; a path that is not UTF-8 also comes byte for byte as "path_bytes",
// in base64, after "path".
std::string ThreatJson(const TScanRecord& record, std::uint64_t size);

// What could not be read (a file, or a folder with FileName empty): PATH<TAB>unreadable<TAB>REASON,
// or {"path":...,"error":...} on one line.
std::string UnreadableLine(const TScanRecord& record);
std::string UnreadableJson(const TScanRecord& record);

// The version of the JSON objects the tools print; it grows when a key changes meaning or goes,
// not when one is added. 2: a threat's "name" is its signature at the level the verdict counts it
// at ("危险文件-X" lowered reads "危险-X"), and "level" and "source" say so.
inline constexpr int kJsonSchema = 2;

// What a whole scan came to, the last object of webward-scan --json:
// {"summary":{"schema":1,"examined":...,"threats":...,"unreadable":...,"seconds":...,
//  "database_date":...,"engine":...,"heuristics":true|false,"skipped":...,"cached":...}}
struct TScanSummary {
    std::uint64_t Examined = 0;
    std::uint64_t Threats = 0;
    std::uint64_t Unreadable = 0;
    double Seconds = 0;
    std::string DatabaseDate;  // UTF-8
    std::string Engine;        // "hyperscan" or "automaton"
    bool Heuristics = false;   // files no signature flagged went through the analyser
    std::uint64_t Skipped = 0; // files passed over unread (--max-filesize)
    std::uint64_t Cached = 0;  // of those examined, found clean in the verdict cache, not read
};
std::string SummaryJson(const TScanSummary& summary);

}  // namespace webward
