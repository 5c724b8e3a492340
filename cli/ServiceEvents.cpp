/*
 * Builds the events that the protection and update services report, each with an id, a syslog
 * priority, a text line, a message and named fields. Nothing is sent here; the functions only
 * return a TEvent. The protection events convert GBK text to UTF-8 for the message and escape
 * control bytes in the line, while the update events use their strings as given, so those must
 * already be UTF-8.
 */
#include "cli/ServiceEvents.h"

#include "platform/FileSystem.h"
#include "platform/GbkText.h"

namespace webward {

namespace {

// GBK text (a signature's name, a date, a message) as UTF-8.
std::string Utf8(const std::string& text) { return Gb18030ToUtf8Lossy(text); }

// One line of output whatever a file name holds.
std::string Line(const std::string& text) { return EscapeControls(text); }

// Only the message is escaped; the prefix is fixed text.
std::string ProtectLine(const std::string& message) { return "webward-protect: " + Line(message); }

}  // namespace

// The same path is used in two forms: the file system's bytes for the line and WEBWARD_PATH, so
// the file can still be found, and UTF-8 for the message, where a name may lose bytes.
TEvent ThreatEvent(const TThreatReport& report) {
    const std::string path = PathToOs(report.Path);
    const std::string signature = Utf8(report.Signature);
    TEvent event;
    switch (report.Action) {
        case TThreatReport::kQuarantined:
            // Escaping both paths leaves the tab between them as the only one, so the line splits
            // into exactly two columns.
            event = {journal_id::kThreatQuarantined, LOG_WARNING, Line(path) + "\t" + Line(PathToOs(report.Copy)),
                     "threat quarantined: " + Utf8(report.Path) + " (" + signature + ")", {}};
            break;
        case TThreatReport::kReported:
            event = {journal_id::kThreatReported, LOG_WARNING, Line(path) + "\tleft in place: " + Line(report.Why),
                     "threat left in place (" + report.Why + "): " + Utf8(report.Path) + " (" + signature + ")", {}};
            break;
        case TThreatReport::kFailed:
            event = {journal_id::kQuarantineFailed, LOG_ERR,
                     Line(path) + "\tleft in place: quarantine failed: " + Line(Utf8(report.Why)),
                     "cannot quarantine " + Utf8(report.Path) + " (" + signature + "): " + Utf8(report.Why) +
                         "; it stays in place and is tried again",
                     {{"WEBWARD_REASON", Utf8(report.Why)}}};
            break;
        case TThreatReport::kGone:
            event = {journal_id::kThreatGone, LOG_NOTICE, Line(path) + "	gone before it could be moved",
                     "threat gone before it could be moved (renamed or deleted meanwhile): " + Utf8(report.Path) + " (" +
                         signature + ")",
                     {}};
            break;
    }
    // Indexed by report.Action, so the order must follow the enumerators from kQuarantined as 0; a
    // new action needs an entry here and a case above.
    static constexpr const char* kActions[] = {"quarantined", "reported", "failed", "gone"};
    // These fields are added after the switch because each case assigns the whole event and would
    // wipe out earlier ones.
    event.Fields.push_back({"WEBWARD_PATH", path});
    event.Fields.push_back({"WEBWARD_SIGNATURE", signature});
    event.Fields.push_back({"WEBWARD_ACTION", kActions[report.Action]});
    if (!report.Copy.empty()) event.Fields.push_back({"WEBWARD_QUARANTINE_COPY", PathToOs(report.Copy)});
    return event;
}

TEvent WatchEvent(const TWatchStatus& status) {
    const std::string message = Utf8(status.Message);
    // Starts as a missing folder at LOG_WARNING, which also serves a kind not named below. The
    // branches change only the id and priority; a refused link keeps the warning.
    TEvent event{journal_id::kFolderMissing, LOG_WARNING, ProtectLine(message), message,
                 {{"WEBWARD_PATH", PathToOs(status.Folder)}}};
    if (status.Kind == TWatchStatus::kWatchedAgain) {
        event.MessageId = journal_id::kFolderWatchedAgain;
        event.Priority = LOG_NOTICE;
    } else if (status.Kind == TWatchStatus::kWatchLimit) {
        event.MessageId = journal_id::kWatchLimit;
        event.Priority = LOG_ERR;
    } else if (status.Kind == TWatchStatus::kLinkFollowed) {
        event.MessageId = journal_id::kLinkFollowed;
        event.Priority = LOG_NOTICE;
    } else if (status.Kind == TWatchStatus::kLinkRefused) {
        event.MessageId = journal_id::kLinkRefused;
    }
    return event;
}

TEvent QuarantineStoppedEvent(const std::string& message) {
    // "WARNING: " goes into the line alone; the journal entry already shows its urgency through
    // LOG_CRIT.
    return {journal_id::kQuarantineStopped, LOG_CRIT, ProtectLine("WARNING: " + Utf8(message)), Utf8(message), {}};
}

TEvent ProtectionStartedEvent(std::size_t folders, const std::string& date, bool heuristics) {
    const std::string message = "watching " + std::to_string(folders) + " folder(s) with signatures of " +
                                Utf8(date) + ", heuristics " + (heuristics ? "on" : "off");
    return {journal_id::kProtectionStarted, LOG_INFO, ProtectLine(message), message,
            {{"WEBWARD_DATABASE_DATE", Utf8(date)}, {"WEBWARD_HEURISTICS", heuristics ? "on" : "off"}}};
}

TEvent ProtectionStoppedEvent() {
    return {journal_id::kProtectionStopped, LOG_INFO, ProtectLine("stopped"), "stopped", {}};
}

TEvent DatabaseLoadedEvent(const std::string& date) {
    const std::string message = "signatures of " + Utf8(date) + " loaded";
    return {journal_id::kDatabaseLoaded, LOG_INFO, ProtectLine(message), message,
            {{"WEBWARD_DATABASE_DATE", Utf8(date)}}};
}

TEvent DatabaseRefusedEvent(const std::string& reason, const std::string& dateInUse) {
    const std::string message =
        Utf8(reason) + (dateInUse.empty() ? "" : "; the signatures of " + Utf8(dateInUse) + " stay in use");
    // An empty dateInUse means no signatures are in use, which is critical. With a date, the
    // earlier database goes on working, so the refusal is an error and the message says which one
    // stays.
    TEvent event{journal_id::kDatabaseRefused, dateInUse.empty() ? LOG_CRIT : LOG_ERR, ProtectLine(message), message,
                 {{"WEBWARD_REASON", Utf8(reason)}}};
    if (!dateInUse.empty()) event.Fields.push_back({"WEBWARD_DATABASE_DATE", Utf8(dateInUse)});
    return event;
}

const char* UpdateResultName(TUpdateResult result) {
    // The order must match TUpdateResult, since the value is the index. FormatUpdateMetrics in
    // cli/Metrics.cpp compares its Result with these same words, so a renamed one would no longer
    // be counted there.
    static constexpr const char* kNames[] = {"updated", "current", "failed"};
    return kNames[static_cast<int>(result)];
}

TEvent UpdateEvent(TUpdateResult result, const std::string& date, const std::string& reason) {
    const std::string name = UpdateResultName(result);
    switch (result) {
        case TUpdateResult::Updated:
            return {journal_id::kUpdateUpdated, LOG_NOTICE, name + ": " + date, "signatures updated to " + date,
                    {{"WEBWARD_DATABASE_DATE", date}, {"WEBWARD_RESULT", name}}};
        case TUpdateResult::Current:
            return {journal_id::kUpdateCurrent, LOG_INFO, name + ": " + date, "signatures of " + date + " are current",
                    {{"WEBWARD_DATABASE_DATE", date}, {"WEBWARD_RESULT", name}}};
        case TUpdateResult::Failed:
            // Failure leaves the switch and is built below, where the reason decides the event.
            break;
    }
    // The exact word "signature" selects a separate id and LOG_CRIT, so alerts can tell a refused
    // database from, say, a failed download. Other reasons give the general failure with the
    // reason in its message.
    const bool signature = reason == "signature";
    TEvent event{signature ? journal_id::kUpdateSignatureFailed : journal_id::kUpdateFailed,
                 signature ? LOG_CRIT : LOG_ERR, name + ": " + reason,
                 signature ? "update refused: the mirror's database is not signed by a trusted key"
                           : "update failed: " + reason,
                 {{"WEBWARD_RESULT", name}, {"WEBWARD_REASON", reason}}};
    // A failed attempt may have no date to report; the field is then left out, not sent empty.
    if (!date.empty()) event.Fields.push_back({"WEBWARD_DATABASE_DATE", date});
    return event;
}

TEvent UpdateWarningEvent(const std::string& message) {
    // The program's name is put before the line only, as the journal entry carries an identifier
    // of its own.
    return {journal_id::kUpdateUnverified, LOG_WARNING, "webward-update: " + message, message, {}};
}

}  // namespace webward
