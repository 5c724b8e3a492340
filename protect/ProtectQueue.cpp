/*
 * Holds the paths waiting to be judged and decides which files get there. Changes and folder walks
 * both pass the exclusion and suffix rules before they are pushed. A judge waits in WaitFor, takes
 * a path with Pop and gives it back with Done. In between the path is held: it can be queued again
 * but not handed out a second time, so one file is not judged twice at once. One mutex covers both
 * deques and both sets.
 */
#include "protect/ProtectQueue.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "platform/FileSystem.h"
#include "platform/GbkText.h"
#include "scan/ScanJob.h"

namespace webward {

// A path already waiting in either deque is dropped here, so a burst of writes to one file costs
// one judging. A path being judged is not in waiting_ and is queued again.
void TProtectQueue::Push(std::string path) {
    std::lock_guard lock(mutex_);
    if (!waiting_.insert(path).second) return;
    paths_.push_back(std::move(path));
    queued_.notify_all();
}

void TProtectQueue::PushWalked(std::string path) {
    std::lock_guard lock(mutex_);
    if (!waiting_.insert(path).second) return;
    walked_.push_back(std::move(path));
    queued_.notify_all();
}

std::optional<std::string> TProtectQueue::Pop() {
    std::lock_guard lock(mutex_);
    // paths_ is searched first, so a walked path is handed out only when no pushed path is free.
    for (std::deque<std::string>* from : {&paths_, &walked_}) {
        // Only a few paths are held at a time: the search stops within the first few entries.
        const auto free = std::find_if(from->begin(), from->end(), [&](const std::string& p) { return !held_.count(p); });
        if (free == from->end()) continue;
        std::string path = std::move(*free);
        from->erase(free);
        // Leaving waiting_ now, not in Done, lets a change that arrives during judging be queued
        // again.
        waiting_.erase(path);
        held_.insert(path);
        return path;
    }
    return std::nullopt;
}

void TProtectQueue::Done(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_.erase(path);
    // A change that came while it was judged is judged next.
    if (waiting_.count(path)) queued_.notify_all();
}

// Paths being judged are not counted, so Empty can be true while a judge is still at work.
std::size_t TProtectQueue::Size() const {
    std::lock_guard lock(mutex_);
    return paths_.size() + walked_.size();
}

bool TProtectQueue::Empty() const {
    std::lock_guard lock(mutex_);
    return paths_.empty() && walked_.empty();
}

void TProtectQueue::Clear() {
    std::lock_guard lock(mutex_);
    paths_.clear();
    walked_.clear();
    waiting_.clear();
    held_.clear();
}

// True means a free path was there when the wait ended. Another judge may take it first, so Pop
// can still return nothing.
bool TProtectQueue::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // A path another judge holds is no work for this one.
    const auto free = [this](const std::deque<std::string>& paths) {
        return std::any_of(paths.begin(), paths.end(), [this](const std::string& p) { return !held_.count(p); });
    };
    return queued_.wait_for(lock, timeout, [&] { return free(paths_) || free(walked_); });
}

bool IsExcludedPath(const std::string& path, const std::vector<std::string>& excludePaths) {
    return std::any_of(excludePaths.begin(), excludePaths.end(), [&](const std::string& entry) {
        // An entry matches anywhere in the path, with case. An empty entry would be found in every
        // path, hence the check.
        return !entry.empty() && path.find(entry) != std::string::npos;
    });
}

bool SuffixMatches(const std::string& upperName, const std::string& suffix,
                   const std::vector<std::string>& scanSuffixes) {
    for (const std::string& original : scanSuffixes) {
        const std::string entry = UpperCase(original);
        const std::size_t open = entry.find('(');
        // Without the test for npos, open + 1 would wrap to 0 and find a stray ")".
        const std::size_t close = open == std::string::npos ? open : entry.find(')', open + 1);
        // Text in parentheses is looked for anywhere in the name: "php(.php.)" becomes
        // "PHP(.PHP.)", open is 3 and close 9, so the five characters ".PHP." match "A.PHP.JPG".
        // With "()" nothing lies between, and the entry is compared whole with the suffix.
        if (close != std::string::npos && close > open + 1) {
            if (upperName.find(entry.substr(open + 1, close - open - 1)) != std::string::npos) {
                return true;
            }
        } else if (entry == suffix) {
            return true;
        }
    }
    return false;
}

bool ProtectionWants(const std::string& path, const TSettings& settings) {
    const std::string name(BaseName(path));
    // Exclusion is tested on the whole path and wins even over kAllFiles; suffixes see only the
    // last name.
    if (IsExcludedPath(path, settings.ExcludePaths)) return false;
    const std::vector<std::string>& suffixes = settings.ScanSuffixes;
    const bool everyFile = std::find(suffixes.begin(), suffixes.end(), kAllFiles) != suffixes.end();
    return everyFile || SuffixMatches(UpperCase(name), SuffixOf(name), suffixes);
}

bool Judgeable(const std::string& path) { return GetPathKind(path) == TPathKind::File || IsLinkToFile(path); }

void QueueChangedFile(TProtectQueue& queue, const TSettings& settings, TFileOperation operation,
                      const std::string& fileName1, const std::string& fileName2) {
    // After a rename the file is found under its new name, the second one.
    std::string path = operation == foRenamed ? fileName2 : fileName1;
    if (path.empty()) path = fileName2;
    if (!Judgeable(path) || !ProtectionWants(path, settings)) return;
    queue.Push(std::move(path));
}

namespace {

// One folder of QueueFilesBelow's walk, open as `folder` and named `dir` (GBK, with a final "/"):
// by descriptor, so that no depth or length of path ends the walk.
void QueueBelow(TProtectQueue& queue, const TSettings& settings, const TFolder& folder, const std::string& dir,
                const std::atomic<bool>& stop, TFound found, const TLinkFound& onLink, const TKnownClean& known) {
    const TFolderListing listing = folder.List();
    const auto take = [&](std::string path) {
        if (!ProtectionWants(path, settings) || (known && known(path))) return;
        if (found == TFound::JustArrived) {
            queue.Push(std::move(path));
        } else {
            queue.PushWalked(std::move(path));
        }
    };
    for (const std::string& name : listing.Files) take(dir + name);
    for (const std::string& name : listing.Links) {
        struct stat target {};
        // Flag 0 follows the link, so target describes what it points to; a dangling link fails
        // here and is skipped.
        if (fstatat(folder.Fd(), PathToOs(name).c_str(), &target, 0) != 0) continue;
        if (!S_ISDIR(target.st_mode) && !S_ISREG(target.st_mode)) continue;
        // A link to a folder is reported but not walked, so links cannot lead the walk in circles.
        if (onLink) onLink(dir + name);
        if (S_ISREG(target.st_mode)) take(dir + name);  // a link to a file
    }
    for (const std::string& name : listing.Subfolders) {
        // Checked between subfolders only: the files of a folder already listed are still queued
        // after a stop.
        if (stop) return;
        const TFolder subfolder(&folder, name);
        if (!subfolder.Ok() || IsPseudoFileSystem(subfolder.Fd())) continue;
        QueueBelow(queue, settings, subfolder, dir + name + "/", stop, found, onLink, known);
    }
}

}  // namespace

void QueueFilesBelow(TProtectQueue& queue, const TSettings& settings, const std::string& folder,
                     const std::atomic<bool>& stop, TFound found, const TLinkFound& onLink, const TKnownClean& known) {
    const TFolder top(nullptr, folder, TFollow::Link);
    if (!top.Ok() || stop) return;
    const std::string dir = folder.ends_with('/') ? folder : folder + "/";
    QueueBelow(queue, settings, top, dir, stop, found, onLink, known);
}

}  // namespace webward
