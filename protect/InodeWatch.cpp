#include "protect/InodeWatch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/FileSystem.h"
#include "platform/GbkText.h"

namespace webward {

bool HasSecondName(const std::string& path) {
    const TReachedPath at(PathToOs(path));
    struct stat st {};
    return fstatat(at.Folder(), at.Rest(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1;
}

TInodeWatch::TInodeWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

bool TInodeWatch::Watch(const std::string& path) {
    if (!fd_.Ok()) return false;
    if (Full()) Sweep();
    if (Full()) return false;
    // Nothing that may wait on a file system is done under the lock, which Written takes.
    const TReachedPath at(PathToOs(path));
    // Through a descriptor of the file itself: the name is never followed, however long.
    const TFd file(openat(at.Folder(), at.Rest(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!file.Ok() || fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const std::string self = "/proc/self/fd/" + std::to_string(file.Get());
    const int watch = inotify_add_watch(fd_.Get(), self.c_str(), IN_CLOSE_WRITE);
    if (watch < 0) return false;
    // A file watched under another name before keeps one watch, now under this name.
    const TIdentity identity{st.st_dev, st.st_ino};
    std::lock_guard lock(mutex_);
    watched_[watch] = {path, identity};
    std::lock_guard names(namesMutex_);
    names_[identity] = path;
    return true;
}

void TInodeWatch::Forget(const TWatched& watched) {
    std::lock_guard names(namesMutex_);
    names_.erase(watched.Identity);
}

std::optional<std::string> TInodeWatch::NameOf(std::uint64_t device, std::uint64_t inode) const {
    std::lock_guard lock(namesMutex_);
    const auto found = names_.find({device, inode});
    if (found == names_.end()) return std::nullopt;
    return found->second;
}

bool TInodeWatch::Full() {
    std::lock_guard lock(mutex_);
    return watched_.size() >= kMaxFiles;
}

void TInodeWatch::Sweep() {
    std::vector<std::pair<int, std::string>> all;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [watch, watched] : watched_) all.emplace_back(watch, watched.Name);
    }
    // Looked at without the lock; a watch that moved to another name meanwhile is kept.
    for (const auto& [watch, name] : all) {
        if (HasSecondName(name)) continue;
        std::lock_guard lock(mutex_);
        const auto found = watched_.find(watch);
        if (found == watched_.end() || found->second.Name != name) continue;
        inotify_rm_watch(fd_.Get(), watch);
        Forget(found->second);
        watched_.erase(found);
    }
}

std::vector<std::string> TInodeWatch::Written() {
    std::vector<std::string> written;
    if (!fd_.Ok()) return written;
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    std::lock_guard lock(mutex_);
    for (;;) {
        const ssize_t length = read(fd_.Get(), buffer, sizeof buffer);
        if (length <= 0) break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
            inotify_event event {};
            std::memcpy(&event, buffer + at, sizeof event);
            at += static_cast<ssize_t>(sizeof event + event.len);
            const auto found = watched_.find(event.wd);
            if (found == watched_.end()) continue;
            if (event.mask & IN_IGNORED) {
                Forget(found->second);  // the file is gone under every name
                watched_.erase(found);
            } else if (event.mask & IN_CLOSE_WRITE) {
                written.push_back(found->second.Name);
            }
        }
    }
    return written;
}

}  // namespace webward
