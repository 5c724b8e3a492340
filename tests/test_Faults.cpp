// Faults from outside: a full disk, folders that cannot be written, and a hostile tree.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "config/Settings.h"
#include "engine/SignatureDatabase.h"
#include "platform/DataFolder.h"
#include "platform/FileSystem.h"
#include "engine/SignatureSet.h"
#include "protect/ProtectionWorker.h"
#include "tests/TestSupport.h"

namespace webward {
namespace {

using test::Gbk;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
namespace fs = std::filesystem;

// Runs `body` in a child process whose files may not grow beyond `limit` bytes, as on a full
// disk; returns what the child returned.
int WithFileSizeLimit(rlim_t limit, const std::function<bool()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);  // writes fail with EFBIG instead of killing the process
        const rlimit small{limit, limit};
        setrlimit(RLIMIT_FSIZE, &small);
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Faults, AFullDiskNeverTruncatesConfigOrLogOrReport) {
    TempDir dir;
    TSettings config;
    config.ProtectPaths = {"/var/www/"};
    WriteFile(dir / "Config.xml", FormatConfig(config));
    const std::string before = ReadFile(dir / "Config.xml");
    // The new settings are far larger than the disk allows.
    EXPECT_EQ(WithFileSizeLimit(64, [&] {
                  TSettings huge;
                  huge.ProtectPaths.assign(1000, "/srv/www/a-long-folder-name/");
                  return !WriteConfig(dir.Path(), huge).Ok();  // the failure is reported to the caller
              }),
              0);
    EXPECT_EQ(ReadFile(dir / "Config.xml"), before);
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        EXPECT_EQ(entry.path().filename(), "Config.xml");  // no temporary file left behind
    }
    WriteFile(dir / "baogao.html", "old report");
    EXPECT_EQ(WithFileSizeLimit(4, [&] { return !WriteFileAtomic(dir / "baogao.html", "a new report"); }), 0);
    EXPECT_EQ(ReadFile(dir / "baogao.html"), "old report");
}

class ProtectionFaults : public ::testing::Test {
protected:
    void SetUp() override { worker_.Configure(std::make_shared<const TSignatureSet>(codes_, "d")); }
    void Drop(const std::string& name) {
        WriteFile(site_ / name, "<?php eval($_POST[1]); ?>");
        worker_.Queue().Push(site_ / name);
        worker_.DrainQueue();
    }

    TempDir app_;
    TempDir site_;
    TSignatureList codes_ = {ParseSignature(Gbk("3危险文件-一句话=eval($_POST["))};
    TProtectionWorker worker_{app_.Path()};
};

TEST_F(ProtectionFaults, AQuarantineThatCannotBeWrittenDeletesNothingAndStillLogs) {
    WriteFile(app_ / "隔离区", "a file where the folder should be");
    Drop("shell.php");
    EXPECT_TRUE(fs::exists(site_ / "shell.php"));
    ASSERT_TRUE(fs::is_directory(app_ / "log"));
    const auto log = fs::directory_iterator(app_ / "log")->path();
    EXPECT_NE(ReadFile(log).find(site_ / "shell.php"), std::string::npos);
}

TEST_F(ProtectionFaults, ALogThatCannotBeWrittenKeepsItsLineForTheNextWrite) {
    WriteFile(app_ / "log", "a file where the folder should be");
    Drop("one.php");
    EXPECT_FALSE(fs::exists(site_ / "one.php"));  // quarantined all the same
    fs::remove(app_ / "log");
    Drop("two.php");
    const auto log = fs::directory_iterator(app_ / "log")->path();
    const std::string lines = ReadFile(log);
    EXPECT_NE(lines.find(site_ / "one.php"), std::string::npos);
    EXPECT_NE(lines.find(site_ / "two.php"), std::string::npos);
}

// A quarantine on a full file system leaves the threat where it is, says that it failed and why,
// and moves it once there is room again. The quarantine lives on a 256 KiB tmpfs when the tests
// may mount one (root), else in a child process whose files may not grow beyond 16 KiB.
TEST(Faults, AFullQuarantineKeepsTheThreatSaysWhyAndMovesItOnceThereIsRoom) {
    TempDir app;
    TempDir site;
    const bool tmpfs = geteuid() == 0 && mount("tmpfs", app.Path().c_str(), "tmpfs", 0, "size=256k") == 0;
    const std::string shell = site / "big.php";
    WriteFile(shell, "<?php eval($_POST[1]); ?>" + std::string(64 * 1024, ' '));
    const auto scenario = [&](const std::function<void()>& fill, const std::function<void()>& makeRoom) {
        TProtectionWorker worker(app.Path());
        worker.Configure(std::make_shared<const TSignatureSet>(
            TSignatureList{ParseSignature(Gbk("3危险文件-一句话=eval($_POST["))}, "d"));
        std::mutex mutex;
        std::vector<std::string> left, moved;
        worker.SetThreatReporter([&](const TThreatReport& report) {
            std::lock_guard lock(mutex);
            if (report.Action == TThreatReport::kQuarantined) {
                moved.push_back(report.Path);
            } else if (report.Action == TThreatReport::kFailed) {
                left.push_back(report.Path);
            }
        });
        const auto count = [&](const std::vector<std::string>& list) {
            std::lock_guard lock(mutex);
            return list.size();
        };
        fill();
        worker.SetTick(std::chrono::milliseconds(10));
        worker.Paused = false;
        worker.Start();
        worker.Queue().Push(shell);
        for (int i = 0; i < 300 && count(left) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        bool ok = count(left) >= 1 && count(moved) == 0 && fs::exists(shell);
        {
            std::lock_guard lock(mutex);
            ok = ok && left[0] == shell;
        }
        makeRoom();
        for (int i = 0; i < 500 && fs::exists(shell); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        worker.RequestStop();
        worker.Wait();
        ok = ok && !fs::exists(shell) && count(moved) == 1;
        std::string log;
        for (const auto& entry : fs::directory_iterator(app / "log")) log += ReadFile(entry.path());
        return ok && log.find(Gbk("隔离失败: ") + shell) != std::string::npos &&
               log.find(Gbk("隔离文件: ") + shell) != std::string::npos;
    };
    if (tmpfs) {
        const std::string filler = app / "filler";
        const bool passed = scenario(
            [&] {
                // Leaves a few KiB: the log and the record fit, the copy does not.
                WriteFile(filler, std::string(256 * 1024 - 24 * 1024, 'x'));
                fs::create_directories(app / "log");
            },
            [&] { fs::remove(filler); });
        umount2(app.Path().c_str(), MNT_DETACH);
        EXPECT_TRUE(passed);
        return;
    }
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        const rlim_t hard = limit.rlim_max;
        _exit(scenario(
                  [&] {
                      const rlimit small{16 * 1024, hard};
                      setrlimit(RLIMIT_FSIZE, &small);
                  },
                  [&] {
                      const rlimit room{hard, hard};
                      setrlimit(RLIMIT_FSIZE, &room);
                  })
                  ? 0
                  : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Faults, AHostileTreeIsScannedToItsEndExaminingEachRegularFileOnce) {
    TempDir dir;
    const std::string site = dir / "site";
    WriteFile(site + "/a.php", "<?php eval($_POST[1]); ?>");
    WriteFile(site + "/empty.php", "");
    WriteFile(site + "/sub/b.php", "<?php echo 1; ?>");
    WriteFile(site + "/locked/c.php", "<?php echo 2; ?>");
    chmod((site + "/locked").c_str(), 0);
    WriteFile(site + "/\xC4\xE3\xBA\xC3.php", "<?php eval($_POST[2]); ?>");  // a GBK name on disk
    mkfifo((site + "/pipe.php").c_str(), 0644);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    (site + "/sock.php").copy(address.sun_path, sizeof address.sun_path - 1);
    bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fs::create_directory_symlink(site, site + "/loop");
    fs::create_symlink(site + "/a.php", site + "/link.php");
    const int fd = open((site + "/sparse.php").c_str(), O_WRONLY | O_CREAT, 0644);
    const bool sparse = ftruncate(fd, off_t{3} << 30) == 0;  // 3 GiB of nothing
    close(fd);

    const auto result = test::RunProgram("webward-scan", {"--quiet", "--no-cache", "--jobs", "2", site});
    close(sock);
    chmod((site + "/locked").c_str(), 0755);
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    // The folder's own files come in the order the file system lists them.
    std::multiset<std::string> lines;
    for (std::size_t start = 0, end; (end = result.out.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.insert(result.out.substr(start, end - start));
    }
    EXPECT_EQ(lines, (std::multiset<std::string>{site + "/\xC4\xE3\xBA\xC3.php\t危险文件-PHP一句话\tEVAL($_POST[",
                                                  site + "/a.php\t危险文件-PHP一句话\tEVAL($_POST["}));
    // a.php, empty.php, the GBK name, sub/b.php, locked/c.php (root reads it anyway), sparse.php
    const int expected = (geteuid() == 0 ? 5 : 4) + (sparse ? 1 : 0);
    EXPECT_NE(result.err.find(std::to_string(expected) + " files examined, 2 threats"), std::string::npos)
        << result.err;
}

}  // namespace
}  // namespace webward
