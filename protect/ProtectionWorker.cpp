/*
 * Takes paths from a queue, judges each file against the signatures in force and moves threats
 * into the quarantine. Each judging thread runs Execute with a matcher of its own, which Judge
 * refreshes from the shared signatures before a file; MayMove may then hold a threat in place, and
 * a move that fails goes to the retry map and later back into the queue. Refuses and
 * RefusesUnnamed judge on their caller's thread with pooled judges, and Refuses passes what it
 * blocks to the same queue. The callbacks (notice, reporter, clean, second name) are read without
 * a lock, so they must be set before Start.
 */
#include "protect/ProtectionWorker.h"

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "platform/FileSystem.h"
#include "platform/GbkText.h"
#include "protect/Quarantine.h"

namespace webward {

// The log is built from the members, since the parameters have been moved from by then; dataDir_
// and clock_ must therefore stay declared before log_. Zero judges becomes one.
TProtectionWorker::TProtectionWorker(std::string dataDir, TClock clock, unsigned judges)
    : dataDir_(std::move(dataDir)), clock_(std::move(clock)), log_(dataDir_, clock_), judges_(std::max(1u, judges)) {
    // Looks at notice_ when a write fails, not now, so a notice set after construction is still
    // used.
    log_.SetNotWritten([this](const std::string& message) {
        if (notice_) notice_(TNoticeKind::LogNotWritten, message);
    });
}

// The threads use members of this object and a joinable std::thread may not be destroyed, so they
// are stopped and joined first.
TProtectionWorker::~TProtectionWorker() {
    RequestStop();
    Wait();
}

// A null set is accepted: from then on Refresh fails and files are dropped from judging until a
// set comes.
void TProtectionWorker::Configure(TSignatureSetPtr set) {
    // Compiled before the swap: the judges go on with the old ones meanwhile.
    if (set) set->Compiled();
    {
        std::lock_guard lock(signaturesMutex_);
        signatures_ = std::move(set);
    }
    // Comes after the swap, once the new set is what Refresh hands out, and outside the signatures
    // lock.
    RulesChanged();
}

void TProtectionWorker::RulesChanged() { guard_.RulesChanged(); }

// Brings one judge up to the signatures in force; false means there are none, and verdicts must
// not be used. The lock covers just the pointer copy, so building a matcher holds up nobody else.
// The old matcher is replaced while judge.signatures still holds the set it was made from, hence
// the order of the two assignments.
bool TProtectionWorker::Refresh(TJudge& judge) {
    TSignatureSetPtr current;
    {
        std::lock_guard lock(signaturesMutex_);
        current = signatures_;
    }
    if (current != judge.signatures) {
        judge.verdicts = current ? std::make_unique<TVerdictJudge>(current->Compiled(), current->List()) : nullptr;
        judge.signatures = std::move(current);
    }
    return judge.verdicts != nullptr;
}

void TProtectionWorker::SetAllowList(TAllowList allowed) {
    {
        std::lock_guard lock(allowMutex_);
        allowed_ = std::move(allowed);
    }
    RulesChanged();
}

bool TProtectionWorker::Allowed(const std::string& path) {
    std::lock_guard lock(allowMutex_);
    return allowed_.Allows(path);
}

// The index is shared by the judging threads and the gate's callers, so lookups take turns under
// its lock.
bool TProtectionWorker::Packaged(const std::string& path) {
    std::lock_guard lock(packagedMutex_);
    return packaged_.IsUnchanged(path);
}

// Books a threat that stays where it is: `rule` points to the counter of the reason, so each hold
// raises Reported and one Held counter together. `why` goes into the report, `logged` is the start
// of the log line.
void TProtectionWorker::Hold(const std::string& path, const TSignature& match, std::uint64_t TProtectionCounts::* rule,
                              const char* why, const std::string& logged) {
    Count([rule](TProtectionCounts& counts) {
        ++counts.Reported;
        ++(counts.*rule);
    });
    Report({TThreatReport::kReported, path, match.Name, "", why});
    LogEvent(logged + path + "  " + match.Name);
}

// Decides whether a threat may be moved, and books it through Hold when not. The order sets which
// reason is given: a packaged file in report-only mode counts as packaged. An allowed threat is
// dropped without count, report or log line.
bool TProtectionWorker::MayMove(const std::string& path, const TThreat& threat) {
    if (threat.Allowed) return false;
    const TSignature& match = threat.Match;
    if (threat.Packaged) {
        Hold(path, match, &TProtectionCounts::HeldPackaged, "packaged", "threat in an unchanged packaged file, left in place: ");
        return false;
    }
    if (reportOnly_) {
        Hold(path, match, &TProtectionCounts::HeldReportOnly, "report only", "threat reported, left in place (report only): ");
        return false;
    }
    // A file written, changed or moved in since the rules took effect is always moved: only a
    // database that suddenly flags what was there before can be wrong in bulk.
    if (guard_.Limit() == 0 || !guard_.WasThereBefore(path)) return true;
    // Admit is asked just for files that were there before, so new files do not use up the burst
    // limit. HoldFromNow marks the file that tips the guard and brings the one notice; files held
    // after it are booked by Hold alone.
    const TBurstGuard::TAdmission admission = guard_.Admit();
    if (admission == TBurstGuard::TAdmission::Move) return true;
    if (admission == TBurstGuard::TAdmission::HoldFromNow) {
        const std::string message = "more than " + std::to_string(guard_.Limit()) +
                                    " files that were there before the signatures in force flagged within a minute: "
                                    "the signatures may be wrong, so protection leaves such files in place and reports "
                                    "them until it is restarted or the signatures change; files written since are "
                                    "still moved";
        LogEvent(message);
        if (notice_) notice_(TNoticeKind::BurstStopped, message);
    }
    Hold(path, match, &TProtectionCounts::HeldByGuard, "burst guard",
         "threat in a file there before the signatures in force, left in place by the burst guard: ");
    return false;
}

// The package index is built before any thread can ask Packaged.
void TProtectionWorker::Start() {
    {
        std::lock_guard lock(packagedMutex_);
        packaged_.Index();
    }
    // Set to the full number before the first thread starts. Counted up one by one, a thread that
    // ended early could bring it to 0 and set Finished while others were still to come.
    running_ = std::min(judges_, kMaxJudges);
    for (unsigned i = 0; i < std::min(judges_, kMaxJudges); ++i) {
        threads_.emplace_back([this, &slot = slots_[i]] { Execute(slot); });
    }
}

namespace {

std::int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Tells of reads that hang and adds a judge when every thread is caught in one. threads_ is read
// and grown without a lock, so calls must not overlap with each other, Start or Wait.
void TProtectionWorker::AddJudgeIfStuck() {
    if (stopRequested_ || threads_.empty()) return;
    const std::int64_t now = SteadyNanoseconds();
    const std::int64_t slow = std::chrono::duration_cast<std::chrono::nanoseconds>(kSlowRead).count();
    std::size_t held = 0;
    for (std::size_t i = 0; i < threads_.size(); ++i) {
        TSlot& slot = slots_[i];
        // Zero means the slot is between files.
        const std::int64_t since = slot.Since;
        if (since == 0 || now - since < slow) continue;
        // Counted before the look at Told: a slow read is told once per file but holds its thread
        // for as long as it lasts.
        ++held;
        std::string path;
        {
            std::lock_guard lock(slot.Mutex);
            if (slot.Told) continue;
            slot.Told = true;
            path = slot.Path;
        }
        const std::string message = "reading " + path + " takes longer than " + std::to_string(kSlowRead.count()) +
                                    " s; the other files are judged meanwhile, and it is when the read answers";
        LogEvent(message);
        if (notice_) notice_(TNoticeKind::SlowRead, message);
    }
    // With two judges and one held, 1 < 2 ends it here, as the other still takes files. With both
    // held, a third starts if the queue has something waiting and kMaxJudges is not reached.
    if (held < threads_.size() || threads_.size() >= kMaxJudges || queue_.Empty()) return;
    ++running_;
    // The slot is bound before the vector grows, so threads_.size() is the index of the new thread
    // itself.
    threads_.emplace_back([this, &slot = slots_[threads_.size()]] { Execute(slot); });
}

// The joinable check lets this run twice, as when the destructor follows an explicit Wait.
void TProtectionWorker::Wait() {
    for (std::thread& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

// Polls instead of joining, so a judge hung in a read cannot keep the caller much beyond `limit`.
// A worker without threads counts as finished.
bool TProtectionWorker::WaitFor(std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!Finished && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Finished || threads_.empty();
}

void TProtectionWorker::Execute(TSlot& slot) {
    // Owned by this thread, so matching needs no lock.
    TJudge judge;
    while (!stopRequested_) {
        // A queued file is taken at once; the wait ends at the latest after a tick, for retries
        // that are due and for a stop.
        if (Paused) {
            std::this_thread::sleep_for(tick_);
            continue;
        }
        queue_.WaitFor(tick_);
        // Looked at again because a pause or a stop may have come during the wait.
        if (Paused || stopRequested_) continue;
        try {
            SayUnjudged();
            QueueDueRetries();
            DrainQueue(judge, &slot);
        } catch (const std::exception&) {
            // A failure ends this pass only; the paths still queued wait for the next one.
        }
    }
    // The last thread to leave sets Finished; threads added by AddJudgeIfStuck are counted in
    // running_ too.
    if (--running_ == 0) Finished = true;
}

// Judges what is queued on the calling thread. Without a slot, AddJudgeIfStuck does not see its
// reads.
void TProtectionWorker::DrainQueue() {
    TJudge judge;
    DrainQueue(judge);
}

void TProtectionWorker::DrainQueue(TJudge& judge, TSlot* slot) {
    while (!stopRequested_) {
        const std::optional<std::string> path = queue_.Pop();
        if (!path) return;
        const auto started = std::chrono::steady_clock::now();
        if (slot) {
            // AddJudgeIfStuck reads Path and Told under the same lock, so its message names the
            // file that is being read. Clearing Told lets each new file be told of once.
            std::lock_guard lock(slot->Mutex);
            slot->Path = *path;
            slot->Told = false;
            slot->Since = SteadyNanoseconds();
        }
        try {
            Judge(judge, *path);
        } catch (...) {
            // The failed file must still be closed off in the queue and the counts; Execute
            // catches the exception and goes on with the next pass.
            if (slot) slot->Since = 0;
            Judged(*path, started);
            throw;
        }
        if (slot) slot->Since = 0;
        Judged(*path, started);
    }
}

void TProtectionWorker::Judged(const std::string& path, std::chrono::steady_clock::time_point started) {
    queue_.Done(path);
    // The time to judge it (and to move it, when it is a threat), for the judge-time histogram.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    Count([seconds](TProtectionCounts& counts) {
        ++counts.Judged;
        counts.JudgeSeconds += seconds;
        // The buckets are cumulative: a time within one bound is also counted at each larger
        // bound. The extra bucket after the loop takes every file, however long it took.
        for (std::size_t i = 0; i < std::size(TProtectionCounts::kBuckets); ++i) {
            if (seconds <= TProtectionCounts::kBuckets[i]) ++counts.JudgeBuckets[i];
        }
        ++counts.JudgeBuckets[std::size(TProtectionCounts::kBuckets)];
    });
}

TProtectionCounts TProtectionWorker::Counts() {
    std::lock_guard lock(countsMutex_);
    TProtectionCounts counts = counts_;
    // The queue length is read live into the copy; counts_ does not keep it.
    counts.Queued = queue_.Size();
    return counts;
}

void TProtectionWorker::Count(const std::function<void(TProtectionCounts&)>& change) {
    std::lock_guard lock(countsMutex_);
    change(counts_);
}

// Needs a judge for which Refresh returned true. `path` is what is read and `name` what the file
// is judged as; they differ for a reopened descriptor and for a quarantine copy.
std::optional<TProtectionWorker::TThreat> TProtectionWorker::Verdict(TJudge& judge, const std::string& path,
                                                                     std::string_view name, bool lowRisk,
                                                                     TSearchedFile* searched) {
    const TSiteTrustCheck trust{[this](const std::string& file) { return Allowed(file); },
                                [this](const std::string& file) { return Packaged(file); }};
    const TVerdict& verdict =
        judge.verdicts->JudgePath(path, name, {TMatchVariant::protect, lowRisk, false, heuristics_.load()}, trust, searched);
    if (!verdict.Threat) return std::nullopt;
    return TThreat{verdict.Shown, verdict.Allowed, verdict.Packaged};
}

// Lends a judge to one gate call. The pool grows to as many as were in use at once, and reuse
// saves building a matcher for each open; a new judge is empty until Refresh.
std::unique_ptr<TProtectionWorker::TJudge> TProtectionWorker::GateJudge() {
    std::lock_guard lock(gateJudgesMutex_);
    if (gateJudges_.empty()) return std::make_unique<TJudge>();
    std::unique_ptr<TJudge> judge = std::move(gateJudges_.back());
    gateJudges_.pop_back();
    return judge;
}

void TProtectionWorker::GateJudged(std::unique_ptr<TJudge> judge) {
    std::lock_guard lock(gateJudgesMutex_);
    gateJudges_.push_back(std::move(judge));
}

// True when the open is to be denied. Without signatures nothing is refused, and what the worker
// would leave in place (allowed, packaged, report only, held by the guard) may be opened as well.
bool TProtectionWorker::Refuses(const std::string& reopen, const std::string& path) {
    std::unique_ptr<TJudge> judge = GateJudge();
    bool refused = false;
    if (Refresh(*judge)) {
        // The trust is asked of the file's place, not of the descriptor it was reopened through.
        const std::optional<TThreat> threat = Verdict(*judge, reopen, BaseName(path), lowRisk_.load());
        refused = threat && !Allowed(path) && !Packaged(path) && !reportOnly_ && !guard_.Holds(path);
    }
    GateJudged(std::move(judge));
    // Refusing leaves the file where it is; the worker judges it again from the queue and moves
    // it.
    if (refused) queue_.Push(path);
    return refused;
}

// For an open whose file has no known path: the content is tried under one made-up name per
// suffix, and one hit is enough to refuse. Nothing is queued, as there is no path to move.
bool TProtectionWorker::RefusesUnnamed(const std::string& reopen, const std::vector<std::string>& suffixes) {
    if (reportOnly_) return false;
    std::set<std::string> names = {"unnamed.php", "unnamed.asp", "unnamed.aspx", "unnamed.jsp"};
    for (const std::string& suffix : suffixes) {
        // Suffixes with pattern signs or a slash cannot form a plain name and are left out:
        // "phtml" adds "unnamed.phtml", "ph*" adds nothing, and "php" is already in the set.
        if (!suffix.empty() && suffix.find_first_of("(*?/") == std::string::npos) names.insert("unnamed." + suffix);
    }
    std::unique_ptr<TJudge> judge = GateJudge();
    const bool refused = Refresh(*judge) && std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        const std::optional<TThreat> threat = Verdict(*judge, reopen, name, lowRisk_.load());
        return threat && !threat->Allowed;
    });
    GateJudged(std::move(judge));
    return refused;
}

// Judges one queued path to its end: left in place, moved, or put down for a retry. Each outcome
// must either forget the path's retry entry or renew it, because an entry left marked as queued is
// not queued again.
void TProtectionWorker::Judge(TJudge& judge, const std::string& path) {
    const auto forget = [&] {
        std::lock_guard lock(retriesMutex_);
        retries_.erase(path);
    };
    if (!Judgeable(path) || !Refresh(judge)) {  // already handled, gone, or no signatures
        forget();
        return;
    }
    // Read once, so that the second judging inside Quarantine follows the same rule even if the
    // setting is switched meanwhile.
    const bool lowRisk = lowRisk_.load();
    TSearchedFile searched;
    const std::optional<TThreat> threat = Verdict(judge, path, BaseName(path), lowRisk, &searched);
    if (!threat || !MayMove(path, *threat)) {
        // Read whole and no threat: clean, for whoever keeps such verdicts.
        if (!threat && searched.Error == 0 && searched.Stat && onClean_) onClean_(path);
        // What the judge saw when it opened the file: no second look is needed.
        if (onSecondName_ && searched.Stat && searched.Stat->Links > 1) onSecondName_(path);
        forget();
        return;
    }
    const TSignature* match = &threat->Match;
    const std::time_t now = clock_();
    const TQuarantineOutcome outcome = Quarantine(judge, path, now, lowRisk);
    switch (outcome.Result) {
        case TQuarantineOutcome::kMoved:
            forget();
            Count([](TProtectionCounts& counts) { ++counts.Quarantined; });
            Report({TThreatReport::kQuarantined, path, match->Name, outcome.Copy, ""});
            log_.Quarantined(path, now);
            break;
        case TQuarantineOutcome::kChanged:
        case TQuarantineOutcome::kFailed:
            // Renamed or deleted meanwhile: nothing is left to move or to try again; a new name
            // inside a protected folder is a change of its own.
            if (GetPathKind(path) == TPathKind::Missing) {
                forget();
                Report({TThreatReport::kGone, path, match->Name, "", "gone"});
                LogEvent("threat gone before it could be moved (renamed or deleted meanwhile): " + path + "  " + match->Name);
            } else if (outcome.Result == TQuarantineOutcome::kChanged) {
                // Not what was judged any more: judged again, never removed unseen.
                Retry(path, std::chrono::milliseconds(0));
            } else {
                Failed(path, *match, outcome.Error, now);
            }
            break;
    }
}

// Overwrites the entry, which also clears its queued mark. With a delay of 0 the path is due at
// the next QueueDueRetries.
void TProtectionWorker::Retry(const std::string& path, std::chrono::milliseconds delay) {
    std::lock_guard lock(retriesMutex_);
    retries_[path] = {std::chrono::steady_clock::now() + delay, delay};
}

void TProtectionWorker::Report(const TThreatReport& report) {
    if (reporter_) reporter_(report);
}

void TProtectionWorker::Failed(const std::string& path, const TSignature& match, const std::string& why,
                               std::time_t now) {
    // Tried again later, each time after twice the pause, up to a minute.
    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(retriesMutex_);
        const auto found = retries_.find(path);
        // A delay of 0 was left by a file that changed, not by a failure, so the pauses start from
        // kFirstRetry: that, then twice, then four times as long. The lock is released before
        // Retry, which takes it again.
        delay = found == retries_.end() || found->second.delay.count() == 0
                    ? kFirstRetry
                    : std::min(found->second.delay * 2, std::chrono::milliseconds(kLongestRetry));
    }
    Retry(path, delay);
    log_.NotQuarantined(path, why, now);
    Count([](TProtectionCounts& counts) { ++counts.Failed; });
    Report({TThreatReport::kFailed, path, match.Name, "", why});
    if (notice_) notice_(TNoticeKind::QuarantineFailed, "cannot quarantine " + path + ": " + why + "; it stays in place and is tried again");
}

void TProtectionWorker::QueueDueRetries() {
    std::lock_guard lock(retriesMutex_);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = retries_.begin(); it != retries_.end(); ++it) {
        if (it->second.due > now || it->second.queued) continue;
        // The entry stays in the map while its path is queued, so Failed can find the last pause;
        // the mark keeps later passes from pushing it again.
        it->second.queued = true;
        queue_.Push(it->first);
    }
}

TQuarantineOutcome TProtectionWorker::Quarantine(TJudge& judge, const std::string& path, std::time_t now, bool lowRisk) {
    std::string key;
    {
        std::lock_guard lock(keyMutex_);
        // Loaded at the first threat and kept. A failed load is not kept: the file ends as kFailed
        // and its retry tries the key again.
        if (quarantineKey_.empty()) {
            TResult<std::string> loaded = QuarantineKey(dataDir_);
            if (!loaded) return {TQuarantineOutcome::kFailed, {}, loaded.Error()};
            quarantineKey_ = std::move(*loaded);
        }
        key = quarantineKey_;
    }
    // Judges the copy under the original's base name, since the copy's own name need not show the
    // file type. The judge is not refreshed in between, so both verdicts come from the same
    // signatures.
    const auto rejudge = [&](const std::string& copy) -> std::optional<TSignature> {
        const std::optional<TThreat> threat = Verdict(judge, copy, BaseName(path), lowRisk);
        if (!threat || threat->Allowed) return std::nullopt;
        return threat->Match;
    };
    return QuarantineFile(dataDir_, key, path, now, rejudge);
}

// Just counts and keeps the line, so the caller does not wait for the log; a judging thread writes
// it in SayUnjudged.
void TProtectionWorker::UnjudgedOpen(bool late, const std::string& path) {
    std::lock_guard lock(countsMutex_);
    ++(late ? counts_.OpenedLate : counts_.OpenedLarge);
    unjudgedLines_.push_back(std::string(late ? "opened before it was judged (judging took too long): "
                                              : "opened unjudged (larger than the gate judges): ") +
                             path);
}

// Logs each line at the next pass but gives at most one notice a minute. Three opens at 0 s give a
// notice of 3; two at 10 s and four at 30 s are logged and add up to 6; one more at 70 s brings a
// notice of 7. The sum waits for a further open, as a pass without new lines returns early.
void TProtectionWorker::SayUnjudged() {
    std::vector<std::string> lines;
    std::uint64_t count = 0;  // to say now; none while a minute has not passed
    {
        std::lock_guard lock(countsMutex_);
        if (unjudgedLines_.empty()) return;
        // Taken out under the lock and written after it, so Count and UnjudgedOpen do not wait for
        // the disk.
        lines.swap(unjudgedLines_);
        unjudgedUnsaid_ += lines.size();
        const auto now = std::chrono::steady_clock::now();
        if (!unjudgedSaid_ || now - *unjudgedSaid_ >= std::chrono::minutes(1)) {
            unjudgedSaid_ = now;
            count = std::exchange(unjudgedUnsaid_, 0);
        }
    }
    for (const std::string& line : lines) LogEvent(line);
    if (count == 0 || !notice_) return;
    notice_(TNoticeKind::OpenedUnjudged,
            std::to_string(count) + " open(s) let through before the file was judged; the day's protection log names them");
}

}  // namespace webward
