// Real-time protection's judges: threads that take the changed files the watchers queue, judge
// each one, move every threat into the quarantine (Quarantine.h) and write what they did into the
// day's protection log (ProtectionLog.h); the burst guard (BurstGuard.h) holds back what a bad
// database would move, and failed moves are tried again later.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <iterator>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/CompiledMatcher.h"
#include "engine/SignatureDatabase.h"
#include "engine/SignatureSet.h"
#include "engine/SiteTrust.h"
#include "config/Settings.h"
#include "protect/BurstGuard.h"
#include "protect/DirectoryWatcher.h"
#include "protect/ProtectQueue.h"
#include "protect/ProtectionLog.h"
#include "protect/Quarantine.h"
#include "verdict/Verdict.h"

namespace webward {

// What protection has done since it started, for monitoring; read from any thread.
struct TProtectionCounts {
    // Upper bounds, in seconds, of the judge-time histogram's buckets (the last one is +Inf).
    static constexpr double kBuckets[] = {0.001, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 5};
    std::uint64_t Judged = 0;       // files judged
    std::uint64_t Quarantined = 0;  // threats moved
    std::uint64_t Reported = 0;     // threats left in place on purpose, by the rules below
    std::uint64_t HeldPackaged = 0;    // an unchanged packaged file
    std::uint64_t HeldReportOnly = 0;  // report-only mode
    std::uint64_t HeldByGuard = 0;     // the burst guard: there before the rules in force
    std::uint64_t Failed = 0;       // quarantines that failed (each attempt)
    std::uint64_t JudgeBuckets[std::size(kBuckets) + 1] = {};  // cumulative counts per bound, +Inf last
    double JudgeSeconds = 0;        // sum of judge times
    std::uint64_t OpenedLate = 0;   // opens the on-access gate let through unjudged: not judged in time
    std::uint64_t OpenedLarge = 0;  // the same: the file was larger than the gate judges
    std::size_t Queued = 0;         // files waiting now
};

// A threat that protection found, and what became of it.
struct TThreatReport {
    enum TAction {
        kQuarantined,  // moved into the quarantine folder
        kReported,     // left in place on purpose (Why: "packaged", "report only" or "burst guard")
        kFailed,       // left in place because the move failed (Why: the error); tried again later
        kGone,         // renamed or deleted before it could be moved: nothing left in place
    } Action;
    std::string Path;
    std::string Signature;  // the name of the signature or finding that flagged it (GBK)
    std::string Copy;       // the quarantine copy, when quarantined
    std::string Why;
};

class TProtectionWorker {
public:
    using TClock = std::function<std::time_t()>;
    // Told of each threat and what became of it, on a judge's thread.
    using TThreatReporter = std::function<void(const TThreatReport& report)>;
    // Told, on the worker thread, what must be said loudly (GBK text): once when the burst guard
    // begins to hold back files that were there before, each time a quarantine fails or the log cannot be
    // written, at most once a minute when the on-access gate let opens through unjudged, and once
    // for each file whose read takes longer than kSlowRead (told from AddJudgeIfStuck's thread).
    enum class TNoticeKind { BurstStopped, QuarantineFailed, LogNotWritten, OpenedUnjudged, SlowRead };
    using TNotice = std::function<void(TNoticeKind kind, const std::string& message)>;

    // Created paused and not running; the quarantine and the log go into the data folder
    // `dataDir`. The clock gives the local time of quarantines and log days. `judges` threads
    // work the queue side by side once started.
    explicit TProtectionWorker(std::string dataDir, TClock clock = [] { return std::time(nullptr); },
                               unsigned judges = kDefaultJudges);
    // A small pool: a burst of threats is judged in parallel while one large file is read.
    static constexpr unsigned kDefaultJudges = 3;
    // A read that has not answered after kSlowRead (a hung or hostile file system) holds its judge
    // only: when every judge is held so, another starts, up to kMaxJudges in all.
    static constexpr std::chrono::seconds kSlowRead{2};
    static constexpr unsigned kMaxJudges = 32;
    // Stops the thread and waits for it.
    ~TProtectionWorker();
    TProtectionWorker(const TProtectionWorker&) = delete;
    TProtectionWorker& operator=(const TProtectionWorker&) = delete;

    // The files it judges, from any thread.
    TProtectQueue& Queue() { return queue_; }

    // The signatures, before Start or while running (a newer database): the file being handled
    // then finishes with the old ones.
    void Configure(TSignatureSetPtr signatures);
    // Whether low-risk signatures count; before Start or while running (the console's switch).
    void SetLowRisk(bool lowRisk) {
        if (lowRisk_.exchange(lowRisk) != lowRisk) RulesChanged();
    }
    // Whether files no signature flags go through the heuristic analyser; the same.
    void SetHeuristics(bool heuristics) {
        if (heuristics_.exchange(heuristics) != heuristics) RulesChanged();
    }
    void SetThreatReporter(TThreatReporter reporter) { reporter_ = std::move(reporter); }
    // Told, on a judge's thread, of each file read whole and found no threat. Before Start.
    void SetCleanReporter(std::function<void(const std::string& path)> onClean) { onClean_ = std::move(onClean); }
    // Told, on a judge's thread, of each file judged and left in place that has a second name
    // (a hard link), which may lie outside every protected folder. Before Start.
    void SetSecondNameReporter(std::function<void(const std::string& path)> onSecondName) {
        onSecondName_ = std::move(onSecondName);
    }
    // The data folder: the quarantine, the log, the key (GBK).
    const std::string& DataDir() const { return dataDir_; }
    void SetNotice(TNotice notice) { notice_ = std::move(notice); }
    // Files with these SHA-256s are never threats. Before Start or while running.
    void SetAllowList(TAllowList allowed);
    // Report only: threats are reported and logged, never moved. Before Start.
    void SetReportOnly(bool reportOnly) { reportOnly_ = reportOnly; }
    // The burst guard (BurstGuard.h): past this many threats a minute in files that were there
    // before the rules in force, such files are reported and left until the rules change
    // (Configure, SetAllowList, a switch) or the process ends; files written since are always
    // moved. 0: no limit.
    void SetBurstLimit(unsigned limit) { guard_.SetLimit(limit); }
    // True once the guard holds back files that were there before.
    bool BurstStopped() const { return guard_.Holding(); }
    // The pause between two passes over the queue.
    void SetTick(std::chrono::milliseconds tick) { tick_ = tick; }

    void Start();
    // Starts one more judge when every judge has been on one file for longer than kSlowRead and
    // files wait; says each such file once. The thread that started the worker calls it every
    // second or so (the service's CheckMounts).
    void AddJudgeIfStuck();
    void RequestStop() { stopRequested_ = true; }
    void Wait();
    // Waits at most `limit` for every judge to end; false when one still waits on a read (the
    // process may then end without it: a judge changes nothing on disk while it reads).
    bool WaitFor(std::chrono::milliseconds limit) const;
    // True once every judge has ended.
    std::atomic<bool> Finished = false;
    std::atomic<bool> Paused = true;

    // One pass over the queue on the calling thread, as each judge makes them.
    void DrainQueue();

    // For an open held by the on-access gate: whether the file (read through `reopen`, named
    // `path`) is a threat that protection moves now; such a file is queued to be quarantined.
    // Files that are allowed, packaged or only reported are not refused. From any thread.
    bool Refuses(const std::string& reopen, const std::string& path);
    // The same for a file whose name the kernel cannot give (its path is too long): judged as a
    // file of each type of `suffixes` and of each server script language, and refused when it
    // is a threat as any. Nothing is queued: the change that wrote it is.
    bool RefusesUnnamed(const std::string& reopen, const std::vector<std::string>& suffixes);

    // An open the on-access gate let through before the file was judged (`late`), or without
    // judging it (too large): counted now; logged, and said at most once a minute, by the
    // worker's next pass. From any thread: it opens no file, so the gate's own thread may call
    // it without waiting on itself.
    void UnjudgedOpen(bool late, const std::string& path);

    // Adds a line about protection itself (a folder missing, watched again) to the day's log,
    // after the local time; from any thread.
    void LogEvent(const std::string& text) { log_.Event(text); }

    // What it has done so far.
    TProtectionCounts Counts();
    bool ReportOnly() const { return reportOnly_; }

private:
    // What one judge thread keeps: the signatures it judges with and its own matcher of them.
    struct TJudge {
        TSignatureSetPtr signatures;
        std::unique_ptr<TVerdictJudge> verdicts;
    };
    // A file the verdict makes a threat for protection: its deciding hit as shown, and whether
    // the site trusts it whatever the signatures say.
    struct TThreat {
        TSignature Match;
        bool Allowed = false;
        bool Packaged = false;
    };
    // The verdict on the file at `path` (named `name`), with the analyser's findings when
    // heuristics are on; nothing when it is no threat.
    std::optional<TThreat> Verdict(TJudge& judge, const std::string& path, std::string_view name, bool lowRisk,
                                   TSearchedFile* searched = nullptr);
    // What each judge is on, for AddJudgeIfStuck.
    struct TSlot {
        std::atomic<std::int64_t> Since{0};  // steady-clock nanoseconds since the judge took its file; 0: idle
        std::mutex Mutex;
        std::string Path;  // under Mutex
        bool Told = false; // under Mutex
    };
    void Execute(TSlot& slot);
    void DrainQueue(TJudge& judge, TSlot* slot = nullptr);
    // Brings the judge's matcher in line with the signatures in force; false when there are none.
    bool Refresh(TJudge& judge);
    // Judges one path the queue handed over.
    void Judge(TJudge& judge, const std::string& path);
    // Gives the path back to the queue and counts the time it took.
    void Judged(const std::string& path, std::chrono::steady_clock::time_point started);
    // Copies the threat and its record to the quarantine, then removes the original if it is
    // still the file that was copied and judged.
    TQuarantineOutcome Quarantine(TJudge& judge, const std::string& path, std::time_t now, bool lowRisk);
    // A file to judge again after `delay`.
    void Retry(const std::string& path, std::chrono::milliseconds delay);
    // Says loudly that a threat stays in place, and tries it again later.
    void Failed(const std::string& path, const TSignature& match, const std::string& why, std::time_t now);
    void Report(const TThreatReport& report);
    // Queues the files whose retry is due.
    void QueueDueRetries();
    // Files that stay whatever they hold: on the allow list, or unchanged since a Debian package
    // put them there.
    bool Allowed(const std::string& path);
    bool Packaged(const std::string& path);
    // Whether a matched file may be moved: false, after reporting it, when it must stay.
    bool MayMove(const std::string& path, const TThreat& threat);
    // Reports, counts (under `rule`) and logs a threat left in place on purpose.
    void Hold(const std::string& path, const TSignature& match, std::uint64_t TProtectionCounts::* rule, const char* why,
              const std::string& logged);
    // The signatures, allow list or settings in force changed: the guard starts over.
    void RulesChanged();
    // Logs the unjudged opens counted since the last pass, and says so when a minute has passed.
    void SayUnjudged();
    void Count(const std::function<void(TProtectionCounts&)>& change);

    const std::string dataDir_;
    TClock clock_;
    TProtectionLog log_;
    TProtectQueue queue_;
    std::atomic<bool> lowRisk_ = false;
    std::atomic<bool> heuristics_ = false;
    TThreatReporter reporter_;
    std::function<void(const std::string& path)> onClean_;
    std::function<void(const std::string& path)> onSecondName_;
    TNotice notice_;
    std::mutex allowMutex_;
    TAllowList allowed_;
    const unsigned judges_;
    std::mutex packagedMutex_;
    TPackagedFiles packaged_{DpkgAdminDir()};  // reported, never moved; under packagedMutex_
    bool reportOnly_ = false;
    TBurstGuard guard_;
    std::chrono::milliseconds tick_{100};
    std::vector<std::thread> threads_;
    std::array<TSlot, kMaxJudges> slots_;  // one per thread of threads_, in order
    std::atomic<unsigned> running_ = 0;
    std::atomic<bool> stopRequested_ = false;
    // The signatures in force, swapped whole by Configure; each judge compares and follows.
    // The on-access gate's judges, used by Refuses: one per gate judge at most, each taken
    // while it judges.
    std::unique_ptr<TJudge> GateJudge();
    void GateJudged(std::unique_ptr<TJudge> judge);
    std::mutex gateJudgesMutex_;
    std::vector<std::unique_ptr<TJudge>> gateJudges_;  // under gateJudgesMutex_
    std::mutex signaturesMutex_;
    TSignatureSetPtr signatures_;
    struct TRetry {
        std::chrono::steady_clock::time_point due;
        std::chrono::milliseconds delay{0};
        bool queued = false;
    };
    static constexpr std::chrono::milliseconds kFirstRetry{1000};
    static constexpr std::chrono::milliseconds kLongestRetry{60000};
    std::mutex retriesMutex_;
    std::map<std::string, TRetry> retries_;  // under retriesMutex_
    std::mutex countsMutex_;
    TProtectionCounts counts_;  // under countsMutex_, but for Queued
    std::vector<std::string> unjudgedLines_;              // under countsMutex_
    std::optional<std::chrono::steady_clock::time_point> unjudgedSaid_;  // under countsMutex_
    std::uint64_t unjudgedUnsaid_ = 0;                                   // under countsMutex_
    std::mutex keyMutex_;
    std::string quarantineKey_;               // seals the records; under keyMutex_
};

}  // namespace webward
