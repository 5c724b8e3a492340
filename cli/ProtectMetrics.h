// The metrics of webward-protect in Prometheus' text format, for the node exporter's textfile
// collector: written whole into a file that the collector reads.
#pragma once

#include <ctime>
#include <string>

#include "protect/ProtectionWorker.h"

namespace webward {

struct TProtectState {
    bool Up = true;
    bool ReportOnly = false;
    std::size_t FoldersWatched = 0;
    TProtectionCounts Counts;
    std::string DatabaseDate;  // "YYYY-MM-DD" when it is one; else no timestamp is given
    std::size_t Signatures = 0;
};

// The text of the metrics file.
std::string FormatProtectMetrics(const TProtectState& state);

// The midnight (UTC) of a "YYYY-MM-DD" date, in seconds since 1970; -1 for anything else.
std::time_t DateTimestamp(const std::string& date);

}  // namespace webward
