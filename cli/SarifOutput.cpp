/*
 * Collects the records of a scan and turns them into one SARIF log. Threat, Unreadable and Skipped
 * each render their record to a finished JSON object at once and keep only that text, while Text
 * joins the pieces and adds the summary's totals. Results refer to rules by position, so the rule
 * list only grows and is written in the order it was filled. Text changes nothing and is meant to
 * come after the last record.
 */
#include "cli/SarifOutput.h"

#include <cstdio>

#include "cli/About.h"
#include "cli/SigText.h"
#include "platform/GbkText.h"

namespace webward {

namespace {

// A verdict's level as SARIF says it: "error" for what protection moves, "warning" for what a
// scan counts, "note" for what only low risk counts.
std::string_view SarifLevel(TLevel level) {
    switch (level) {
        case TLevel::Quarantine: return "error";
        case TLevel::Dangerous: return "warning";
        default: return "note";
    }
}

// The member comes with its own leading comma, so it can be appended to an object that already has
// one, and an empty string leaves that object valid.
std::string Location(const TScanRecord& record) {
    // Content read from standard input has no file to point at.
    if (record.FileDir.empty()) return "";
    const std::string region = record.Line ? ",\"region\":{\"startLine\":" + std::to_string(record.Line) + "}" : "";
    return ",\"locations\":[{\"physicalLocation\":{\"artifactLocation\":{\"uri\":" +
           JsonString(FileUri(PathToOs(record.FileDir + record.FileName))) + "}" + region + "}}]";
}

std::string Message(std::string_view text) { return "{\"text\":" + JsonString(text) + "}"; }

}  // namespace

std::string FileUri(const std::string& osPath) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char c : osPath) {
        // Without the cast a byte above 0x7F could be negative and index outside kHex. Byte 0xE9
        // splits into 14 and 9 and gives "%E9".
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                           byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
        if (plain) {
            uri.push_back(c);
        } else {
            uri.push_back('%');
            uri.push_back(kHex[byte >> 4]);
            uri.push_back(kHex[byte & 0x0F]);
        }
    }
    return uri;
}

// Finds the rule for a record or appends it. A rule carries a single default level, so one name
// seen at two levels makes two rules with the same id, told apart by their index. Heuristic is not
// part of the key; the first record sets it.
std::size_t TSarifLog::RuleIndex(const TScanRecord& record) {
    const std::string id = EscapeGbk(record.CodeName);
    const std::string level(SarifLevel(record.Level));
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        if (rules_[i].Id == id && rules_[i].Level == level) return i;
    }
    rules_.push_back({id, level, record.Heuristic});
    return rules_.size() - 1;
}

void TSarifLog::Threat(const TScanRecord& record) {
    const std::size_t index = RuleIndex(record);
    const std::string name = EscapeGbk(record.CodeName);
    std::string text = name + (record.Heuristic ? " (heuristic analyser)" : " (signature)");
    if (!record.Action.empty()) text += "; " + record.Action;
    std::string properties = "\"level\":\"" + std::string(LevelName(record.Level)) + "\",\"source\":\"" +
                             (record.Heuristic ? "heuristic" : "signature") + "\",\"code\":" + JsonString(EscapeGbk(record.Code));
    if (!record.Action.empty()) properties += ",\"action\":" + JsonString(record.Action);
    if (!record.Copy.empty()) properties += ",\"copy\":" + JsonString(FileUri(PathToOs(record.Copy)));
    // The level is taken from the rule, so a result and the rule it points at agree.
    results_.push_back("{\"ruleId\":" + JsonString(name) + ",\"ruleIndex\":" + std::to_string(index) + ",\"level\":\"" +
                       rules_[index].Level + "\",\"message\":" + Message(text) + Location(record) +
                       ",\"properties\":{" + properties + "}}");
}

void TSarifLog::Unreadable(const TScanRecord& record) {
    // Unread files become notifications, not results, so they add no threat to the log.
    notifications_.push_back("{\"level\":\"error\",\"message\":" + Message("could not be read: " + record.Unreadable) +
                             Location(record) + "}");
}

void TSarifLog::Skipped(const TScanRecord& record) {
    notifications_.push_back("{\"level\":\"warning\",\"message\":" + Message("not read: " + record.Skipped) + Location(record) +
                             "}");
}

std::string TSarifLog::Text(const TScanSummary& summary) const {
    std::string rules;
    for (const TRule& rule : rules_) {
        if (!rules.empty()) rules += ",";
        // Level goes in without JsonString because it is one of the three plain words SarifLevel
        // gives.
        rules += "{\"id\":" + JsonString(rule.Id) + ",\"shortDescription\":" +
                 Message(rule.Heuristic ? "found by reading the code" : "a signature of the database") +
                 ",\"defaultConfiguration\":{\"level\":\"" + rule.Level + "\"}}";
    }
    std::string results;
    // No piece is ever empty, so an empty string means the first one, which takes no comma.
    for (const std::string& result : results_) results += (results.empty() ? "" : ",") + result;
    std::string notifications;
    for (const std::string& notification : notifications_) notifications += (notifications.empty() ? "" : ",") + notification;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", summary.Seconds);
    return "{\"$schema\":\"https://json.schemastore.org/sarif-2.1.0.json\",\"version\":\"2.1.0\",\"runs\":[{"
           "\"tool\":{\"driver\":{\"name\":\"webward-scan\",\"version\":" + JsonString(WebwardVersion()) + ",\"rules\":[" +
           rules + "]}},\"invocations\":[{\"executionSuccessful\":true,\"toolExecutionNotifications\":[" + notifications +
           "]}],\"results\":[" + results + "],\"properties\":{\"examined\":" + std::to_string(summary.Examined) +
           ",\"threats\":" + std::to_string(summary.Threats) + ",\"unreadable\":" + std::to_string(summary.Unreadable) +
           ",\"skipped\":" + std::to_string(summary.Skipped) + ",\"cached\":" + std::to_string(summary.Cached) +
           ",\"seconds\":" + seconds +
           ",\"database_date\":" + JsonString(summary.DatabaseDate) + ",\"engine\":" + JsonString(summary.Engine) +
           ",\"heuristics\":" + (summary.Heuristics ? "true" : "false") + "}}]}";
}

}  // namespace webward
