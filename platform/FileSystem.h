// Files and folders as the system sees them: listings with the attribute bits of the scan's walk,
// whole-file reads that never block, and files replaced in one step.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Descriptor.h"
#include "platform/Result.h"

namespace webward {

// Attribute bits of a listed entry, with the values the walk tests.
enum TFileAttribute : std::uint32_t {
    faReadOnly = 0x01,
    faHidden = 0x02,
    faSysFile = 0x04,
    faVolumeId = 0x08,
    faDirectory = 0x10,
    faArchive = 0x20,
};

struct TDirEntry {
    std::string Name;         // GBK (GB18030) text
    std::uint32_t Attributes; // directory 0x10, regular file 0x20, +0x01 owner cannot write,
                              // +0x02 name starts with "."; links, FIFOs, sockets, devices: 0
    std::uint64_t Size;       // bytes, regular files only
    std::time_t ModifiedTime; // last modification, seconds since the epoch
};

// Lists a folder (path in GBK text, with or without a trailing "/"), leaving out "." and "..",
// in the order the file system gives. A folder that cannot be opened lists nothing.
std::vector<TDirEntry> ListDirectory(const std::string& dir);

// True when the folder at `dir` (GBK text) holds any entry but "." and "..": one read of it, no
// entry looked at. False when it is empty or cannot be opened.
bool FolderHasEntries(const std::string& dir);

// What a walk finds in one folder, names in GBK text, each list in the order the file system
// gives: the subfolders it enters (real folders, not links, not hidden) and the regular files
// (hidden ones too; no links, FIFOs, sockets or devices). Error: errno when the folder could not
// be listed (what was listed before stays), else 0.
struct TFolderListing {
    std::vector<std::string> Subfolders;
    std::vector<std::string> Files;
    std::vector<std::string> Links;  // symbolic links, whatever they lead to
    int Error = 0;
};

// Whether opening a folder goes through a final symbolic link.
enum class TFollow { Never, Link };

// An open folder, for walking a tree by descriptor: neither the length of a path nor its depth
// then limits what can be reached. Most file systems tell an entry's type without a stat, so a
// listing costs one call per few dozen entries.
class TFolder {
public:
    // Opens the folder `name` (GBK text) inside `parent`, or at the path `name` when `parent`
    // is null, never through a final symbolic link unless `follow` says so.
    TFolder(const TFolder* parent, const std::string& name, TFollow follow = TFollow::Never);
    TFolder(const TFolder&) = delete;
    TFolder& operator=(const TFolder&) = delete;

    bool Ok() const { return fd_.Ok(); }
    int Error() const { return error_; }  // errno when not Ok
    int Fd() const { return fd_.Get(); }
    TFolderListing List() const;

private:
    TFd fd_;
    int error_ = 0;
};

// A path as the kernel takes it (OS bytes): a folder on the way, opened, and the rest of the path
// below it, for the `*at` calls. A path shorter than PATH_MAX is taken whole, from the working
// folder; a longer one is reached a part at a time, each part as the kernel would take it (links
// on the way followed), so that no length of path hides a file from being judged or moved.
// Should a part on the way not open, the whole path is kept, and the call fails as it would.
class TReachedPath {
public:
    explicit TReachedPath(std::string_view osPath);
    TReachedPath(const TReachedPath&) = delete;
    TReachedPath& operator=(const TReachedPath&) = delete;

    int Folder() const { return folder_.Ok() ? folder_.Get() : AT_FDCWD; }
    const char* Rest() const { return rest_.c_str(); }

private:
    TFd folder_;
    std::string rest_;
};

// The path of what is open as `fd`, as the kernel names it (OS bytes): empty when it cannot (a
// path longer than a page, a file deleted, a name outside this process's view of the mounts).
std::string PathOfDescriptor(int fd);
// The same for a folder, past the length the kernel names: its names are then found one parent at
// a time, up to a folder the kernel names. Empty when neither works.
std::string PathOfFolder(int fd);

// The system's wording of an errno value, in English.
std::string ErrorText(int error);

// True for a folder (open as `fd`) on a file system of the kernel's own state, not of files:
// proc, sysfs, cgroup, debugfs, tracefs, securityfs, bpf, configfs, pstore, efivarfs, devpts,
// mqueue, fusectl, selinuxfs. A walk never enters one: its files never end and hold no site.
bool IsPseudoFileSystem(int fd);

// True for a file (or folder) open as `fd` on a local file system whose kernel driver keeps the
// change time itself (ext2/3/4, XFS, Btrfs, tmpfs, overlayfs, ZFS, F2FS): there no one but the
// kernel sets it. A FUSE or network file system reports whatever its server says.
bool KernelKeepsChangeTimes(int fd);

// A regular file's size, last modification and count of names.
struct TFileStat {
    std::uint64_t Size = 0;
    std::time_t ModifiedTime = 0;
    std::uint64_t Links = 1;
};

// The facts of the regular file at `path`, without following a final link; nothing when there
// is no such regular file.
std::optional<TFileStat> StatFile(const std::string& path);

enum class TPathKind { Missing, File, Directory, Other };

// The last part of a path: what follows its last "/", or the whole path without one.
std::string_view BaseName(std::string_view path);

// A folder's path without the "/"s it may end with; "/" stays "/".
std::string_view WithoutFinalSlash(std::string_view folder);

// Whether `path` is `folder` or lies below it (both absolute, without a final "/" but "/").
bool IsAtOrBelow(std::string_view path, std::string_view folder);

// What the path names, without following a final symbolic link.
TPathKind GetPathKind(const std::string& path);

// The file a write to `path` should replace: `path` itself, or, when it is a symbolic link, what
// the link names (relative to the link's folder), so that the link stays and its target changes.
// One level only; GBK paths as everywhere.
std::string WriteTarget(const std::string& path);

// True when something other than a folder exists at the path (a file, or a link or special file
// that reading will then judge).
bool FileExists(const std::string& path);

// True for a symbolic link whose final target is a regular file: what a web server serves
// under the link's name.
bool IsLinkToFile(const std::string& path);

// The folder at `osPath` (absolute, OS bytes), links followed, or the nearest folder above it that
// exists: what a mark for a folder that may be missing falls back to. "/" at worst.
std::string NearestExistingFolder(const std::string& osPath);

// Where `osPath` (absolute, OS bytes) really is: every symbolic link on the way resolved, as the
// kernel names the files there. A missing end is kept as written below the real path of the
// part that exists.
std::string RealPathOf(const std::string& osPath);

enum class TReadStatus { Ok, Missing, NotRegularFile, TooLarge };

// Reads a regular file whole into `out`, which stays empty unless Ok. Opens without blocking and
// refuses FIFOs, sockets, devices and folders, so a planted FIFO cannot hang the reader. A file
// larger than the memory the system can spare right now is refused as TooLarge instead of being
// allocated. Fails, naming the path and the system's reason, when what is there cannot be opened
// (a socket never can) or read.
TResult<TReadStatus> ReadFileContents(const std::string& path, std::string& out);

// True only when the whole regular file was read: for readers to whom a missing file, one of
// another kind and one that cannot be read are all the same.
bool ReadWhole(const std::string& path, std::string& out);

// Replaces `path` with `contents` through a temporary file in the same folder that is renamed
// over it, so a crash or a full disk leaves either the old file or the new one. A replaced file
// keeps its mode; a new one gets `newMode`. Fails, naming the path and the system's reason, with
// the old file untouched.
TStatus WriteFileAtomic(const std::string& path, std::string_view contents, mode_t newMode = 0644);

enum class TCopyStatus { Ok, Exists, Changed };

// Creates `path` with `contents` and `mode`: readers see the whole file or none, and a file
// already there (or appearing meanwhile) is never replaced (Exists). Fails, naming the path and
// the system's reason, when it cannot be written; nothing is then left behind.
TResult<TCopyStatus> WriteNewFile(const std::string& path, std::string_view contents, mode_t mode = 0644);

// Copies a regular file to a new file that must not exist yet (else Exists), and flushes the copy
// and its folder to disk before giving Ok, so the original can then be deleted without risk. The
// copy is readable by its owner only. `copied` receives what the source was while it was read; a
// source that changed meanwhile (size, modification or change time) gives Changed and no copy. A
// final symbolic link is followed only when `follow` says so. Fails when the source is no regular
// file or cannot be read, or the copy cannot be written, with the step that failed and the
// system's reason ("cannot open: ...", "not a regular file"); a failed copy leaves no file behind.
TResult<TCopyStatus> CopyToNewFile(const std::string& from, const std::string& to, struct stat* copied = nullptr,
                                   TFollow follow = TFollow::Never);

enum class TRemoveStatus { Removed, Changed, Missing };

// Removes the file at `path` only if it is still the file `expected` describes (device, inode,
// size, modification and change time). The name is first moved aside within its folder in one
// step, so a file that replaces it at any moment is never deleted unseen: what was moved aside is
// checked, and anything but the expected file is put back (Changed). Missing when the name holds
// nothing. Fails when it cannot be moved or removed, saying which; should what was moved aside
// not go back, the failure names where it was left.
TResult<TRemoveStatus> RemoveIfUnchanged(const std::string& path, const struct stat& expected);

// Flushes a folder's entries to disk (a file created or linked there survives a crash). Fails,
// naming the folder and the system's reason, when it cannot be opened or flushed.
TStatus SyncFolder(const std::string& folder);

// Creates one folder level; success too when the folder is already there. Fails, naming the path
// and the system's reason, when no folder exists there afterwards.
TStatus MakeDirectory(const std::string& path);

// Opens the absolute folder `path` from "/" down, one name at a time, never following a symbolic
// link (so a link put in place of a folder cannot send what is written there elsewhere). With
// `create`, names that are missing become folders of `mode` on the way. The folder's descriptor,
// or why not.
TResult<TFd> OpenFolderNoFollow(const std::string& path, bool create, mode_t mode = 0755);

// "YYYY-MM-DD HH:mm:ss" of a time in the local time zone.
std::string FormatLocalTime(std::time_t time);
// A time in the local time zone as strftime(3) writes `format` (at most 63 bytes of it).
std::string FormatLocalTime(std::time_t time, const char* format);

}  // namespace webward
