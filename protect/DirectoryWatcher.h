// A watcher of one directory tree that reports every change in it as an event, on the main
// thread, with a change kind and one or two full file names.
//
// Each active watcher owns a notification thread. The thread reads Linux inotify and turns its
// events into a batch of change records (action 1 added, 2 removed, 3 modified, 4 and 5 the old
// and new name of a rename; names relative to the watched folder), which HandleChanges walks on
// the main thread while the notification thread waits:
//
//   inotify  ->  ReadChanges (notification thread)  ->  batch  ->  HandleChanges (main thread)
//                 adds watches for new folders,                    pairs renames, builds full
//                 reports files already in them                    names, calls OnChange
//
// inotify watches one folder per watch, so the thread keeps one watch per folder of the tree,
// also for folders created or moved in later.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Descriptor.h"
#include "platform/MainThread.h"

namespace webward {

enum TFileOperation { foAdded, foRemoved, foModified, foRenamed };

// The event: kind, FileName1 (the path, or the old name of a rename), FileName2 (the new name of
// a rename, else empty).
using TFileDealMethod =
    std::function<void(TFileOperation, const std::string& fileName1, const std::string& fileName2)>;

// What happened to a watch itself, with the line that says so.
struct TWatchStatus {
    // kLinkFollowed: a link below a protected folder leads to `Folder`, now protected too;
    // kLinkRefused: one leads where protection does not follow (LinkedFolders.h).
    enum TKind { kMissing, kWatchedAgain, kWatchLimit, kLinkFollowed, kLinkRefused } Kind;
    std::string Folder;  // the protected folder
    std::string Message;
};
// The statuses of a protected folder (named with its final "/") that went missing or is watched
// again, whichever way changes are watched.
TWatchStatus FolderMissing(const std::string& folder);
TWatchStatus FolderWatchedAgain(const std::string& folder);

// Told of a watch's status (the folder went missing, is watched again, the kernel refused
// watches), on the main thread.
using TWatchStatusMethod = std::function<void(const TWatchStatus& status)>;

enum TNotifyFilter {
    nfFileNameChange,
    nfDirNameChange,
    nfAttributeChange,
    nfSizeChange,
    nfWriteChange,
    nfAccessChange,
    nfCreationDateChange,
    nfSecurityChange,
};

// A set of TNotifyFilter, one bit per member.
class TNotifyFilters {
public:
    TNotifyFilters() = default;
    TNotifyFilters(std::initializer_list<TNotifyFilter> filters) {
        for (const TNotifyFilter filter : filters) bits_ |= 1u << filter;
    }
    bool Contains(TNotifyFilter filter) const { return (bits_ & (1u << filter)) != 0; }
    bool operator==(const TNotifyFilters&) const = default;

private:
    std::uint32_t bits_ = 0;
};

// The change-notification mask of a filter set (file name 0x001, directory name 0x002,
// attributes 0x004, size 0x008, last write 0x010, last access 0x020, creation 0x040,
// security 0x100).
std::uint32_t FilterMask(const TNotifyFilters& filters);

// One change as the notification thread reads it.
struct TChangeRecord {
    std::uint32_t Action;  // 1 added, 2 removed, 3 modified, 4 renamed (old), 5 renamed (new)
    std::string Name;      // relative to the watched folder, as the file system spells it

    bool operator==(const TChangeRecord&) const = default;
};

class TWatchThread : public std::enable_shared_from_this<TWatchThread> {
public:
    TWatchThread(TFileDealMethod handler, TMainThreadCalls& mainThread);
    TWatchThread(const TWatchThread&) = delete;
    TWatchThread& operator=(const TWatchThread&) = delete;

    // Before Start: where lines about the watch itself go.
    void SetOnStatus(TWatchStatusMethod status) { status_ = std::move(status); }
    // Stores the parameters (a "/" appended to the folder when missing) and restarts the watch.
    void SetParams(const std::string& directory, bool active, std::uint32_t filterMask,
                   bool subTree);
    // Opens the folder and watches it (and its tree). False when the folder is not there; the
    // body then looks for it once a second and, once it is back, watches it again and reports
    // what it holds as added. A folder that is deleted or moved away is looked for the same
    // way. A folder given as a symbolic link is watched where the link points, and followed
    // when the link changes.
    bool StartWatch();
    // Starts the body. The thread owns itself from here and is freed when its body ends.
    void Start();
    // Asks the body to end and wakes it; no change is delivered afterwards.
    void Terminate();
    bool Ended() const { return ended_; }

    // Walks one batch on the main thread and delivers its events while the thread is active.
    void HandleChanges(const std::string& directory, const std::vector<TChangeRecord>& batch);

private:
    struct TWatchSet;
    struct TParams {
        std::string directory;
        std::uint32_t filterMask = 0;
        bool subTree = true;
        std::uint64_t generation = 0;  // counts SetParams calls
    };

    void Execute();
    // A copy of the parameters, taken under the lock.
    TParams Params();
    std::vector<TChangeRecord> ReadChanges(TWatchSet& set);
    // Builds a watch set for the parameters, listing what the tree holds into `found` when
    // given; none when the folder cannot be watched.
    static std::shared_ptr<TWatchSet> MakeSet(const TParams& params, std::vector<TChangeRecord>* found);
    // Watches the folder again if it is back and nothing else armed a watch meanwhile.
    void Rearm();
    void Status(const TWatchStatus& status);
    // The one status about folders the kernel would not watch, the first time there are any.
    std::optional<TWatchStatus> Refused(const TWatchSet& set);
    void Wake();

    TFileDealMethod handler_;
    TWatchStatusMethod status_;
    TMainThreadCalls& mainThread_;
    std::atomic<bool> active_ = false;
    std::atomic<bool> terminated_ = false;
    std::atomic<bool> ended_ = false;

    // Written by SetParams on the main thread, read by the body when it watches anew.
    TParams params_;
    bool missingReported_ = false;  // the body's: "is missing" said, "watched again" not yet
    std::atomic<bool> refusedReported_ = false;

    // The lock guards the parameters and the current watch set, which StartWatch replaces while
    // the body may be about to wait on it; the body closes the replaced ones.
    std::mutex lock_;
    std::shared_ptr<TWatchSet> current_;
    std::vector<std::shared_ptr<TWatchSet>> retired_;
    TFd wakeFd_;  // last: closed first, before the watch sets
};

class TDirectoryWatcher {
public:
    explicit TDirectoryWatcher(TMainThreadCalls& mainThread);
    ~TDirectoryWatcher();
    TDirectoryWatcher(const TDirectoryWatcher&) = delete;
    TDirectoryWatcher& operator=(const TDirectoryWatcher&) = delete;

    bool Actived() const { return actived_; }
    void SetActived(bool actived);
    const std::string& WatchedDir() const { return watchedDir_; }
    // Names are bytes: a folder differing only in letter case is another folder.
    void SetWatchedDir(const std::string& dir);
    bool WatchSubTree() const { return watchSubTree_; }
    void SetWatchSubTree(bool watchSubTree);
    const TNotifyFilters& NotifyFilters() const { return notifyFilters_; }
    void SetNotifyFilters(const TNotifyFilters& filters);
    const TFileDealMethod& OnChange() const { return onChange_; }
    void SetOnChange(TFileDealMethod handler);
    // Lines about the watch itself; takes effect when the notification thread next starts.
    void SetOnStatus(TWatchStatusMethod status) { onStatus_ = std::move(status); }

    // The current notification thread, none while inactive.
    std::shared_ptr<TWatchThread> NotificationThread() const { return thread_; }

private:
    void StartThread();
    void ApplyParams();
    void StopThread();

    TMainThreadCalls& mainThread_;
    bool actived_ = false;
    std::string watchedDir_ = "/";
    bool watchSubTree_ = true;
    TNotifyFilters notifyFilters_{nfFileNameChange, nfDirNameChange};
    TFileDealMethod onChange_;
    TWatchStatusMethod onStatus_;
    std::shared_ptr<TWatchThread> thread_;
};

}  // namespace webward
