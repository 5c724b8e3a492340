/*
 * Builds the text of two Prometheus metrics files, one about update attempts and one about running
 * protection, and returns each as a string. A metric goes out as the HELP and TYPE lines from
 * Header followed directly by its samples, because the format wants them grouped. The protection
 * text depends on its state alone; the update text also reads the file it replaces, so that file
 * must be loaded before it is overwritten. Unknown times are -1 here and leave their metric out.
 */
#include "cli/Metrics.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "engine/SignatureDatabase.h"

namespace webward {

namespace {

// Six significant digits without trailing zeros: 0.25 stays "0.25", where std::to_string would
// give "0.250000" and would round 0.0000001 to zero.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

std::string Header(const char* name, const char* type, const char* help) {
    return std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// A label value: backslash, double quote and line feed escaped.
std::string Label(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // The added backslash goes out first and the character itself follows below, so a"b
        // becomes a\"b. A line feed is replaced altogether, since a real one would end the
        // sample's line.
        if (c == '\\' || c == '"') out.push_back('\\');
        if (c == '\n') {
            out += "\\n";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The value of an unlabelled sample in a metrics file's text; -1 when it has none.
long long Sample(const std::string& text, const std::string& name) {
    // The space keeps a longer name with the same beginning from matching.
    const std::string start = name + " ";
    for (std::size_t at = 0; (at = text.find(start, at)) != std::string::npos; at += start.size()) {
        // The name also stands in the HELP and TYPE lines, after a space; only a match at the
        // start of a line is a sample.
        if (at != 0 && text[at - 1] != '\n') continue;
        return std::atoll(text.c_str() + at + start.size());
    }
    return -1;
}

}  // namespace

std::string FormatUpdateMetrics(const TUpdateState& state, const std::string& previous) {
    const bool success = state.Result != "failed";
    // One time is this attempt's, the other is copied from the previous text. With Attempt 2000,
    // Result "failed" and an earlier success at 1000, success stays 1000 and failure becomes 2000.
    // Without the copy the older time would be lost when the file is replaced.
    const long long lastSuccess = success ? state.Attempt : Sample(previous, "webward_update_last_success_seconds");
    const long long lastFailure = success ? Sample(previous, "webward_update_last_failure_seconds") : state.Attempt;
    std::string out;
    out += Header("webward_update_last_attempt_seconds", "gauge", "When the last update attempt was made.");
    out += "webward_update_last_attempt_seconds " + std::to_string(state.Attempt) + "\n";
    out += Header("webward_update_last_result", "gauge", "1 for what the last attempt came to.");
    // All three results are written, so a series drops to 0 instead of vanishing when the result
    // changes.
    for (const char* result : {"updated", "current", "failed"}) {
        out += "webward_update_last_result{result=\"" + std::string(result) + "\"} " +
               (state.Result == result ? "1" : "0") + "\n";
    }
    if (lastSuccess >= 0) {
        out += Header("webward_update_last_success_seconds", "gauge", "When an attempt last succeeded (updated or current).");
        out += "webward_update_last_success_seconds " + std::to_string(lastSuccess) + "\n";
    }
    if (lastFailure >= 0) {
        out += Header("webward_update_last_failure_seconds", "gauge", "When an attempt last failed.");
        out += "webward_update_last_failure_seconds " + std::to_string(lastFailure) + "\n";
    }
    if (!success) {
        out += Header("webward_update_failure_info", "gauge", "Why the last attempt failed.");
        out += "webward_update_failure_info{reason=\"" + Label(state.Reason) + "\"} 1\n";
    }
    if (const std::time_t date = DateTimestamp(state.DatabaseDate); date >= 0) {
        out += Header("webward_signature_database_date_seconds", "gauge",
                      "The date of the database in use, as seconds since 1970 (midnight UTC).");
        out += "webward_signature_database_date_seconds " + std::to_string(date) + "\n";
    }
    return out;
}

std::time_t DateTimestamp(const std::string& date) {
    // The fixed positions below rely on this check: std::stoi throws on text without digits.
    if (!IsIsoDate(date)) return -1;
    struct tm day {};
    // struct tm counts years from 1900 and months from 0, so "2024-03-15" becomes 124, 2 and 15,
    // at 00:00:00.
    day.tm_year = std::stoi(date.substr(0, 4)) - 1900;
    day.tm_mon = std::stoi(date.substr(5, 2)) - 1;
    day.tm_mday = std::stoi(date.substr(8, 2));
    // timegm reads the fields as UTC; mktime would shift midnight by the machine's time zone.
    return timegm(&day);
}

std::string FormatProtectMetrics(const TProtectState& state) {
    const TProtectionCounts& counts = state.Counts;
    std::string out;
    out += Header("webward_protect_up", "gauge", "1 while webward-protect runs, 0 once it has stopped.");
    out += "webward_protect_up " + std::string(state.Up ? "1" : "0") + "\n";
    out += Header("webward_protect_mode", "gauge", "1 for the way changes reach protection.");
    out += "webward_protect_mode{mode=\"" + Label(state.Mode) + "\"} 1\n";
    out += Header("webward_protect_report_only", "gauge", "1 when threats are reported and never moved.");
    out += "webward_protect_report_only " + std::string(state.ReportOnly ? "1" : "0") + "\n";
    out += Header("webward_protect_folders_watched", "gauge", "Protected folders being watched.");
    out += "webward_protect_folders_watched " + std::to_string(state.FoldersWatched) + "\n";
    out += Header("webward_protect_files_judged_total", "counter", "Files judged since the start.");
    out += "webward_protect_files_judged_total " + std::to_string(counts.Judged) + "\n";
    out += Header("webward_protect_threats_total", "counter", "Threats found since the start, by what was done.");
    out += "webward_protect_threats_total{action=\"quarantined\"} " + std::to_string(counts.Quarantined) + "\n";
    out += "webward_protect_threats_total{action=\"reported\"} " + std::to_string(counts.Reported) + "\n";
    out += "webward_protect_threats_total{action=\"failed\"} " + std::to_string(counts.Failed) + "\n";
    out += Header("webward_protect_threats_held_total", "counter", "Threats left in place on purpose, by the rule that held them.");
    out += "webward_protect_threats_held_total{rule=\"packaged\"} " + std::to_string(counts.HeldPackaged) + "\n";
    out += "webward_protect_threats_held_total{rule=\"report_only\"} " + std::to_string(counts.HeldReportOnly) + "\n";
    out += "webward_protect_threats_held_total{rule=\"burst_guard\"} " + std::to_string(counts.HeldByGuard) + "\n";
    out += Header("webward_protect_judge_seconds", "histogram", "Time to judge a file, and to move it when it is a threat.");
    // The counts are written as they stand, not summed here. Prometheus reads a bucket as the
    // observations up to its bound, so JudgeBuckets must already be cumulative, with one element
    // more than kBuckets for +Inf.
    for (std::size_t i = 0; i < std::size(TProtectionCounts::kBuckets); ++i) {
        out += "webward_protect_judge_seconds_bucket{le=\"" + Number(TProtectionCounts::kBuckets[i]) + "\"} " +
               std::to_string(counts.JudgeBuckets[i]) + "\n";
    }
    out += "webward_protect_judge_seconds_bucket{le=\"+Inf\"} " +
           std::to_string(counts.JudgeBuckets[std::size(TProtectionCounts::kBuckets)]) + "\n";
    out += "webward_protect_judge_seconds_sum " + Number(counts.JudgeSeconds) + "\n";
    // Prometheus expects this to equal the +Inf bucket, so Judged and the last of JudgeBuckets
    // must grow together.
    out += "webward_protect_judge_seconds_count " + std::to_string(counts.Judged) + "\n";
    out += Header("webward_protect_opens_unjudged_total", "counter",
                  "Opens the on-access gate let through before judging the file, by why.");
    out += "webward_protect_opens_unjudged_total{reason=\"late\"} " + std::to_string(counts.OpenedLate) + "\n";
    out += "webward_protect_opens_unjudged_total{reason=\"large\"} " + std::to_string(counts.OpenedLarge) + "\n";
    out += Header("webward_protect_queue_length", "gauge", "Files waiting to be judged.");
    out += "webward_protect_queue_length " + std::to_string(counts.Queued) + "\n";
    out += Header("webward_signatures", "gauge", "Signatures in the database in use.");
    out += "webward_signatures " + std::to_string(state.Signatures) + "\n";
    // A date that cannot be read, or one before 1970, comes back negative and gives no metric.
    if (const std::time_t date = DateTimestamp(state.DatabaseDate); date >= 0) {
        out += Header("webward_signature_database_date_seconds", "gauge",
                      "The date of the database in use, as seconds since 1970 (midnight UTC).");
        out += "webward_signature_database_date_seconds " + std::to_string(date) + "\n";
    }
    return out;
}

}  // namespace webward
