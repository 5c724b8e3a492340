// The signature update: a thread that downloads the database from an update mirror over HTTP,
// compares the date on its first line with the date of the database in use, and when they differ
// replaces the data folder's scandata.dll (or appends an increment to it), takes the new date as
// the one in use and tells the main window to reload.
//
// Periodic threads live with the program and attempt once every 86400 ticks of one second while
// not paused; one-shot threads make one attempt a tick after their start and end.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/WindowMessages.h"

namespace webward {

// The request path on every mirror.
inline constexpr const char* kUpdatePath = "/korvane_/Webward/scandata.dll";

// The two mirrors built into the program ("http://host[:port]", no trailing "/").
std::vector<std::string> DefaultMirrors();

// What one request may take, so that a hostile or broken mirror holds neither memory nor time:
// a request ends as failed once its body passes MaxBody bytes (nothing more is kept), once
// Deadline has passed since it began, or once fewer than SlowBytes arrived in SlowWindow.
struct THttpLimits {
    std::uint64_t MaxBody;
    std::chrono::milliseconds Deadline;
    std::chrono::milliseconds SlowWindow;
    std::uint64_t SlowBytes;
    // Certificates an https:// mirror may be signed by besides the system's store (a PEM file, OS
    // bytes); empty: the system's store alone. Certificates are always verified.
    std::string CaFile = {};
};

// The limits the programs keep: a cap set at build time (64 MiB unless changed), 120 s, and
// 1,024 bytes in 30 s.
THttpLimits DefaultHttpLimits();

// One HTTP GET as the update sends it: the fixed request headers, redirects followed, a read
// time-out measured between received bytes, and the limits above. Built on libcurl.
class THttpClient {
public:
    struct TResponse {
        bool Ok = false;              // a final status in the 2xx range
        std::string Body;             // as received, not decoded
        std::string ContentEncoding;  // of the final response, byte for byte
        std::string Failure;          // why not Ok
    };

    THttpClient(std::chrono::milliseconds readTimeout, const THttpLimits& limits);
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    TResponse Get(const std::string& url);

private:
    void* curl_;
    std::chrono::milliseconds readTimeout_;
    THttpLimits limits_;
};

// Decodes one gzip member (RFC 1952) with its CRC-32 and length checked; false on anything else,
// and when the decoded text would pass `maxDecoded` bytes.
bool GunzipBody(const std::string& body, std::string& decoded, std::uint64_t maxDecoded);

// True when `lines` look like a signature database: line 1 a bit text that decodes to a date
// (a text that is not blank),
// and every line from the third on a bit text (only "0" and "1", a multiple of eight long).
bool LooksLikeDatabase(const std::vector<std::string_view>& lines);

// Lines joined as the database stores them, each followed by CR LF.
std::string JoinLines(const std::vector<std::string_view>& lines);

// The local database with an increment applied: line 1 the increment's date as bit text, line 2
// the marker "0", then the local records followed by the increment's records from its line 3 on.
std::string MergeIncrement(std::string_view local, const std::vector<std::string_view>& increment);

class TUpdateJob {
public:
    enum class TOutcome { None, Updated, Current, Failed };

    // Made, not started. `notifyWindow` (may be null) receives WM_CODE_UPDATED; the database is
    // that of the data folder `dataDir`.
    TUpdateJob(TMessageTarget* notifyWindow, bool periodic, std::string dataDir,
               std::vector<std::string> mirrors = DefaultMirrors());
    // Stops the thread and waits for it.
    ~TUpdateJob();
    TUpdateJob(const TUpdateJob&) = delete;
    TUpdateJob& operator=(const TUpdateJob&) = delete;

    // The length of a tick, the ticks between periodic attempts and the read time-out. The
    // program keeps 1 s, 86400 and 15 s; tests shorten them.
    void SetTiming(std::chrono::milliseconds tick, int ticksPerAttempt,
                   std::chrono::milliseconds readTimeout);
    // The limits of each request; DefaultHttpLimits() unless set.
    void SetLimits(const THttpLimits& limits) { limits_ = limits; }
    // Before Start: told (on the update thread) what an attempt should not pass over in
    // silence, such as an update taken without a signature because no key is trusted.
    void SetOnWarning(std::function<void(const std::string&)> onWarning) { onWarning_ = std::move(onWarning); }

    // The date of the database in use (GBK text; the missing-database text when none is), from
    // any thread. An update takes its own date.
    void SetKnownDate(std::string date);
    std::string KnownDate() const;

    void Start();
    void RequestStop() { StopRequested = true; }
    void Wait();

    std::atomic<bool> Finished = false;
    std::atomic<bool> StopRequested = false;
    std::atomic<bool> Paused = true;
    std::atomic<bool> LastAttemptOk = false;
    const bool Periodic;

    // One attempt at one mirror: true when the mirror delivered a body (whatever followed),
    // false when the request failed, the body is not a database, or (with a trusted key) its
    // signature is missing or wrong ("signature") or it is older than ours ("older database").
    // Errors while decoding the body or reading or replacing an existing scandata.dll are thrown.
    bool UpdateFromMirror(const std::string& mirror);

    // What the most recent attempt came to, and why it failed; read after Finished.
    TOutcome LastOutcome() const { return outcome_; }
    const std::string& LastFailure() const { return failure_; }

private:
    void Execute();
    void Warn(const std::string& message);

    TMessageTarget* notifyWindow_;
    const std::string dataDir_;
    std::vector<std::string> mirrors_;
    mutable std::mutex dateMutex_;
    std::string knownDate_;
    std::unique_ptr<THttpClient> HttpClient;
    std::thread thread_;
    std::chrono::milliseconds tick_{1000};
    int ticksPerAttempt_ = 86400;
    std::chrono::milliseconds readTimeout_{15000};
    THttpLimits limits_ = DefaultHttpLimits();
    std::function<void(const std::string&)> onWarning_;
    TOutcome outcome_ = TOutcome::None;
    std::string failure_;
};

}  // namespace webward
