// The events of webward-protect and webward-update, each with the line the tool has always
// printed and the journal entry that carries the same facts as fields.
#pragma once

#include <cstddef>
#include <string>

#include "cli/Journal.h"
#include "protect/DirectoryWatcher.h"
#include "protect/ProtectionWorker.h"

namespace webward {

// On standard output: "PATH<TAB>COPY" for a quarantined file, "PATH<TAB>left in place: WHY" for
// one left where it is.
TEvent ThreatEvent(const TThreatReport& report);
// The rest of webward-protect's events go to standard error, each line after "webward-protect: ".
TEvent WatchEvent(const TWatchStatus& status);
TEvent QuarantineStoppedEvent(const std::string& message);
TEvent ProtectionStartedEvent(std::size_t folders, const std::string& date, bool heuristics);
TEvent ProtectionStoppedEvent();
TEvent DatabaseLoadedEvent(const std::string& date);
// A database that cannot be used; `dateInUse` is the date of the signatures that stay in use,
// empty when there are none and protection cannot start.
TEvent DatabaseRefusedEvent(const std::string& reason, const std::string& dateInUse);

// webward-update's result line on standard output ("updated: DATE", "current: DATE",
// "failed: REASON"). A failure whose reason is "signature" is a mirror that sent a database its
// trusted key did not sign: said as a signature check failure.
// The values are webward-update's exit statuses.
enum class TUpdateResult { Updated = 0, Current = 1, Failed = 2 };
// "updated", "current" or "failed": the word of the result line, the journal and the metrics.
const char* UpdateResultName(TUpdateResult result);
TEvent UpdateEvent(TUpdateResult result, const std::string& date, const std::string& reason);
// An update taken without a signature check, on standard error after "webward-update: ".
TEvent UpdateWarningEvent(const std::string& message);

}  // namespace webward
