// The burst guard: a bad database must not empty a site, and a write into a site must not switch
// protection off.
//
// A database that is wrong flags in bulk what was on disk before it took effect; an attack writes
// new files. The guard tells the two apart by a file's change time, which no write, rename or
// chmod can set back: only threats in files unchanged since the rules in force (signatures, allow
// list, settings) took effect count towards the limit, and once more than the limit of them come
// within a minute, such files are held back until the rules change. A file written, changed,
// created or moved in since is never held, however many come. Its state is the limit's worth of
// times at most.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace webward {

class TBurstGuard {
public:
    // More than `limit` files that were there before, within a minute, and the rest are held. 0:
    // no limit.
    void SetLimit(unsigned limit) { limit_ = limit; }
    unsigned Limit() const { return limit_; }

    // The rules in force changed now: the guard starts over, and what was written before now is
    // what it may hold.
    void RulesChanged();

    // True when the file at `path` (GBK text) was on disk, unchanged, before the rules in force
    // took effect: a file the guard counts.
    bool WasThereBefore(const std::string& path) const;

    enum class TAdmission { Move, Hold, HoldFromNow };
    // A threat in a file that was there before asks to be moved: moved while the limit holds,
    // held once past it (HoldFromNow the first time, for the administrator to be told).
    TAdmission Admit();

    // True once the guard holds back files that were there before.
    bool Holding() const { return holding_; }
    // True when a threat in the file at `path` would be held now.
    bool Holds(const std::string& path) const { return holding_ && WasThereBefore(path); }

private:
    unsigned limit_ = 20;
    std::atomic<bool> holding_ = false;
    std::atomic<std::int64_t> since_ = 0;  // real time (ns) the rules in force took effect
    std::mutex mutex_;
    std::deque<std::chrono::steady_clock::time_point> recent_;  // moves within the last minute; under mutex_
};

}  // namespace webward
