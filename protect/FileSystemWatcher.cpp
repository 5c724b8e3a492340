/*
 * Turns fanotify events of whole file systems into calls of one handler, each with a kind of
 * change and a full path. Open makes the group and the wake descriptor, Watch marks a file system
 * and keeps a folder descriptor under its id, and Start runs Read on a thread. Read takes each
 * record apart and has FolderPath turn the folder's handle into a path through the kept
 * descriptors; an event whose folder yields no path is dropped. Watch and the thread share the
 * descriptor table under mutex_, and Stop ends the thread through stop_ and the wake.
 */
#include "protect/FileSystemWatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FileSystem.h"

namespace webward {

namespace {

// Closes of written files, entries that arrive, and folders that go: what protection acts on.
constexpr std::uint64_t kMask = FAN_CLOSE_WRITE | FAN_CREATE | FAN_MOVED_TO | FAN_MOVED_FROM | FAN_DELETE | FAN_ONDIR;

}  // namespace

TResult<std::unique_ptr<TFileSystemWatcher>> TFileSystemWatcher::Open() {
    // Unlimited: an overflow would leave protection to guess what changed.
    TFd group(fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_UNLIMITED_QUEUE | FAN_CLOEXEC | FAN_NONBLOCK,
                            O_RDONLY | O_LARGEFILE | O_CLOEXEC));
    if (!group.Ok()) return Failure("fanotify (folder and name events): " + ErrorText(errno));
    TFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.Ok()) return Failure("eventfd: " + ErrorText(errno));
    return std::unique_ptr<TFileSystemWatcher>(new TFileSystemWatcher(std::move(group), std::move(wake)));
}

TFileSystemWatcher::TFileSystemWatcher(TFd group, TFd wake) : wake_(std::move(wake)), group_(std::move(group)) {}

// The flag is set before the write, so the woken thread finds it set. The join waits for a handler
// call in progress, so the handler itself must not call this. A second call, such as the
// destructor's, finds nothing to join.
void TFileSystemWatcher::Stop() {
    stop_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_.Get(), &one, sizeof one);
    if (reader_.joinable()) reader_.join();
}

TFileSystemWatcher::~TFileSystemWatcher() { Stop(); }

TStatus TFileSystemWatcher::Watch(const std::string& osFolder) {
    const std::string folder = NearestExistingFolder(osFolder);
    TFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Ok()) return Failure(folder + ": " + ErrorText(errno));
    struct statfs fs {};
    struct statx mount {};
    if (fstatfs(fd.Get(), &fs) != 0 || statx(fd.Get(), "", AT_EMPTY_PATH, STATX_MNT_ID, &mount) != 0) {
        return Failure(folder + ": " + ErrorText(errno));
    }
    if (fanotify_mark(group_.Get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kMask, AT_FDCWD, folder.c_str()) != 0) {
        return Failure(folder + ": " + ErrorText(errno));
    }
    // One descriptor per mount of the file system: a handle opened through a bind mount of a
    // part of it might not resolve to a path.
    const TFsid fsid{fs.f_fsid.__val[0], fs.f_fsid.__val[1]};
    std::lock_guard lock(mutex_);
    std::vector<TFd>& fds = mounts_[fsid];
    for (const TFd& known : fds) {
        struct statx other {};
        // Two folders on one mount share the first descriptor, and the new one is closed on
        // return. A folder under a bind mount has the same fsid but another mount id, so it adds a
        // second descriptor to the list.
        if (statx(known.Get(), "", AT_EMPTY_PATH, STATX_MNT_ID, &other) == 0 && other.stx_mnt_id == mount.stx_mnt_id) {
            return {};
        }
    }
    fds.push_back(std::move(fd));
    return {};
}

void TFileSystemWatcher::Start(TOnChange onChange) {
    // Stored before the thread exists, so Read can use it without a lock.
    onChange_ = std::move(onChange);
    reader_ = std::thread([this] { Read(); });
}

std::string TFileSystemWatcher::FolderPath(const TFsid& fsid, file_handle& handle) {
    std::lock_guard lock(mutex_);
    const auto found = mounts_.find(fsid);
    if (found == mounts_.end()) return {};
    for (const TFd& mountFd : found->second) {
        // A handle that does not open through one mount may open through the next, so a failure
        // only moves on.
        const TFd fd(open_by_handle_at(mountFd.Get(), &handle, O_PATH | O_CLOEXEC));
        if (!fd.Ok()) continue;
        std::string path = PathOfFolder(fd.Get());
        if (!path.empty()) return path;
    }
    return {};
}

void TFileSystemWatcher::Read() {
    alignas(fanotify_event_metadata) char buffer[65536];
    // Records with names are aligned to 4 bytes only: each part is copied out before it is read.
    alignas(file_handle) char handle[sizeof(file_handle) + MAX_HANDLE_SZ];
    while (!stop_) {
        pollfd fds[2] = {{group_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (stop_) break;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const ssize_t length = read(group_.Get(), buffer, sizeof buffer);
        // The group does not block: an empty queue gives -1 here and the loop goes back to poll.
        if (length <= 0) continue;
        const char* const last = buffer + length;
        fanotify_event_metadata event{};
        for (const char* at = buffer; at + sizeof event <= last; at += event.event_len) {
            std::memcpy(&event, at, sizeof event);
            // The loop advances by event_len, so a length shorter than the header, zero above all,
            // must end the walk or it might never move on.
            if (event.event_len < sizeof event || at + event.event_len > last) break;
            if (event.vers != FANOTIFY_METADATA_VERSION) continue;
            // An overflow record names no folder, so it is handled before the parts that follow
            // the header are looked at.
            if (event.mask & FAN_Q_OVERFLOW) {
                onChange_(TChange::kLost, {});
                continue;
            }
            const bool folder = (event.mask & FAN_ONDIR) != 0;
            const bool arrived = (event.mask & (FAN_CREATE | FAN_MOVED_TO)) != 0;
            const bool written = (event.mask & FAN_CLOSE_WRITE) != 0;
            const bool gone = (event.mask & (FAN_DELETE | FAN_MOVED_FROM)) != 0;
            // A file deleted or moved away needs nothing: resolve no path for it.
            if (folder ? !(arrived || gone) : !(arrived || written)) continue;
            // The record: its header, the file system, the folder's handle, then the name.
            const char* const end = at + event.event_len;
            // The kernel's own header length is used, not the size of the struct here, so a longer
            // header would still be skipped whole.
            const char* record = at + event.metadata_len;
            fanotify_event_info_fid info{};
            file_handle head{};
            if (record + sizeof info + sizeof head > end) continue;
            std::memcpy(&info, record, sizeof info);
            std::memcpy(&head, record + sizeof info, sizeof head);
            // The bound on handle_bytes keeps the copy below within the handle buffer.
            if (info.hdr.info_type != FAN_EVENT_INFO_TYPE_DFID_NAME || head.handle_bytes > MAX_HANDLE_SZ) continue;
            const char* name = record + sizeof info + sizeof head + head.handle_bytes;
            // The name must end inside its record before strcmp may read it. A "." stands for the
            // folder itself, not for an entry in it.
            if (name >= end || std::memchr(name, '\0', static_cast<std::size_t>(end - name)) == nullptr ||
                std::strcmp(name, ".") == 0) {
                continue;
            }
            std::memcpy(handle, record + sizeof info, sizeof head + head.handle_bytes);
            const TFsid fsid{info.fsid.val[0], info.fsid.val[1]};
            std::string path = FolderPath(fsid, *reinterpret_cast<file_handle*>(handle));
            if (path.empty()) continue;
            // Only the root already ends in a slash: "/" and "a" give "/a", while "/srv" and "a"
            // give "/srv/a".
            if (path.back() != '/') path += '/';
            path += name;
            if (!folder) {
                onChange_(TChange::kFileChanged, path);
                continue;
            }
            // The kernel may merge events of one entry, so both bits can be set, and the mask does
            // not tell their order. Arrival is told last, so a folder deleted and created again
            // ends as present.
            if (gone) onChange_(TChange::kFolderGone, path);
            if (arrived) onChange_(TChange::kFolderArrived, path);
        }
    }
}

}  // namespace webward
