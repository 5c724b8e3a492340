#include "scan/ParallelScan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/CompiledMatcher.h"
#include "platform/GbkText.h"

namespace webward {

namespace {

// The walk hands files over in batches, so that threads meet once per batch rather than once
// per file. A batch also closes once it holds this many folders, each an open descriptor until
// the batch is printed: a tree of one-file folders must not run out of descriptors.
constexpr std::size_t kBatchFiles = 64;
constexpr std::size_t kBatchFolders = 16;

// A file to search, with the open folder that holds it; a folder that could not be read has
// no folder and its record says why.
struct TItem {
    TScanRecord Record;
    std::shared_ptr<const TFolder> Folder;
};

struct TBatch {
    std::vector<TItem> Items;
    std::size_t Folders = 0;
    bool Searched = false;
};

}  // namespace

void RunParallelScan(const TParallelScan& scan, const std::function<void(const TScanRecord&)>& onRecord) {
    const TCompiledSignatures compiled(*scan.Codes, scan.Engine);
    bool nameOnly = false;
    for (const std::string& suffix : scan.Suffixes) nameOnly = nameOnly || suffix == kNamesOnly;
    const TVerdictOptions options{TMatchVariant::scan, scan.LowRisk, nameOnly, scan.Heuristics};
    const unsigned jobs = std::max(1u, scan.Jobs);
    // Batches in flight are bounded, so a huge tree never piles up in memory.
    const std::size_t inFlightLimit = 4 * jobs;

    std::mutex mutex;
    std::condition_variable workReady;  // a batch waits for a worker, or the walk ended
    std::condition_variable frontDone;  // the oldest batch is searched, or the walk ended
    std::condition_variable roomFree;   // fewer batches in flight than the limit
    std::deque<std::shared_ptr<TBatch>> inFlight;  // walk order, until printed
    std::deque<std::shared_ptr<TBatch>> waiting;   // not yet taken by a worker
    bool walkEnded = false;
    const std::atomic<bool> never = false;

    const TSelection& select = scan.Selection;
    std::thread walker([&] {
        auto batch = std::make_shared<TBatch>();
        auto handOver = [&] {
            std::unique_lock lock(mutex);
            roomFree.wait(lock, [&] { return inFlight.size() < inFlightLimit; });
            inFlight.push_back(batch);
            waiting.push_back(std::move(batch));
            workReady.notify_one();
            lock.unlock();
            batch = std::make_shared<TBatch>();
        };
        for (const std::string& root : scan.Roots) {
            WalkTree(
                root, scan.ExcludeDirs, never,
                [&](const TScanRecord& candidate, const std::shared_ptr<const TFolder>& folder) {
                    if (!SuffixWanted(candidate.FileName, scan.Suffixes)) return;
                    TScanRecord record = candidate;
                    if (!select.Empty()) {
                        const std::string osName = PathToOs(candidate.FileName);
                        if (select.Excludes(PathToOs(candidate.FileDir) + osName, osName)) return;
                        struct stat st {};
                        if ((select.MaxFileSize != 0 || select.ChangedSince != 0) &&
                            fstatat(folder->Fd(), osName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                            if (select.Unchanged(st)) return;
                            if (const std::optional<std::string> why = select.Skips(st)) record.Skipped = *why;
                        }
                    }
                    // The walk gives a folder's files one after another.
                    if (batch->Items.empty() || batch->Items.back().Folder != folder) ++batch->Folders;
                    batch->Items.push_back({std::move(record), folder});
                    if (batch->Items.size() >= kBatchFiles || batch->Folders >= kBatchFolders) handOver();
                },
                [&](const TScanRecord& record) {
                    batch->Items.push_back({record, nullptr});
                    if (batch->Items.size() >= kBatchFiles) handOver();
                },
                scan.SkipHidden, select.Patterns.empty() && !select.OneFileSystem ? nullptr : &select, scan.FollowLinks);
        }
        if (!batch->Items.empty()) handOver();
        std::lock_guard lock(mutex);
        walkEnded = true;
        workReady.notify_all();
        frontDone.notify_one();
    });

    std::vector<std::thread> workers;
    for (unsigned i = 0; i < jobs; ++i) {
        workers.emplace_back([&] {
            TVerdictJudge judge(compiled, *scan.Codes);
            for (;;) {
                std::unique_lock lock(mutex);
                workReady.wait(lock, [&] { return !waiting.empty() || walkEnded; });
                if (waiting.empty()) return;
                const std::shared_ptr<TBatch> batch = std::move(waiting.front());
                waiting.pop_front();
                lock.unlock();
                for (TItem& item : batch->Items) {
                    if (!item.Folder || !item.Record.Skipped.empty()) continue;
                    if (!scan.Cache) {
                        SearchCandidate(judge, *item.Folder, options, item.Record, scan.Trust, scan.Lines);
                        continue;
                    }
                    // Known by its status before the read: a change after it moves the change time,
                    // so what was kept for a file that changed meanwhile matches nothing later.
                    const std::optional<TFileKey> key = KeyBeforeReading(item.Folder->Fd(), item.Record.FileName);
                    item.Record.FromCache = key && scan.Cache->Clean(*key);
                    if (!item.Record.FromCache) {
                        SearchCandidate(judge, *item.Folder, options, item.Record, scan.Trust, scan.Lines);
                    }
                    if (key && !item.Record.Threat && item.Record.Unreadable.empty()) scan.Cache->Add(*key);
                }
                lock.lock();
                batch->Searched = true;
                if (batch == inFlight.front()) frontDone.notify_one();
            }
        });
    }

    for (;;) {
        std::unique_lock lock(mutex);
        frontDone.wait(lock, [&] { return (!inFlight.empty() && inFlight.front()->Searched) || (walkEnded && inFlight.empty()); });
        if (inFlight.empty()) break;
        const std::shared_ptr<TBatch> batch = std::move(inFlight.front());
        inFlight.pop_front();
        roomFree.notify_one();
        lock.unlock();
        for (const TItem& item : batch->Items) onRecord(item.Record);
    }
    walker.join();
    for (std::thread& worker : workers) worker.join();
}

}  // namespace webward
