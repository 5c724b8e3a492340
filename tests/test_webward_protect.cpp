#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "config/Settings.h"
#include "engine/FileDigests.h"
#include "engine/SignatureDatabase.h"
#include "cli/Journal.h"
#include "cli/Metrics.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"
#include "protect/ProtectionWorker.h"
#include "tests/JournalSink.h"
#include "tests/TestSupport.h"

namespace webward {
namespace {

using test::Gbk;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
namespace fs = std::filesystem;

// The service reads its files beside itself: each test runs it from a folder of its own, with
// the shipped database unless the test writes its own.
void Install(const TempDir& app, bool shippedDatabase = true) {
    fs::copy_file(test::ProgramDir() + "/webward-protect", app / "webward-protect");
    if (shippedDatabase) fs::copy_file(test::ProgramDir() + "/scandata.dll", app / "scandata.dll");
}

template <typename Done>
bool WaitUntil(Done done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// What an open of `path` for reading gives: its content, or the error.
std::string OpenAndRead(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string("error ") + std::strerror(errno);
    char buffer[256];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    close(fd);
    return std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
}

// Waits until a service run with --mode fanotify says it guards opens, or that it cannot start
// (a kernel without fanotify's permission events); false when it says neither in time.
bool SaysWhetherItGuards(const test::TBackgroundProgram& service) {
    return WaitUntil([&] {
        const std::string err = service.Err();
        return err.find("mode fanotify") != std::string::npos || err.find("cannot start") != std::string::npos;
    });
}

bool CannotStart(const test::TBackgroundProgram& service) {
    return service.Err().find("cannot start") != std::string::npos;
}

// Waits until the service's metrics count a judged file.
bool CountsAJudgedFile(const std::string& metrics) {
    return WaitUntil([&] {
        const std::string text = ReadFile(metrics);
        return text.find("webward_protect_files_judged_total ") != std::string::npos &&
               text.find("webward_protect_files_judged_total 0\n") == std::string::npos;
    });
}

// A tmpfs of the test's own over a folder: on-access protection marks its mount and file system,
// so only the test's own opens there are held.
class TPrivateMount {
public:
    explicit TPrivateMount(const std::string& folder, const std::string& type = "tmpfs")
        : folder_(folder),
          mounted_(mount(type.c_str(), folder.c_str(), type.c_str(), 0, type == "tmpfs" ? "size=16m" : nullptr) == 0) {}
    ~TPrivateMount() {
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_;
};


// The main paths run in each mode: inotify on the folder as it is, fanotify on a tmpfs of its
// own mounted over it, and fanotify on a ramfs, which gives no file handles, so that the gate
// holds the opens while changes come from a watch per folder.
class WebwardProtectInEachMode : public ::testing::TestWithParam<std::string> {
protected:
    std::string Mode() const { return GetParam().substr(0, GetParam().find('-')); }
    // Mounts the file system for fanotify; the reason to skip when that cannot be.
    std::optional<std::string> Prepare(const std::string& folder) {
        if (Mode() != "fanotify") return std::nullopt;
        if (geteuid() != 0) return "on-access protection needs root";
        const bool ramfs = GetParam().ends_with("-ramfs");
        mount_ = std::make_unique<TPrivateMount>(folder, ramfs ? "ramfs" : "tmpfs");
        mountPoint_ = folder;
        if (!mount_->Mounted()) return ramfs ? "no ramfs here" : "no tmpfs here";
        return std::nullopt;
    }
    // Waits for the start; the reason to skip when the kernel will not give fanotify.
    std::optional<std::string> Started(const test::TBackgroundProgram& service) {
        const std::string mode = "mode " + Mode();
        const bool started = WaitUntil([&] {
            const std::string err = service.Err();
            return err.find("watching") != std::string::npos &&
                   (Mode() == "inotify" || err.find(mode) != std::string::npos ||
                    err.find("cannot start") != std::string::npos);
        });
        EXPECT_TRUE(started) << service.Err();
        if (service.Err().find("cannot start") != std::string::npos) return service.Err();
        if (GetParam().ends_with("-ramfs")) {
            EXPECT_NE(service.Err().find("changes come from a watch per folder"), std::string::npos) << service.Err();
        }
        return std::nullopt;
    }

    // The test's folders went while the file system was still mounted over one of them: that
    // one is left to remove once it is unmounted.
    void TearDown() override {
        mount_.reset();
        if (!mountPoint_.empty()) rmdir(mountPoint_.c_str());
    }

private:
    std::unique_ptr<TPrivateMount> mount_;
    std::string mountPoint_;
};
INSTANTIATE_TEST_SUITE_P(Modes, WebwardProtectInEachMode, ::testing::Values("inotify", "fanotify", "fanotify-ramfs"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_P(WebwardProtectInEachMode, QuarantinesAndLogsUntilStopped) {
    TempDir app;
    TempDir site;
    if (const auto skip = Prepare(site.Path())) GTEST_SKIP() << *skip;
    Install(app);
    TSettings config;
    config.RealtimeProtect = true;
    config.ProtectPaths = {site.Path()};
    config.ScanSuffixes = {"PHP"};
    config.MetricsFile = app / "webward.prom";
    WriteFile(app / "Config.xml", FormatConfig(config));

    test::TBackgroundProgram service(app / "webward-protect", {"--mode", Mode()});
    if (const auto skip = Started(service)) GTEST_SKIP() << *skip;
    ASSERT_NE(service.Err().find("watching 1 folder"), std::string::npos) << service.Err();
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(app / "webward.prom"); }));
    const std::string shell = site / "uploads/2026/x.php";
    WriteFile(shell, "<?php eval($_POST['k']); ?>");
    WriteFile(site / "index.php", "<?php echo 'hello'; ?>");
    ASSERT_TRUE(WaitUntil([&] { return !service.Out().empty(); })) << service.Err();
    // The standard test file is quarantined like a real back door.
    WriteFile(site / "test.php", "WEBWARD-STANDARD-TEST-FILE\n");
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(site / "test.php"); })) << service.Err();

    const auto start = std::chrono::steady_clock::now();
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    EXPECT_FALSE(fs::exists(shell));
    EXPECT_TRUE(fs::exists(site / "index.php"));
    const std::string out = service.Out();
    ASSERT_EQ(out.substr(0, shell.size() + 1), shell + "\t");
    const std::string copy = out.substr(shell.size() + 1, out.find('\n') - shell.size() - 1);
    EXPECT_NE(out.find(site / "test.php\t"), std::string::npos);
    EXPECT_EQ(ReadFile(copy), "<?php eval($_POST['k']); ?>");
    EXPECT_EQ(fs::path(copy).parent_path(), fs::path(app / "隔离区"));
    bool logged = false;
    for (const auto& entry : fs::directory_iterator(app / "log")) {
        logged = ReadFile(entry.path()).starts_with(Gbk("隔离文件: ") + shell + Gbk("  时间:"));
    }
    EXPECT_TRUE(logged);

    // The quarantine from the command line: listed, one copy put back, the other deleted.
    const auto command = [&](const std::vector<std::string>& args) {
        test::TBackgroundProgram program(app / "webward-protect", args);
        const int status = program.Wait();
        return std::tuple{status, program.Out(), program.Err()};
    };
    const auto [listed, list, listErr] = command({"--list-quarantine"});
    EXPECT_EQ(listed, 0) << listErr;
    EXPECT_NE(list.find(copy + "\t" + shell + "\t"), std::string::npos) << list;
    EXPECT_NE(list.find("\t" + site / "test.php\t"), std::string::npos) << list;
    const auto [jsonStatus, json, jsonErr] = command({"--list-quarantine", "--json"});
    EXPECT_NE(json.find("\"path\":\"" + shell + "\""), std::string::npos) << json;
    EXPECT_EQ(std::get<0>(command({"--restore", fs::path(copy).filename().string()})), 0);
    EXPECT_EQ(ReadFile(shell), "<?php eval($_POST['k']); ?>");
    EXPECT_FALSE(fs::exists(copy));
    const std::string other = list.substr(list.rfind('\n', list.size() - 2) + 1);
    const std::string otherCopy = other.substr(0, other.find('\t'));
    const std::string firstCopy = list.substr(0, list.find('\t'));
    EXPECT_EQ(std::get<0>(command({"--delete", firstCopy == copy ? otherCopy : firstCopy})), 0);
    EXPECT_EQ(std::get<1>(command({"--list-quarantine"})), "");
    EXPECT_EQ(std::get<0>(command({"--restore"})), 2);  // usage

    // The commands as subcommands, their options anywhere on the line, the old spellings the same.
    WriteFile(shell, "<?php echo 1; ?>");
    EXPECT_EQ(std::get<0>(command({"allow", shell})), 0);
    const auto [allowedNew, byCommand, allowedErr] = command({"allowed"});
    EXPECT_EQ(allowedNew, 0) << allowedErr;
    EXPECT_NE(byCommand.find("  " + shell + "\n"), std::string::npos) << byCommand;
    EXPECT_EQ(std::get<1>(command({"--list-allowed"})), byCommand);
    EXPECT_EQ(std::get<0>(command({"--disallow", shell})), 0);
    EXPECT_EQ(std::get<1>(command({"allowed"})), "");
    EXPECT_EQ(std::get<1>(command({"--json", "--list-quarantine"})), std::get<1>(command({"quarantine", "--json"})));
    const struct {
        std::vector<std::string> args;
        std::string message;
    } mistakes[] = {
        {{"quarantine", "allowed"}, "not expected"},
        {{"--list-quarantine", "--list-allowed"}, "one command at a time"},
        {{"--to", "/tmp/x", "quarantine"}, "--to and --since go with restore"},
        {{"--watch", site.Path(), "--delete", "x"}, "are for running protection"},
        {{"restore-all"}, "not expected"},
        {{"--mode", "fanotify", "quarantine"}, "are for running protection"},
        {{"--mode", "always"}, "--mode: always not in {inotify,fanotify,auto}"},
    };
    for (const auto& mistake : mistakes) {
        const auto [status, out, err] = command(mistake.args);
        EXPECT_EQ(status, 2) << mistake.message;
        EXPECT_EQ(out, "");
        EXPECT_NE(err.find(mistake.message), std::string::npos) << err;
    }
}

// The metrics file is whole at every moment, in Prometheus' text format, and follows what
// protection does; after a stop it says so.
TEST(WebwardProtect, WritesItsMetricsForTheTextfileCollector) {
    TempDir app;
    TempDir site;
    Install(app);
    const std::string metrics = app / "webward.prom";
    test::TBackgroundProgram service(app / "webward-protect", {"--mode", "inotify", "--watch", site.Path(), "--metrics-file", metrics});
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(metrics); })) << service.Err();
    WriteFile(site / "x.php", "<?php eval($_POST['k']); ?>");
    const std::string quarantined = "webward_protect_threats_total{action=\"quarantined\"} 1\n";
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(metrics).find(quarantined) != std::string::npos; })) << ReadFile(metrics);
    const std::string text = ReadFile(metrics);
    for (const std::string expected : {"webward_protect_up 1\n", "webward_protect_folders_watched 1\n",
                                       "webward_protect_judge_seconds_count ", "webward_signatures ",
                                       "# TYPE webward_protect_judge_seconds histogram\n",
                                       "webward_protect_judge_seconds_bucket{le=\"+Inf\"} "}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    // Every sample line: a name, a label in braces, a blank, a number.
    const auto isSample = [](const std::string& line) {
        const std::size_t name = line.find_first_not_of("abcdefghijklmnopqrstuvwxyz_");
        if (name == 0 || name == std::string::npos) return false;
        std::size_t at = name;
        if (line[at] == '{') {
            const std::size_t close = line.find("\"}", at);
            if (close == std::string::npos || line.find("=\"", at) == std::string::npos) return false;
            at = close + 2;
        }
        return line[at] == ' ' && at + 1 < line.size() &&
               line.find_first_not_of("0123456789.e+-", at + 1) == std::string::npos;
    };
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("#")) {
            EXPECT_TRUE(isSample(line)) << line;
        }
    }
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
    EXPECT_NE(ReadFile(metrics).find("webward_protect_up 0\n"), std::string::npos);
}

// Prometheus' own checker takes both metrics files, with every family filled in.
TEST(WebwardProtect, TheMetricsFilesPassPromtool) {
    if (!fs::exists("/usr/bin/promtool")) GTEST_SKIP() << "promtool is not installed (Debian's prometheus)";
    TempDir dir;
    TProtectState protect;
    protect.FoldersWatched = 3;
    protect.Counts.Judged = 12;
    protect.Counts.Quarantined = 2;
    protect.Counts.Failed = 1;
    protect.Counts.JudgeBuckets[3] = 5;
    protect.Counts.JudgeSeconds = 0.25;
    protect.DatabaseDate = "2026-12-24";
    protect.Signatures = 1500;
    const std::string failedUpdate = FormatUpdateMetrics({1798070400, "failed", "a \"quoted\"\nreason", "2026-12-24"},
                                                         FormatUpdateMetrics({1798000000, "updated", "", "2026-12-24"}, ""));
    for (const std::string& text : {FormatProtectMetrics(protect), failedUpdate}) {
        WriteFile(dir / "metrics.prom", text);
        test::TBackgroundProgram check("/usr/bin/promtool", {"check", "metrics"}, test::TSpawnOptions::WithInput(dir / "metrics.prom"));
        EXPECT_EQ(check.Wait(), 0) << check.Out() << check.Err() << text;
        EXPECT_EQ(check.Out() + check.Err(), "") << text;
    }
}

// A symbolic link in a site to a folder outside it: a web server that follows links serves what
// that folder holds, so a back door written through the link, or there before, is quarantined.
// A link to a folder that holds the site, and links inside a followed folder, are not followed.
TEST_P(WebwardProtectInEachMode, FollowsLinksOutOfTheSite) {
    TempDir app;
    TempDir site;
    TempDir outside;
    if (const auto skip = Prepare(site.Path())) GTEST_SKIP() << *skip;
    Install(app);
    fs::create_directories(outside / "first");
    fs::create_directories(outside / "second");
    fs::create_directories(outside / "third");
    WriteFile(outside / "first/old.php", "<?php eval($_POST['o']); ?>");
    fs::create_directory_symlink(outside / "first", site / "first");
    fs::create_directory_symlink(outside / "third", outside / "first/third");
    WriteFile(outside / "third/deeper.php", "<?php eval($_POST['d']); ?>");
    fs::create_directory_symlink("/", site / "root");
    // A link to a tree larger than what links may bring under watch.
    for (int i = 0; i < 4100; ++i) {
        fs::create_directories(fs::path(outside / "large") / std::to_string(i / 100) / std::to_string(i % 100));
    }
    fs::create_directory_symlink(outside / "large", site / "large");
    fs::create_directory_symlink(app.Path(), site / "data");
    TSettings config;
    config.RealtimeProtect = true;
    config.ProtectPaths = {site.Path()};
    config.ScanSuffixes = {"PHP"};
    WriteFile(app / "Config.xml", FormatConfig(config));

    test::TBackgroundProgram service(app / "webward-protect", {"--mode", Mode()});
    if (const auto skip = Started(service)) GTEST_SKIP() << *skip;
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(outside / "first/old.php"); })) << service.Err();
    ASSERT_TRUE(WaitUntil([&] { return service.Err().find("leads out of the protected folders to " + outside / "first") !=
                                        std::string::npos; }))
        << service.Err();
    WriteFile(site / "first/new.php", "<?php eval($_POST['n']); ?>");
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(outside / "first/new.php"); })) << service.Err();
    // A link made while protection runs is followed too.
    fs::create_directory_symlink(outside / "second", site / "later");
    ASSERT_TRUE(WaitUntil([&] { return service.Err().find("to " + outside / "second") != std::string::npos; })) << service.Err();
    WriteFile(site / "later/x.php", "<?php eval($_POST['x']); ?>");
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(outside / "second/x.php"); })) << service.Err();
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
    EXPECT_NE(service.Err().find("link " + site / "root leads out of the protected folders to /, which holds a protected "
                                               "folder: not followed"),
              std::string::npos)
        << service.Err();
    EXPECT_NE(service.Err().find("link " + site / "data leads out of the protected folders to " + app.Path() +
                                 ", which holds protection's data folder: not followed"),
              std::string::npos)
        << service.Err();
    EXPECT_TRUE(fs::exists(outside / "third/deeper.php"));
    EXPECT_NE(service.Err().find("link " + site / "large leads out of the protected folders to " + outside / "large" +
                                 ": not followed, it holds more folders than"),
              std::string::npos)
        << service.Err();
}

// A symbolic link in a site to a file outside it serves that file under the link's name: it is
// judged as such, there at the start, made later, or when that file changes, and a threat's link
// goes into the quarantine (its copy holds what it served) while the file it leads to, outside the
// site, stays untouched.
TEST(WebwardProtect, ALinkToAFileIsJudgedAsWhatItServes) {
    TempDir app;
    TempDir site;
    TempDir outside;
    Install(app);
    const std::string shell = "<?php eval($_POST['l']); ?>";
    WriteFile(outside / "old.txt", shell);
    WriteFile(outside / "new.txt", shell);
    WriteFile(outside / "fine.txt", "<?php echo 1; ?>");
    WriteFile(outside / "kept.txt", "<?php echo 2; ?>");
    fs::create_symlink(outside / "old.txt", site / "old.php");
    test::TBackgroundProgram service(app / "webward-protect", {"--mode", "inotify", "--watch", site.Path()});
    ASSERT_TRUE(WaitUntil([&] { return service.Err().find("watching 1 folder") != std::string::npos; })) << service.Err();
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(fs::symlink_status(site / "old.php")); })) << service.Err();
    fs::create_symlink(outside / "new.txt", site / "new.php");
    fs::create_symlink(outside / "fine.txt", site / "fine.php");
    fs::create_symlink(outside / "kept.txt", site / "kept.php");
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(fs::symlink_status(site / "new.php")); })) << service.Err();
    // The file a clean link leads to becomes a back door, outside every watch.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    WriteFile(outside / "fine.txt", shell);
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(fs::symlink_status(site / "fine.php")); })) << service.Err();
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
    EXPECT_TRUE(fs::is_symlink(site / "kept.php"));
    for (const char* name : {"old.txt", "new.txt", "fine.txt", "kept.txt"}) EXPECT_TRUE(fs::exists(outside / name)) << name;
    int copies = 0;
    for (const auto& entry : fs::directory_iterator(app / "隔离区")) {
        if (entry.path().extension() == ".record") continue;
        ++copies;
        EXPECT_EQ(ReadFile(entry.path().string()), shell);
        EXPECT_TRUE(entry.is_regular_file());
    }
    EXPECT_EQ(copies, 3);
}

TEST_P(WebwardProtectInEachMode, ADeploymentThatReplacesTheFolderLeavesItProtected) {
    TempDir app;
    TempDir www;
    if (const auto skip = Prepare(www.Path())) GTEST_SKIP() << *skip;
    Install(app);
    const std::string site = www / "site";
    fs::create_directory(site);
    TSettings config;
    config.RealtimeProtect = true;
    config.ProtectPaths = {site};
    config.ScanSuffixes = {"PHP"};
    WriteFile(app / "Config.xml", FormatConfig(config));

    test::TBackgroundProgram service(app / "webward-protect", {"--mode", Mode()});
    if (const auto skip = Started(service)) GTEST_SKIP() << *skip;
    // What many deploy scripts do: the folder goes, and a new one takes its place.
    fs::remove_all(site);
    ASSERT_TRUE(WaitUntil([&] { return service.Err().find("is missing") != std::string::npos; })) << service.Err();
    fs::create_directory(site);
    ASSERT_TRUE(WaitUntil([&] { return service.Err().find("watched again") != std::string::npos; })) << service.Err();
    WriteFile(site + "/x.php", "<?php eval($_POST['k']); ?>");
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(site + "/x.php"); })) << service.Err();
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
    EXPECT_NE(service.Out().find(site + "/x.php\t"), std::string::npos);
    std::string log;
    for (const auto& entry : fs::directory_iterator(app / "log")) log += ReadFile(entry.path());
    EXPECT_NE(log.find("protected folder " + site + "/ is missing"), std::string::npos) << log;
    EXPECT_NE(log.find("protected folder " + site + "/ is watched again"), std::string::npos) << log;
}

TEST(WebwardProtect, RunsFromTheCommandLineAloneAndRefusesToWatchNothing) {
    TempDir app;
    TempDir site;
    Install(app);
    // No Config.xml: nothing to watch is an error a unit file shows at once.
    test::TBackgroundProgram idle(app / "webward-protect", {});
    EXPECT_EQ(idle.Wait(), 2);
    EXPECT_NE(idle.Err().find("nothing to watch"), std::string::npos) << idle.Err();
    test::TBackgroundProgram wrong(app / "webward-protect", {"--watch"});
    EXPECT_EQ(wrong.Wait(), 2);
    EXPECT_NE(wrong.Err().find("--watch: 1 required DIR missing"), std::string::npos) << wrong.Err();

    // --watch alone: the server-side script types are watched; --suffixes narrows them.
    test::TBackgroundProgram service(app / "webward-protect", {"--mode", "inotify", "--watch", site.Path()});
    ASSERT_TRUE(WaitUntil([&] { return service.Err().find("watching 1 folder") != std::string::npos; }))
        << service.Err();
    WriteFile(site / "x.phtml", "<?php eval($_POST['k']); ?>");
    WriteFile(site / "x.txt", "<?php eval($_POST['k']); ?>");
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(site / "x.phtml"); })) << service.Err();
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
    EXPECT_TRUE(service.Out().starts_with(site / "x.phtml\t")) << service.Out();
    EXPECT_TRUE(fs::exists(site / "x.txt"));

    test::TBackgroundProgram narrow(app / "webward-protect", {"--mode", "inotify", "--watch=" + site.Path(), "--suffixes", "txt"});
    ASSERT_TRUE(WaitUntil([&] { return narrow.Err().find("watching 1 folder") != std::string::npos; }));
    // A text file is no PHP script: only the signatures that name every file apply to it.
    WriteFile(site / "y.txt", "WEBWARD-STANDARD-TEST-FILE\n");
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(site / "y.txt"); })) << narrow.Err();
    narrow.Signal(SIGTERM);
    EXPECT_EQ(narrow.Wait(), 0);
}

// A back door that only the analyser finds: quarantined by default (or with --heuristic, or
// Config.xml's switch), left alone with --no-heuristic; a suspicious finding is never moved with
// low risk off.
TEST(WebwardProtect, QuarantinesWhatTheHeuristicAnalyserFindsWhenItIsOn) {
    TempDir app;
    TempDir site;
    Install(app);
    const std::string hidden = "<?php\n$opt = str_rot13('flfgrz');\n$opt($_COOKIE['k']);\n";
    const std::string suspicious = "<?php system('ping -c1 ' . $_GET['h']);\n";

    test::TBackgroundProgram off(app / "webward-protect", {"--mode", "inotify", "--watch", site.Path(), "--no-heuristic"});
    ASSERT_TRUE(WaitUntil([&] { return off.Err().find("heuristics off") != std::string::npos; })) << off.Err();
    WriteFile(site / "a.php", hidden);
    WriteFile(site / "marker.php", "<?php eval($_POST['k']); ?>");
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(site / "marker.php"); })) << off.Err();
    off.Signal(SIGTERM);
    EXPECT_EQ(off.Wait(), 0);
    EXPECT_TRUE(fs::exists(site / "a.php"));

    test::TBackgroundProgram on(app / "webward-protect", {"--mode", "inotify", "--watch", site.Path()});
    ASSERT_TRUE(WaitUntil([&] { return on.Err().find("heuristics on") != std::string::npos; })) << on.Err();
    WriteFile(site / "b.php", hidden);
    WriteFile(site / "c.php", suspicious);
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(site / "b.php"); })) << on.Err();
    on.Signal(SIGTERM);
    EXPECT_EQ(on.Wait(), 0);
    EXPECT_NE(on.Out().find(site / "b.php\t"), std::string::npos) << on.Out();
    EXPECT_TRUE(fs::exists(site / "c.php"));
    // The quarantine record names the finding as it names a signature.
    test::TBackgroundProgram listed(app / "webward-protect", {"quarantine", "--json"});
    EXPECT_EQ(listed.Wait(), 0);
    EXPECT_NE(listed.Out().find("启发式-PHP动态调用"), std::string::npos) << listed.Out();
}

TEST(WebwardProtect, TakesANewDatabaseWhileRunningAndKeepsItsOwnWhenTheNewOneIsDamaged) {
    TempDir app;
    TempDir site;
    Install(app, false);
    const auto database = [](const std::string& date, const std::string& pattern) {
        return TextToBits(date) + "\r\n1\r\n" + TextToBits(Gbk("3危险文件-测试=") + pattern) + "\r\n";
    };
    // As an update writes it: a whole new file renamed over the old one.
    const auto replace = [&](const std::string& contents) {
        WriteFile(app / "scandata.new", contents);
        fs::rename(app / "scandata.new", app / "scandata.dll");
    };
    WriteFile(app / "scandata.dll", database("2026-01-01", "alpha-marker"));
    test::TBackgroundProgram service(app / "webward-protect", {"--mode", "inotify", "--watch", site.Path(), "--suffixes", "txt"});
    ASSERT_TRUE(WaitUntil([&] { return service.Err().find("watching 1 folder") != std::string::npos; }));

    replace(database("2026-02-01", "beta-marker"));
    ASSERT_TRUE(WaitUntil([&] { return service.Err().find("signatures of 2026-02-01 loaded") != std::string::npos; }))
        << service.Err();
    WriteFile(site / "old.txt", "alpha-marker");
    WriteFile(site / "new.txt", "beta-marker");
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(site / "new.txt"); })) << service.Err();

    replace("damaged\r\n");
    ASSERT_TRUE(WaitUntil([&] { return service.Err().find("stay in use") != std::string::npos; })) << service.Err();
    WriteFile(site / "again.txt", "beta-marker");
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(site / "again.txt"); })) << service.Err();
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
    EXPECT_TRUE(fs::exists(site / "old.txt"));
    std::string log;
    for (const auto& entry : fs::directory_iterator(app / "log")) log += ReadFile(entry.path());
    EXPECT_NE(log.find("signatures of 2026-02-01 loaded"), std::string::npos) << log;
}

TEST(WebwardProtect, WithoutSignaturesItRefusesToStart) {
    TempDir app;
    Install(app, false);
    test::TBackgroundProgram service(app / "webward-protect", {});
    EXPECT_EQ(service.Wait(), 2);
    EXPECT_NE(service.Err().find("scandata.dll: no such signature file"), std::string::npos) << service.Err();
    // A file that holds no usable signature is refused the same way: it would find nothing.
    WriteFile(app / "scandata.dll", "not a database\r\n\x01\x02\r\n");
    test::TBackgroundProgram again(app / "webward-protect", {});
    EXPECT_EQ(again.Wait(), 2);
    EXPECT_NE(again.Err().find("scandata.dll: not a signature database"), std::string::npos) << again.Err();
}

}  // namespace
}  // namespace webward

namespace webward {
namespace {

// A one-shot command of the program copy in `app`, whose folder is its data folder.
struct TCommand {
    int Status;
    std::string Out, Err;
};
TCommand RunCopy(const TempDir& app, const std::vector<std::string>& args) {
    test::TBackgroundProgram program(app / "webward-protect", args);
    const int status = program.Wait();
    return {status, program.Out(), program.Err()};
}

// A name with a line feed and a tab cannot forge a line or a column of the quarantine listing;
// an allow-list digest in capitals (as many tools print it) allows, a line that allows nothing is
// said at the start; a quarantine folder that is a link is refused at the start.
TEST(WebwardProtect, ListingsEscapeNamesTheAllowListTakesEitherCaseAndALinkedQuarantineIsRefused) {
    TempDir app;
    TempDir site;
    Install(app);
    const std::string odd = site / "a\nb\tc.php";
    WriteFile(odd, "<?php eval($_POST['x']); ?>");
    const std::string mine = site / "mine.php";
    WriteFile(mine, "<?php @eval($_POST['y']); ?>");
    const std::string sha = *FileSha256(PathFromOs(mine));
    std::string upper = sha;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    WriteFile(app / "allowlist.txt", upper + " *" + mine + "\nnot a line of sha256sum\n# a comment\n");
    test::TBackgroundProgram service(app / "webward-protect", {"--mode", "inotify", "--watch", site.Path()});
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(odd); })) << service.Out() << service.Err();
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
    EXPECT_TRUE(fs::exists(mine));
    EXPECT_NE(service.Err().find("line 2: not a line of sha256sum: allows nothing"), std::string::npos) << service.Err();
    EXPECT_EQ(service.Err().find("a comment"), std::string::npos) << service.Err();

    const TCommand listed = RunCopy(app, {"quarantine"});
    EXPECT_EQ(listed.Status, 0) << listed.Err;
    ASSERT_EQ(std::count(listed.Out.begin(), listed.Out.end(), '\n'), 1) << listed.Out;
    EXPECT_EQ(std::count(listed.Out.begin(), listed.Out.end(), '\t'), 4) << listed.Out;
    EXPECT_NE(listed.Out.find("a\\x0Ab\\x09c.php\t"), std::string::npos) << listed.Out;

    fs::rename(app / "隔离区", app / "elsewhere");
    fs::create_directory_symlink(app / "elsewhere", app / "隔离区");
    test::TBackgroundProgram linked(app / "webward-protect", {"--mode", "inotify", "--watch", site.Path()});
    EXPECT_EQ(linked.Wait(), 2);
    EXPECT_NE(linked.Err().find("is a symbolic link"), std::string::npos) << linked.Err();
}

// A restart judges again only what changed while protection was away: files judged clean at the
// last start and unchanged since are left to the watch, and a file rewritten with its
// modification time put back is judged, and moved.
TEST(WebwardProtect, ARestartJudgesOnlyWhatChanged) {
    TempDir app;
    TempDir site;
    Install(app);
    {
        const TFolder folder(nullptr, site.Path());
        if (!KernelKeepsChangeTimes(folder.Fd())) GTEST_SKIP() << "the temporary folder's file system keeps no change times of its own";
    }
    WriteFile(site / "a.php", "<?php echo 1; ?>");
    WriteFile(site / "b.php", "<?php echo 2; ?>");
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // older than the kernel clock's ticks
    const auto run = [&](std::size_t judged) {
        fs::remove(app / "m.prom");
        test::TBackgroundProgram service(app / "webward-protect",
                                         {"--mode", "inotify", "--watch", site.Path(), "--metrics-file", app / "m.prom"});
        EXPECT_TRUE(WaitUntil([&] { return service.Err().find("watching 1 folder") != std::string::npos; })) << service.Err();
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        service.Signal(SIGTERM);
        EXPECT_EQ(service.Wait(), 0) << service.Err();
        EXPECT_NE(ReadFile(app / "m.prom").find("webward_protect_files_judged_total " + std::to_string(judged) + "\n"),
                  std::string::npos)
            << ReadFile(app / "m.prom");
    };
    run(2);
    run(0);
    struct stat st {};
    ASSERT_EQ(stat((site / "b.php").c_str(), &st), 0);
    WriteFile(site / "b.php", "<?php eval($_POST['b']); ?>");
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, (site / "b.php").c_str(), times, 0), 0);
    run(1);
    EXPECT_FALSE(fs::exists(site / "b.php"));
    EXPECT_TRUE(fs::exists(site / "a.php"));
}

// A file system whose reads answer late (a FUSE mount in a site): files there cannot hold up the
// judging of the others, a back door written meanwhile is quarantined within seconds, and the
// service has stopped within a second of SIGTERM (the process itself ends once the kernel has the
// answers to the reads it handed over: FUSE waits those out even for SIGKILL).
TEST(WebwardProtect, ASlowFileSystemHoldsUpNeitherJudgingNorTheStop) {
    const std::string slowFs = test::ProgramDir() + "/webward_slow_fs";
    if (!fs::exists(slowFs)) GTEST_SKIP() << "built without libfuse3";
    TempDir app;
    TempDir site;
    Install(app);
    fs::create_directory(site / "mnt");
    test::TBackgroundProgram mount(slowFs, {site / "mnt", "12", "6"});
    if (!WaitUntil([&] { return fs::exists(site / "mnt/slow1.php"); }, std::chrono::seconds(5))) {
        GTEST_SKIP() << "FUSE cannot mount here: " << mount.Err();
    }
    struct TUnmount {
        std::string Folder;
        ~TUnmount() { umount2(Folder.c_str(), MNT_DETACH); }
    } unmount{site / "mnt"};

    test::TBackgroundProgram service(app / "webward-protect", {"--mode", "inotify", "--watch", site.Path()});
    ASSERT_TRUE(WaitUntil([&] { return service.Err().find("watching 1 folder") != std::string::npos; })) << service.Err();
    // The first walk has handed the slow files to the judges by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto written = std::chrono::steady_clock::now();
    WriteFile(site / "x.php", "<?php eval($_POST['x']); ?>");
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(site / "x.php"); }, std::chrono::seconds(12))) << service.Err();
    EXPECT_LT(std::chrono::steady_clock::now() - written, std::chrono::seconds(6)) << service.Err();
    EXPECT_NE(service.Err().find("takes longer than"), std::string::npos) << service.Err();
    service.Signal(SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return service.Err().find("webward-protect: stopped") != std::string::npos; },
                          std::chrono::seconds(2)))
        << service.Err();
    EXPECT_EQ(service.Wait(), 0) << service.Err();
}

// Sparse files cost their owner no disk: forty pages of 10 GB each, almost all hole, are judged
// by their data, so a back door written behind them is moved within seconds and the service stops
// at once; webward-scan reads them as quickly.
TEST(WebwardProtect, SparseFilesHoldUpNeitherJudgingNorTheStop) {
    TempDir app;
    TempDir site;
    Install(app);
    fs::copy_file(test::ProgramDir() + "/webward-scan", app / "webward-scan");
    for (int i = 0; i < 40; ++i) {
        const std::string path = site / ("sparse" + std::to_string(i) + ".php");
        WriteFile(path, "<?php echo " + std::to_string(i) + "; ?>\n");
        if (truncate(path.c_str(), off_t{10} << 30) != 0) GTEST_SKIP() << "no sparse 10 GB files here: " << std::strerror(errno);
    }
    test::TBackgroundProgram service(app / "webward-protect", {"--mode", "inotify", "--watch", site.Path()});
    ASSERT_TRUE(WaitUntil([&] { return service.Err().find("watching 1 folder") != std::string::npos; })) << service.Err();
    const auto written = std::chrono::steady_clock::now();
    WriteFile(site / "x.php", "<?php eval($_POST['x']); ?>");
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(site / "x.php"); }, std::chrono::seconds(20))) << service.Err();
    EXPECT_LT(std::chrono::steady_clock::now() - written, std::chrono::seconds(5)) << service.Err();
    service.Signal(SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return service.Err().find("webward-protect: stopped") != std::string::npos; },
                          std::chrono::seconds(2)))
        << service.Err();
    EXPECT_EQ(service.Wait(), 0) << service.Err();

    const auto started = std::chrono::steady_clock::now();
    test::TBackgroundProgram scan(app / "webward-scan", {"--quiet", "--no-cache", site.Path()});
    EXPECT_EQ(scan.Wait(), 0) << scan.Err();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// webward-protect --on-threat tells a program of each threat it moved, with the copy, off the
// judges' time.
TEST(WebwardProtect, OnThreatTellsAProgramOfEachQuarantine) {
    TempDir app;
    TempDir site;
    Install(app);
    const std::string hook = app / "hook.sh";
    WriteFile(hook, "#!/bin/sh\nprintf '%s|' \"$@\" >> " + app / "told" + "\necho >> " + app / "told" + "\n");
    ASSERT_EQ(chmod(hook.c_str(), 0700), 0);
    test::TBackgroundProgram service(app / "webward-protect", {"--mode", "inotify", "--watch", site.Path(), "--on-threat", hook});
    ASSERT_TRUE(WaitUntil([&] { return service.Err().find("watching 1 folder") != std::string::npos; })) << service.Err();
    WriteFile(site / "x.php", "<?php eval($_POST['x']); ?>");
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(app / "told") && ReadFile(app / "told").find('\n') != std::string::npos; }))
        << service.Err();
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
    const std::string told = ReadFile(app / "told");
    EXPECT_EQ(told.rfind(site / "x.php|quarantine|", 0), 0u) << told;
    EXPECT_NE(told.find("|quarantined|" + app / "隔离区/x.php"), std::string::npos) << told;

    // Config.xml's 威胁时运行 names the program when the command line does not.
    fs::remove(app / "told");
    TSettings config;
    config.RealtimeProtect = true;
    config.ProtectPaths = {site.Path()};
    config.ScanSuffixes = {"PHP"};
    config.OnThreat = hook;
    WriteFile(app / "Config.xml", FormatConfig(config));
    test::TBackgroundProgram configured(app / "webward-protect", {"--mode", "inotify"});
    ASSERT_TRUE(WaitUntil([&] { return configured.Err().find("watching 1 folder") != std::string::npos; })) << configured.Err();
    WriteFile(site / "y.php", "<?php eval($_POST['y']); ?>");
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(app / "told") && ReadFile(app / "told").find('\n') != std::string::npos; }))
        << configured.Err();
    configured.Signal(SIGTERM);
    EXPECT_EQ(configured.Wait(), 0);
    EXPECT_EQ(ReadFile(app / "told").rfind(site / "y.php|quarantine|", 0), 0u) << ReadFile(app / "told");
}

// A back door below a path longer than the kernel takes whole (the folders made and the file
// written through descriptors, as anyone who writes into a site can) is quarantined, logged and
// put back exactly: one there before the start, and one written while protection runs.
TEST_P(WebwardProtectInEachMode, ABackDoorBelowAPathLongerThanPathMaxIsQuarantinedAndRestored) {
    TempDir app;
    TempDir site;
    if (const auto skip = Prepare(site.Path())) GTEST_SKIP() << *skip;
    // On access, a file the kernel cannot name is judged by every service that guards its file
    // system: in inotify mode too, the back doors put back live where no other test's service is.
    std::optional<TPrivateMount> own;
    if (Mode() == "inotify" && geteuid() == 0) own.emplace(site.Path());
    Install(app);
    std::string deep = site.Path();
    int folder = open(site.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < 25; ++i) {
        const std::string name = std::string(199, 'd') + static_cast<char>('a' + i);
        ASSERT_EQ(mkdirat(folder, name.c_str(), 0755), 0) << std::strerror(errno);
        const int next = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(next, 0) << std::strerror(errno);
        close(folder);
        folder = next;
        deep += "/" + name;
    }
    ASSERT_GT(deep.size(), 5000u);
    const auto writeBelow = [&](const char* name, const std::string& content) {
        const int fd = openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(fd);
    };
    const auto readBelow = [&](const char* name) {
        const int fd = openat(folder, name, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::string("error ") + std::strerror(errno);
        std::string content(4096, '\0');
        const ssize_t got = read(fd, content.data(), content.size());
        close(fd);
        content.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return content;
    };
    const std::string before = "<?php eval($_POST['k']); ?>";
    const std::string during = "<?php eval($_POST['j']); ?>\n";
    writeBelow("old.php", before);

    test::TBackgroundProgram service(app / "webward-protect",
                                     {"--mode", Mode(), "--watch", site.Path(), "--max-quarantine-burst", "0"});
    if (const auto skip = Started(service)) GTEST_SKIP() << *skip;
    EXPECT_TRUE(WaitUntil([&] { return service.Out().find(deep + "/old.php\t") != std::string::npos; }))
        << service.Out() << service.Err();
    writeBelow("new.php", during);
    EXPECT_TRUE(WaitUntil([&] { return service.Out().find(deep + "/new.php\t") != std::string::npos; }))
        << service.Out() << service.Err();
    EXPECT_TRUE(readBelow("old.php").starts_with("error "));
    EXPECT_TRUE(readBelow("new.php").starts_with("error "));
    if (Mode() == "fanotify") {
        // On access, the kernel cannot name the file, and it is refused all the same.
        writeBelow("opened.php", during);
        EXPECT_TRUE(readBelow("opened.php").starts_with("error ")) << readBelow("opened.php");
        writeBelow("clean.php", "<?php echo 1; ?>");
        EXPECT_EQ(readBelow("clean.php"), "<?php echo 1; ?>");
    }
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
    std::string log;
    for (const auto& entry : fs::directory_iterator(app / "log")) log += ReadFile(entry.path());
    EXPECT_NE(log.find(deep + "/new.php"), std::string::npos);

    const TCommand listed = RunCopy(app, {"quarantine"});
    std::istringstream lines(listed.Out);
    for (std::string line; std::getline(lines, line);) {
        const TCommand restored = RunCopy(app, {"restore", line.substr(0, line.find('\t'))});
        EXPECT_EQ(restored.Status, 0) << restored.Err;
    }
    EXPECT_EQ(readBelow("old.php"), before);
    EXPECT_EQ(readBelow("new.php"), during);
    close(folder);
}

// A file of a site with a second name outside every protected folder (a hard link) is watched as
// itself: a back door written through the other name, where no watch of the site looks, is
// quarantined under the site's name; the other name is left. A second name made after the file
// was judged is seen by nothing but the inode, which on access is judged at its next open.
TEST_P(WebwardProtectInEachMode, ABackDoorWrittenThroughAHardLinkFromOutsideIsQuarantined) {
    TempDir app;
    TempDir disk;
    if (const auto skip = Prepare(disk.Path())) GTEST_SKIP() << *skip;
    Install(app);
    const std::string site = disk / "site";
    const std::string outside = disk / "outside";
    fs::create_directories(site);
    fs::create_directories(outside);
    const std::string page = "<?php echo 'hello'; ?>";
    const std::string shell = "<?php eval($_POST['k']); ?>";
    WriteFile(site + "/old.php", page);
    fs::create_hard_link(site + "/old.php", outside + "/old.txt");
    const std::string metrics = app / "webward.prom";
    test::TBackgroundProgram service(app / "webward-protect", {"--mode", Mode(), "--watch", site, "--metrics-file", metrics,
                                                               "--max-quarantine-burst", "0"});
    if (const auto skip = Started(service)) GTEST_SKIP() << *skip;
    // The first walk has judged the page (and so watches it as itself) once the metrics count it.
    ASSERT_TRUE(CountsAJudgedFile(metrics)) << ReadFile(metrics);
    WriteFile(outside + "/old.txt", shell);
    // On access, the other name is the site's file: what it holds now is judged before it opens.
    if (Mode() == "fanotify") {
        EXPECT_TRUE(OpenAndRead(outside + "/old.txt").starts_with("error "));
    }
    EXPECT_TRUE(WaitUntil([&] { return service.Out().find(site + "/old.php\t") != std::string::npos; }))
        << service.Out() << service.Err();
    EXPECT_EQ(ReadFile(outside + "/old.txt"), shell);

    if (Mode() == "fanotify") {
        WriteFile(site + "/later.php", page);
        EXPECT_EQ(OpenAndRead(site + "/later.php"), page);
        fs::create_hard_link(site + "/later.php", outside + "/later.txt");
        WriteFile(outside + "/later.txt", shell);
        EXPECT_TRUE(OpenAndRead(site + "/later.php").starts_with("error "));
        EXPECT_TRUE(WaitUntil([&] { return service.Out().find(site + "/later.php\t") != std::string::npos; }))
            << service.Out() << service.Err();
    }
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
    EXPECT_FALSE(fs::exists(site + "/old.php"));
}

// webward-scan --quarantine moves what protection would move, with its record, and only that: a
// dangerous but not certain finding and an allowed file stay; webward-protect restore puts the
// copy back byte for byte.
TEST(WebwardScanQuarantine, MovesAsProtectionDoesAndRestoreUndoesIt) {
    TempDir app;
    TempDir site;
    Install(app);
    fs::copy_file(test::ProgramDir() + "/webward-scan", app / "webward-scan");
    const std::string shell = "<?php eval($_POST['x']); ?>\n\x01\xFF";
    const std::string odd = site / "a\nb.php";
    WriteFile(odd, shell);
    WriteFile(site / "mine.php", "<?php @eval($_POST['y']); ?>");
    WriteFile(site / "page.php", "<?php echo 1; ?>");
    WriteFile(app / "allowlist.txt", *FileSha256(PathFromOs(site / "mine.php")) + "  " + site / "mine.php\n");
    test::TBackgroundProgram scan(app / "webward-scan", {"--quiet", "--quarantine", "--json", site.Path()});
    EXPECT_EQ(scan.Wait(), 1) << scan.Err();
    EXPECT_FALSE(fs::exists(odd));
    EXPECT_TRUE(fs::exists(site / "mine.php"));
    EXPECT_TRUE(fs::exists(site / "page.php"));
    EXPECT_NE(scan.Out().find("\"action\":\"quarantined\",\"copy\":\"" + app / "隔离区/"), std::string::npos) << scan.Out();

    const TCommand listed = RunCopy(app, {"quarantine"});
    ASSERT_EQ(std::count(listed.Out.begin(), listed.Out.end(), '\n'), 1) << listed.Out;
    const std::string copy = listed.Out.substr(0, listed.Out.find('\t'));
    const TCommand restored = RunCopy(app, {"restore", copy});
    EXPECT_EQ(restored.Status, 0) << restored.Err;
    EXPECT_EQ(ReadFile(odd), shell);
}

// A database that flags every PHP page of a site is dropped into a running service: the pages
// are judged again, the burst limit's worth of them (Config.xml's here) are moved and the rest
// are reported and left; fresh back doors written meanwhile are all moved; --restore-all puts
// every moved page back.
TEST(WebwardProtectGuard, ABadDatabaseCannotEmptyASiteAndRestoreAllUndoesIt) {
    TempDir app;
    TempDir site;
    Install(app);
    WriteFile(app / "Config.xml", Gbk("<?xml version=\"1.0\" encoding=\"GBK\"?>\n<控制台><实时防护>"
                                      "<每分钟隔离上限>25</每分钟隔离上限></实时防护></控制台>\n"));
    const auto fileOf = [&](int i) { return site / ("d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".php"); };
    for (int i = 0; i < 500; ++i) WriteFile(fileOf(i), "<?php echo " + std::to_string(i) + ";");
    const std::time_t started = std::time(nullptr) - 1;
    test::TBackgroundProgram service(app / "webward-protect", {"--mode", "inotify", "--watch", site.Path()});
    ASSERT_TRUE(WaitUntil([&] { return service.Err().find("watching 1 folder") != std::string::npos; }));
    WriteFile(app / "scandata.new", TextToBits("2027-01-01") + "\r\n1\r\n" +
                                        TextToBits(Gbk("3危险文件-全部 {php}=<?php")) + "\r\n");
    fs::rename(app / "scandata.new", app / "scandata.dll");
    ASSERT_TRUE(WaitUntil([&] { return service.Err().find("2027-01-01 loaded") != std::string::npos; }));
    // Written after the database took effect (the kernel's clock lags by a tick): always moved.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const auto freshOf = [&](int i) { return site / ("new/n" + std::to_string(i) + ".php"); };
    for (int i = 0; i < 30; ++i) WriteFile(freshOf(i), "<?php eval($_POST[" + std::to_string(i) + "]);");
    // A file is judged on each change event, so one left in place may be reported more than once.
    const auto files = [&](const std::string& out, const std::string& mark) {
        std::set<std::string> paths;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            if (line.find(mark) != std::string::npos) paths.insert(line.substr(0, line.find('\t')));
        }
        return paths.size();
    };
    // 530 files judged, each a line of output and of the log: slow under the sanitizers.
    ASSERT_TRUE(WaitUntil([&] { return files(service.Out(), "\tleft in place: burst guard") == 475 &&
                                       files(service.Out(), "\t" + app / "隔离区/") == 55; },
                          std::chrono::seconds(60)))
        << service.Out() << service.Err();
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
    for (int i = 0; i < 30; ++i) EXPECT_FALSE(fs::exists(freshOf(i))) << freshOf(i);
    EXPECT_NE(service.Err().find("WARNING: more than 25 files that were there before the signatures in force"),
              std::string::npos) << service.Err();

    const TCommand restored = RunCopy(app, {"--restore-all", "--since", FormatLocalTime(started)});
    EXPECT_EQ(restored.Status, 0) << restored.Err;
    for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(fs::exists(fileOf(i))) << fileOf(i);
        EXPECT_EQ(ReadFile(fileOf(i)), "<?php echo " + std::to_string(i) + ";");
    }
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(fs::exists(freshOf(i))) << freshOf(i);
}

// What the site trusts stays: an unchanged packaged file and an allowed one; a packaged file
// that was changed is a finding like any other. A threat there before protection started is
// found by its first walk. Dot-folders are watched like the rest, and names with blanks at either
// end are the files they name.
TEST(WebwardProtectGuard, PackagedAndAllowedFilesStayAndDotFoldersAreWatched) {
    TempDir app;
    TempDir site;
    TempDir dpkg;
    Install(app);
    const std::string shell = "<?php eval($_POST['k']); ?>";
    WriteFile(site / "pkg/tool.php", shell);
    WriteFile(site / "pkg/changed.php", "<?php echo 1; ?>");
    WriteFile(site / "mine.php", shell + "\n");
    WriteFile(dpkg / "info/tool.md5sums", *FileMd5(site / "pkg/tool.php") + "  " + (site / "pkg/tool.php").substr(1) + "\n" +
                                              *FileMd5(site / "pkg/changed.php") + "  " +
                                              (site / "pkg/changed.php").substr(1) + "\n");
    WriteFile(site / "old/before.php", shell);  // there before protection starts
    const auto allow = RunCopy(app, {"--allow", site / "mine.php"});
    ASSERT_EQ(allow.Status, 0) << allow.Err;
    setenv("DPKG_ADMINDIR", dpkg.Path().c_str(), 1);
    test::TBackgroundProgram service(app / "webward-protect", {"--mode", "inotify", "--watch", site.Path()});
    unsetenv("DPKG_ADMINDIR");
    ASSERT_TRUE(WaitUntil([&] { return service.Err().find("watching 1 folder") != std::string::npos; }));
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(site / "old/before.php"); })) << service.Out() << service.Err();
    // Touched so that protection judges them; the allowed one is copied anew with its content.
    WriteFile(site / "pkg/tool.php", shell);
    WriteFile(site / "pkg/changed.php", shell);
    WriteFile(site / "elsewhere.php", shell + "\n");
    WriteFile(site / ".well-known/x.php", shell);
    WriteFile(site / " lead.php", shell);  // a name is its bytes, blanks included
    WriteFile(site / "sub/trail.php ", shell);
    WriteFile(site / "x\ny.php", shell);  // one event, one line
    ASSERT_TRUE(WaitUntil([&] {
        return !fs::exists(site / "pkg/changed.php") && !fs::exists(site / ".well-known/x.php") &&
               !fs::exists(site / " lead.php") && !fs::exists(site / "sub/trail.php ") && !fs::exists(site / "x\ny.php");
    })) << service.Out() << service.Err();
    EXPECT_NE(service.Out().find(site / "x\\x0Ay.php\t"), std::string::npos) << service.Out();
    EXPECT_EQ(service.Out().find("\ny.php"), std::string::npos) << service.Out();
    // A file allowed while the service runs is taken at once; a threat written after it still goes.
    WriteFile(app / "late.txt", shell + "\n\n");
    const auto late = RunCopy(app, {"--allow", app / "late.txt"});
    ASSERT_EQ(late.Status, 0) << late.Err;
    ASSERT_TRUE(WaitUntil([&] { return service.Err().find("allow list of 2 file(s) loaded") != std::string::npos; }))
        << service.Err();
    WriteFile(site / "late.php", shell + "\n\n");
    WriteFile(site / "after.php", shell);
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(site / "after.php"); })) << service.Out();
    ASSERT_TRUE(WaitUntil([&] { return service.Out().find("tool.php\tleft in place: packaged") != std::string::npos; }))
        << service.Out();
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
    EXPECT_TRUE(fs::exists(site / "pkg/tool.php"));
    EXPECT_TRUE(fs::exists(site / "elsewhere.php"));
    EXPECT_TRUE(fs::exists(site / "late.php"));
    EXPECT_EQ(service.Out().find("elsewhere.php"), std::string::npos) << service.Out();
    const auto listed = RunCopy(app, {"--list-allowed"});
    EXPECT_NE(listed.Out.find("mine.php"), std::string::npos) << listed.Out;
}

// Under systemd every event is a journal entry with its fields; the lines that the journal's own
// stream would carry are not said twice, and an output that is a file keeps its lines.
TEST(WebwardProtectJournal, EveryEventIsAnEntryWithItsFields) {
    test::TJournalSink journal;
    if (!journal.Unavailable().empty()) GTEST_SKIP() << "no stand-in for the journal: " << journal.Unavailable();
    TempDir app;
    TempDir site;
    TempDir other;
    Install(app, false);
    const auto database = [](const std::string& date) {
        return TextToBits(date) + "\r\n1\r\n" + TextToBits(Gbk("3危险文件-测试=alpha-marker")) + "\r\n";
    };
    const auto replace = [&](const std::string& contents) {
        WriteFile(app / "scandata.new", contents);
        fs::rename(app / "scandata.new", app / "scandata.dll");
    };
    WriteFile(app / "scandata.dll", database("2026-01-01"));
    // The quarantine folder cannot be made until the file in its place goes.
    const std::string quarantine = PathToOs(QuarantineFolder(PathFromOs(app.Path())));
    WriteFile(quarantine, "in the way");
    const std::string later = other / "later";
    test::TBackgroundProgram service(app / "webward-protect",
                                     {"--mode", "inotify", "--watch", site.Path(), "--watch", later, "--suffixes", "txt",
                                      "--max-quarantine-burst", "5"},
                                     test::TSpawnOptions::UnderJournal());
    ASSERT_TRUE(journal.WaitFor(journal_id::kProtectionStarted)) << service.Err();
    const auto started = journal.WithId(journal_id::kProtectionStarted)[0];
    EXPECT_EQ(test::Field(started, "WEBWARD_DATABASE_DATE"), "2026-01-01");
    EXPECT_EQ(test::Field(started, "SYSLOG_IDENTIFIER"), "webward-protect");
    EXPECT_EQ(test::Field(started, "PRIORITY"), "6");
    ASSERT_TRUE(journal.WaitFor(journal_id::kFolderMissing));
    EXPECT_EQ(test::Field(journal.WithId(journal_id::kFolderMissing)[0], "WEBWARD_PATH").rfind(later, 0), 0u);

    WriteFile(site / "a.txt", "alpha-marker");
    ASSERT_TRUE(journal.WaitFor(journal_id::kQuarantineFailed)) << service.Err();
    const auto failed = journal.WithId(journal_id::kQuarantineFailed)[0];
    EXPECT_EQ(test::Field(failed, "WEBWARD_PATH"), site / "a.txt");
    EXPECT_EQ(test::Field(failed, "WEBWARD_ACTION"), "failed");
    EXPECT_EQ(test::Field(failed, "WEBWARD_SIGNATURE"), "危险文件-测试");
    EXPECT_NE(test::Field(failed, "WEBWARD_REASON"), "(none)");
    EXPECT_EQ(test::Field(failed, "PRIORITY"), "3");
    fs::remove(quarantine);
    ASSERT_TRUE(journal.WaitFor(journal_id::kThreatQuarantined)) << service.Err();
    // A name that is not UTF-8 travels as the bytes on disk.
    const std::string odd = site / "b\xb2\xe2.txt";
    WriteFile(odd, "alpha-marker");
    ASSERT_TRUE(WaitUntil([&] { return journal.WithId(journal_id::kThreatQuarantined).size() == 2; }))
        << service.Out();
    for (const auto& entry : journal.WithId(journal_id::kThreatQuarantined)) {
        EXPECT_EQ(test::Field(entry, "WEBWARD_ACTION"), "quarantined");
        EXPECT_EQ(test::Field(entry, "PRIORITY"), "4");
        EXPECT_TRUE(fs::exists(test::Field(entry, "WEBWARD_QUARANTINE_COPY")));
    }
    EXPECT_EQ(test::Field(journal.WithId(journal_id::kThreatQuarantined)[1], "WEBWARD_PATH"), odd);
    // A database that flags six files already there: they are judged again, five are moved and
    // the burst guard reports the sixth and leaves it in place.
    for (int i = 0; i < 6; ++i) WriteFile(site / ("c" + std::to_string(i) + ".txt"), "beta-marker");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    replace(TextToBits("2026-01-15") + "\r\n1\r\n" + TextToBits(Gbk("3危险文件-测试=alpha-marker")) + "\r\n" +
            TextToBits(Gbk("3危险文件-测试=beta-marker")) + "\r\n");
    ASSERT_TRUE(journal.WaitFor(journal_id::kThreatReported)) << service.Err();
    const auto reported = journal.WithId(journal_id::kThreatReported)[0];
    EXPECT_EQ(test::Field(reported, "WEBWARD_ACTION"), "reported");
    EXPECT_TRUE(fs::exists(test::Field(reported, "WEBWARD_PATH")));
    EXPECT_EQ(test::Field(journal.WithId(journal_id::kQuarantineStopped).at(0), "PRIORITY"), "2");

    fs::create_directory(later);
    ASSERT_TRUE(journal.WaitFor(journal_id::kFolderWatchedAgain));
    replace(database("2026-02-01"));
    ASSERT_TRUE(journal.WaitFor(journal_id::kDatabaseLoaded));
    ASSERT_TRUE(WaitUntil([&] { return journal.WithId(journal_id::kDatabaseLoaded).size() == 2; }));
    EXPECT_EQ(test::Field(journal.WithId(journal_id::kDatabaseLoaded).back(), "WEBWARD_DATABASE_DATE"), "2026-02-01");
    replace("damaged\r\n");
    ASSERT_TRUE(journal.WaitFor(journal_id::kDatabaseRefused));
    const auto refused = journal.WithId(journal_id::kDatabaseRefused)[0];
    EXPECT_EQ(test::Field(refused, "WEBWARD_DATABASE_DATE"), "2026-02-01");
    EXPECT_EQ(test::Field(refused, "PRIORITY"), "3");
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
    EXPECT_TRUE(journal.WaitFor(journal_id::kProtectionStopped));

    EXPECT_EQ(service.Err().find("watching 2 folder(s)"), std::string::npos) << service.Err();
    EXPECT_EQ(service.Err().find("stopped"), std::string::npos) << service.Err();
    EXPECT_NE(service.Out().find(site / "a.txt\t"), std::string::npos) << service.Out();
    EXPECT_NE(service.Out().find("\tleft in place: burst guard"), std::string::npos) << service.Out();
}

// On access: a tmpfs of the test's own, so that the file-system marks hold nothing else, and
// the installed programs. Root only.
class WebwardProtectOnAccess : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "on-access protection needs root";
        if (!mounted_.Mounted()) GTEST_SKIP() << "no tmpfs here";
        Install(app_);
    }

    TempDir app_;
    TempDir disk_;
    const TPrivateMount mounted_{disk_.Path()};
};

// With fanotify an open of a threat written a moment before is refused and the threat is
// quarantined; a clean file opens as ever; a service killed meanwhile leaves no open waiting.
TEST_F(WebwardProtectOnAccess, AThreatIsRefusedAtItsOpenAndAKilledServiceHoldsNoOpen) {
    const TempDir& site = disk_;
    test::TBackgroundProgram service(app_ / "webward-protect", {"--watch", site.Path(), "--mode", "fanotify",
                                                               "--max-quarantine-burst", "0"});
    // A kernel without fanotify's permission events ends the service at once, saying why.
    ASSERT_TRUE(SaysWhetherItGuards(service)) << service.Err();
    if (CannotStart(service)) GTEST_SKIP() << service.Err();
    const std::string shell = "<?php eval($_POST['k']); ?>";
    constexpr int kThreats = 50;
    for (int i = 0; i < kThreats; ++i) {
        const std::string path = site / ("s" + std::to_string(i) + ".php");
        WriteFile(path, shell);
        const std::string got = OpenAndRead(path);
        EXPECT_TRUE(got.starts_with("error ")) << path << ": " << got;
    }
    WriteFile(site / "index.php", "<?php echo 1; ?>");
    EXPECT_EQ(OpenAndRead(site / "index.php"), "<?php echo 1; ?>");
    EXPECT_EQ(OpenAndRead(site / "index.php"), "<?php echo 1; ?>");
    const auto quarantined = [&] {
        const std::string out = service.Out();
        return std::count(out.begin(), out.end(), '\n');
    };
    ASSERT_TRUE(WaitUntil([&] { return quarantined() == kThreats; })) << service.Out() << service.Err();

    // Opens go on while the service is killed: none of them is left waiting.
    std::atomic<bool> stop = false;
    auto opener = std::async(std::launch::async, [&] {
        for (int i = 0; !stop; ++i) {
            const std::string path = site / ("k" + std::to_string(i) + ".php");
            WriteFile(path, shell);
            OpenAndRead(path);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    service.Signal(SIGKILL);
    service.Wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    EXPECT_EQ(opener.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(OpenAndRead(site / "index.php"), "<?php echo 1; ?>");
}

// The gate judges the file, not the path it is opened by: a bind mount of the site (how a
// container sees it) is held like the site, and a file judged clean is judged again while a
// shared writable mapping may change it under its readers, though no write ever says so.
TEST_F(WebwardProtectOnAccess, NeitherABindMountNorASharedWritableMappingServesABackDoor) {
    TempDir container;
    const fs::path site = disk_ / "site";
    fs::create_directory(site);
    ASSERT_EQ(mount(site.string().c_str(), container.Path().c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    const std::unique_ptr<const char, void (*)(const char*)> unbind(container.Path().c_str(),
                                                                      [](const char* point) { umount2(point, MNT_DETACH); });
    const std::string clean = "<?php echo 'hello';           ?>";
    const std::string shell = "<?php eval($_POST['k']);      ?>";
    ASSERT_EQ(clean.size(), shell.size());
    WriteFile(site / "mapped.php", clean);
    test::TBackgroundProgram service(app_ / "webward-protect", {"--watch", site.string(), "--mode", "fanotify",
                                                               "--max-quarantine-burst", "0"});
    ASSERT_TRUE(SaysWhetherItGuards(service)) << service.Err();
    if (CannotStart(service)) GTEST_SKIP() << service.Err();

    for (int i = 0; i < 20; ++i) {
        const std::string name = "b" + std::to_string(i) + ".php";
        WriteFile(container / name, shell);
        EXPECT_TRUE(OpenAndRead(container / name).starts_with("error ")) << name << service.Err();
    }
    WriteFile(container / "index.php", clean);
    EXPECT_EQ(OpenAndRead(container / "index.php"), clean);
    EXPECT_EQ(OpenAndRead(site / "index.php"), clean);

    // Judged clean, and opened again and again as clean files are.
    EXPECT_EQ(OpenAndRead(site / "mapped.php"), clean);
    EXPECT_EQ(OpenAndRead(container / "mapped.php"), clean);
    const int fd = open((site / "mapped.php").string().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    void* map = mmap(nullptr, clean.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED) << std::strerror(errno);
    EXPECT_EQ(OpenAndRead(site / "mapped.php"), clean);
    std::memcpy(map, shell.data(), shell.size());
    EXPECT_TRUE(OpenAndRead(site / "mapped.php").starts_with("error ")) << OpenAndRead(site / "mapped.php");
    EXPECT_TRUE(OpenAndRead(container / "mapped.php").starts_with("error "));
    // Unmapped and closed: the writer's close is judged, and the back door goes.
    munmap(map, clean.size());
    close(fd);
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(site / "mapped.php"); })) << service.Err();
    EXPECT_EQ(OpenAndRead(site / "index.php"), clean);

    // A clean file let open unasked is held by a descriptor; once deleted, it is let go, so that
    // its blocks are freed.
    WriteFile(site / "gone.php", clean);
    EXPECT_EQ(OpenAndRead(site / "gone.php"), clean);
    const auto holds = [&] {
        const fs::path fds = "/proc/" + std::to_string(service.Pid()) + "/fd";
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(fds, error)) {
            std::error_code unread;
            if (fs::read_symlink(entry.path(), unread).string().find("gone.php") != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_TRUE(holds());
    fs::remove(site / "gone.php");
    EXPECT_TRUE(WaitUntil([&] { return !holds(); }, std::chrono::seconds(5)));
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
}

// On access, an open through a link in a site to a file outside it is judged as the site serves
// it, by the link's name: once that file becomes a back door, no open of it gets through, and the
// link goes into the quarantine while the file it leads to stays.
TEST_F(WebwardProtectOnAccess, AnOpenThroughALinkToAnOutsideFileIsJudgedByTheLink) {
    const std::string site = disk_ / "site";
    const std::string outside = disk_ / "outside";
    fs::create_directories(site);
    fs::create_directories(outside);
    const std::string clean = "<?php echo 'hello'; ?>";
    const std::string shell = "<?php eval($_POST['k']); ?>";
    WriteFile(outside + "/page.txt", clean);
    EXPECT_EQ(OpenAndRead(outside + "/page.txt"), clean);
    fs::create_symlink(outside + "/page.txt", site + "/page.php");
    const std::string metrics = app_ / "webward.prom";
    test::TBackgroundProgram service(app_ / "webward-protect", {"--watch", site, "--mode", "fanotify", "--metrics-file",
                                                               metrics, "--max-quarantine-burst", "0"});
    ASSERT_TRUE(SaysWhetherItGuards(service)) << service.Err();
    if (CannotStart(service)) GTEST_SKIP() << service.Err();
    // Opened outside the site before the link was seen, and now served through it.
    EXPECT_EQ(OpenAndRead(outside + "/page.txt"), clean);
    // The first walk has seen the link once it has judged it.
    ASSERT_TRUE(CountsAJudgedFile(metrics)) << ReadFile(metrics);
    EXPECT_EQ(OpenAndRead(site + "/page.php"), clean);
    WriteFile(outside + "/page.txt", shell);
    EXPECT_TRUE(OpenAndRead(site + "/page.php").starts_with("error "));
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(fs::symlink_status(site + "/page.php")); })) << service.Err();
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
    EXPECT_EQ(ReadFile(outside + "/page.txt"), shell);
}

// On access, a file whose reads do not answer (a hung FUSE server mounted in a site) holds the
// judge that reads it and no other open: a back door opened meanwhile is refused, a clean page
// opens, and the service still stops at once.
TEST_F(WebwardProtectOnAccess, ASlowFileSystemHoldsUpNoOtherOpen) {
    const std::string slowFs = test::ProgramDir() + "/webward_slow_fs";
    if (!fs::exists(slowFs)) GTEST_SKIP() << "built without libfuse3";
    const std::string site = disk_ / "site";
    fs::create_directories(site + "/mnt");
    test::TBackgroundProgram mount(slowFs, {site + "/mnt", "8", "2"});
    if (!WaitUntil([&] { return fs::exists(site + "/mnt/slow1.php"); }, std::chrono::seconds(5))) {
        GTEST_SKIP() << "FUSE cannot mount here: " << mount.Err();
    }
    struct TUnmount {
        std::string Folder;
        ~TUnmount() { umount2(Folder.c_str(), MNT_DETACH); }
    } unmount{site + "/mnt"};
    WriteFile(site + "/index.php", "<?php echo 1; ?>");
    test::TBackgroundProgram service(app_ / "webward-protect", {"--watch", site, "--mode", "fanotify",
                                                               "--max-quarantine-burst", "0"});
    ASSERT_TRUE(SaysWhetherItGuards(service)) << service.Err();
    if (CannotStart(service)) GTEST_SKIP() << service.Err();

    std::thread slowReader([&] { OpenAndRead(site + "/mnt/slow1.php"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    WriteFile(site + "/x.php", "<?php eval($_POST['x']); ?>");
    EXPECT_TRUE(OpenAndRead(site + "/x.php").starts_with("error ")) << service.Err();
    EXPECT_EQ(OpenAndRead(site + "/index.php"), "<?php echo 1; ?>");
    service.Signal(SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return service.Err().find("webward-protect: stopped") != std::string::npos; },
                          std::chrono::seconds(2)))
        << service.Err();
    EXPECT_EQ(service.Wait(), 0) << service.Err();
    slowReader.join();
}

// With fanotify, changes come from one mark per file system: a folder missing at start, a tree
// moved in, a protected folder given as a symbolic link that is switched, are all followed, and
// files are named as the protected folders are written. A file over the size limit opens at once
// and is logged and counted.
TEST_F(WebwardProtectOnAccess, FollowsFoldersThatComeMoveOrAreRelinkedWithoutAWatchPerFolder) {
    const std::string later = disk_ / "sites/later";
    const std::string linked = disk_ / "current";
    fs::create_directories(disk_ / "sites/v1");
    fs::create_directories(disk_ / "outside");
    fs::create_directory_symlink(disk_ / "sites/v1", linked);
    const std::string metrics = app_ / "webward.prom";
    test::TBackgroundProgram service(app_ / "webward-protect",
                                     {"--watch", later, "--watch", linked, "--max-quarantine-burst", "0",
                                      "--open-max-size", "1", "--metrics-file", metrics});
    ASSERT_TRUE(WaitUntil([&] {
        const std::string err = service.Err();
        return err.find("mode fanotify") != std::string::npos || err.find("mode inotify") != std::string::npos;
    })) << service.Err();
    // By default the service takes fanotify where it can, and says which mode it runs in.
    if (service.Err().find("mode inotify") != std::string::npos) GTEST_SKIP() << service.Err();
    // What this test follows is the file-system marks' work; a kernel whose tmpfs gives no file
    // handles watches folder by folder, which the tests of each mode cover.
    if (service.Err().find("a watch per folder") != std::string::npos) GTEST_SKIP() << service.Err();
    EXPECT_TRUE(WaitUntil([&] { return service.Err().find("protected folder " + later + "/ is missing") != std::string::npos; }))
        << service.Err();
    const std::string shell = "<?php eval($_POST['k']); ?>";
    const auto quarantined = [&](const std::string& path) {
        return WaitUntil([&] { return service.Out().find(path + "\t") != std::string::npos; });
    };

    fs::create_directory(later);
    EXPECT_TRUE(WaitUntil([&] { return service.Err().find(later + "/ is watched again") != std::string::npos; }))
        << service.Err();
    WriteFile(later + "/deep/er/x.php", shell);
    EXPECT_TRUE(quarantined(later + "/deep/er/x.php")) << service.Out() << service.Err();

    // A file system mounted below a protected folder is marked too.
    fs::create_directory(later + "/uploads");
    const TPrivateMount uploads(later + "/uploads");
    ASSERT_TRUE(uploads.Mounted());
    const std::string again = later + "/ is watched again";
    ASSERT_TRUE(WaitUntil([&] {
        const std::string err = service.Err();
        return err.find(again, err.find(again) + 1) != std::string::npos;
    })) << service.Err();
    WriteFile(later + "/uploads/u.php", shell);
    EXPECT_TRUE(quarantined(later + "/uploads/u.php")) << service.Out() << service.Err();

    // Written outside the protected folders, then moved in: judged by the walk of what came in.
    WriteFile(disk_ / "outside/pack/y.php", shell);
    fs::rename(disk_ / "outside/pack", disk_ / "sites/v1/pack");
    EXPECT_TRUE(quarantined(linked + "/pack/y.php")) << service.Out() << service.Err();

    // A deployment switches the link to a new release: the release is judged, and then watched.
    WriteFile(disk_ / "sites/v2/z.php", shell);
    fs::create_directory_symlink(disk_ / "sites/v2", disk_ / "next");
    fs::rename(disk_ / "next", linked);
    EXPECT_TRUE(quarantined(linked + "/z.php")) << service.Out() << service.Err();
    WriteFile(disk_ / "sites/v2/w.php", shell);
    EXPECT_TRUE(quarantined(linked + "/w.php")) << service.Out() << service.Err();
    WriteFile(disk_ / "sites/v1/old.php", shell);

    WriteFile(later + "/big.php", "<?php echo 1; ?>" + std::string(2 << 20, ' '));
    EXPECT_TRUE(OpenAndRead(later + "/big.php").starts_with("<?php echo 1; ?>"));
    EXPECT_TRUE(WaitUntil([&] {
        return ReadFile(metrics).find("webward_protect_opens_unjudged_total{reason=\"large\"} 1") != std::string::npos;
    })) << ReadFile(metrics);
    const std::string text = ReadFile(metrics);
    EXPECT_NE(text.find("webward_protect_mode{mode=\"fanotify\"} 1"), std::string::npos) << text;
    EXPECT_NE(text.find("webward_protect_folders_watched 2"), std::string::npos) << text;

    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(), 0);
    // The release the link left is no longer protected.
    EXPECT_TRUE(fs::exists(disk_ / "sites/v1/old.php"));
    std::string log;
    for (const auto& entry : fs::directory_iterator(app_ / "log")) log += ReadFile(entry.path());
    EXPECT_NE(log.find("opened unjudged (larger than the gate judges): " + later + "/big.php"), std::string::npos) << log;
    EXPECT_NE(log.find("protected folder " + linked + "/ is watched again"), std::string::npos) << log;
}

}  // namespace
}  // namespace webward
