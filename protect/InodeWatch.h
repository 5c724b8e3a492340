// Files watched by their inode rather than by their folder: the files of a site that have a
// second name (a hard link) outside it. A write through that name changes the site's file, yet no
// watch or mark on the site's folders sees it; inotify tells a watch on the file itself of a write
// through any of its names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Descriptor.h"

namespace webward {

// True when the regular file at `path` (GBK), not a link to one, has more than one name.
bool HasSecondName(const std::string& path);

class TInodeWatch {
public:
    // At most this many files are watched: an inotify watch each.
    static constexpr std::size_t kMaxFiles = 65536;

    TInodeWatch();
    TInodeWatch(const TInodeWatch&) = delete;
    TInodeWatch& operator=(const TInodeWatch&) = delete;

    // Watches the file at `path` (GBK) under that name. False when it cannot be watched, or when
    // kMaxFiles files still there with a second name are watched already. From any thread.
    bool Watch(const std::string& path);
    // The names of the watched files written and closed since the last call, through whatever
    // name. Does not block; from one thread at a time.
    std::vector<std::string> Written();
    // True when kMaxFiles files are watched.
    bool Full();
    // The name (GBK) under which the file `device`/`inode` is watched, if it is. Takes only a lock
    // that no call of the file system is made under: the on-access gate's thread asks.
    std::optional<std::string> NameOf(std::uint64_t device, std::uint64_t inode) const;

private:
    // Lets go of the files that are gone or have one name left.
    void Sweep();

    using TIdentity = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
    struct TWatched {
        std::string Name;
        TIdentity Identity;
    };
    void Forget(const TWatched& watched);

    TFd fd_;
    std::mutex mutex_;
    std::unordered_map<int, TWatched> watched_;  // under mutex_: by watch
    mutable std::mutex namesMutex_;
    std::map<TIdentity, std::string> names_;  // under namesMutex_
};

}  // namespace webward
