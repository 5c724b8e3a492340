/*
 * Reports changes in a folder tree to a handler on the main thread, built on inotify. A worker
 * thread waits for the kernel's events, ReadChanges turns them into numbered records, and
 * HandleChanges, run through RunSync, turns those into calls of the handler. Settings flow the
 * other way: TDirectoryWatcher passes them to SetParams, which builds a whole new watch set, swaps
 * it in under lock_ and wakes the worker. When the root disappears its set is dropped, and the
 * worker tries once a second to build another, reporting what the folder holds by then as added.
 */
#include "protect/DirectoryWatcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/Descriptor.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"

namespace webward {

namespace {

// A folder's listing, however long its path.
DIR* OpenFolder(const std::string& osPath) {
    const TReachedPath at(osPath);
    TFd folder(openat(at.Folder(), at.Rest(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = folder.Ok() ? fdopendir(folder.Get()) : nullptr;
    if (dir) folder.Release();  // closedir closes it
    return dir;
}

}  // namespace

TWatchStatus FolderMissing(const std::string& folder) {
    return {TWatchStatus::kMissing, folder, "protected folder " + folder + " is missing"};
}

TWatchStatus FolderWatchedAgain(const std::string& folder) {
    return {TWatchStatus::kWatchedAgain, folder, "protected folder " + folder + " is watched again"};
}

namespace {

// These bits never reach the kernel as they are: FilterMask builds them from the notify filters
// and KernelMask translates them into inotify's own.
constexpr std::uint32_t kMaskFileName = 0x001;
constexpr std::uint32_t kMaskDirName = 0x002;
constexpr std::uint32_t kMaskAttributes = 0x004;
constexpr std::uint32_t kMaskSize = 0x008;
constexpr std::uint32_t kMaskLastWrite = 0x010;
constexpr std::uint32_t kMaskLastAccess = 0x020;
constexpr std::uint32_t kMaskCreation = 0x040;
constexpr std::uint32_t kMaskSecurity = 0x100;

// What inotify is asked for. Name events are always watched: new folders must get watches of
// their own whatever is reported.
std::uint32_t KernelMask(std::uint32_t filterMask) {
    // IN_EXCL_UNLINK ends the events for files already unlinked but still held open, whose names
    // lead nowhere any more.
    std::uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_EXCL_UNLINK;
    if (filterMask & (kMaskLastWrite | kMaskSize)) mask |= IN_MODIFY | IN_CLOSE_WRITE;
    // inotify has a single event for all metadata, so three filters share it: asking for creation
    // dates alone also yields records for a chmod.
    if (filterMask & (kMaskAttributes | kMaskCreation | kMaskSecurity)) mask |= IN_ATTRIB;
    if (filterMask & kMaskLastAccess) mask |= IN_ACCESS;
    return mask;
}

}  // namespace

// Filters for file names and last writes together give 0x001 | 0x010 = 0x011. Reports and
// ReadChanges test the same bits again to decide which events become records.
std::uint32_t FilterMask(const TNotifyFilters& filters) {
    static constexpr std::pair<TNotifyFilter, std::uint32_t> kBits[] = {
        {nfFileNameChange, kMaskFileName},   {nfDirNameChange, kMaskDirName},
        {nfAttributeChange, kMaskAttributes}, {nfSizeChange, kMaskSize},
        {nfWriteChange, kMaskLastWrite},     {nfAccessChange, kMaskLastAccess},
        {nfCreationDateChange, kMaskCreation}, {nfSecurityChange, kMaskSecurity}};
    std::uint32_t mask = 0;
    for (const auto& [filter, bit] : kBits) {
        if (filters.Contains(filter)) mask |= bit;
    }
    return mask;
}

// One inotify instance with a watch per folder of the tree.
struct TWatchThread::TWatchSet {
    TFd fd;
    std::string root;    // the watched folder, program text, ending in "/"
    std::string osRoot;  // the same as the file system spells it
    std::uint32_t filterMask = 0;
    bool subTree = true;
    // An event carries only a watch number and a bare entry name. This map supplies the folder
    // between root and name: "x.php" on the watch of "a/b/" becomes "a/b/x.php".
    std::map<int, std::string> folders;  // watch -> folder relative to the root, "" or "a/b/"
    // Wall-clock seconds, so that Rescan can compare it with a file's modification time.
    std::time_t lastDelivery = 0;
    int rootWatch = -1;
    int linkWatch = -1;     // the folder holding the root, when the root is a symbolic link
    std::string linkName;   // the link's name there
    bool lost = false;      // the root was deleted or moved away
    bool relinked = false;  // the link may point elsewhere now
    std::size_t refused = 0;  // folders the kernel would not watch: the per-user limit

    bool Reports(bool isDir) const {
        return (filterMask & (isDir ? kMaskDirName : kMaskFileName)) != 0;
    }

    // Watches `relative` (and, for a tree, every folder below it). With `found`, every entry
    // already there is reported as added, so a file written straight into a new folder, before
    // its watch existed, is not missed. False when the folder cannot be watched.
    bool Watch(const std::string& relative, std::vector<TChangeRecord>* found) {
        const std::string path = osRoot + relative;
        // The root's own watch also tells when the root itself goes away.
        const std::uint32_t self = relative.empty() ? IN_DELETE_SELF | IN_MOVE_SELF : 0;
        // IN_ONLYDIR makes the call fail when the name no longer stands for a folder.
        const std::uint32_t mask = KernelMask(filterMask) | self | IN_ONLYDIR;
        int wd = -1;
        if (path.size() < PATH_MAX) {
            // Links inside the tree are not followed, so they cannot lead the watch out of it or
            // round in circles. A root that is a link was already resolved by MakeSet.
            wd = inotify_add_watch(fd.Get(), path.c_str(), mask | IN_DONT_FOLLOW);
        } else {
            // Too long a path for the kernel: the folder is watched through a descriptor of it.
            const TReachedPath at(path);
            const TFd folder(openat(at.Folder(), at.Rest(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // IN_DONT_FOLLOW is left out here because the /proc entry is itself a link that must
            // be followed; O_NOFOLLOW has already refused a link at the real path. The watch is on
            // the folder, not on the descriptor, and outlasts it.
            if (folder.Ok()) wd = inotify_add_watch(fd.Get(), ("/proc/self/fd/" + std::to_string(folder.Get())).c_str(), mask);
        }
        if (wd < 0) {
            if (errno == ENOSPC) ++refused;
            return false;
        }
        if (relative.empty()) rootWatch = wd;
        // inotify returns the same number for a folder it already watches, so watching one twice
        // only overwrites its entry.
        folders[wd] = relative;
        if (!subTree && !found) return true;
        // The listing starts only once the watch exists: an entry created in between may be
        // reported twice, but it is not missed.
        DIR* dir = OpenFolder(path);
        if (!dir) return true;
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            const bool isDir = S_ISDIR(st.st_mode);
            if (found && (isDir || S_ISREG(st.st_mode)) && Reports(isDir)) {
                found->push_back({1, relative + name});
            }
            // The result is ignored on purpose of the walk: one subfolder that vanished or was
            // refused does not stop the others. Only a failure at the root makes MakeSet give up.
            if (isDir && subTree) Watch(relative + name + "/", found);
        }
        closedir(dir);
        return true;
    }

    // The names end in "/", which keeps the prefix test exact: "a/" matches "a/" and "a/b/" but
    // not "ab/".
    void Unwatch(const std::string& relativeFolder) {
        for (auto it = folders.begin(); it != folders.end();) {
            if (it->second.starts_with(relativeFolder)) {
                // The kernel answers with an IN_IGNORED event for this number; ReadChanges then
                // finds nothing left to erase.
                inotify_rm_watch(fd.Get(), it->first);
                it = folders.erase(it);
            } else {
                ++it;
            }
        }
    }

    // A watch follows the folder itself, not its path, so a rename within the tree only needs the
    // stored names changed: moving "a/" to "x/" turns "a/b/" into "x/b/".
    void Renamed(const std::string& from, const std::string& to) {
        for (auto& [wd, folder] : folders) {
            if (folder.starts_with(from)) folder = to + folder.substr(from.size());
        }
    }

    // After lost events: every file changed since the last delivery is reported as modified, and
    // folders that appeared meanwhile get their watches.
    void Rescan(const std::string& relative, std::vector<TChangeRecord>& records) {
        DIR* dir = OpenFolder(osRoot + relative);
        if (!dir) return;
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            // Equal times count as changed because both sides are whole seconds: a file written in
            // the very second of the last delivery is reported again rather than missed.
            if (S_ISREG(st.st_mode) && st.st_mtime >= lastDelivery) {
                records.push_back({3, relative + name});
            } else if (S_ISDIR(st.st_mode) && subTree) {
                const std::string folder = relative + name + "/";
                bool watched = false;
                for (const auto& [wd, known] : folders) watched = watched || known == folder;
                // No list is passed because Rescan walks the folder itself right after, and judges
                // its files by their times.
                if (!watched) Watch(folder, nullptr);
                Rescan(folder, records);
            }
        }
        closedir(dir);
    }
};

TWatchThread::TWatchThread(TFileDealMethod handler, TMainThreadCalls& mainThread)
    : handler_(std::move(handler)), mainThread_(mainThread),
      wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// The new watch set is built on the caller's thread before this returns, so if the folder could be
// watched, changes made afterwards are already queued for the worker.
void TWatchThread::SetParams(const std::string& directory, bool active,
                                   std::uint32_t filterMask, bool subTree) {
    {
        std::lock_guard lock(lock_);
        params_.directory = directory.ends_with('/') ? directory : directory + "/";
        params_.filterMask = filterMask;
        params_.subTree = subTree;
        // Counts the calls, so that Rearm can tell when the settings it built a set from were
        // replaced meanwhile.
        ++params_.generation;
    }
    active_ = active;
    StartWatch();
}

// Returns null when the root cannot be watched, for instance because it is missing or is a link to
// nothing. With no current set, an active worker keeps looking for it.
std::shared_ptr<TWatchThread::TWatchSet> TWatchThread::MakeSet(const TParams& params,
                                                                         std::vector<TChangeRecord>* found) {
    auto set = std::make_shared<TWatchSet>();
    set->root = params.directory;
    set->filterMask = params.filterMask;
    set->subTree = params.subTree;
    // Taken before the tree is walked, so that a later rescan also covers files written during the
    // walk.
    set->lastDelivery = std::time(nullptr);
    set->fd.Reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!set->fd.Ok()) return nullptr;
    // lstat on a path ending in "/" would follow the link instead of describing it, so the
    // trailing slashes come off first; "/" alone stays.
    std::string osPath = PathToOs(params.directory);
    while (osPath.size() > 1 && osPath.ends_with('/')) osPath.pop_back();
    set->osRoot = osPath + "/";
    struct stat st {};
    if (lstat(osPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // A release switch ("current -> releases/42") replaces the link in its folder: that
        // folder is watched for the link's name, and the link's target is the tree.
        const std::size_t slash = osPath.rfind('/');
        // "/srv/current" gives the holder "/srv" and the name "current"; for a link directly below
        // the file system's root the slash is at 0 and the holder is "/".
        const std::string holder = slash == 0 ? "/" : osPath.substr(0, slash);
        set->linkName = osPath.substr(slash + 1);
        // The holder is watched before realpath reads the link: a switch between the two steps
        // then still leaves an event that marks the set as relinked.
        set->linkWatch = inotify_add_watch(set->fd.Get(), holder.c_str(),
                                           IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
        char* target = realpath(osPath.c_str(), nullptr);
        if (!target) return nullptr;
        set->osRoot = std::string(target) + (std::string_view(target) == "/" ? "" : "/");
        std::free(target);
    }
    if (!set->Watch("", found)) return nullptr;
    return set;
}

// Hands out a copy, so that callers can walk the tree without holding lock_.
TWatchThread::TParams TWatchThread::Params() {
    std::lock_guard lock(lock_);
    return params_;
}

// Called through SetParams. The set is built before lock_ is taken, because walking a large tree
// takes time and the worker needs the lock on each pass.
bool TWatchThread::StartWatch() {
    const TParams params = Params();
    const std::shared_ptr<TWatchSet> set = MakeSet(params, nullptr);
    {
        std::lock_guard lock(lock_);
        // The replaced set is not let go here but left for the worker, which releases it at the
        // start of its next pass.
        if (current_) retired_.push_back(current_);
        current_ = set;
    }
    // On the main thread already: told at once.
    if (set && status_ && active_) {
        if (const std::optional<TWatchStatus> refused = Refused(*set)) status_(*refused);
    }
    // The worker may still be waiting on the old set's descriptor; waking it makes it pick up the
    // new one, or notice that there is none.
    Wake();
    return set != nullptr;
}

// Runs on the worker, after a second without a watched folder or when the root's link was
// switched. Unlike StartWatch it collects what the new tree already holds, and on failure it
// changes nothing, so the next timeout tries again.
void TWatchThread::Rearm() {
    const TParams params = Params();
    std::vector<TChangeRecord> found;
    const std::shared_ptr<TWatchSet> set = MakeSet(params, &found);
    if (!set) return;
    {
        std::lock_guard lock(lock_);
        // SetParams may have armed a watch of its own meanwhile.
        if (current_ || params.generation != params_.generation) return;
        current_ = set;
    }
    // Cleared so that the next disappearance is reported again.
    missingReported_ = false;
    Status(FolderWatchedAgain(params.directory));
    if (const std::optional<TWatchStatus> refused = Refused(*set)) Status(*refused);
    // What the folder holds now was written while nobody watched: all of it is checked.
    if (!found.empty() && !terminated_) {
        // The call holds a reference to this object, which therefore stays alive until the changes
        // are handled, even if its TDirectoryWatcher has let go of it meanwhile.
        mainThread_.RunSync([self = shared_from_this(), root = set->root, found] { self->HandleChanges(root, found); });
    }
}

// The conditions are tested here and once more inside the call, since the watcher may be stopped
// or made inactive before the main thread gets to it.
void TWatchThread::Status(const TWatchStatus& status) {
    if (!status_ || !active_ || terminated_) return;
    mainThread_.RunSync([self = shared_from_this(), status] {
        if (self->status_ && self->active_ && !self->terminated_) self->status_(status);
    });
}

std::optional<TWatchStatus> TWatchThread::Refused(const TWatchSet& set) {
    // The exchange lets a single caller through for the life of this object, even when StartWatch
    // and the worker arrive together.
    if (set.refused == 0 || refusedReported_.exchange(true)) return std::nullopt;
    std::ifstream file("/proc/sys/fs/inotify/max_user_watches");
    // Stays 0 when the file cannot be read. With a limit of 8192 and 100 folders refused, the
    // message asks for at least 8292.
    std::uint64_t limit = 0;
    file >> limit;
    return TWatchStatus{TWatchStatus::kWatchLimit, set.root,
                        "the kernel refused to watch " + std::to_string(set.refused) + " folder(s) of " + set.root +
                            ": fs.inotify.max_user_watches is " + std::to_string(limit) + "; raise it to at least " +
                            std::to_string(limit + set.refused) +
                            " (sysctl -w fs.inotify.max_user_watches=N, and a file in /etc/sysctl.d/ to keep it)"};
}

// The thread is detached and holds its own reference to the object, so nobody has to join it:
// after Terminate it lives until Execute returns.
void TWatchThread::Start() {
    std::thread([self = shared_from_this()] { self->Execute(); }).detach();
}

void TWatchThread::Terminate() {
    terminated_ = true;
    // The flag must be set before the wake-up; otherwise the worker could wake, find it still
    // clear and go back to an endless wait.
    Wake();
}

// An eventfd adds up what is written, so several calls before the worker's next read make one
// wake-up. The result can be ignored: a write refused because the counter is full means that a
// wake-up is already waiting.
void TWatchThread::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wakeFd_.Get(), &one, sizeof one);
}

void TWatchThread::Execute() {
    while (!terminated_) {
        std::shared_ptr<TWatchSet> set;
        {
            std::lock_guard lock(lock_);
            // This reference keeps the set and its descriptor alive for the whole pass, even when
            // the main thread replaces current_ meanwhile.
            set = current_;
            retired_.clear();
        }
        if (!set && active_ && !missingReported_) {
            missingReported_ = true;
            const std::string folder = Params().directory;
            Status(FolderMissing(folder));
        }
        // Without a watched folder the body looks for it once a second; it never spins.
        pollfd fds[2] = {{wakeFd_.Get(), POLLIN, 0}, {set ? set->fd.Get() : -1, POLLIN, 0}};
        // poll skips a negative descriptor, so without a set only the eventfd counts. An active
        // worker without a set waits 1000 ms; one that has a set, or is inactive, waits without
        // limit.
        const int ready = poll(fds, 2, !set && active_ ? 1000 : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Only the one-second wait can time out, so there is no set at this point.
        if (ready == 0) {
            Rearm();
            continue;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            // Reading resets the counter; left unread, it would make poll return at once on every
            // pass. Events waiting on the inotify descriptor stay queued for the next pass.
            [[maybe_unused]] const ssize_t got = read(wakeFd_.Get(), &count, sizeof count);
            continue;
        }
        if (!set || fds[1].revents == 0) continue;
        if ((fds[1].revents & POLLIN) == 0) {
            std::lock_guard lock(lock_);  // a broken descriptor: stop waiting on it
            if (current_ == set) current_.reset();
            continue;
        }
        const std::vector<TChangeRecord> batch = ReadChanges(*set);
        {
            std::lock_guard lock(lock_);
            if (current_ != set) continue;  // the watch was replaced meanwhile
            // A root that went away, or a link that may point elsewhere: this set is done.
            if (set->lost || set->relinked) current_.reset();
        }
        if (const std::optional<TWatchStatus> refused = Refused(*set)) Status(*refused);
        if (!batch.empty() && !terminated_) {
            // Moved on before the handler runs, so that files written while it works count as
            // changed in a later rescan.
            set->lastDelivery = std::time(nullptr);
            mainThread_.RunSync(
                [self = shared_from_this(), root = set->root, batch] { self->HandleChanges(root, batch); });
        }
        // The set was dropped above, so the link's new target is taken up at once; a root that was
        // lost waits for the timeout instead.
        if (set->relinked) Rearm();
    }
    ended_ = true;
}

// Empties the queue into records: 1 is added, 2 removed, 3 modified, 4 and 5 the old and new name
// of a rename. The halves of a rename arrive as separate events with the same cookie. An old name
// without a partner by the end becomes a removal, and a new name without one an addition.
std::vector<TChangeRecord> TWatchThread::ReadChanges(TWatchSet& set) {
    std::vector<TChangeRecord> records;
    std::map<std::uint32_t, std::size_t> pendingMoves;  // cookie -> index of its record 4
    std::map<std::uint32_t, std::string> pendingFolders;  // cookie -> folder moved away
    bool overflow = false;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        // The descriptor does not block, so an empty queue gives -1 and ends the loop.
        const ssize_t length = read(set.fd.Get(), buffer, sizeof buffer);
        if (length <= 0) break;
        for (const char* at = buffer; at < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            at += sizeof(inotify_event) + event->len;
            // This test has to come before the one for the link: an overflow event has the watch
            // number -1, which is also the value of linkWatch when the root is not a link.
            if (event->mask & IN_Q_OVERFLOW) {
                overflow = true;
                continue;
            }
            if (event->wd == set.linkWatch) {
                if (event->len > 0 && std::string_view(event->name) == set.linkName) set.relinked = true;
                continue;
            }
            if (event->wd == set.rootWatch && (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) {
                set.lost = true;
            }
            if (event->mask & IN_IGNORED) {
                set.folders.erase(event->wd);
                continue;
            }
            const auto folder = set.folders.find(event->wd);
            // An event without a name concerns the watched folder itself, not an entry in it.
            if (folder == set.folders.end() || event->len == 0) continue;
            // The kernel pads names with zeros, so the length field may be larger than the name.
            const std::string name = folder->second + std::string(event->name, strnlen(event->name, event->len));
            const bool isDir = (event->mask & IN_ISDIR) != 0;
            const bool named = set.Reports(isDir);

            if (event->mask & IN_CREATE) {
                if (named) records.push_back({1, name});
                // What the folder already holds is added to the same records, directly after the
                // folder's own.
                if (isDir && set.subTree) set.Watch(name + "/", &records);
            } else if (event->mask & IN_DELETE) {
                if (named) records.push_back({2, name});
            } else if (event->mask & IN_MOVED_FROM) {
                if (named) {
                    pendingMoves[event->cookie] = records.size();
                    records.push_back({4, name});
                }
                if (isDir) pendingFolders[event->cookie] = name + "/";
            } else if (event->mask & IN_MOVED_TO) {
                const auto from = pendingMoves.find(event->cookie);
                const auto movedFolder = pendingFolders.find(event->cookie);
                if (isDir && movedFolder != pendingFolders.end()) {
                    // Done even when folder names are not reported, because later events below the
                    // folder need its new path.
                    set.Renamed(movedFolder->second, name + "/");
                    pendingFolders.erase(movedFolder);
                }
                if (from != pendingMoves.end()) {
                    // Keep the pair together: the new name follows the old one directly.
                    const std::size_t at4 = from->second;
                    pendingMoves.erase(from);
                    records.insert(records.begin() + static_cast<std::ptrdiff_t>(at4) + 1, TChangeRecord{5, name});
                    for (auto& [cookie, index] : pendingMoves) {
                        // The insertion shifts what follows: with old names waiting at 2 and 5,
                        // completing the first puts its partner at 3 and moves the other to 6.
                        if (index > at4) ++index;
                    }
                } else {
                    // Moved in from outside the tree: as if it had been created here.
                    if (named) records.push_back({1, name});
                    if (isDir && set.subTree) set.Watch(name + "/", &records);
                }
            } else if (event->mask & (IN_MODIFY | IN_CLOSE_WRITE)) {
                if (!isDir && (set.filterMask & (kMaskLastWrite | kMaskSize))) records.push_back({3, name});
            } else if (event->mask & IN_ATTRIB) {
                if (set.filterMask & (kMaskAttributes | kMaskCreation | kMaskSecurity)) {
                    records.push_back({3, name});
                }
            } else if (event->mask & IN_ACCESS) {
                if (set.filterMask & kMaskLastAccess) records.push_back({3, name});
            }
        }
    }
    // A name moved out of the tree is gone from it; so are the watches of a folder moved out.
    for (const auto& [cookie, index] : pendingMoves) records[index].Action = 2;
    // Otherwise these watches would go on reporting changes under a path the folder has left.
    for (const auto& [cookie, folder] : pendingFolders) set.Unwatch(folder);
    // Comes before Execute moves lastDelivery on, so the comparison still uses the time of the
    // batch before.
    if (overflow) set.Rescan("", records);
    return records;
}

// Runs on the main thread and turns relative names into full ones. A rename reaches the handler as
// one call: the old name is kept until the record right after it brings the new one.
void TWatchThread::HandleChanges(const std::string& directory,
                                       const std::vector<TChangeRecord>& batch) {
    auto deliver = [&](TFileOperation kind, const std::string& name1, const std::string& name2) {
        // Tested for each record, because the handler may itself stop the watcher in the middle of
        // a batch.
        if (handler_ && active_ && !terminated_) handler_(kind, name1, name2);
    };
    bool renamePending = false;
    std::string oldName;
    for (const TChangeRecord& record : batch) {
        // Names are bytes on Linux: " a.php" and "a.php " are files of their own.
        const std::string name = PathFromOs(record.Name);
        const std::string fullName = name.empty() ? std::string() : directory + name;
        switch (record.Action) {
            case 1:
            case 2:
            case 3:
                renamePending = false;
                // The first three operations follow the record numbers less one: a modification,
                // 3, becomes the operation with the value 2.
                deliver(static_cast<TFileOperation>(record.Action - 1), fullName, {});
                break;
            case 4:
                oldName = fullName;
                renamePending = true;
                break;
            case 5:
                if (renamePending) deliver(foRenamed, oldName, fullName);
                renamePending = false;
                break;
            default:
                break;
        }
    }
}

TDirectoryWatcher::TDirectoryWatcher(TMainThreadCalls& mainThread) : mainThread_(mainThread) {}

TDirectoryWatcher::~TDirectoryWatcher() { StopThread(); }

void TDirectoryWatcher::SetActived(bool actived) {
    if (actived == actived_) return;
    actived_ = actived;
    if (actived_) {
        StartThread();
    } else {
        // The worker is made inactive before it is told to end. Activating again later starts a
        // new thread object.
        ApplyParams();
        StopThread();
    }
}

void TDirectoryWatcher::SetWatchedDir(const std::string& dir) {
    // An unchanged value must not get as far as ApplyParams, which would rebuild the watches of
    // the whole tree. The other setters hold to the same rule, except SetOnChange.
    if (dir == watchedDir_) return;
    watchedDir_ = dir;
    ApplyParams();
}

void TDirectoryWatcher::SetWatchSubTree(bool watchSubTree) {
    if (watchSubTree == watchSubTree_) return;
    watchSubTree_ = watchSubTree;
    ApplyParams();
}

void TDirectoryWatcher::SetNotifyFilters(const TNotifyFilters& filters) {
    if (filters == notifyFilters_) return;
    notifyFilters_ = filters;
    ApplyParams();
}

// A thread object receives its handler when it is constructed, so a new handler needs a new
// thread; an empty one leaves the watcher stopped.
void TDirectoryWatcher::SetOnChange(TFileDealMethod handler) {
    onChange_ = std::move(handler);
    StopThread();
    if (onChange_ && actived_) StartThread();
    ApplyParams();
}

// The order matters: SetParams may report refused watches at once and needs the status handler by
// then, and the worker starts last so that its first pass finds the set already made.
void TDirectoryWatcher::StartThread() {
    if (!onChange_ || thread_) return;
    thread_ = std::make_shared<TWatchThread>(onChange_, mainThread_);
    thread_->SetOnStatus(onStatus_);
    thread_->SetParams(watchedDir_, actived_, FilterMask(notifyFilters_), watchSubTree_);
    thread_->Start();
}

void TDirectoryWatcher::ApplyParams() {
    if (thread_) thread_->SetParams(watchedDir_, actived_, FilterMask(notifyFilters_), watchSubTree_);
}

// Does not wait for the worker, which finishes by itself while holding its own reference.
void TDirectoryWatcher::StopThread() {
    if (!thread_) return;
    thread_->Terminate();
    thread_.reset();
}

}  // namespace webward
