/*
 * Walks folder trees on one thread, searches the files for signatures on several others, and
 * reports them on the calling thread in the order the walk found them. A filled batch enters two
 * queues under one mutex: workers take batches from one, while the calling thread empties the
 * other strictly from the front, waiting until that batch is marked as searched. Each batch it
 * takes off makes room for the walker to hand over another.
 */
#include "tools/ParallelScan.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/Unit_func_Matcher_Compiled.h"
#include "platform/GbkText.h"

namespace webward {

namespace {

// The walk hands files over in batches, so that threads meet once per batch rather than once
// per file.
constexpr std::size_t kBatchFiles = 64;

struct TBatch {
    std::vector<TFileData> Files;
    bool Searched = false;
};

}  // namespace

// Returns once all wanted files were reported, matched or not. onRecord runs on the calling thread
// and outside the lock, so it needs no lock against the workers, but a slow one halts the walk at
// the limit.
void RunParallelScan(const TParallelScan& scan, const std::function<void(const TFileData&)>& onRecord) {
    const TCompiledSignatures compiled(*scan.Codes, scan.Engine);
    bool nameOnly = false;
    for (const std::string& suffix : scan.Suffixes) nameOnly = nameOnly || suffix == kNamesOnly;
    const TMatchOptions options{TMatchVariant::scan, scan.LowRisk, nameOnly};
    // Zero jobs count as one, since without a worker the wait for the first batch would never end.
    // With 8 jobs the limit below is 32 batches, or 2048 files.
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

    std::thread walker([&] {
        auto batch = std::make_shared<TBatch>();
        auto handOver = [&] {
            std::unique_lock lock(mutex);
            roomFree.wait(lock, [&] { return inFlight.size() < inFlightLimit; });
            // The copy for inFlight comes before the move into waiting, which leaves batch null
            // until a new one is made.
            inFlight.push_back(batch);
            waiting.push_back(std::move(batch));
            workReady.notify_one();
            lock.unlock();
            batch = std::make_shared<TBatch>();
        };
        for (const std::string& root : scan.Roots) {
            WalkTree(root, scan.ExcludeDirs, never, [&](const TFileData& candidate) {
                if (!SuffixWanted(candidate.FileName, scan.Suffixes)) return;
                batch->Files.push_back(candidate);
                if (batch->Files.size() >= kBatchFiles) handOver();
            });
        }
        if (!batch->Files.empty()) handOver();
        std::lock_guard lock(mutex);
        // Set under the lock, so no waiter can test the old value and then miss the wake-up. The
        // calling thread is woken too: it may be waiting with nothing left in flight.
        walkEnded = true;
        workReady.notify_all();
        frontDone.notify_one();
    });

    std::vector<std::thread> workers;
    for (unsigned i = 0; i < jobs; ++i) {
        workers.emplace_back([&] {
            TCompiledSignatures::TMatcher matcher(compiled);
            for (;;) {
                std::unique_lock lock(mutex);
                workReady.wait(lock, [&] { return !waiting.empty() || walkEnded; });
                // Batches left over when the walk ends are still searched; a worker leaves only
                // when none is waiting.
                if (waiting.empty()) return;
                const std::shared_ptr<TBatch> batch = std::move(waiting.front());
                waiting.pop_front();
                lock.unlock();
                // A batch's files mostly share a folder: each is opened relative to it.
                std::string folderPath;
                int folder = -1;
                for (TFileData& record : batch->Files) {
                    if (record.FileDir != folderPath) {
                        if (folder >= 0) close(folder);
                        folderPath = record.FileDir;
                        // If this fails, folder is -1 and the files of this folder are matched by
                        // full path, without trying to open it again for each.
                        folder = open(PathToOs(folderPath).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                    }
                    std::optional<TFileStat> stat;
                    const std::string path = record.FileDir + record.FileName;
                    if (const TFeatureCode* match =
                            folder >= 0 ? matcher.MatchInFolder(folder, path, record.FileName, options, &stat)
                                        : matcher.MatchPath(path, record.FileName, options, &stat)) {
                        record.Threat = true;
                        record.CodeName = match->Name;
                        record.Code = match->Code;
                    }
                    SetFileFacts(record, stat);
                }
                if (folder >= 0) close(folder);
                lock.lock();
                batch->Searched = true;
                // A batch that finishes early wakes nobody: the calling thread finds it already
                // searched when it reaches the front.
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
        for (const TFileData& record : batch->Files) onRecord(record);
    }
    walker.join();
    for (std::thread& worker : workers) worker.join();
}

}  // namespace webward
