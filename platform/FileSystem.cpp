/*
 * Turns the program's path text into OS bytes and does the Linux file work on them: listing
 * folders, classifying and resolving paths, reading whole files, and writing, copying and removing
 * them. Most functions convert with PathToOs on entry, and names read from the disk come back
 * through PathFromOs. Lookups and reads go through TReachedPath, which brings a path too long for
 * one system call within reach by opening folders along it. Writers fill a temporary file beside
 * the destination and then rename or link it into place. CopyToNewFile can hand out the stat of
 * the file it copied, and RemoveIfUnchanged takes such a stat to make sure it deletes that same
 * file. Errors travel as errno values, saved before any cleanup call can overwrite them, and
 * become text through ErrorText.
 */
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <climits>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <new>

#include "platform/GbkText.h"

namespace webward {

namespace {

// Read-only means that the owner's write bit is off, whoever runs the program, and hidden means a
// leading dot. A regular file ".x" with mode 0444 gets faArchive, faReadOnly and faHidden
// together. A result of 0 marks something that is neither a file nor a folder, so the name and
// mode bits are not looked at for it.
std::uint32_t AttributesOf(const struct stat& st, std::string_view name) {
    std::uint32_t attributes = 0;
    if (S_ISDIR(st.st_mode)) {
        attributes = faDirectory;
    } else if (S_ISREG(st.st_mode)) {
        attributes = faArchive;
    } else {
        return 0;  // links, FIFOs, sockets, devices: never entered, never read
    }
    if ((st.st_mode & S_IWUSR) == 0) attributes |= faReadOnly;
    if (!name.empty() && name.front() == '.') attributes |= faHidden;
    return attributes;
}

// Bytes the kernel reports as available for new allocations without swapping heavily.
std::uint64_t AvailableMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kib = 0;
    std::string unit;
    while (meminfo >> key >> kib >> unit) {
        if (key == "MemAvailable:") return kib * 1024;
    }
    // With no figure to be had, the answer is the largest number, so the size check in
    // ReadFileContents refuses nothing on its account.
    return UINT64_MAX;
}

}  // namespace

// Lists one level, in the order the kernel gives. A folder that cannot be opened yields an empty
// list, just like an empty folder, so callers cannot tell the two apart here; TFolder::List
// reports the error. An empty path means the current folder.
std::vector<TDirEntry> ListDirectory(const std::string& dir) {
    std::vector<TDirEntry> entries;
    const std::string osDir = PathToOs(dir);
    std::unique_ptr<DIR, int (*)(DIR*)> handle(opendir(osDir.empty() ? "." : osDir.c_str()),
                                               closedir);
    if (!handle) return entries;
    const int dirFd = dirfd(handle.get());
    while (const dirent* entry = readdir(handle.get())) {
        const std::string_view osName = entry->d_name;
        if (osName == "." || osName == "..") continue;
        struct stat st {};
        // Looking the name up from the open folder keeps the answer right even if the folder's
        // path is renamed meanwhile. A link is described itself and not its target, so it is
        // listed with attributes 0 and size 0. An entry that vanished since readdir is passed
        // over.
        if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        TDirEntry item;
        item.Name = PathFromOs(osName);
        item.Attributes = AttributesOf(st, osName);
        item.Size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
        item.ModifiedTime = st.st_mtime;
        entries.push_back(std::move(item));
    }
    return entries;
}

// Stops at the first real name, so a large folder costs little. False also covers a folder that
// cannot be opened, so it is no proof that the folder is empty.
bool FolderHasEntries(const std::string& dir) {
    std::unique_ptr<DIR, int (*)(DIR*)> handle(opendir(PathToOs(dir).c_str()), closedir);
    if (!handle) return false;
    while (const dirent* entry = readdir(handle.get())) {
        const std::string_view osName = entry->d_name;
        if (osName != "." && osName != "..") return true;
    }
    return false;
}

// Opens `name` from the parent's descriptor, or from the current folder without a parent. Going
// down one name at a time keeps each path short and unaffected by renames higher up. O_NOFOLLOW
// concerns the last name alone; links earlier in a longer `name` are still followed.
TFolder::TFolder(const TFolder* parent, const std::string& name, TFollow follow)
    : fd_(openat(parent ? parent->fd_.Get() : AT_FDCWD, PathToOs(name).c_str(),
                 O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow == TFollow::Link ? 0 : O_NOFOLLOW))) {
    if (!fd_.Ok()) error_ = errno;
}

// A descriptor whose file system cannot be asked counts as an ordinary one, so a failure here does
// not by itself exclude a folder.
bool IsPseudoFileSystem(int fd) {
    // Magic numbers as statfs(2) gives them; selinuxfs' is not in every kernel's headers.
    constexpr unsigned long kSelinux = 0xf97cff8c;
    constexpr unsigned long kPseudo[] = {PROC_SUPER_MAGIC, SYSFS_MAGIC,      CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC,
                                         DEBUGFS_MAGIC,    TRACEFS_MAGIC,    SECURITYFS_MAGIC,   BPF_FS_MAGIC,
                                         PSTOREFS_MAGIC,   EFIVARFS_MAGIC,   DEVPTS_SUPER_MAGIC, kSelinux,
                                         0x62656570 /* configfs */, 0x19800202 /* mqueue */, 0x65735543 /* fusectl */};
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0) return false;
    // f_type can be a signed type, so it is brought to the table's unsigned type before the
    // comparison.
    const auto type = static_cast<unsigned long>(fs.f_type);
    return std::find(std::begin(kPseudo), std::end(kPseudo), type) != std::end(kPseudo);
}

// Answers yes for the listed file systems alone. An unlisted one and a failed fstatfs both give
// false, so a caller relying on change times gets a yes for known cases only.
bool KernelKeepsChangeTimes(int fd) {
    constexpr unsigned long kLocal[] = {EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC, BTRFS_SUPER_MAGIC, TMPFS_MAGIC,
                                        OVERLAYFS_SUPER_MAGIC, 0x2fc12fc1 /* zfs */, F2FS_SUPER_MAGIC};
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0) return false;
    const auto type = static_cast<unsigned long>(fs.f_type);
    return std::find(std::begin(kLocal), std::end(kLocal), type) != std::end(kLocal);
}

// Sorts the names into folders, files and links, and leaves out sockets, devices and FIFOs. After
// a failure part way, the names already read stay in the listing beside a nonzero Error, so Error
// has to be checked before the listing is taken as complete.
TFolderListing TFolder::List() const {
    TFolderListing listing;
    // The directory stream takes its own descriptor, so this folder stays open for its files.
    TFd copy(dup(fd_.Get()));
    DIR* handle = copy.Ok() ? fdopendir(copy.Get()) : nullptr;
    if (!handle) {
        listing.Error = errno;
        return listing;
    }
    // From fdopendir's success on, the stream owns the descriptor. Without the release both
    // closedir and `copy` would close the same number, and the second close could hit a file
    // another thread had just opened.
    copy.Release();  // closedir closes it
    for (;;) {
        // readdir returns null both at the end and on failure, and leaves errno alone at the end.
        // Clearing it before each call is what tells the two apart.
        errno = 0;
        const dirent* entry = readdir(handle);
        if (!entry) {
            listing.Error = errno;  // 0 at the end, else a failure part way
            break;
        }
        const std::string_view osName = entry->d_name;
        if (osName == "." || osName == "..") continue;
        unsigned char type = entry->d_type;
        // Some file systems do not fill in d_type. Only then is a stat spent on the entry;
        // elsewhere the listing needs none.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (fstatat(fd_.Get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            listing.Subfolders.push_back(PathFromOs(osName));
        } else if (type == DT_REG) {
            listing.Files.push_back(PathFromOs(osName));
        } else if (type == DT_LNK) {
            listing.Links.push_back(PathFromOs(osName));
        }
    }
    closedir(handle);
    return listing;
}

std::string ErrorText(int error) {
    char buffer[256];
    // This is the GNU strerror_r, which returns the text and may leave `buffer` unused, so the
    // returned pointer is what counts.
    return strerror_r(error, buffer, sizeof buffer);
}

// Shorter paths skip the loop and stay whole in `rest_`. A longer one is opened piece by piece:
// with PATH_MAX 4096, a path of 5000 bytes whose last usable slash is at index 4090 opens its
// first 4090 bytes as a folder and leaves 909 bytes for the caller's own call.
TReachedPath::TReachedPath(std::string_view osPath) : rest_(osPath) {
    std::string_view left = osPath;
    while (left.size() >= PATH_MAX) {
        // The longest run of whole names that the kernel takes in one call.
        const std::size_t cut = left.rfind('/', PATH_MAX - 1);
        if (cut == std::string_view::npos || cut == 0) return;
        const std::string part(left.substr(0, cut));
        TFd next(openat(Folder(), part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!next.Ok()) {
            // When a piece cannot be opened, the whole path is put back, so the caller's own
            // system call fails on it and reports the error; the constructor has no result of its
            // own.
            folder_.Reset();
            rest_ = osPath;
            return;
        }
        folder_ = std::move(next);
        left.remove_prefix(cut + 1);
    }
    rest_ = left;
}

// Gives the path a link names, so that a write can replace the target: WriteFileAtomic renames
// over the path it is given, which would replace the link itself. One level is resolved, and the
// target need not exist. A relative target counts from the link's folder: "/etc/a" pointing to "b"
// gives "/etc/b". If the link cannot be read, the path comes back unchanged.
std::string WriteTarget(const std::string& path) {
    const std::string os = PathToOs(path);
    struct stat st {};
    if (lstat(os.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char target[PATH_MAX];
    const ssize_t size = readlink(os.c_str(), target, sizeof target);
    // readlink cuts a long target silently and adds no NUL, so a completely filled buffer is
    // treated as a cut one.
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof target) return path;
    std::string named(target, static_cast<std::size_t>(size));
    if (named[0] != '/') {
        const std::size_t slash = os.rfind('/');
        named = (slash == std::string::npos ? std::string() : os.substr(0, slash + 1)) + named;
    }
    return PathFromOs(named);
}

std::string PathOfDescriptor(int fd) {
    char path[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t size = readlink(link.c_str(), path, sizeof path);
    // Descriptors without a path, such as a pipe, give a text that does not start with "/", and
    // these yield an empty result.
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof path || path[0] != '/') return {};
    return std::string(path, static_cast<std::size_t>(size));
}

// Uses the kernel's own answer when there is one. Otherwise it climbs through "..", finds each
// folder's name in its parent by device and inode, and stops at the first ancestor the kernel can
// name. With "y" and then "x" found below "/data", `below` grows from "/y" to "/x/y" and the
// result is "/data/x/y". The result is empty when a step fails or no entry matches.
std::string PathOfFolder(int fd) {
    std::string path = PathOfDescriptor(fd);
    if (!path.empty()) return path;
    std::string below;  // the names found so far, each after a "/"
    TFd current(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    // Folders deep enough for this are rare: each level costs a listing of its parent.
    for (int level = 0; current.Ok() && level < 65536; ++level) {
        struct stat self {};
        TFd parent(openat(current.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat up {};
        if (fstat(current.Get(), &self) != 0 || !parent.Ok() || fstat(parent.Get(), &up) != 0) return {};
        if (up.st_dev == self.st_dev && up.st_ino == self.st_ino) return {};  // the top, unnamed
        std::string name;
        {
            // closedir will close the descriptor it reads from, while `parent` is still needed for
            // the lookups and as the next `current`; hence the duplicate.
            TFd listed(fcntl(parent.Get(), F_DUPFD_CLOEXEC, 0));
            DIR* dir = listed.Ok() ? fdopendir(listed.Get()) : nullptr;
            if (!dir) return {};
            listed.Release();
            while (const dirent* entry = readdir(dir)) {
                struct stat st {};
                // The inode number from the listing is a cheap filter that spares a stat for most
                // entries. The stat then confirms device and inode, as inode numbers are unique
                // only within one file system.
                if (entry->d_ino == self.st_ino && fstatat(parent.Get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    st.st_dev == self.st_dev && st.st_ino == self.st_ino) {
                    name = entry->d_name;
                    break;
                }
            }
            closedir(dir);
        }
        if (name.empty() || name == "." || name == "..") return {};
        below.insert(0, "/" + name);
        current = std::move(parent);
        if (std::string named = PathOfDescriptor(current.Get()); !named.empty()) {
            // The root contributes nothing, or the result would begin with "//".
            return (named == "/" ? std::string() : named) + below;
        }
    }
    return {};
}

// Nothing is returned for links, folders and special files as well as for missing ones. The third
// value is the count of hard links to the file.
std::optional<TFileStat> StatFile(const std::string& path) {
    struct stat st {};
    const TReachedPath at(PathToOs(path));
    if (fstatat(at.Folder(), at.Rest(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return TFileStat{static_cast<std::uint64_t>(st.st_size), st.st_mtime, static_cast<std::uint64_t>(st.st_nlink)};
}

// The result is a view into the argument and lives no longer than it. "/a/b" gives "b", and a path
// ending in "/" gives an empty name.
std::string_view BaseName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

TPathKind GetPathKind(const std::string& path) {
    struct stat st {};
    const TReachedPath at(PathToOs(path));
    // Any failure counts as Missing, including a folder on the way that may not be searched, so
    // Missing does not prove that the name is free.
    if (fstatat(at.Folder(), at.Rest(), &st, AT_SYMLINK_NOFOLLOW) != 0) return TPathKind::Missing;
    if (S_ISREG(st.st_mode)) return TPathKind::File;
    if (S_ISDIR(st.st_mode)) return TPathKind::Directory;
    return TPathKind::Other;
}

// Looks twice: first at the link itself, then through it. A dangling link fails the second look
// and gives false.
bool IsLinkToFile(const std::string& path) {
    const TReachedPath at(PathToOs(path));
    struct stat link {};
    struct stat target {};
    return fstatat(at.Folder(), at.Rest(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode) &&
           fstatat(at.Folder(), at.Rest(), &target, 0) == 0 && S_ISREG(target.st_mode);
}

// Anything but a folder counts, so a link is reported as existing even when its target is gone.
bool FileExists(const std::string& path) {
    const TPathKind kind = GetPathKind(path);
    return kind != TPathKind::Missing && kind != TPathKind::Directory;
}

// "/a//" becomes "/a", while "/" stays, since the last character is not removed.
std::string_view WithoutFinalSlash(std::string_view folder) {
    while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
    return folder;
}

// Compares text alone, so links and ".." are not resolved. `folder` must come without a final
// slash (see WithoutFinalSlash): "/a/b" is below "/a", but would not match "/a/".
bool IsAtOrBelow(std::string_view path, std::string_view folder) {
    if (folder == "/") return path.starts_with('/');
    // The character after the prefix must be a slash, or "/ab" would count as lying below "/a".
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// Drops names from the end until a folder is left: "/srv/x/y" gives "/srv" when only that exists.
// Links to folders count as folders. A relative path of which nothing exists ends at "/".
std::string NearestExistingFolder(const std::string& osPath) {
    std::string path = osPath;
    struct stat st {};
    while (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        const std::size_t slash = path.find_last_of('/');
        if (slash == std::string::npos || path == "/") return "/";
        path.resize(slash == 0 ? 1 : slash);
    }
    return path;
}

// Resolves the links in the part that exists and appends the rest as written. With "/l" a link to
// "/real" and nothing below it, "/l/new/f" moves "/f" and then "/new" into `rest` and gives
// "/real/new/f". If nothing resolves, the argument comes back unchanged.
std::string RealPathOf(const std::string& osPath) {
    std::string existing = osPath;
    std::string rest;
    for (;;) {
        if (char* real = realpath(existing.c_str(), nullptr)) {
            std::string path(real);
            std::free(real);
            // `rest` starts with a slash, which is dropped behind the root: "/" and "/new" make
            // "/new".
            if (!rest.empty()) path += path == "/" ? rest.substr(1) : rest;
            return path;
        }
        const std::size_t slash = existing.find_last_of('/');
        if (slash == std::string::npos || existing == "/") return osPath;
        rest.insert(0, existing.substr(slash));
        existing.resize(slash == 0 ? 1 : slash);
    }
}

// Separates the ordinary outcomes (missing, not a regular file, too large) from real failures,
// which carry a message. `out` holds the contents with Ok and is empty with every other outcome.
// Links are followed.
TResult<TReadStatus> ReadFileContents(const std::string& path, std::string& out) {
    out.clear();
    const std::string osPath = PathToOs(path);
    const auto fail = [&](int error) {
        out.clear();
        return Failure(osPath + ": cannot be read: " + ErrorText(error));
    };
    const TReachedPath at(osPath);
    // O_NONBLOCK keeps the open from waiting for a writer on a FIFO; the type is checked after
    // opening, on the very file that would be read.
    const TFd fd(openat(at.Folder(), at.Rest(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.Ok() && errno == ENOENT) return TReadStatus::Missing;
    if (!fd.Ok()) return fail(errno);
    struct stat st {};
    if (fstat(fd.Get(), &st) != 0) return fail(errno);
    if (!S_ISREG(st.st_mode)) return TReadStatus::NotRegularFile;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Large files only: a cheap look at the free memory keeps an oversized allocation from
    // waking the kernel's OOM killer, which would end the whole program.
    constexpr std::uint64_t kCheckAbove = 64ull << 20;
    if (size > kCheckAbove && size > AvailableMemory()) return TReadStatus::TooLarge;
    try {
        // The size from fstat is a first guess. A file that reports 0 but has contents is still
        // read whole, through the probe below.
        out.resize(size);
        std::size_t done = 0;
        for (;;) {
            if (done == out.size()) {
                // The file may have grown since fstat: keep reading until the end.
                char probe[65536];
                const ssize_t n = read(fd.Get(), probe, sizeof probe);
                if (n == 0) break;
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return fail(errno);
                }
                out.append(probe, static_cast<std::size_t>(n));
                // `done` equals the size again after each append, so the loop stays with the probe
                // until read returns 0.
                done = out.size();
                continue;
            }
            const ssize_t n = read(fd.Get(), out.data() + done, out.size() - done);
            if (n == 0) {
                out.resize(done);  // the file shrank while being read
                break;
            }
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(errno);
            }
            done += static_cast<std::size_t>(n);
        }
    } catch (const std::bad_alloc&) {
        out.clear();
        // clear() alone would keep the memory already taken, just when memory has run out.
        out.shrink_to_fit();
        return TReadStatus::TooLarge;
    }
    return TReadStatus::Ok;
}

// For callers that need no reason: missing, too large, not regular and failed all give false, with
// `out` empty.
bool ReadWhole(const std::string& path, std::string& out) {
    const TResult<TReadStatus> read = ReadFileContents(path, out);
    return read && *read == TReadStatus::Ok;
}

namespace {

// Why the file at `osPath` was not written, in the one wording every writer here gives.
TFailure NotWritten(const std::string& osPath, int error) {
    return Failure(osPath + ": cannot be written: " + ErrorText(error));
}

// Writes `contents` to a new temporary file beside `osPath`, flushed to disk, with `mode`: the
// temporary file's path.
TResult<std::string> WriteTemporaryBeside(const std::string& osPath, std::string_view contents, mode_t mode) {
    // The same folder means the same file system, which the later rename or link requires. mkstemp
    // writes the chosen name over the X's, so `temp` then holds the real path.
    std::string temp = osPath + ".XXXXXX";
    int error = 0;
    {
        const TFd fd(mkstemp(temp.data()));
        if (!fd.Ok()) return NotWritten(osPath, errno);
        std::size_t done = 0;
        while (error == 0 && done < contents.size()) {
            const ssize_t n = write(fd.Get(), contents.data() + done, contents.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // A write that takes nothing sets no errno. Counting it as a full disk ends a loop
            // that might otherwise spin.
            if (n <= 0) error = n < 0 ? errno : ENOSPC;
            else done += static_cast<std::size_t>(n);
        }
        // mkstemp creates 0600, so the contents are never open to more than the final mode allows.
        if (error == 0 && (fchmod(fd.Get(), mode) != 0 || fsync(fd.Get()) != 0)) error = errno;
    }
    if (error == 0) return temp;
    unlink(temp.c_str());
    return NotWritten(osPath, error);
}

}  // namespace

// Readers see the old contents or the new, not a mixture, because the file is complete and flushed
// before the rename. The rename puts a new file under the name, so other hard links keep the old
// contents. The folder itself is not flushed here; SyncFolder does that.
TStatus WriteFileAtomic(const std::string& path, std::string_view contents, mode_t newMode) {
    const std::string osPath = PathToOs(path);
    // A replaced file keeps its mode.
    struct stat old {};
    const mode_t mode = stat(osPath.c_str(), &old) == 0 ? (old.st_mode & 07777) : newMode;
    const TResult<std::string> temp = WriteTemporaryBeside(osPath, contents, mode);
    if (!temp) return Failure(temp.Error());
    if (rename(temp->c_str(), osPath.c_str()) == 0) return {};
    const int error = errno;
    unlink(temp->c_str());
    return NotWritten(osPath, error);
}

// The contents are complete before the name appears, as in WriteFileAtomic, but a taken name gives
// Exists. After the link the file has two names, and removing the temporary one leaves the final
// name alone.
TResult<TCopyStatus> WriteNewFile(const std::string& path, std::string_view contents, mode_t mode) {
    const std::string osPath = PathToOs(path);
    const TResult<std::string> temp = WriteTemporaryBeside(osPath, contents, mode);
    if (!temp) return Failure(temp.Error());
    // link() never replaces: a file that appeared meanwhile stays as it is.
    const int linked = link(temp->c_str(), osPath.c_str());
    const int error = errno;
    unlink(temp->c_str());
    if (linked == 0) return TCopyStatus::Ok;
    if (error == EEXIST) return TCopyStatus::Exists;
    return NotWritten(osPath, error);
}

namespace {

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The same file with the same size and modification time; a rename changes only its change time.
bool SameFileMoved(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && SameTime(a.st_mtim, b.st_mtim);
}

// The same file, not changed since: what a quarantine checks before it removes an original.
bool SameFile(const struct stat& a, const struct stat& b) {
    return SameFileMoved(a, b) && SameTime(a.st_ctim, b.st_ctim);
}

}  // namespace

// Copies through descriptors and compares the source's stat before and after, so a source written
// to meanwhile gives Changed. An existing destination gives Exists and is not touched; once the
// copy has been created, any other outcome than Ok removes it. `copied` is filled on Ok only and
// is what RemoveIfUnchanged expects.
TResult<TCopyStatus> CopyToNewFile(const std::string& from, const std::string& to, struct stat* copied,
                                   TFollow follow) {
    const TReachedPath at(PathToOs(from));
    const TFd source(openat(at.Folder(), at.Rest(),
                            O_RDONLY | O_NONBLOCK | (follow == TFollow::Link ? 0 : O_NOFOLLOW) | O_CLOEXEC));
    if (!source.Ok()) return Failure("cannot open: " + ErrorText(errno));
    struct stat before {};
    if (fstat(source.Get(), &before) != 0) return Failure("cannot read: " + ErrorText(errno));
    if (!S_ISREG(before.st_mode)) return Failure("not a regular file");
    const std::string osTo = PathToOs(to);
    std::string why;
    {
        // O_EXCL makes the check and the creation one step, and mode 0600 keeps the copy to its
        // owner from the start.
        const TFd target(open(osTo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!target.Ok() && errno == EEXIST) return TCopyStatus::Exists;
        if (!target.Ok()) return Failure("cannot create the copy: " + ErrorText(errno));
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = read(source.Get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) why = "cannot read: " + ErrorText(errno);
            if (got <= 0) break;
            for (ssize_t done = 0; why.empty() && done < got;) {
                // A write may take less than asked: with 65536 bytes read and 4096 taken, the next
                // round goes on from offset 4096.
                const ssize_t put = write(target.Get(), buffer + done, static_cast<std::size_t>(got - done));
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) why = "cannot write the copy: " + ErrorText(put < 0 ? errno : ENOSPC);
                else done += put;
            }
            if (!why.empty()) break;
        }
        if (why.empty() && fsync(target.Get()) != 0) why = "cannot write the copy: " + ErrorText(errno);
    }
    // Flushing the file does not secure its name, which is the folder's data, so the folder is
    // flushed too. A folder that cannot be opened for reading does not fail the copy.
    if (why.empty()) {
        const std::size_t slash = osTo.rfind('/');
        const TFd folder(open(slash == std::string::npos ? "." : osTo.substr(0, slash + 1).c_str(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.Ok() && fsync(folder.Get()) != 0) why = "cannot write the copy's folder: " + ErrorText(errno);
    }
    struct stat after {};
    // A source that can no longer be looked at counts as changed, since nothing then shows that
    // the copy matches it.
    const bool changed = why.empty() && (fstat(source.Get(), &after) != 0 || !SameFile(before, after));
    if (!why.empty() || changed) {
        unlink(osTo.c_str());
        if (changed) return TCopyStatus::Changed;
        return Failure(why);
    }
    if (copied) *copied = before;
    return TCopyStatus::Ok;
}

// Deletes the file only if it is still the one `expected` describes. A check followed by a plain
// unlink could delete a file put there in between, so the file is first renamed aside, checked
// again under that name, and then removed. Changed means that another file has the name, or the
// same one with a new size or time, and it is left there or put back.
TResult<TRemoveStatus> RemoveIfUnchanged(const std::string& path, const struct stat& expected) {
    const std::string osPath = PathToOs(path);
    const std::size_t slash = osPath.rfind('/');
    const std::string folderPath = slash == std::string::npos ? "." : osPath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? osPath : osPath.substr(slash + 1);
    const TReachedPath at(folderPath);
    // Both names are used relative to this one descriptor, so the steps stay in the same folder
    // even if its path changes meanwhile.
    const TFd folder(openat(at.Folder(), at.Rest(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Ok()) return Failure("cannot open its folder: " + ErrorText(errno));
    // Moving a file changes its change time: that is compared before the move, the rest after.
    struct stat now {};
    if (fstatat(folder.Get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return TRemoveStatus::Missing;
        return Failure("cannot look at it: " + ErrorText(errno));
    }
    if (!SameFile(now, expected)) return TRemoveStatus::Changed;
    // A name no protected suffix matches, so that the watchers pass it by.
    std::string aside;
    for (int attempt = 0;; ++attempt) {
        aside = ".webward-removing-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        if (renameat2(folder.Get(), name.c_str(), folder.Get(), aside.c_str(), RENAME_NOREPLACE) == 0) break;
        if (errno == ENOENT) return TRemoveStatus::Missing;
        // Only a taken name leads to another try. Attempts run from 0 to 100, so 101 names are
        // tried before giving up.
        if (errno != EEXIST || attempt == 100) return Failure("cannot move it aside: " + ErrorText(errno));
    }
    struct stat moved {};
    std::string notRemoved;
    // The change time is left out because the rename above has just altered it; device, inode,
    // size and modification time must still agree.
    if (fstatat(folder.Get(), aside.c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 && SameFileMoved(moved, expected)) {
        if (unlinkat(folder.Get(), aside.c_str(), 0) == 0) return TRemoveStatus::Removed;
        notRemoved = "cannot remove it: " + ErrorText(errno);
    }
    // Another file (or one that could not be removed) goes back under its name; should a third
    // file have taken the name meanwhile, both stay and the moved one is named in the failure.
    if (renameat2(folder.Get(), aside.c_str(), folder.Get(), name.c_str(), RENAME_NOREPLACE) != 0) {
        return Failure("a file that replaced it was left at " + folderPath + aside + ": " + ErrorText(errno));
    }
    if (!notRemoved.empty()) return Failure(notRemoved);
    return TRemoveStatus::Changed;
}

// Flushes the folder's list of names, so that a preceding create, rename or removal in it survives
// a crash. The contents of its files are not covered.
TStatus SyncFolder(const std::string& folder) {
    const std::string osFolder = PathToOs(folder);
    const TFd fd(open(osFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Ok() || fsync(fd.Get()) != 0) return Failure(osFolder + ": cannot be flushed to disk: " + ErrorText(errno));
    return {};
}

TStatus MakeDirectory(const std::string& path) {
    const std::string osPath = PathToOs(path);
    if (mkdir(osPath.c_str(), 0755) == 0) return {};
    const int error = errno;
    // Looking after the failed mkdir, not before it, makes it a success when another process
    // creates the folder at the same moment. A link to a folder does not pass. The parent must
    // exist already.
    if (GetPathKind(path) == TPathKind::Directory) return {};
    return Failure(osPath + ": cannot be created: " + ErrorText(error));
}

// Walks from "/" one name at a time, each opened from the descriptor before it with O_NOFOLLOW, so
// a link anywhere on the way stops it, not just in the last place. With `create`, each missing
// folder is made with `mode`, less the umask. The caller gets the descriptor of the last folder,
// or of the root for "/".
TResult<TFd> OpenFolderNoFollow(const std::string& path, bool create, mode_t mode) {
    const std::string osPath = PathToOs(path);
    if (!osPath.starts_with('/')) return Failure(osPath + ": not an absolute path");
    TFd folder(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Ok()) return Failure("/: " + ErrorText(errno));
    std::string reached;
    // "/a//b" gives "a", an empty name and "b"; the empty one is skipped below, which also takes
    // care of a final slash.
    for (std::size_t start = 1; start <= osPath.size();) {
        std::size_t end = osPath.find('/', start);
        if (end == std::string::npos) end = osPath.size();
        const std::string name = osPath.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") continue;
        reached += "/" + name;
        if (name == "..") return Failure(reached + ": a path with \"..\" is not followed");
        TFd next(openat(folder.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.Ok() && errno == ENOENT && create) {
            // EEXIST means that someone else made the name in between. It is opened like any
            // other, still without following a link.
            if (mkdirat(folder.Get(), name.c_str(), mode) == 0 || errno == EEXIST) {
                next.Reset(openat(folder.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            }
        }
        const int error = errno;
        struct stat st {};
        // With O_DIRECTORY and O_NOFOLLOW together, Linux reports a link as ENOTDIR, the same as a
        // plain file, so a separate look is needed to word the failure. It can overwrite errno,
        // hence the copy above.
        const bool link =
            !next.Ok() && fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        if (!next.Ok()) {
            if (link) return Failure(reached + ": a symbolic link, not followed");
            if (error == ENOTDIR) return Failure(reached + ": not a folder");
            return Failure(reached + ": " + ErrorText(error));
        }
        folder = std::move(next);
    }
    return folder;
}

std::string FormatLocalTime(std::time_t time) {
    struct tm local {};
    localtime_r(&time, &local);
    char text[64];
    // tm counts years from 1900 and months from 0, so 124 and 0 print as 2024-01.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string FormatLocalTime(std::time_t time, const char* format) {
    struct tm local {};
    localtime_r(&time, &local);
    char text[64];
    // strftime returns 0 when the text does not fit in 64 bytes, its NUL included, and leaves the
    // buffer undefined then. A format that produces nothing also returns 0, and the result is
    // empty either way.
    if (std::strftime(text, sizeof text, format, &local) == 0) return {};
    return text;
}

}  // namespace webward
