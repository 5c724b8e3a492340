/*
 * Turns scan records into tab-separated lines or one-line JSON objects, and supplies the JSON
 * string writer they share. Paths are joined from folder and name and converted to the file
 * system's bytes, then escaped for the form in use: EscapeControls for lines, JsonPath for JSON.
 * The functions keep no state, so they can be called in any order.
 */
#include "cli/ScanOutput.h"

#include <cstdio>

#include "cli/SigText.h"
#include "platform/GbkText.h"
#include "update/UpdateSigning.h"

namespace webward {

std::string JsonString(std::string_view utf8) {
    std::string out = "\"";
    while (!utf8.empty()) {
        const std::size_t length = Utf8CharLength(utf8);
        if (length == 0) {
            out += "\\ufffd";
            utf8.remove_prefix(1);
            continue;
        }
        const char c = utf8.front();
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += utf8.substr(0, length);
        }
        utf8.remove_prefix(length);
    }
    return out + "\"";
}

namespace {

bool ValidUtf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = Utf8CharLength(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

// "path", lossy where the name is not UTF-8 (GBK names from old archives), with the exact bytes
// beside it in base64 then, so that tools can still reach the file.
}  // namespace

// ThreatJson also calls this with "copy", which gives "copy" and, when needed, "copy_bytes".
// Base64 holds no quote or backslash, so it needs no escaping.
std::string JsonPath(const std::string& osPath, std::string_view key) {
    std::string json = JsonString(key) + ":" + JsonString(osPath);
    if (!ValidUtf8(osPath)) json += "," + JsonString(std::string(key) + "_bytes") + ":\"" + Base64(osPath) + "\"";
    return json;
}

std::string ThreatLine(const TScanRecord& record) {
    return EscapeControls(PathToOs(record.FileDir + record.FileName)) + "\t" + EscapeGbk(record.CodeName) + "\t" +
           EscapeGbk(record.Code);
}

// The size comes from the caller, not from the record. "action" and "copy" appear only when
// filled, so a reader must not count on them.
std::string ThreatJson(const TScanRecord& record, std::uint64_t size) {
    return "{" + JsonPath(PathToOs(record.FileDir + record.FileName)) +
           ",\"name\":" + JsonString(EscapeGbk(record.CodeName)) +
           ",\"code\":" + JsonString(EscapeGbk(record.Code)) + ",\"level\":\"" + std::string(LevelName(record.Level)) +
           "\",\"source\":\"" + (record.Heuristic ? "heuristic" : "signature") + "\",\"size\":" + std::to_string(size) +
           ",\"mtime\":" + JsonString(record.FileTime) +
           (record.Action.empty() ? "" : ",\"action\":" + JsonString(record.Action)) +
           (record.Copy.empty() ? "" : "," + JsonPath(PathToOs(record.Copy), "copy")) + "}";
}

std::string UnreadableLine(const TScanRecord& record) {
    return EscapeControls(PathToOs(record.FileDir + record.FileName)) + "\tunreadable\t" + record.Unreadable;
}

std::string UnreadableJson(const TScanRecord& record) {
    return "{" + JsonPath(PathToOs(record.FileDir + record.FileName)) +
           ",\"error\":" + JsonString(record.Unreadable) + "}";
}

// The outer "summary" key tells this object from those of threats and unreadable files, which
// start with "path".
std::string SummaryJson(const TScanSummary& summary) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", summary.Seconds);
    return "{\"summary\":{\"schema\":" + std::to_string(kJsonSchema) + ",\"examined\":" +
           std::to_string(summary.Examined) + ",\"threats\":" + std::to_string(summary.Threats) +
           ",\"unreadable\":" + std::to_string(summary.Unreadable) + ",\"seconds\":" + seconds +
           ",\"database_date\":" + JsonString(summary.DatabaseDate) + ",\"engine\":" + JsonString(summary.Engine) +
           ",\"heuristics\":" + (summary.Heuristics ? "true" : "false") + ",\"skipped\":" + std::to_string(summary.Skipped) +
           ",\"cached\":" + std::to_string(summary.Cached) + "}}";
}

}  // namespace webward
