// The mount table of this process, to notice a file system mounted over or under a protected
// folder (or taken away) after its watch began: inotify watches the folders that were there when
// the watch was made, so a mount hides what is written on it until the folder is watched again.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/Descriptor.h"

namespace webward {

class TMountTable {
public:
    // Reads the table as it is now.
    TMountTable();
    TMountTable(const TMountTable&) = delete;
    TMountTable& operator=(const TMountTable&) = delete;

    // The mount points (OS bytes) mounted or unmounted since the last call; nothing when the
    // table is unchanged. Does not block.
    std::vector<std::string> Changes();
    // The table as last read, each mount as "ID MOUNT-POINT".
    const std::set<std::string>& Mounts() const { return mounts_; }

private:
    // Each mount as "ID MOUNT-POINT": a mount made again on the same point has a new ID.
    std::set<std::string> Read();

    TFd fd_;
    std::set<std::string> mounts_;
};

// The mount points of /proc/self/mountinfo's text, as "ID MOUNT-POINT" (octal escapes undone).
std::set<std::string> ParseMountInfo(const std::string& text);

// The mount points strictly below `osFolder` (absolute, OS bytes) in this process's mount table
// now: the file systems a mark on the folder's own one does not reach.
std::vector<std::string> MountPointsBelow(const std::string& osFolder);

// True when the mount at `mountPoint` lies over, under or on the folder `folder` (both OS bytes,
// absolute; `folder` may end with "/").
bool MountTouches(const std::string& mountPoint, const std::string& folder);

}  // namespace webward
