/*
 * Reads the kernel's mount table and tells which mount points came or went between two looks. The
 * constructor takes the first reading; Changes polls the same open descriptor, reads again when
 * the kernel signals a change, and compares with the stored set. An entry is the mount id, a blank
 * and the mount point, and readers split it at the first blank.
 */
#include "protect/MountTable.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <sstream>

#include "platform/FileSystem.h"

namespace webward {

namespace {

// Undoes the kernel's escapes of a mount point: "\040" for a blank, and so on.
std::string Unescape(const std::string& field) {
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
            // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank. A backslash without three octal
            // digits after it is copied as it stands.
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}


}  // namespace

std::set<std::string> ParseMountInfo(const std::string& text) {
    std::set<std::string> mounts;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        // Unescaped only after the split, since a blank in the name would end the field early. The
        // id makes a new mount at an old point a different entry.
        if (fields >> id >> parent >> device >> root >> point) mounts.insert(id + " " + Unescape(point));
    }
    return mounts;
}

bool MountTouches(const std::string& mountPoint, const std::string& folder) {
    const std::string_view mount = WithoutFinalSlash(mountPoint);
    const std::string_view watched = WithoutFinalSlash(folder);
    // Both directions count: for /srv/www, a mount at /srv replaces what is seen there, and one at
    // /srv/www/img changes a part of it.
    return IsAtOrBelow(mount, watched) || IsAtOrBelow(watched, mount);
}

std::vector<std::string> MountPointsBelow(const std::string& osFolder) {
    const TMountTable table;
    const std::string_view top = WithoutFinalSlash(osFolder);
    std::vector<std::string> below;
    for (const std::string& mount : table.Mounts()) {
        const std::string_view point = WithoutFinalSlash(std::string_view(mount).substr(mount.find(' ') + 1));
        if (point != top && IsAtOrBelow(point, top)) below.emplace_back(point);
    }
    return below;
}

// The first reading falls back on the (empty) table it replaces when mountinfo cannot be read.
TMountTable::TMountTable() : fd_(open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)) { mounts_ = Read(); }

std::set<std::string> TMountTable::Read() {
    std::string text;
    // The last reading left the position at the end. On failure the old table is returned, so no
    // mount seems to have gone.
    if (!fd_.Ok() || lseek(fd_.Get(), 0, SEEK_SET) != 0) return mounts_;
    char buffer[8192];
    for (ssize_t got; (got = read(fd_.Get(), buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
    return ParseMountInfo(text);
}

std::vector<std::string> TMountTable::Changes() {
    // The kernel marks the table's descriptor when a mount comes or goes.
    pollfd changed{fd_.Get(), POLLPRI, 0};
    if (!fd_.Ok() || poll(&changed, 1, 0) <= 0 || (changed.revents & (POLLPRI | POLLERR)) == 0) return {};
    const std::set<std::string> now = Read();
    std::vector<std::string> differ;
    // Needs sorted input, which std::set gives. If "36 /mnt" becomes "41 /mnt", both entries
    // differ and /mnt is returned twice.
    std::set_symmetric_difference(mounts_.begin(), mounts_.end(), now.begin(), now.end(), std::back_inserter(differ));
    mounts_ = now;
    std::vector<std::string> points;
    for (const std::string& mount : differ) points.push_back(mount.substr(mount.find(' ') + 1));
    return points;
}

}  // namespace webward
