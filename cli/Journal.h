// The events of the tools that run as services (webward-protect, webward-update): a text line
// for a terminal or a log file, or, when systemd connected the tool's output to the journal, an
// entry with fields that a log store can select and read without parsing text.
#pragma once

#include <syslog.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace webward {

// The MESSAGE_ID of each kind of event. They never change once released: alerts and log stores
// select by them.
namespace journal_id {
inline constexpr const char* kThreatQuarantined = "c3a1b74596c24c1e935239819793d1b6";
inline constexpr const char* kThreatReported = "9a83281486fd4b018bbd1c9764deabd3";
inline constexpr const char* kQuarantineFailed = "70995903408a47909fd73961cd9858ad";
inline constexpr const char* kThreatGone = "86127b1b8c90403884936a4e186a74e6";
inline constexpr const char* kQuarantineStopped = "e26e4b16555a411e87118c630ae9147c";
inline constexpr const char* kFolderMissing = "fdf689b1aa5c40da87f1ac36e4e94e76";
inline constexpr const char* kFolderWatchedAgain = "6407483bbbc24bb9b581a2ed74d35d77";
inline constexpr const char* kWatchLimit = "5099ba3f8b784bb99f1a5dd77e7eeb89";
inline constexpr const char* kLinkFollowed = "f0a8740e710e432484dc91c1578152ee";
inline constexpr const char* kLinkRefused = "597b7a34b0bf4779aa1ac1a9297b0adb";
inline constexpr const char* kProtectionStarted = "61a886dc06c94726aae237d1f9dc90a8";
inline constexpr const char* kProtectionStopped = "eec2ab8c9f3744c28e262b7e684f83c8";
inline constexpr const char* kDatabaseLoaded = "1cda1b7da62742428534b2845febd0a2";
inline constexpr const char* kDatabaseRefused = "cf59023b507342cd9c8646544d7371f8";
inline constexpr const char* kUpdateUpdated = "672007b88fd74454abed5f5078b6250e";
inline constexpr const char* kUpdateCurrent = "64dc160fb77c487b87552a88a2203188";
inline constexpr const char* kUpdateFailed = "e88dd89c28e04e448be3881b74bd4cdc";
inline constexpr const char* kUpdateSignatureFailed = "d48bdfbf254a4a73957606326c3a9f6e";
inline constexpr const char* kUpdateUnverified = "6904e0f7b32d47e0b9810b03b604833f";
}  // namespace journal_id

struct TEvent {
    const char* MessageId;
    int Priority;          // syslog's, LOG_CRIT to LOG_DEBUG
    std::string Line;      // the text line, without its line end, as the tool prints it
    std::string Message;   // the entry's MESSAGE, UTF-8
    // WEBWARD_PATH and the like, with their values as bytes; a value that is not UTF-8 (a file
    // name as it is on disk) is kept as it is.
    std::vector<std::pair<std::string, std::string>> Fields;
};

class TEventOutput {
public:
    // `identifier` is the entries' SYSLOG_IDENTIFIER. Whether the output goes to the journal is
    // decided here, once: systemd names the stream it connected in JOURNAL_STREAM, and that
    // holds only while standard error (or output) is still that stream, not a file that a
    // child of the service was given.
    explicit TEventOutput(std::string identifier);

    bool ToJournal() const { return journal_; }

    // The entry to the journal when the output is connected to it; the line to `stream` when
    // that is not the journal, or the journal did not take the entry.
    void Emit(std::FILE* stream, const TEvent& event) const;

private:
    bool Send(const TEvent& event) const;

    std::string identifier_;
    bool outIsJournal_ = false;  // standard output is the journal's stream
    bool errIsJournal_ = false;  // standard error is
    bool journal_ = false;       // either is
};

}  // namespace webward
