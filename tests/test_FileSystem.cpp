/*
 * Checks the platform's file helpers against real files, links, pipes and sockets made in
 * temporary folders, and compares both the returned status and what is left on disk. Reading,
 * copying and removing report an expected outcome as a status inside the result, and a failure as
 * an error text. A removal depends on the stat taken earlier, so those tests look at the file
 * first, let something happen to it and only then remove it. The later tests cover descriptor
 * ownership, link resolution and paths longer than the kernel accepts in one call.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "platform/Descriptor.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"
#include "tests/TestSupport.h"

namespace webward {
namespace {

using test::Gbk;
using test::TempDir;
using test::WriteFile;
using test::ReadFile;
namespace fs = std::filesystem;

// A listening Unix socket bound at `path`, closed at the end.
struct BoundSocket {
    int fd;
    // The bind leaves a socket file at `path`, which closing the descriptor does not remove.
    // Declare the TempDir first, so that it is destroyed after the socket.
    explicit BoundSocket(const std::string& path) : fd(socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The copy stops one byte short of the array, and the zeroed structure supplies the ending
        // null. A longer path would be cut and bound under another name.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~BoundSocket() { close(fd); }
};

TEST(FileSystem, ListingGivesTheAttributeBitsOfTheWalk) {
    TempDir dir;
    WriteFile(dir / "page.php", "12345");
    WriteFile(dir / "locked.asp", "x");
    chmod((dir / "locked.asp").c_str(), 0444);
    WriteFile(dir / ".htaccess", "");
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_directory(dir / ".git");
    std::filesystem::create_symlink(dir / "page.php", dir / "link.php");
    std::filesystem::create_directory_symlink(dir.Path(), dir / "loop");
    mkfifo((dir / "pipe.php").c_str(), 0644);
    BoundSocket socket(dir / "sock.php");
    WriteFile(dir / "木马.php", "");

    std::map<std::string, std::uint32_t> attributes;
    // Entries are keyed by name, because a folder is listed in no fixed order.
    for (const TDirEntry& entry : ListDirectory(dir.Path())) attributes[entry.Name] = entry.Attributes;

    // Links, pipes and sockets are listed with no bits at all. "loop" points at a folder yet lacks
    // faDirectory, so a walk that enters only entries with that bit does not circle through it.
    // The last name is expected in GBK.
    const std::map<std::string, std::uint32_t> expected = {
        {"page.php", faArchive},
        {"locked.asp", faArchive | faReadOnly},
        {".htaccess", faArchive | faHidden},
        {"sub", faDirectory},
        {".git", faDirectory | faHidden},
        {"link.php", 0},
        {"loop", 0},
        {"pipe.php", 0},
        {"sock.php", 0},
        {Gbk("木马.php"), faArchive},
    };
    EXPECT_EQ(attributes, expected);
}

TEST(FileSystem, ListingGivesSizeAndModificationTime) {
    TempDir dir;
    WriteFile(dir / "a.php", "12345");
    const std::time_t when = 1700000000;
    // The first time is the last access, the second the modification that the listing reports.
    const timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, (dir / "a.php").c_str(), times, 0);
    // The slash at the end is deliberate: a folder written either way must list the same.
    const auto entries = ListDirectory(dir.Path() + "/");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Size, 5u);
    EXPECT_EQ(entries[0].ModifiedTime, when);
    // A folder that does not exist gives an empty list, which a caller cannot tell from an empty
    // folder.
    EXPECT_TRUE(ListDirectory(dir / "missing").empty());
}

TEST(FileSystem, FormatLocalTimeIsZeroFilledTwentyFourHour) {
    // The expected texts hold only in UTC, and tzset makes the C library take up the new zone. The
    // setting stays for the rest of the process.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(FormatLocalTime(1700000000), "2023-11-14 22:13:20");
    // 946684800 is midnight on 2000-01-01, and 3661 seconds more make one hour, one minute and one
    // second, so every field needs its leading zero.
    EXPECT_EQ(FormatLocalTime(946688461), "2000-01-01 01:01:01");
}

TEST(FileSystem, ReadsRegularFilesWholeAndRefusesEverythingElseWithoutBlocking) {
    TempDir dir;
    // The length is given because the text holds a null byte, at which a plain C string would end:
    // 6 + 1 + 1 + 5 = 13 bytes.
    const std::string binary("GIF89a\0\xFF<?php", 13);
    WriteFile(dir / "a.php", binary);
    mkfifo((dir / "fifo").c_str(), 0644);  // nobody writes: a blocking open would hang
    BoundSocket socket(dir / "sock");
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink(dir / "a.php", dir / "link");

    const struct {
        std::string name;
        std::optional<TReadStatus> status;  // nothing: the read fails
        std::string contents;
    } cases[] = {
        {"a.php", TReadStatus::Ok, binary},
        {"link", TReadStatus::Ok, binary},
        {"fifo", TReadStatus::NotRegularFile, ""},
        {"sock", std::nullopt, ""},
        {"folder", TReadStatus::NotRegularFile, ""},
        {"vanished", TReadStatus::Missing, ""},
    };
    for (const auto& c : cases) {
        // Starts with old text to show that a read which gives nothing also empties the string, so
        // a caller cannot mistake the previous file's contents for this one's.
        std::string contents = "stale";
        const TResult<TReadStatus> read = ReadFileContents(dir / c.name, contents);
        if (c.status) {
            ASSERT_TRUE(read) << c.name << ": " << read.Error();
            EXPECT_EQ(*read, *c.status) << c.name;
        } else {
            // A socket cannot be opened as a file at all, so it ends as an error, while a pipe or
            // folder can be opened and is then refused by its type.
            ASSERT_FALSE(read) << c.name;
            // Searching backwards from position 0 can match only at the start, so this checks the
            // prefix and leaves the system's reason open.
            EXPECT_EQ(read.Error().rfind(dir / c.name + ": cannot be read: ", 0), 0u) << read.Error();
        }
        EXPECT_EQ(contents, c.contents) << c.name;
    }
}

TEST(FileSystem, AFileLargerThanMemoryIsRefusedNotAllocated) {
    TempDir dir;
    const std::string path = dir / "huge.php";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // The shift is done in off_t, since 1 << 40 does not fit an int.
    const bool sparse = ftruncate(fd, off_t{1} << 40) == 0;  // 1 TiB, no blocks used
    close(fd);
    if (!sparse) GTEST_SKIP() << "the file system cannot hold a sparse 1 TiB file";
    std::string contents;
    const TResult<TReadStatus> read = ReadFileContents(path, contents);
    ASSERT_TRUE(read) << read.Error();
    // Too large is a status and not an error, so callers have to look at the value even when the
    // read succeeded.
    EXPECT_EQ(*read, TReadStatus::TooLarge);
    EXPECT_TRUE(contents.empty());
}

// A quarantine removes an original only while it is the file that was copied: whatever took
// its name, or changed it in place, stays whole.
TEST(FileSystem, RemoveIfUnchangedRemovesOnlyTheFileThatWasSeen) {
    struct Case {
        const char* what;
        // Runs between the stat and the removal, standing for another program that touches the
        // file in that gap.
        std::function<void(const std::string& path, TempDir& dir)> meanwhile;
        TRemoveStatus expected;
        const char* left;  // the content left at the path; nullptr: nothing
    };
    const Case cases[] = {
        {"unchanged", [](const std::string&, TempDir&) {}, TRemoveStatus::Removed, nullptr},
        {"replaced by a rename over it",
         [](const std::string& path, TempDir& dir) {
             WriteFile(dir / "fixed.php", "<?php echo 'fixed';");
             // The rename puts a different file, with its own inode, under the old name.
             fs::rename(dir / "fixed.php", path);
         },
         TRemoveStatus::Changed, "<?php echo 'fixed';"},
        {"written again in place",
         [](const std::string& path, TempDir&) {
             // Appending keeps the inode, so the inode alone would not reveal this change; the
             // size and change time do.
             std::ofstream(path, std::ios::app) << " // more";
         },
         TRemoveStatus::Changed, "threat // more"},
        {"gone", [](const std::string& path, TempDir&) { fs::remove(path); }, TRemoveStatus::Missing, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / "site/x.php";
        WriteFile(path, "threat");
        // This is the identity the removal is held to, so it must be taken before `meanwhile`
        // runs.
        struct stat seen {};
        ASSERT_EQ(stat(path.c_str(), &seen), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a later change time
        c.meanwhile(path, dir);
        const TResult<TRemoveStatus> removed = RemoveIfUnchanged(path, seen);
        ASSERT_TRUE(removed) << removed.Error();
        EXPECT_EQ(*removed, c.expected);
        if (c.left) {
            EXPECT_EQ(ReadFile(path), c.left);
        } else {
            EXPECT_FALSE(fs::exists(path));
        }
        // Counts the whole folder, so a file moved to another name during the check and not put
        // back would show up here.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "site"), fs::directory_iterator{}), c.left ? 1 : 0)
            << "nothing is left aside";
    }
}

// A copy whose source changes while it is read is refused, and leaves no file behind.
TEST(FileSystem, ACopyGivesWhatItCopiedAndNeverHalfAFile) {
    TempDir dir;
    WriteFile(dir / "a.php", "threat");
    struct stat copied {};
    // The stat handed back describes the source and not the copy, as the inode comparison below
    // shows. Its size of 6 is the length of "threat".
    const TResult<TCopyStatus> made = CopyToNewFile(dir / "a.php", dir / "copy", &copied);
    ASSERT_TRUE(made) << made.Error();
    ASSERT_EQ(*made, TCopyStatus::Ok);
    struct stat original {};
    ASSERT_EQ(stat((dir / "a.php").c_str(), &original), 0);
    EXPECT_EQ(copied.st_ino, original.st_ino);
    EXPECT_EQ(copied.st_size, 6);
    EXPECT_EQ(ReadFile(dir / "copy"), "threat");
    // The stat may be left out when the caller does not need it.
    const TResult<TCopyStatus> failed = CopyToNewFile(dir / "missing", dir / "copy2");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.Error().find("cannot open"), std::string::npos) << failed.Error();
    EXPECT_FALSE(fs::exists(dir / "copy2"));
}

TEST(FileSystem, AtomicWriteReplacesWholeKeepsModeAndLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir / "Config.xml";
    WriteFile(path, "old contents that are longer");
    // An unusual mode, so that a replacement file created with default permissions would be
    // noticed.
    chmod(path.c_str(), 0640);
    const TStatus written = WriteFileAtomic(path, "new");
    ASSERT_TRUE(written) << written.Error();
    EXPECT_EQ(test::ReadFile(path), "new");
    struct stat st {};
    stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // One entry means that only Config.xml itself is in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);

    const TStatus failed = WriteFileAtomic(dir / "no-such-folder/x", "data");
    ASSERT_FALSE(failed);
    // The message names the path asked for, not a temporary one, and ends with the system's text
    // for the missing folder.
    EXPECT_EQ(failed.Error(), dir / "no-such-folder/x: cannot be written: " + ErrorText(ENOENT));
    EXPECT_EQ(test::ReadFile(path), "new");
}

// Asks for the descriptor's flags, which fails once the number is closed. The answer holds only
// while nothing else opens a file, since the system hands out closed numbers again.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A descriptor has one owner at a time, which closes it: a move hands it on and leaves nothing to
// close behind, Release hands it over, and a close keeps errno as the caller left it.
TEST(FileSystem, ADescriptorHasOneOwnerThatClosesItAndKeepsErrno) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    // The plain numbers are kept so that they can be checked after their owners are gone.
    const int reading = ends[0];
    const int writing = ends[1];
    {
        // Declared outside the inner block to outlive both other owners, which shows that their
        // destructors leave the descriptor alone.
        TFd last;
        {
            TFd first(reading);
            TFd second(std::move(first));
            EXPECT_FALSE(first.Ok());
            last = std::move(second);
            EXPECT_FALSE(second.Ok());
        }
        EXPECT_TRUE(IsOpen(reading)) << "an owner moved from closes nothing";
        EXPECT_EQ(last.Get(), reading);
    }
    EXPECT_FALSE(IsOpen(reading)) << "the last owner closes it";

    int released = -1;
    {
        TFd owner(writing);
        released = owner.Release();
        EXPECT_FALSE(owner.Ok());
    }
    EXPECT_EQ(released, writing);
    EXPECT_TRUE(IsOpen(writing)) << "released, it is the caller's";
    TFd owner(released);
    // Reset closes at once, without waiting for the owner to go out of scope.
    owner.Reset();
    EXPECT_FALSE(IsOpen(writing));

    // No descriptor can have that number: the close fails, and errno stays.
    errno = ENOENT;
    { const TFd never(INT_MAX); }
    // Closing a number that is not open sets EBADF, which would show here if the destructor did
    // not put errno back.
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace webward

namespace webward {
namespace {

// Where a protected folder really is, and what a mark falls back to while it is missing: links
// on the way resolved, a missing end kept as written.
TEST(FileSystem, RealPathsResolveLinksOnTheWayAndKeepAMissingEnd) {
    test::TempDir dir;
    // The temporary folder may itself lie behind a link; without resolving it first, the expected
    // real paths would not match.
    const std::string real = std::filesystem::canonical(dir.Path()).string();
    std::filesystem::create_directories(real + "/releases/v1/www");
    std::filesystem::create_directory_symlink(real + "/releases/v1", real + "/current");
    // The real path follows "current" to releases/v1 and appends whatever is missing. The nearest
    // folder only drops missing parts from the end, so "/current/www/later/deeper" becomes
    // "/current/www" with the link still in it.
    const struct {
        std::string path, realPath, nearest;
    } cases[] = {
        {real + "/current/www", real + "/releases/v1/www", real + "/current/www"},
        {real + "/current/www/later/deeper", real + "/releases/v1/www/later/deeper", real + "/current/www"},
        {real + "/gone/later", real + "/gone/later", real},
        {real + "/releases/../current", real + "/releases/v1", real + "/releases/../current"},
        {"/", "/", "/"},
        {"/no-such-folder-here", "/no-such-folder-here", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RealPathOf(c.path), c.realPath) << c.path;
        EXPECT_EQ(NearestExistingFolder(c.path), c.nearest) << c.path;
    }
}

}  // namespace
}  // namespace webward

namespace webward {
namespace {

// A path far longer than the kernel takes whole, made folder by folder: it is reached a part at a
// time (a link on the way followed as the kernel would), read, copied and removed like any other,
// a folder that deep is named parent by parent, and a part missing on the way fails as the whole
// path would.
TEST(FileSystem, PathsLongerThanPathMaxAreReachedAndNamed) {
    TempDir dir;
    const std::string top = std::filesystem::canonical(dir.Path()).string();
    std::string deep = top;
    int folder = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < 40; ++i) {
        // Each name is 241 or 242 bytes, within the usual limit of 255 for one name, so only the
        // whole path is too long: 10 * 242 + 30 * 243 = 9710 bytes with the slashes.
        const std::string name = std::string(240, 'f') + std::to_string(i);
        // Each folder is made and opened relative to its parent's descriptor, because a call given
        // the full path would fail once it passed PATH_MAX.
        ASSERT_EQ(mkdirat(folder, name.c_str(), 0755), 0) << std::strerror(errno);
        const int next = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(folder);
        folder = next;
        deep += "/" + name;
    }
    ASSERT_GT(deep.size(), 2u * PATH_MAX);
    const int fd = openat(folder, "page.php", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(write(fd, "<?php echo 1;", 13), 13);
    close(fd);
    // A link to its own folder, so that the read below has to follow a link deep inside the long
    // path.
    ASSERT_EQ(symlinkat(".", folder, "self"), 0);

    // Asking by descriptor gives an empty text for a path this long, while PathOfFolder still
    // finds the full name.
    EXPECT_EQ(PathOfDescriptor(folder), "");
    EXPECT_EQ(PathOfFolder(folder), deep);
    std::string text;
    const TResult<TReadStatus> read = ReadFileContents(PathFromOs(deep + "/self/page.php"), text);
    ASSERT_TRUE(read) << read.Error();
    EXPECT_EQ(*read, TReadStatus::Ok);
    EXPECT_EQ(text, "<?php echo 1;");
    EXPECT_EQ(GetPathKind(PathFromOs(deep + "/page.php")), TPathKind::File);
    const TResult<TCopyStatus> copied = CopyToNewFile(PathFromOs(deep + "/page.php"), PathFromOs(top + "/copy"));
    ASSERT_TRUE(copied) << copied.Error();
    EXPECT_EQ(ReadFile(top + "/copy"), "<?php echo 1;");
    // The stat also goes through the folder's descriptor, since a plain stat could not take the
    // long path.
    struct stat seen {};
    ASSERT_EQ(fstatat(folder, "page.php", &seen, AT_SYMLINK_NOFOLLOW), 0);
    const TResult<TRemoveStatus> removed = RemoveIfUnchanged(PathFromOs(deep + "/page.php"), seen);
    ASSERT_TRUE(removed) << removed.Error();
    EXPECT_EQ(*removed, TRemoveStatus::Removed);
    EXPECT_EQ(GetPathKind(PathFromOs(deep + "/page.php")), TPathKind::Missing);

    // Keeps the first folder, puts "gone" below it and adds the rest of the long path, cut inside
    // the second name. The result is still beyond PATH_MAX, so the missing part is met while the
    // path is walked in pieces.
    const std::string missing = top + "/" + std::string(240, 'f') + "0/gone/" + deep.substr(top.size() + 250);
    const TResult<TReadStatus> none = ReadFileContents(PathFromOs(missing + "/page.php"), text);
    // Either an error or a status other than Ok will do; what matters is that no success is
    // reported for a path that does not exist.
    EXPECT_TRUE(!none || *none != TReadStatus::Ok);
    close(folder);
}

}  // namespace
}  // namespace webward
