/*
 * Downloads a signature database from a mirror, checks it and writes it to the data folder. The
 * thread in Execute sleeps in ticks and, when an attempt is due, walks the mirrors until
 * UpdateFromMirror succeeds. Get shares a TTransfer with the libcurl callbacks OnData and
 * OnProgress, which end a transfer by leaving a reason in it. Timing, limits and the warning
 * callback have to be set before Start, because the thread reads them without a lock; only the
 * known date has a mutex.
 */
#include "update/UpdateJob.h"

#include <curl/curl.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "engine/SignatureDatabase.h"
#include "engine/SignatureSet.h"
#include "platform/Compression.h"
#include "platform/DataFolder.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"
#include "update/UpdateSigning.h"

namespace webward {

namespace {

constexpr const char* kAccept =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint,application/msword, "
    "application/x-silverlight, application/xaml+xml, application/x-ms-xbap, "
    "application/x-ms-application, */*";
constexpr const char* kUserAgent =
    "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; TencentTraveler 4.0; "
    ".NET CLR 2.0.50727; .NET4.0C; .NET4.0E)";

using Clock = std::chrono::steady_clock;

// The state of one Get call, kept on its stack. Both callbacks run on the thread inside
// curl_easy_perform, so no lock is needed. An empty `stopped` means the transfer may go on.
struct TTransfer {
    std::string body;
    Clock::time_point started;
    Clock::time_point lastData;
    std::chrono::milliseconds readTimeout;
    THttpLimits limits;
    Clock::time_point windowStart;  // the slow-transfer window: when it began,
    std::uint64_t windowBytes = 0;  // and what arrived in it
    std::string stopped;            // why the transfer was ended here
};

std::string Seconds(std::chrono::milliseconds time) {
    char text[32];
    if (time.count() % 1000 == 0) {
        std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(time.count() / 1000));
    } else {
        std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(time.count()) / 1000);
    }
    return text;
}

std::string TooLarge(std::uint64_t maxBody) { return "an answer larger than " + std::to_string(maxBody) + " bytes"; }

// The sum is tested before appending, so the body stays within MaxBody: with a cap of 100 and 90
// bytes held, a piece of 10 is kept and one of 11 ends the transfer.
std::size_t OnData(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<TTransfer*>(user);
    const std::size_t bytes = size * count;
    if (transfer.body.size() + bytes > transfer.limits.MaxBody) {
        transfer.stopped = TooLarge(transfer.limits.MaxBody);
        return CURL_WRITEFUNC_ERROR;
    }
    // Room for the largest body allowed is reserved at once: the kernel backs only the pages
    // written, and growing by doubling would hold the old and the new copy together, half as
    // much again as the cap.
    try {
        if (transfer.body.capacity() < transfer.limits.MaxBody) transfer.body.reserve(transfer.limits.MaxBody);
        transfer.body.append(data, bytes);
    } catch (const std::exception&) {
        // libcurl is C code, so no exception may leave this callback; it becomes a stop reason and
        // an error return.
        transfer.stopped = "no memory for the answer";
        return CURL_WRITEFUNC_ERROR;
    }
    transfer.lastData = Clock::now();
    transfer.windowBytes += bytes;
    return bytes;
}

// Called by libcurl at least once a second: the read time-out (the longest gap between two
// received pieces), the deadline of the whole request, and the slow-transfer window.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<TTransfer*>(user);
    const Clock::time_point now = Clock::now();
    // lastData begins as the start of the request, so connecting and waiting for the first piece
    // count against the read time-out too.
    if (now - transfer.lastData > transfer.readTimeout) {
        transfer.stopped = "no data for " + std::to_string(transfer.readTimeout.count()) + " ms";
    } else if (now - transfer.started > transfer.limits.Deadline) {
        transfer.stopped = "no complete answer within " + Seconds(transfer.limits.Deadline);
    } else if (now - transfer.windowStart >= transfer.limits.SlowWindow) {
        // Windows follow one another and do not slide: with 1,024 bytes in 30 s, a count of 1,023
        // at the end of a window stops the transfer, while 1,024 starts the next window from zero.
        if (transfer.windowBytes < transfer.limits.SlowBytes) {
            transfer.stopped = "fewer than " + std::to_string(transfer.limits.SlowBytes) + " bytes in " +
                               Seconds(transfer.limits.SlowWindow);
        }
        transfer.windowStart = now;
        transfer.windowBytes = 0;
    }
    return transfer.stopped.empty() ? 0 : 1;
}

std::once_flag curlInitialised;

}  // namespace

std::vector<std::string> DefaultMirrors() { return {WEBWARD_MIRROR_PRIMARY, WEBWARD_MIRROR_SECONDARY}; }

THttpLimits DefaultHttpLimits() {
    return {WEBWARD_UPDATE_MAX_BYTES, std::chrono::seconds(120), std::chrono::seconds(30), 1024};
}

THttpClient::THttpClient(std::chrono::milliseconds readTimeout, const THttpLimits& limits)
    : readTimeout_(readTimeout), limits_(limits) {
    std::call_once(curlInitialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    curl_ = curl_easy_init();
}

THttpClient::~THttpClient() {
    if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

THttpClient::TResponse THttpClient::Get(const std::string& url) {
    TResponse response;
    CURL* curl = static_cast<CURL*>(curl_);
    if (!curl) {
        response.Failure = "no HTTP client";
        return response;
    }
    // Drops the options of the previous call, among them pointers to its transfer and headers,
    // which are gone by now. Open connections survive a reset and can be used again.
    curl_easy_reset(curl);
    const Clock::time_point now = Clock::now();
    TTransfer transfer{{}, now, now, readTimeout_, limits_, now, 0, {}};
    // Accept-Encoding is set by hand, so libcurl leaves the body as it was sent.
    curl_slist* headers = nullptr;
    for (const char* header : {kAccept, "Accept-Encoding: gzip, deflate", "Accept-Language: zh-CN",
                               "Connection: Keep-Alive", kUserAgent}) {
        // libcurl keeps a pointer to this list, not a copy, so it is freed only after
        // curl_easy_perform has returned.
        headers = curl_slist_append(headers, header);
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    // A mirror or a redirect may lead only to another web address, never to a local file.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // An https:// mirror proves who it is: the peer and its name are verified, with the system's
    // store and an administrator's own certificates beside it.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!limits_.CaFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, limits_.CaFile.c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(readTimeout_.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // Progress calls are off by default; without this line OnProgress would not run and its time
    // limits would not hold.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // A declared length over the cap is refused before any of the body arrives.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits_.MaxBody));
    const CURLcode result = curl_easy_perform(curl);
    curl_slist_free_all(headers);

    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // A callback's own reason comes first, since libcurl reports just a general write or abort
    // error for it. The status is tested last because a transfer can complete with an answer such
    // as 404.
    if (!transfer.stopped.empty()) {
        response.Failure = transfer.stopped + " from " + url;
    } else if (result == CURLE_FILESIZE_EXCEEDED) {
        response.Failure = TooLarge(limits_.MaxBody) + " from " + url;
    } else if (result != CURLE_OK) {
        response.Failure = std::string(curl_easy_strerror(result)) + " (" + url + ")";
    } else if (status < 200 || status > 299) {
        response.Failure = "HTTP status " + std::to_string(status) + " from " + url;
    } else {
        response.Ok = true;
        response.Body = std::move(transfer.body);
        curl_header* encoding = nullptr;
        // The -1 selects the last request of a redirect chain, so an earlier hop's header is not
        // taken for the body's. libcurl owns the header, hence the copy.
        if (curl_easy_header(curl, "Content-Encoding", 0, CURLH_HEADER, -1, &encoding) == CURLHE_OK) {
            response.ContentEncoding = encoding->value;
        }
    }
    return response;
}

bool GunzipBody(const std::string& body, std::string& decoded, std::uint64_t maxDecoded) {
    std::optional<std::string> inflated = Inflate(body, TCompression::Gzip, maxDecoded, TInflateEnd::WholeStream);
    decoded = inflated ? std::move(*inflated) : std::string();
    return inflated.has_value();
}

// The result can differ from the downloaded bytes in its line endings, which is why a signature is
// checked against the body and not against this text.
std::string JoinLines(const std::vector<std::string_view>& lines) {
    std::string text;
    for (const std::string_view line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

// Works on views, so `date` has to live until JoinLines has copied the text. Local lines D1, "0",
// A, B and an increment D2, "0", C give D2, "0", A, B, C. Records are not compared: one found in
// both appears twice.
std::string MergeIncrement(std::string_view local, const std::vector<std::string_view>& increment) {
    std::vector<std::string_view> merged = SplitLines(local);
    const std::string date = increment.empty() ? std::string() : TextToBits(BitsToText(increment[0]));
    if (merged.empty()) merged.emplace_back();
    merged[0] = date;
    if (merged.size() < 2) merged.emplace_back();
    merged[1] = "0";
    merged.insert(merged.end(), increment.begin() + std::min<std::size_t>(2, increment.size()), increment.end());
    return JoinLines(merged);
}

bool LooksLikeDatabase(const std::vector<std::string_view>& lines) {
    // The date must be a text that survives being written back: blank bytes alone encode to
    // nothing.
    if (lines.empty() || !IsBitText(lines[0]) || Trim(BitsToText(lines[0])).empty()) return false;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        if (!IsBitText(lines[i])) return false;
    }
    return true;
}

TUpdateJob::TUpdateJob(TMessageTarget* notifyWindow, bool periodic, std::string dataDir,
                       std::vector<std::string> mirrors)
    : Periodic(periodic), notifyWindow_(notifyWindow), dataDir_(std::move(dataDir)), mirrors_(std::move(mirrors)) {}

void TUpdateJob::SetKnownDate(std::string date) {
    std::lock_guard lock(dateMutex_);
    knownDate_ = std::move(date);
}

std::string TUpdateJob::KnownDate() const {
    std::lock_guard lock(dateMutex_);
    return knownDate_;
}

// The thread uses this object's members, so it has to end before they go. The stop flag is read
// between ticks, so the wait can last through a sleep or a running attempt.
TUpdateJob::~TUpdateJob() {
    RequestStop();
    Wait();
}

void TUpdateJob::SetTiming(std::chrono::milliseconds tick, int ticksPerAttempt,
                                  std::chrono::milliseconds readTimeout) {
    tick_ = tick;
    ticksPerAttempt_ = ticksPerAttempt;
    readTimeout_ = readTimeout;
}

void TUpdateJob::Warn(const std::string& message) {
    if (onWarning_) onWarning_(message);
}

// Call it once per job: assigning to thread_ while it holds a joinable thread terminates the
// program.
void TUpdateJob::Start() { thread_ = std::thread([this] { Execute(); }); }

void TUpdateJob::Wait() {
    if (thread_.joinable()) thread_.join();
}

// One pass is one tick. With ticksPerAttempt_ at 3, two sleeps raise `tick` from 1 to 3 and the
// third is followed by an attempt. A one-shot job skips the counting and leaves the loop after its
// first pass.
void TUpdateJob::Execute() {
    int tick = 1;
    bool once = false;
    while (!StopRequested && !once) {
        once = !Periodic;
        std::this_thread::sleep_for(tick_);
        if (Periodic && tick < ticksPerAttempt_) {
            ++tick;
            continue;
        }
        // Set back before the pause test, so a dropped attempt is followed by a full interval and
        // not by a retry one tick later.
        tick = 1;
        if (Periodic && Paused) continue;  // the due attempt is dropped
        // The client is kept while attempts succeed and replaced after a failure. LastAttemptOk
        // starts as false, which also creates the first one.
        if (!LastAttemptOk) HttpClient = std::make_unique<THttpClient>(readTimeout_, limits_);
        outcome_ = TOutcome::Failed;
        // `i > 0` lets the first mirror be tried although LastAttemptOk may still be true from the
        // previous attempt. failure_ is not cleared by a success, so it has meaning only when the
        // outcome is Failed.
        for (std::size_t i = 0; i < mirrors_.size() && !(i > 0 && LastAttemptOk); ++i) {
            try {
                LastAttemptOk = UpdateFromMirror(mirrors_[i]);
            } catch (const std::exception& error) {
                // An exception leaving the thread function would terminate the program; caught
                // here, it counts as this mirror's failure and the next one is tried.
                failure_ = error.what();
                LastAttemptOk = false;
            }
        }
        if (!LastAttemptOk) outcome_ = TOutcome::Failed;
    }
    HttpClient.reset();
    // Set last, so whoever sees it true also sees the final outcome_ and failure_, which are not
    // atomic.
    Finished = true;
}

bool TUpdateJob::UpdateFromMirror(const std::string& mirror) {
    THttpClient::TResponse response = HttpClient->Get(mirror + kUpdatePath);
    if (!response.Ok) {
        failure_ = response.Failure;
        return false;
    }
    // An empty 2xx answer counts as nothing new, not as a failure, so no further mirror is asked.
    if (response.Body.empty()) {
        outcome_ = TOutcome::Current;
        return true;
    }
    std::string body = std::move(response.Body);
    if (response.ContentEncoding == "gzip") {
        std::string decoded;
        if (!GunzipBody(body, decoded, limits_.MaxBody)) {
            throw std::runtime_error("a damaged or oversized gzip body from " + mirror);
        }
        body = std::move(decoded);
    }
    // The lines are views into `body`, which must stay unchanged from here on.
    const std::vector<std::string_view> lines = SplitLines(body);
    // An error page or a cut-off transfer must never replace a good database.
    if (!LooksLikeDatabase(lines)) {
        failure_ = "the answer of " + mirror + " is not a signature database";
        return false;
    }
    const std::string newDate = BitsToText(lines[0]);
    const bool increment = lines.size() > 1 && lines[1] == "0";
    const std::string knownDate = KnownDate();
    if (newDate == knownDate) {
        outcome_ = TOutcome::Current;
        return true;
    }

    // With a trusted key, only a database signed by it is taken, and never one older than ours:
    // a replayed old database would take detection back.
    const std::vector<std::string> keys = TrustedKeys(dataDir_, ExecutableDirectory());
    if (keys.empty()) {
        Warn("updates are not verified: no trusted signing key is configured");
    } else {
        const THttpClient::TResponse signature = HttpClient->Get(mirror + kUpdatePath + ".sig");
        // The signature covers the body after gzip decoding, with the line endings the mirror
        // sent.
        if (!signature.Ok || !VerifyDetached(body, signature.Body, keys)) {
            failure_ = "signature";
            return false;
        }
        // ISO dates sort as text in calendar order, "2024-03-09" before "2024-03-10". Other texts
        // do not, so both have to be ISO dates for this comparison.
        if (IsIsoDate(newDate) && IsIsoDate(knownDate) && newDate < knownDate) {
            failure_ = "older database";
            return false;
        }
    }

    // Through a link to the database (a system installation's, owned by the update's own user),
    // the link stays and what it names is replaced.
    const std::string path = WriteTarget(SignatureFileOf(dataDir_));
    if (GetPathKind(path) == TPathKind::Missing) {
        static_cast<void>(WriteFileAtomic(path, JoinLines(lines)));  // an error here is ignored
    } else if (!increment) {
        if (!WriteFileAtomic(path, JoinLines(lines))) throw std::runtime_error("cannot replace scandata.dll");
    } else {
        // The increment is merged in memory and the file written whole, not appended to in place,
        // because its first two lines change as well.
        std::string local;
        if (!ReadWhole(path, local)) throw std::runtime_error("cannot read scandata.dll");
        if (!WriteFileAtomic(path, MergeIncrement(local, lines))) {
            throw std::runtime_error("cannot write scandata.dll");
        }
    }
    // A throw above leaves the old date in use, so the next attempt sees a difference and tries
    // again. The message goes out after the write because its receiver reloads the database.
    SetKnownDate(newDate);
    outcome_ = TOutcome::Updated;
    if (notifyWindow_) notifyWindow_->Send(WM_CODE_UPDATED, 0, 0);
    return true;
}

}  // namespace webward
