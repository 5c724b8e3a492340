// The files real-time protection is to judge: the queue its judges work, the rules that say
// which files protection wants (suffixes, name patterns, excluded paths), and what a change or a
// walk of a protected folder puts into the queue.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "config/Settings.h"
#include "protect/DirectoryWatcher.h"

namespace webward {

// First in, first out; safe between the threads that append and the judges that take. A path
// waits once however many changes it had before it is taken; files a first walk found wait
// behind every changed file. A path being judged is not handed to a second judge: it waits
// until the first is Done with it.
class TProtectQueue {
public:
    void Push(std::string path);
    // A file found by the first walk of a protected folder.
    void PushWalked(std::string path);
    // The first path that no judge holds; the caller holds it until Done.
    std::optional<std::string> Pop();
    void Done(const std::string& path);
    bool Empty() const;
    std::size_t Size() const;
    void Clear();
    // Waits until a path no judge holds is queued or `timeout` has passed; true when one is.
    bool WaitFor(std::chrono::milliseconds timeout);

private:
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::string> paths_;
    std::deque<std::string> walked_;
    std::unordered_set<std::string> waiting_;
    std::unordered_set<std::string> held_;
};

// True when some entry occurs anywhere in the path, byte for byte, letter case significant. An
// empty entry never matches.
bool IsExcludedPath(const std::string& path, const std::vector<std::string>& excludePaths);

// True when an entry of the suffix list, upper-cased, names the file: an entry holding "(" and a
// non-empty text up to the next ")" is a name pattern found anywhere in the upper-cased name;
// any other entry must equal the suffix.
bool SuffixMatches(const std::string& upperName, const std::string& suffix,
                   const std::vector<std::string>& scanSuffixes);

// Whether protection judges the file at `path`: wanted by the suffix set of `settings`, or by
// a name pattern in it, and outside every excluded path.
bool ProtectionWants(const std::string& path, const TSettings& settings);

// What protection judges at a path: a regular file, or a link to one, which a site serves under
// the link's name.
bool Judgeable(const std::string& path);

// How the files a walk finds are queued: those that were there before protection started wait
// behind every change; those of a folder that has just arrived (moved in, mounted, a link
// switched to it) are changes themselves.
enum class TFound { AlreadyThere, JustArrived };

// Queues every wanted file below a protected folder (as QueueChangedFile does for a change), so
// that threats that were there before protection started, or that arrived with their folder, are
// judged too. Stops early when `stop` is set. Symbolic links to folders are not followed; each,
// and each link to a file (queued as a file), is told to `onLink` (its path, GBK), when given.
// A wanted file for which `known` says true is left out (judged clean before, unchanged since).
using TLinkFound = std::function<void(const std::string& path)>;
using TKnownClean = std::function<bool(const std::string& path)>;
void QueueFilesBelow(TProtectQueue& queue, const TSettings& settings, const std::string& folder,
                     const std::atomic<bool>& stop, TFound found = TFound::AlreadyThere, const TLinkFound& onLink = {},
                     const TKnownClean& known = {});

// What every protected folder's watcher does with a change: queues the path of an existing file
// that protection wants.
void QueueChangedFile(TProtectQueue& queue, const TSettings& settings, TFileOperation operation,
                      const std::string& fileName1, const std::string& fileName2);

}  // namespace webward
