/*
 * Builds the Prometheus text for a snapshot of the protection state, one metric after another,
 * each with its HELP and TYPE lines followed by its samples. FormatProtectMetrics reads the state
 * it is given and returns the whole text, leaving the writing of a file to its caller. Whole
 * numbers go through std::to_string and fractional ones through Number. DateTimestamp decides
 * whether the last metric appears at all, since a database date that cannot be read leaves it out.
 */
#include "cli/ProtectMetrics.h"

#include <cstdio>
#include <iterator>

#include "engine/SignatureDatabase.h"

namespace webward {

namespace {

// Six significant digits without trailing zeros: 0.50 gives "0.5" and 2.0 gives "2". From a
// million up the exponent form takes over, so 1234567 gives "1.23457e+06".
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

std::string Header(const char* name, const char* type, const char* help) {
    return std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

std::time_t DateTimestamp(const std::string& date) {
    // The check has to come first: the fixed offsets below rely on the form, and std::stoi throws
    // on text without digits.
    if (!IsIsoDate(date)) return -1;
    struct tm day {};
    // struct tm counts years from 1900 and months from 0, so "2024-03-05" gives 124, 2 and 5.
    day.tm_year = std::stoi(date.substr(0, 4)) - 1900;
    day.tm_mon = std::stoi(date.substr(5, 2)) - 1;
    day.tm_mday = std::stoi(date.substr(8, 2));
    // timegm takes the fields as UTC, where mktime would shift them by the local time zone.
    // "1970-01-02" gives 86400.
    return timegm(&day);
}

std::string FormatProtectMetrics(const TProtectState& state) {
    const TProtectionCounts& counts = state.Counts;
    std::string out;
    out += Header("webward_protect_up", "gauge", "1 while webward-protect runs, 0 once it has stopped.");
    out += "webward_protect_up " + std::string(state.Up ? "1" : "0") + "\n";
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
    out += Header("webward_protect_judge_seconds", "histogram", "Time to judge a file, and to move it when it is a threat.");
    // The counts are printed as they stand, with no summing here. A Prometheus bucket covers
    // everything up to its bound, so JudgeBuckets has to hold cumulative counts already.
    for (std::size_t i = 0; i < std::size(TProtectionCounts::kBuckets); ++i) {
        out += "webward_protect_judge_seconds_bucket{le=\"" + Number(TProtectionCounts::kBuckets[i]) + "\"} " +
               std::to_string(counts.JudgeBuckets[i]) + "\n";
    }
    // JudgeBuckets has one slot more than kBuckets has bounds; the index just past the last bound
    // is the +Inf bucket.
    out += "webward_protect_judge_seconds_bucket{le=\"+Inf\"} " +
           std::to_string(counts.JudgeBuckets[std::size(TProtectionCounts::kBuckets)]) + "\n";
    out += "webward_protect_judge_seconds_sum " + Number(counts.JudgeSeconds) + "\n";
    out += "webward_protect_judge_seconds_count " + std::to_string(counts.Judged) + "\n";
    out += Header("webward_protect_queue_length", "gauge", "Files waiting to be judged.");
    out += "webward_protect_queue_length " + std::to_string(counts.Queued) + "\n";
    out += Header("webward_signatures", "gauge", "Signatures in the database in use.");
    out += "webward_signatures " + std::to_string(state.Signatures) + "\n";
    // A real midnight is a multiple of 86400, so -1 cannot be mistaken for a date. Dates before
    // 1970 are negative and are left out as well.
    if (const std::time_t date = DateTimestamp(state.DatabaseDate); date >= 0) {
        out += Header("webward_signature_database_date_seconds", "gauge",
                      "The date of the database in use, as seconds since 1970 (midnight UTC).");
        out += "webward_signature_database_date_seconds " + std::to_string(date) + "\n";
    }
    return out;
}

}  // namespace webward
