#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/FileSystem.h"
#include "platform/GbkText.h"
#include "tests/TestSupport.h"

namespace webward {
namespace {

using test::Gbk;
using test::TempDir;
using test::WriteFile;

// A listening Unix socket bound at `path`, closed at the end.
struct BoundSocket {
    int fd;
    explicit BoundSocket(const std::string& path) : fd(socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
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
    for (const TDirEntry& entry : ListDirectory(dir.Path())) attributes[entry.Name] = entry.Attributes;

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
    const timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, (dir / "a.php").c_str(), times, 0);
    const auto entries = ListDirectory(dir.Path() + "/");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Size, 5u);
    EXPECT_EQ(entries[0].ModifiedTime, when);
    EXPECT_TRUE(ListDirectory(dir / "missing").empty());
}

TEST(FileSystem, FormatLocalTimeIsZeroFilledTwentyFourHour) {
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(FormatLocalTime(1700000000), "2023-11-14 22:13:20");
    EXPECT_EQ(FormatLocalTime(946688461), "2000-01-01 01:01:01");
}

TEST(FileSystem, ReadsRegularFilesWholeAndRefusesEverythingElseWithoutBlocking) {
    TempDir dir;
    const std::string binary("GIF89a\0\xFF<?php", 13);
    WriteFile(dir / "a.php", binary);
    mkfifo((dir / "fifo").c_str(), 0644);  // nobody writes: a blocking open would hang
    BoundSocket socket(dir / "sock");
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink(dir / "a.php", dir / "link");

    const struct {
        std::string name;
        TReadStatus status;
        std::string contents;
    } cases[] = {
        {"a.php", TReadStatus::Ok, binary},
        {"link", TReadStatus::Ok, binary},
        {"fifo", TReadStatus::NotRegularFile, ""},
        {"sock", TReadStatus::Failed, ""},
        {"folder", TReadStatus::NotRegularFile, ""},
        {"vanished", TReadStatus::Missing, ""},
    };
    for (const auto& c : cases) {
        std::string contents = "stale";
        EXPECT_EQ(ReadFileContents(dir / c.name, contents), c.status) << c.name;
        EXPECT_EQ(contents, c.contents) << c.name;
    }
}

TEST(FileSystem, AFileLargerThanMemoryIsRefusedNotAllocated) {
    TempDir dir;
    const std::string path = dir / "huge.php";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const bool sparse = ftruncate(fd, off_t{1} << 40) == 0;  // 1 TiB, no blocks used
    close(fd);
    if (!sparse) GTEST_SKIP() << "the file system cannot hold a sparse 1 TiB file";
    std::string contents;
    EXPECT_EQ(ReadFileContents(path, contents), TReadStatus::TooLarge);
    EXPECT_TRUE(contents.empty());
}

TEST(FileSystem, AtomicWriteReplacesWholeKeepsModeAndLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir / "Config.xml";
    WriteFile(path, "old contents that are longer");
    chmod(path.c_str(), 0640);
    ASSERT_TRUE(WriteFileAtomic(path, "new"));
    EXPECT_EQ(test::ReadFile(path), "new");
    struct stat st {};
    stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);

    EXPECT_FALSE(WriteFileAtomic(dir / "no-such-folder/x", "data"));
    EXPECT_EQ(test::ReadFile(path), "new");
}

}  // namespace
}  // namespace webward
