// Changes anywhere on the file systems that hold the protected folders, from fanotify's
// file-system marks reporting the folder and the name (FAN_REPORT_DFID_NAME): one mark per file
// system, whatever the number of folders on it, and no folder created in a hurry is ever missed
// the way a watch added after its creation can miss it. Needs CAP_SYS_ADMIN (the marks) and
// CAP_DAC_READ_SEARCH (the folder handles are opened to learn their paths).
//
// A thread reads the events and hands each one over on that thread, as the real path of the
// entry (the kernel resolves symbolic links). Files: closed after a write, created (a hard link
// too) or moved in. Folders: created, moved in, deleted or moved away, so that a folder that
// arrives with content is walked and a protected folder that goes or comes is noticed. A write
// through a descriptor that is never closed is not reported: the on-access gate judges such a
// file at its next open.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Descriptor.h"
#include "platform/Result.h"

struct file_handle;

namespace webward {

class TFileSystemWatcher {
public:
    enum class TChange {
        kFileChanged,    // written and closed, created, or moved in
        kFolderArrived,  // created or moved in
        kFolderGone,     // deleted or moved away
        kLost,           // the kernel dropped events: anything may have changed (path empty)
    };
    using TOnChange = std::function<void(TChange change, const std::string& osPath)>;

    static TResult<std::unique_ptr<TFileSystemWatcher>> Open();
    ~TFileSystemWatcher();
    TFileSystemWatcher(const TFileSystemWatcher&) = delete;
    TFileSystemWatcher& operator=(const TFileSystemWatcher&) = delete;

    // Marks the file system that holds `osFolder`, or its nearest existing ancestor while it is
    // missing. Marking one again does nothing; from any thread, also after Start.
    TStatus Watch(const std::string& osFolder);
    void Start(TOnChange onChange);
    // Ends the thread: no change is handed over after it returns. The marks stay until the
    // watcher is destroyed.
    void Stop();
    // The group's descriptor, which an on-access gate of the same process must outlast.
    int Descriptor() const { return group_.Get(); }

private:
    using TFsid = std::pair<std::int32_t, std::int32_t>;
    TFileSystemWatcher(TFd group, TFd wake);
    void Read();
    // The path of the folder a handle names, through a descriptor of its file system; empty
    // when the folder is gone.
    std::string FolderPath(const TFsid& fsid, file_handle& handle);

    // Members go in the opposite order: the folders' descriptors are closed first, then the
    // group, then the wake.
    const TFd wake_;
    const TFd group_;
    TOnChange onChange_;
    std::atomic<bool> stop_ = false;
    std::mutex mutex_;
    // A descriptor of each marked folder, by file system: the handles are opened through them.
    std::map<TFsid, std::vector<TFd>> mounts_;  // under mutex_
    std::thread reader_;
};

}  // namespace webward
