#include "tools/ParallelScan.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "engine/Unit_func_Matcher_Compiled.h"

namespace webward {

namespace {

// Work in flight is bounded, so a huge tree never piles up in memory.
constexpr std::size_t kQueueLimit = 256;

}  // namespace

void RunParallelScan(const TParallelScan& scan, const std::function<void(const TFileData&)>& onRecord) {
    const TCompiledSignatures compiled(*scan.Codes);
    bool nameOnly = false;
    for (const std::string& suffix : scan.Suffixes) nameOnly = nameOnly || suffix == kNamesOnly;
    const TMatchOptions options{TMatchVariant::scan, scan.LowRisk, nameOnly};

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<std::uint64_t, TFileData>> pending;
    std::map<std::uint64_t, TFileData> done;
    std::uint64_t walked = 0;
    bool walkEnded = false;
    const std::atomic<bool> never = false;

    std::thread walker([&] {
        for (const std::string& root : scan.Roots) {
            WalkTree(root, scan.ExcludeDirs, never, [&](const TFileData& candidate) {
                if (!SuffixWanted(candidate.FileName, scan.Suffixes)) return;
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return pending.size() + done.size() < kQueueLimit; });
                pending.emplace_back(walked++, candidate);
                changed.notify_all();
            });
        }
        std::lock_guard lock(mutex);
        walkEnded = true;
        changed.notify_all();
    });

    std::vector<std::thread> workers;
    for (unsigned i = 0; i < std::max(1u, scan.Jobs); ++i) {
        workers.emplace_back([&] {
            TCompiledSignatures::TMatcher matcher(compiled);
            for (;;) {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !pending.empty() || walkEnded; });
                if (pending.empty()) return;
                auto [sequence, record] = std::move(pending.front());
                pending.pop_front();
                lock.unlock();
                if (const TFeatureCode* match =
                        matcher.MatchPath(record.FileDir + record.FileName, record.FileName, options)) {
                    record.Threat = true;
                    record.CodeName = match->Name;
                    record.Code = match->Code;
                }
                lock.lock();
                done.emplace(sequence, std::move(record));
                changed.notify_all();
            }
        });
    }

    for (std::uint64_t next = 0;; ++next) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done.count(next) || (walkEnded && next == walked); });
        if (!done.count(next)) break;
        TFileData record = std::move(done.at(next));
        done.erase(next);
        changed.notify_all();
        lock.unlock();
        onRecord(record);
    }
    walker.join();
    for (std::thread& worker : workers) worker.join();
}

}  // namespace webward
