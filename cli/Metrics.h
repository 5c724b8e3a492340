// The metrics of webward-protect and webward-update in Prometheus' text format, for the node
// exporter's textfile collector: each written whole into a file that the collector reads.
#pragma once

#include <ctime>
#include <string>

#include "protect/ProtectionWorker.h"

namespace webward {

struct TProtectState {
    bool Up = true;
    bool ReportOnly = false;
    std::string Mode = "inotify";  // how changes reach protection
    std::size_t FoldersWatched = 0;
    TProtectionCounts Counts;
    std::string DatabaseDate;  // "YYYY-MM-DD" when it is one; else no timestamp is given
    std::size_t Signatures = 0;
};

// The text of the metrics file.
std::string FormatProtectMetrics(const TProtectState& state);

// What the last update attempt came to. Success and failure times carry over from the file of
// the attempt before (`previous`), so that the last success is known after a failure.
struct TUpdateState {
    std::time_t Attempt = 0;
    std::string Result;        // "updated", "current" or "failed"
    std::string Reason;        // why it failed; UTF-8
    std::string DatabaseDate;  // of the database in use after the attempt
};
std::string FormatUpdateMetrics(const TUpdateState& state, const std::string& previous);

// The midnight (UTC) of a "YYYY-MM-DD" date, in seconds since 1970; -1 for anything else.
std::time_t DateTimestamp(const std::string& date);

}  // namespace webward
