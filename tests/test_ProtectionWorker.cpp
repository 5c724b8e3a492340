/*
 * Drives real-time protection against real files in temporary folders. A test writes a file,
 * pushes its path onto a worker's queue and drains the queue on its own thread; a threat then lies
 * in the quarantine folder with a sealed record beside it, and the test compares the disk, the
 * day's log, the reports and the answers of the restore and delete calls. The fixture holds what
 * these steps share: the application folder, the site folder, the signatures and a clock that
 * stands still until a test moves it, so copy names and log lines can be compared exactly. Other
 * tests use the queue, the record format or the mount table alone, or start the service with its
 * watcher and delivery loop.
 */
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <mutex>
#include <set>

#include "config/Settings.h"
#include "platform/GbkText.h"
#include "protect/MountTable.h"
#include "protect/ProtectionService.h"
#include "protect/ProtectionWorker.h"
#include "protect/Quarantine.h"
#include "tests/TestSupport.h"

namespace webward {
namespace {

using test::Gbk;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;
namespace fs = std::filesystem;

// 2011-12-12 15:30:00 in the time zone the tests set.
constexpr std::time_t kNoon = 1323703800;

// Gives the names in a folder, without their path, in sorted order.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    // A folder not made yet counts as empty; without this check the iterator would throw.
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    // Directory order is unspecified, so a comparison with a fixed list needs the sort. A copy
    // comes before its own record, because a name sorts before any longer name that begins with
    // it.
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets a new fixture, and so its own folders and signatures and a clock set back to
// kNoon. Workers keep a pointer to it through their clock, so they must be destroyed before it, as
// a local of the test body is.
class ProtectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Copy names, log names and log lines carry local time. In UTC, kNoon reads 15:30:00 on
        // 2011-12-12, which the expected strings below spell out; another zone would shift them.
        setenv("TZ", "UTC", 1);
        tzset();
        // The two signatures fall on either side of the low-risk setting: the first has its files
        // moved by default, the second only once SetLowRisk(true) is called.
        codes_ = {ParseSignature(Gbk("3危险文件-一句话=eval($_POST[")),
                  ParseSignature(Gbk("3可疑-编码=base64_decode("))};
    }
    // Builds a new set from codes_ at each call. A worker goes on with the set it was given, so a
    // test that adds a signature has to call Configure again with a new Set().
    TSignatureSetPtr Set() const { return std::make_shared<const TSignatureSet>(codes_, "d"); }
    // The key that seals this quarantine's records.
    std::string Key() const { return *QuarantineKey(app_.Path()); }

    // A worker whose clock the test sets.
    std::unique_ptr<TProtectionWorker> Worker() {
        // The clock reads now_ at each call, so a test can move time for a worker that already
        // exists.
        auto worker = std::make_unique<TProtectionWorker>(app_.Path(), [this] { return now_; });
        worker->Configure(Set());
        return worker;
    }

    // The folders as the file system spells them (UTF-8).
    std::string Quarantine() const { return app_ / "隔离区"; }
    // Takes the day as eight digits, such as 20111212. The file's name is UTF-8 here, while the
    // text inside the log is GBK.
    std::string LogFile(const char* day) const {
        return app_ / (std::string("log/自动保护日志") + day + ".txt");
    }
    // Builds the exact bytes of one log line for a moved file. The path goes in unconverted, which
    // is right for the plain ASCII paths passed here; the line ends with a carriage return and a
    // line feed.
    std::string LogLine(const std::string& path, const char* time) const {
        return Gbk("隔离文件: ") + path + Gbk("  时间:") + time + "\r\n";
    }

    // Quarantine, log and key are made under this folder, apart from the files being judged in
    // site_.
    TempDir app_;
    TempDir site_;
    TSignatureList codes_;
    std::time_t now_ = kNoon;
};

TEST_F(ProtectionTest, AThreatIsQuarantinedOnceAndLogged) {
    const std::string shell = site_ / "up/shell.asp";
    // The control byte and the 0xFF, which is valid in neither UTF-8 nor GBK, show that the copy
    // is made byte for byte and not as text.
    const std::string content = "<% eval($_POST['x']) %>\n\x01\xFF";
    WriteFile(shell, content);
    auto worker = Worker();
    for (int i = 0; i < 3; ++i) worker->Queue().Push(shell);  // one change, several events
    worker->DrainQueue();

    EXPECT_FALSE(fs::exists(shell));
    // Three pushes leave one copy. Its name is the file's name followed by the time as fourteen
    // digits, and the record adds .record to that.
    ASSERT_EQ(FilesIn(Quarantine()),
              (std::vector<std::string>{"shell.asp20111212153000", "shell.asp20111212153000.record"}));
    EXPECT_EQ(ReadFile(Quarantine() + "/shell.asp20111212153000"), content);
    EXPECT_EQ(ReadFile(LogFile("20111212")), LogLine(shell, "2011-12-12 15:30:00"));
    EXPECT_TRUE(worker->Queue().Empty());
}

// The burst guard holds back only files that were there before the rules in force: a database
// that flags every old page moves at most the limit of them, while fresh back doors, however many,
// are all moved, before and during the burst.
TEST_F(ProtectionTest, TheBurstGuardHoldsBackOnlyFilesThatWereThereBefore) {
    auto worker = Worker();
    // A limit well below the 100 fresh files and the 60 old pages used here, so that both sides of
    // the rule are seen.
    worker->SetBurstLimit(20);
    std::mutex mutex;
    std::vector<TThreatReport> held;
    std::vector<std::string> notices;
    worker->SetThreatReporter([&](const TThreatReport& report) {
        std::lock_guard lock(mutex);
        // Keeps the reports of files left in place; those of moved files are passed over.
        if (report.Action == TThreatReport::kReported) held.push_back(report);
    });
    worker->SetNotice([&](TProtectionWorker::TNoticeKind, const std::string& message) {
        std::lock_guard lock(mutex);
        notices.push_back(message);
    });
    // Writes count files that the eval signature matches and returns their paths, without queuing
    // them, so the caller can choose the order of the pushes.
    const auto fresh = [&](const std::string& folder, int count) {
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            paths.push_back(site_ / (folder + "/" + std::to_string(i) + ".php"));
            WriteFile(paths.back(), "<?php eval($_POST[" + std::to_string(i) + "]);");
        }
        return paths;
    };
    // Change times older than the rules by more than the kernel clock's lag.
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(60)); };
    // A file's change time comes from a kernel clock that advances in ticks and may lag by some
    // milliseconds. Without the pause, a file written just after Configure could seem older than
    // the rules and be held back.
    settle();
    // Five times the limit: if fresh files counted toward it, the guard would have stopped after
    // the first 20.
    const std::vector<std::string> first = fresh("fresh", 100);
    for (const std::string& path : first) worker->Queue().Push(path);
    worker->DrainQueue();
    for (const std::string& path : first) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_FALSE(worker->BurstStopped());

    std::vector<std::string> pages;
    for (int i = 0; i < 60; ++i) {
        pages.push_back(site_ / ("www/p" + std::to_string(i) + ".php"));
        // No signature matches this text yet; the pages become threats when the signature for
        // page-marker is added below.
        WriteFile(pages.back(), "<?php echo 'page-marker';");
    }
    settle();
    codes_.push_back(ParseSignature(Gbk("3危险文件-全部=page-marker")));
    // The rules in force date from this call. The pause before it makes the pages clearly older,
    // and the one after it makes the files written next clearly newer.
    worker->Configure(Set());
    settle();
    const std::vector<std::string> during = fresh("later", 30);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        worker->Queue().Push(pages[i]);
        // Old and fresh files are queued in turn. With a limit of 20, the guard stops at the 21st
        // page, p20, while later/20.php to later/29.php still wait behind it, so fresh files are
        // judged both before and after the stop.
        if (i < during.size()) worker->Queue().Push(during[i]);
    }
    worker->DrainQueue();
    for (const std::string& path : during) EXPECT_FALSE(fs::exists(path)) << path;
    const auto left = std::count_if(pages.begin(), pages.end(), [](const std::string& page) { return fs::exists(page); });
    // 60 old pages less the 20 that the limit lets through.
    EXPECT_EQ(left, 40);
    EXPECT_TRUE(worker->BurstStopped());
    ASSERT_EQ(held.size(), 40u);
    for (const TThreatReport& report : held) EXPECT_EQ(report.Why, "burst guard");
    EXPECT_EQ(worker->Counts().HeldByGuard, 40u);
    // One notice stands for the whole burst, while each held file has its own report.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("files written since are still moved"), std::string::npos) << notices[0];

    // New signatures start the guard over.
    worker->Configure(Set());
    // The signatures are the same as before; a call to Configure is enough to clear the stopped
    // state.
    EXPECT_FALSE(worker->BurstStopped());
}

// A name as long as a file name may be is quarantined and restored exactly: its copy's name
// keeps what fits, and the record the rest.
TEST_F(ProtectionTest, TheLongestNameIsQuarantinedAndRestoredExactly) {
    // Linux allows 255 bytes in a file name. The fourteen digits of the time would bring this one
    // to 265, so its copy cannot carry the whole name.
    const std::string name = std::string(247, 'a') + ".php";  // 251 bytes
    // Differs from the first only in the case of its suffix. Both are moved in the same second, so
    // the shortened names could easily be the same, yet each needs its own copy.
    const std::string other = std::string(247, 'a') + ".PHP";
    const std::string page = site_ / name;
    WriteFile(page, "<?php eval($_POST[1]);");
    WriteFile(site_ / other, "<?php eval($_POST[2]);");
    auto worker = Worker();
    worker->Queue().Push(page);
    worker->Queue().Push(site_ / other);
    worker->DrainQueue();
    ASSERT_FALSE(fs::exists(page));
    ASSERT_FALSE(fs::exists(site_ / other));
    const std::vector<TQuarantineEntry> listed = ListQuarantine(QuarantineFolder(app_.Path()), Key());
    ASSERT_EQ(listed.size(), 2u);
    for (const TQuarantineEntry& entry : listed) {
        EXPECT_EQ(entry.State, TQuarantineEntry::kRecorded);
        // Names derived from the copy's must fit as well: .record alone takes 7 bytes. With 14
        // bytes kept free, the copy's name may have at most 241.
        EXPECT_LE(fs::path(entry.Copy).filename().string().size() + 7 + 7, 255u) << entry.Copy;
    }
    EXPECT_NE(listed[0].Copy, listed[1].Copy);
    // An empty target means the path in the record, which is where the full name comes from.
    for (const TQuarantineEntry& entry : listed) ASSERT_TRUE(RestoreQuarantined(entry.Copy, "", Key()).Ok());
    EXPECT_EQ(ReadFile(page), "<?php eval($_POST[1]);");
    EXPECT_EQ(ReadFile(site_ / other), "<?php eval($_POST[2]);");
}

// A FIFO in a copy's place never hangs a restore, and is no copy.
TEST_F(ProtectionTest, ARestoreTakesRegularCopiesOnlyAndNeverWaitsOnAFifo) {
    const std::string page = site_ / "p.php";
    WriteFile(page, "<?php eval($_POST[1]);");
    auto worker = Worker();
    worker->Queue().Push(page);
    worker->DrainQueue();
    const std::string copy = Quarantine() + "/p.php20111212153000";
    ASSERT_TRUE(fs::exists(copy));
    fs::remove(copy);
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here, so a restore that simply opened the copy would hang the test. The record is still
    // in place, so it is the copy itself that is refused.
    ASSERT_EQ(mkfifo(copy.c_str(), 0600), 0);
    const TStatus restored = RestoreQuarantined(copy, "", Key());
    ASSERT_FALSE(restored.Ok());
    EXPECT_EQ(restored.Error(), "the copy is not a regular file");
    EXPECT_FALSE(fs::exists(page));
}

// A threat renamed or deleted between its verdict and its move is gone, not a failed quarantine
// to try again and again.
TEST_F(ProtectionTest, AThreatGoneBeforeItsMoveIsReportedAsGone) {
    const std::string page = site_ / "gone.php";
    WriteFile(page, "<?php eval($_POST[1]);");
    // The clock is read once the verdict is in, just before the copy: the file goes then.
    auto worker = std::make_unique<TProtectionWorker>(app_.Path(), [&] {
        // The clock may be read more than once, and a rename of a file already gone would throw,
        // so the move happens at the first read alone.
        if (fs::exists(page)) fs::rename(page, site_ / "elsewhere.txt");
        return now_;
    });
    worker->Configure(Set());
    std::vector<TThreatReport> reports;
    worker->SetThreatReporter([&](const TThreatReport& report) { reports.push_back(report); });
    worker->Queue().Push(page);
    worker->DrainQueue();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Action, TThreatReport::kGone);
    EXPECT_EQ(reports[0].Path, page);
    // Gone is counted apart from failed. Together with the empty queue checked below, this shows
    // that no further attempt is waiting.
    EXPECT_EQ(worker->Counts().Failed, 0u);
    const std::string log = ReadFile(LogFile("20111212"));
    EXPECT_EQ(log.find(Gbk("隔离失败")), std::string::npos) << log;
    EXPECT_NE(log.find("threat gone before it could be moved"), std::string::npos) << log;
    EXPECT_TRUE(worker->Queue().Empty());
}

// A file name cannot forge a log line, and names that are not GBK leave the log readable as GBK.
TEST_F(ProtectionTest, ANameWithALineFeedOrBytesOutsideGbkIsOneReadableLogLine) {
    // The slashes make folders of this name: the first is called a.php, a line feed, then the
    // log's own words for a moved file. Written out raw, it would put a second line in the log
    // that claims /etc/passwd.php was moved.
    const std::string forged = site_ / "a.php\n隔离文件: /etc/passwd.php";
    // Neither byte can begin a character in UTF-8 or in GBK.
    const std::string other = site_ / "\xFF\xFE.php";
    WriteFile(forged, "<?php eval($_POST[1]);");
    WriteFile(other, "<?php eval($_POST[2]);");
    auto worker = Worker();
    // The queue takes paths in the program's own spelling, while the disk checks below use the
    // names as the system has them.
    worker->Queue().Push(PathFromOs(forged));
    worker->Queue().Push(PathFromOs(other));
    worker->DrainQueue();
    EXPECT_FALSE(fs::exists(forged));
    EXPECT_FALSE(fs::exists(other));
    const std::string log = ReadFile(LogFile("20111212"));
    // Two threats, two line feeds: one more would mean that the name had broken its line.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    // The line feed appears as the four characters of its escape, a backslash and x0A.
    EXPECT_NE(log.find(site_ / "a.php\\x0A"), std::string::npos) << log;
    EXPECT_TRUE(GbkToUtf8(log).has_value()) << log;
}

// The clock stands still, so the three files compete for one copy name. The first gets it plain
// and the next two get _1 and _2; each record follows its own copy's name.
TEST_F(ProtectionTest, TwoThreatsOfOneNameInOneSecondKeepBothCopies) {
    auto worker = Worker();
    WriteFile(site_ / "a/shell.asp", "<%eval($_POST[1]%>");
    WriteFile(site_ / "b/shell.asp", "<%eval($_POST[2]%>");
    WriteFile(site_ / "c/shell.asp", "<%eval($_POST[3]%>");
    for (const char* folder : {"a", "b", "c"}) worker->Queue().Push(site_ / (std::string(folder) + "/shell.asp"));
    worker->DrainQueue();
    EXPECT_EQ(FilesIn(Quarantine()),
              (std::vector<std::string>{"shell.asp20111212153000", "shell.asp20111212153000.record",
                                        "shell.asp20111212153000_1", "shell.asp20111212153000_1.record",
                                        "shell.asp20111212153000_2", "shell.asp20111212153000_2.record"}));
    // Numbers are given in the order of the queue, so _1 is the copy of the second file pushed.
    EXPECT_EQ(ReadFile(Quarantine() + "/shell.asp20111212153000_1"), "<%eval($_POST[2]%>");
    EXPECT_EQ(ReadFile(LogFile("20111212")), LogLine(site_ / "a/shell.asp", "2011-12-12 15:30:00") +
                                                 LogLine(site_ / "b/shell.asp", "2011-12-12 15:30:00") +
                                                 LogLine(site_ / "c/shell.asp", "2011-12-12 15:30:00"));
}

TEST_F(ProtectionTest, AQuarantinedFileCanBePutBackAsItWasAndOnlyThen) {
    const std::string page = site_ / "up/page.php";
    const std::string content = "<?php eval($_POST[1]); ?>\n\x01\xFF";
    WriteFile(page, content);
    // An unusual mode and an old change time are set before the move, because the record takes
    // them from the file as it is then.
    chmod(page.c_str(), 0640);
    // The first entry leaves the access time alone. The second has odd nanoseconds, so a restore
    // that kept whole seconds only would be noticed.
    const timespec times[2] = {{0, UTIME_OMIT}, {1300000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, page.c_str(), times, 0), 0);
    auto worker = Worker();
    worker->Queue().Push(page);
    worker->DrainQueue();
    ASSERT_FALSE(fs::exists(page));
    const std::string copy = Quarantine() + "/page.php20111212153000";

    const std::vector<TQuarantineEntry> listed = ListQuarantine(QuarantineFolder(app_.Path()), Key());
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_EQ(listed[0].State, TQuarantineEntry::kRecorded);
    const TQuarantineRecord& record = listed[0].Record;
    EXPECT_EQ(record.Path, page);
    EXPECT_EQ(record.Size, content.size());
    EXPECT_EQ(record.Mode, 0640u);
    EXPECT_EQ(record.ModifiedSeconds, 1300000000);
    EXPECT_EQ(record.ModifiedNanoseconds, 123456789);
    EXPECT_EQ(record.SignatureName, Gbk("危险文件-一句话"));
    EXPECT_EQ(record.QuarantineTime, kNoon);

    // Never over a file that is there now.
    WriteFile(page, "the new page");
    // The refusal must cost nothing: the new page keeps its content and the copy stays, so the
    // same restore can succeed once the path is free.
    EXPECT_FALSE(RestoreQuarantined(copy, "", Key()).Ok());
    EXPECT_EQ(ReadFile(page), "the new page");
    ASSERT_TRUE(fs::exists(copy));
    fs::remove(page);

    EXPECT_TRUE(RestoreQuarantined(copy, "", Key()).Ok());
    EXPECT_EQ(ReadFile(page), content);
    struct stat st {};
    ASSERT_EQ(stat(page.c_str(), &st), 0);
    // The mask drops the file type and keeps the permissions with the set-user, set-group and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1300000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    // A successful restore uses up the copy and its record.
    EXPECT_TRUE(ListQuarantine(QuarantineFolder(app_.Path()), Key()).empty());

    // A damaged record is told, not trusted; a copy changed since is not put back.
    for (const bool damageRecord : {true, false}) {
        SCOPED_TRACE(damageRecord);
        // The page is on disk again here, restored above before the first round and rewritten at
        // the end of each. With the clock still and the quarantine empty, its new copy gets the
        // same name, so copy stays valid.
        worker->Queue().Push(page);
        worker->DrainQueue();
        if (damageRecord) {
            // Keeps the first 60 bytes, as if the record had been cut off while being written.
            WriteFile(copy + ".record", ReadFile(copy + ".record").substr(0, 60));
            EXPECT_EQ(ListQuarantine(QuarantineFolder(app_.Path()), Key()).at(0).State, TQuarantineEntry::kDamaged);
        } else {
            // The record is whole this time, but the hash in it no longer fits the copy's content.
            WriteFile(copy, "planted");
        }
        const TStatus restored = RestoreQuarantined(copy, "", Key());
        ASSERT_FALSE(restored);
        EXPECT_NE(restored.Error().find(damageRecord ? "damaged" : "SHA-256"), std::string::npos) << restored.Error();
        EXPECT_FALSE(fs::exists(page));
        // A copy that cannot be restored can still be deleted, and its record goes with it.
        EXPECT_TRUE(DeleteQuarantined(QuarantineFolder(app_.Path()), copy).Ok());
        EXPECT_TRUE(FilesIn(Quarantine()).empty());
        WriteFile(page, content);
    }
}

// The quarantine commands cannot be turned against the machine: records are the owner's alone,
// an edited mode never restores a set-user file, and --delete takes only this quarantine's copies.
TEST_F(ProtectionTest, QuarantineRecordsAndCommandsStayInsideTheQuarantine) {
    const std::string page = site_ / "x.php";
    WriteFile(page, "<?php eval($_POST[1]);");
    auto worker = Worker();
    worker->Queue().Push(page);
    worker->DrainQueue();
    // The program's own spelling of the path, as the quarantine functions take it; direct file
    // calls below convert it with PathToOs.
    const std::string copy = QuarantineFolder(app_.Path()) + "/x.php20111212153000";
    struct stat st {};
    ASSERT_EQ(stat(PathToOs(copy + ".record").c_str(), &st), 0);
    // Records hold paths and hashes that a restore relies on, so nobody but the owner may read or
    // write them. The key that seals them is held to the same mode below.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    struct stat keyStat {};
    ASSERT_EQ(stat((app_ / "quarantine.key").c_str(), &keyStat), 0);
    EXPECT_EQ(keyStat.st_mode & 0777, 0600u);

    // A record edited to ask for a set-user root file is refused: its seal no longer matches.
    const std::string sealed = ReadFile(PathToOs(copy + ".record"));
    std::optional<TQuarantineRecord> record = ParseRecord(sealed);
    ASSERT_TRUE(record);
    // 04755 is the set-user bit with rwxr-xr-x, and owner 0 is root: put back like this, the page
    // would run as root for whoever starts it.
    record->Mode = 04755;
    record->Owner = 0;
    // The edited record is well formed and sealed, but with a key that is not this quarantine's,
    // so the seal alone decides the refusal.
    WriteFile(PathToOs(copy + ".record"), SealRecord(FormatRecord(*record), std::string(32, 'k')));
    const TStatus edited = RestoreQuarantined(copy, "", Key());
    EXPECT_FALSE(edited);
    EXPECT_NE(edited.Error().find("not trusted"), std::string::npos) << edited.Error();
    EXPECT_FALSE(fs::exists(page));
    EXPECT_EQ(ListQuarantine(QuarantineFolder(app_.Path()), Key()).at(0).State, TQuarantineEntry::kDamaged);
    // Puts the true record back, so the same copy can be restored next.
    WriteFile(PathToOs(copy + ".record"), sealed);
    // A set-user file, sealed as it was, comes back without the bit.
    chmod(PathToOs(copy).c_str(), 0600);
    ASSERT_TRUE(RestoreQuarantined(copy, "", Key()).Ok());
    ASSERT_EQ(stat(page.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07000, 0u);

    // --delete: not a file outside, not a record, not a copy without one.
    worker->Queue().Push(page);
    worker->DrainQueue();
    WriteFile(site_ / "keep.php", "<?php echo 1;");
    // Lies in the quarantine folder but has no record, so being in the right folder does not make
    // a file a copy.
    WriteFile(Quarantine() + "/stray", "no record");
    for (const std::string& path : {std::string(site_ / "keep.php"), copy + ".record", QuarantineFolder(app_.Path()) + "/stray"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(DeleteQuarantined(QuarantineFolder(app_.Path()), path).Ok());
    }
    EXPECT_TRUE(fs::exists(site_ / "keep.php"));
    EXPECT_TRUE(fs::exists(Quarantine() + "/stray"));
    EXPECT_TRUE(DeleteQuarantined(QuarantineFolder(app_.Path()), copy).Ok());
    // Deleting the copy took its record too, and the refused stray file was left alone.
    EXPECT_EQ(FilesIn(Quarantine()), std::vector<std::string>{"stray"});
}

// A restore, as root, writes only where the record says, through real folders: a link that a
// site's user put in place of a folder, or a link on the way of --to, is refused; folders that
// are gone are made again; the recorded owner gets the file only in a folder it owns.
TEST_F(ProtectionTest, ARestoreFollowsNoLinkAndGivesTheFileOnlyToTheFoldersOwner) {
    auto worker = Worker();
    // Quarantines a new file and returns its copy. The copy is looked up by the path in its
    // record, since other copies may lie in the quarantine by then. Owner 0 skips chown, so the
    // first half of the test runs without root.
    const auto quarantine = [&](const std::string& path, uid_t owner) {
        WriteFile(path, "<?php eval($_POST[1]);");
        if (owner != 0) {
            EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
        }
        worker->Queue().Push(path);
        worker->DrainQueue();
        EXPECT_FALSE(fs::exists(path));
        const auto listed = ListQuarantine(QuarantineFolder(app_.Path()), Key());
        return std::find_if(listed.begin(), listed.end(), [&](const TQuarantineEntry& e) { return e.Record.Path == path; })->Copy;
    };
    fs::create_directories(site_ / "elsewhere");
    const std::string swapped = quarantine(site_ / "up/x.php", 0);
    fs::remove_all(site_ / "up");
    // The record still names up/x.php, but up now leads to another folder, as a site's user could
    // arrange while the file is in quarantine.
    fs::create_directory_symlink(site_ / "elsewhere", site_ / "up");
    const TStatus throughLink = RestoreQuarantined(swapped, "", Key());
    EXPECT_FALSE(throughLink);
    EXPECT_NE(throughLink.Error().find("symbolic link"), std::string::npos) << throughLink.Error();
    EXPECT_FALSE(RestoreQuarantined(swapped, site_ / "up/y.php", Key()));
    // An empty folder behind the link proves that nothing was written through it, by the recorded
    // path or by the given one.
    EXPECT_TRUE(fs::is_empty(site_ / "elsewhere"));
    EXPECT_TRUE(fs::exists(PathToOs(swapped)));

    const std::string deep = quarantine(site_ / "deep/a/b.php", 0);
    // Takes away two levels, deep and deep/a, and the restore has to make both again.
    fs::remove_all(site_ / "deep");
    EXPECT_TRUE(RestoreQuarantined(deep, "", Key()));
    EXPECT_EQ(ReadFile(site_ / "deep/a/b.php"), "<?php eval($_POST[1]);");

    // What comes before needs no special rights and has already been checked.
    if (geteuid() != 0) GTEST_SKIP() << "giving files away needs root";
    constexpr uid_t kSiteUser = 54321;
    fs::create_directories(site_ / "theirs");
    ASSERT_EQ(chown((site_ / "theirs").c_str(), kSiteUser, kSiteUser), 0);
    const std::string inTheirs = quarantine(site_ / "theirs/p.php", kSiteUser);
    // Same owner as the file before, but this folder belongs to root, who made it for the test.
    // The first file therefore goes back to the site's user and this one stays with root.
    const std::string inRoots = quarantine(site_ / "p.php", kSiteUser);
    ASSERT_TRUE(RestoreQuarantined(inTheirs, "", Key()));
    ASSERT_TRUE(RestoreQuarantined(inRoots, "", Key()));
    struct stat st {};
    ASSERT_EQ(stat((site_ / "theirs/p.php").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kSiteUser);
    ASSERT_EQ(stat((site_ / "p.php").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}

// Checks the record as text, with no files involved: writing and reading back, cut or wrong text,
// then the seal.
TEST(QuarantineRecord, ReadsBackWhatItWritesAndRefusesAnythingIncomplete) {
    TQuarantineRecord record;
    record.Path = "/srv/www/\xC4\xBE.php";  // bytes that are not UTF-8 survive
    record.Size = 12;
    record.Sha256 = std::string(64, 'a');
    record.Mode = 0755;
    record.Owner = 33;
    record.Group = 33;
    record.ModifiedSeconds = 1300000000;
    record.ModifiedNanoseconds = 5;
    record.SignatureName = Gbk("危险文件-一句话");
    // Ends in a line feed, which must survive although the record itself is text.
    record.SignatureCode = "EVAL($_POST[\n";
    record.QuarantineTime = 1323700200;
    const std::string text = FormatRecord(record);
    EXPECT_EQ(ParseRecord(text), record);
    EXPECT_EQ(ParseRecord(text.substr(0, text.size() / 2)), std::nullopt);
    EXPECT_EQ(ParseRecord(""), std::nullopt);
    std::string badHash = text;
    // Skips the 7 characters of the label and changes the first digit of the hash to Z. The length
    // stays at 64, so it is the digit that is refused.
    badHash.replace(badHash.find("sha256=") + 7, 1, "Z");
    EXPECT_EQ(ParseRecord(badHash), std::nullopt);

    const std::string key(32, 'k');
    const std::string sealed = SealRecord(text, key);
    EXPECT_TRUE(RecordSealed(sealed, key));
    // Reading takes no key and so cannot vouch for the seal; a caller has to ask RecordSealed as
    // well before relying on the content.
    EXPECT_EQ(ParseRecord(sealed), record);
    EXPECT_FALSE(RecordSealed(text, key));
    EXPECT_FALSE(RecordSealed(sealed, std::string(32, 'j')));
    std::string edited = sealed;
    // Eight characters replace eight, so the length is unchanged and the seal must notice the
    // content.
    edited.replace(edited.find("owner=33"), 8, "owner=0 ");
    EXPECT_FALSE(RecordSealed(edited, key));
}

TEST_F(ProtectionTest, TheLowRiskSettingDecidesForSignaturesNotMarkedDangerous) {
    const std::string encoded = site_ / "encoded.php";
    WriteFile(encoded, "<?php base64_decode($x);");
    auto worker = Worker();
    worker->Queue().Push(encoded);
    worker->DrainQueue();
    EXPECT_TRUE(fs::exists(encoded));
    // The log folder comes with the first line written, so its absence shows that a file left in
    // place is not logged.
    EXPECT_FALSE(fs::exists(app_ / "log"));

    worker->SetLowRisk(true);
    // The file has not changed since it was judged, but a new push has it judged again under the
    // new setting.
    worker->Queue().Push(encoded);
    worker->DrainQueue();
    EXPECT_FALSE(fs::exists(encoded));
}

// The day's log is appended to, a line per event: an earlier run's lines stay, a deleted log
// starts again with the next line, and a new day starts a new log.
TEST_F(ProtectionTest, ANewDayStartsANewLogAndADeletedLogStartsAgain) {
    auto worker = Worker();
    // Stands for the line of an earlier run, written before this worker logs anything.
    WriteFile(LogFile("20111212"), LogLine("/old/x.asp", "2011-12-12 08:00:00"));
    const auto quarantine = [&](const std::string& name, std::time_t when) {
        // The clock has to be set before the drain, which takes the times for the copy and the log
        // from it.
        now_ = when;
        WriteFile(site_ / name, "<%eval($_POST[1]%>");
        worker->Queue().Push(site_ / name);
        worker->DrainQueue();
    };
    quarantine("1.asp", kNoon);
    EXPECT_EQ(ReadFile(LogFile("20111212")), LogLine("/old/x.asp", "2011-12-12 08:00:00") +
                                                 LogLine(site_ / "1.asp", "2011-12-12 15:30:00"));
    // A worker that kept the log open would write its next line into the deleted file, and nothing
    // would be found under this name.
    fs::remove(LogFile("20111212"));
    quarantine("2.asp", kNoon + 60);
    EXPECT_EQ(ReadFile(LogFile("20111212")), LogLine(site_ / "2.asp", "2011-12-12 15:31:00"));
    const std::string dayBefore = ReadFile(LogFile("20111212"));
    quarantine("3.asp", kNoon + 9 * 3600);  // 00:30 the next day
    EXPECT_EQ(ReadFile(LogFile("20111213")), LogLine(site_ / "3.asp", "2011-12-13 00:30:00"));
    // The day in the log's name follows the clock at each line, so the line from after midnight
    // must not reach the older log.
    EXPECT_EQ(ReadFile(LogFile("20111212")), dayBefore);
}

TEST_F(ProtectionTest, ChangedFilesAreQueuedByTheRules) {
    WriteFile(site_ / "up/a.asp", "");
    WriteFile(site_ / "up/readme.txt", "");
    WriteFile(site_ / "up/myShell.txt", "");
    // Its suffix is any(), which the entry ANY() matches as a plain suffix, whatever the case. A
    // pattern with nothing between the brackets would otherwise fit every name, readme.txt too.
    WriteFile(site_ / "up/x.any()", "");
    WriteFile(site_ / "cache/b.asp", "");
    WriteFile(site_ / "cache/sub/c.asp", "");
    // The name has a wanted suffix, so it can be turned down only for being a folder.
    fs::create_directories(site_ / "folder.asp");
    const std::string up = site_ / "up/";
    // name1 and name2 are the two names of a change. In a rename they are the old and the new one:
    // old.txt is not wanted, so that case queues something only if the new name is used.
    const struct {
        const char* what;
        std::vector<std::string> suffixes;
        std::vector<std::string> exclude;
        TFileOperation operation;
        std::string name1, name2;
        bool queued;
    } cases[] = {
        {"wanted suffix", {"ASP", "PHP"}, {}, foModified, up + "a.asp", "", true},
        {"suffix in other case", {"asp"}, {}, foAdded, up + "a.asp", "", true},
        {"other suffix", {"ASP", "PHP", "ASPX"}, {}, foAdded, up + "readme.txt", "", false},
        {"every file", {"*.*"}, {}, foAdded, up + "readme.txt", "", true},
        {"a name pattern", {"ANY(SHELL)"}, {}, foAdded, up + "myShell.txt", "", true},
        {"an empty pattern is a suffix", {"ANY()"}, {}, foAdded, up + "x.any()", "", true},
        {"an empty pattern is not a name", {"ANY()"}, {}, foAdded, up + "readme.txt", "", false},
        {"excluded below", {"ASP"}, {site_ / "cache/"}, foAdded, site_ / "cache/sub/c.asp", "", false},
        {"exclusion is case sensitive", {"ASP"}, {site_ / "CACHE/"}, foAdded, site_ / "cache/b.asp", "", true},
        {"an empty exclusion excludes nothing", {"ASP"}, {""}, foAdded, up + "a.asp", "", true},
        {"rename: the new name", {"ASP"}, {}, foRenamed, up + "old.txt", up + "a.asp", true},
        {"a removed file", {"ASP"}, {}, foRemoved, up + "gone.asp", "", false},
        {"a folder", {"ASP"}, {}, foAdded, site_ / "folder.asp", "", false},
        {"an empty first name takes the second", {"ASP"}, {}, foAdded, "", up + "a.asp", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A queue for each case, so nothing left over from one is popped in the next.
        TProtectQueue queue;
        TSettings settings;
        settings.ScanSuffixes = c.suffixes;
        settings.ExcludePaths = c.exclude;
        QueueChangedFile(queue, settings, c.operation, c.name1, c.name2);
        const auto queued = queue.Pop();
        EXPECT_EQ(queued.has_value(), c.queued);
    }
}

// Several judges work one queue: a path one of them holds is never handed to another, and a
// change that came meanwhile is judged once the first is done.
TEST(ProtectQueue, APathIsJudgedByOneJudgeAtATime) {
    // Pop hands a path out and holds it until Done. The steps follow /a, pushed again while held,
    // through that rule.
    TProtectQueue queue;
    queue.Push("/a");
    queue.Push("/b");
    EXPECT_EQ(queue.Pop(), "/a");
    queue.Push("/a");  // changed again while judged
    EXPECT_EQ(queue.Pop(), "/b");
    // The second /a is waiting, but the first is not done, so there is nothing to hand out.
    EXPECT_EQ(queue.Pop(), std::nullopt);
    // Waiting follows the same rule as Pop; if it reported the held path, an idle judge would wake
    // again and again for nothing.
    EXPECT_FALSE(queue.WaitFor(std::chrono::milliseconds(1)));
    queue.Done("/a");
    EXPECT_TRUE(queue.WaitFor(std::chrono::milliseconds(1)));
    EXPECT_EQ(queue.Pop(), "/a");
    queue.Done("/a");
    queue.Done("/b");
    EXPECT_TRUE(queue.Empty());
}

// A file that replaces a threat while it is being quarantined is never removed: whenever the
// replacement lands (before the verdict, during the copy, just before the removal), it is
// there afterwards, whole.
TEST_F(ProtectionTest, AFileThatReplacesAThreatMeanwhileIsNeverLost) {
    auto worker = Worker();
    const std::string path = site_ / "index.php";
    // Each round makes the threat 4096 bytes longer and the replacement 40 microseconds later, up
    // to 196 KiB and about 2 milliseconds, so that the rename lands at different points of the
    // judging and the move.
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        WriteFile(path, "<?php eval($_POST['x']); ?>" + std::string(static_cast<std::size_t>(round) * 4096, ' '));
        WriteFile(site_ / "fixed.tmp", "<?php echo " + std::to_string(round) + ";");
        worker->Queue().Push(path);
        std::thread deploy([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(round * 40));
            // A rename puts the finished file in place in one step, so the path never shows half a
            // replacement.
            fs::rename(site_ / "fixed.tmp", path);
        });
        worker->DrainQueue();
        // The replacement may land after the drain has ended, so the content is read once the
        // rename is surely done.
        deploy.join();
        ASSERT_EQ(ReadFile(path), "<?php echo " + std::to_string(round) + ";");
    }
}

// A quarantine that cannot be made leaves the threat in place, says why (standard error, the
// report, the day's log) and is tried again until it succeeds.
TEST_F(ProtectionTest, AFailedQuarantineSaysSoKeepsTheFileAndIsRetried) {
    const std::string shell = site_ / "shell.php";
    WriteFile(shell, "<?php eval($_POST['x']); ?>");
    // A plain file takes the folder's name, which stops the folder from being made even for root,
    // whom permissions would not stop.
    WriteFile(Quarantine(), "not a folder");  // the quarantine folder cannot be made
    auto worker = Worker();
    // The worker runs on its own thread here, and its callbacks fill the lists while this thread
    // reads them.
    std::mutex mutex;
    std::vector<std::string> left, notices, moved;
    worker->SetThreatReporter([&](const TThreatReport& report) {
        std::lock_guard lock(mutex);
        EXPECT_EQ(report.Signature, Gbk("危险文件-一句话"));
        if (report.Action == TThreatReport::kQuarantined) {
            moved.push_back(report.Path + "\t" + report.Copy);
        } else {
            EXPECT_EQ(report.Action, TThreatReport::kFailed);
            left.push_back(report.Path + "\t" + report.Why);
        }
    });
    worker->SetNotice([&](TProtectionWorker::TNoticeKind kind, const std::string& message) {
        std::lock_guard lock(mutex);
        EXPECT_EQ(kind, TProtectionWorker::TNoticeKind::QuarantineFailed);
        notices.push_back(message);
    });
    worker->SetTick(std::chrono::milliseconds(10));
    worker->Paused = false;
    worker->Start();
    worker->Queue().Push(shell);
    const auto seen = [&](const std::vector<std::string>& list) {
        // Takes the lock itself, so it must not be called with the lock held: a std::mutex cannot
        // be locked twice by one thread.
        std::lock_guard lock(mutex);
        return !list.empty();
    };
    // The report comes first, then the notice: wait for both.
    for (int i = 0; i < 200 && !(seen(left) && seen(notices)); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(left.size(), 1u);
        // A search that may start only at position 0 is a test for the beginning; the rest of the
        // reason is not compared.
        EXPECT_EQ(left[0].rfind(shell + "\tcannot create ", 0), 0u) << left[0];
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find("tried again"), std::string::npos) << notices[0];
        EXPECT_TRUE(moved.empty());
    }
    EXPECT_TRUE(fs::exists(shell));
    EXPECT_NE(ReadFile(LogFile("20111212")).find(Gbk("隔离失败: ") + shell + Gbk("  原因:cannot create ")),
              std::string::npos);

    // Clears the obstacle without pushing the path again, so it is the worker's own retry that has
    // to move the file.
    fs::remove(Quarantine());
    for (int i = 0; i < 500 && fs::exists(shell); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(shell));
    worker->RequestStop();
    // Waits before taking the lock: a callback still running needs it, and holding it here could
    // block both threads for good.
    worker->Wait();
    std::lock_guard lock(mutex);
    ASSERT_EQ(moved.size(), 1u);
    // The report gives the copy's path in GBK, while Quarantine() is UTF-8, hence the conversion.
    EXPECT_EQ(moved[0], shell + "\t" + Gbk(Quarantine()) + "/shell.php20111212153000");
    EXPECT_NE(ReadFile(LogFile("20111212")).find(LogLine(shell, "2011-12-12 15:30:00")), std::string::npos);
}

TEST_F(ProtectionTest, AThreatWrittenIntoAProtectedFolderIsGoneWithinASecond) {
    TDeliveryLoop loop;
    TSettings settings;
    settings.ScanSuffixes = {"ASP", "PHP"};
    settings.RealtimeProtect = true;
    settings.ProtectPaths = {site_ / "www"};
    // The folder is there before the service starts, while up/new below is made afterwards, so
    // folders that appear later have to be covered too.
    fs::create_directories(site_ / "www");
    TProtectionService protection(loop, app_.Path());
    protection.Start(settings, Set());

    const std::string shell = site_ / "www/up/new/shell.php";
    WriteFile(shell, "<?php @eval($_POST['c']); ?>");
    WriteFile(site_ / "www/clean.php", "<?php echo 1; ?>");
    // The loop has to be run by this thread for the service to make progress, so the test runs it
    // instead of sleeping, for at most 250 times 20 milliseconds, or 5 seconds.
    for (int i = 0; i < 250 && fs::exists(shell); ++i) loop.RunFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(fs::exists(shell));
    EXPECT_TRUE(fs::exists(site_ / "www/clean.php"));
    const auto copies = FilesIn(Quarantine());
    ASSERT_EQ(copies.size(), 2u);  // the copy and its record
    // The names are sorted, so the first is the copy and the second its record.
    EXPECT_EQ(ReadFile(Quarantine() + "/" + copies[0]), "<?php @eval($_POST['c']); ?>");

    // The watch ends first, so that no new changes arrive while the worker finishes; Finished is
    // asked after the wait, and the loop, which the service uses, is closed last.
    protection.StopWatching();
    protection.RequestStop();
    protection.Worker().Wait();
    EXPECT_TRUE(protection.Finished());
    loop.Close();
}

TEST(MountTable, ReadsMountPointsAndTellsWhichFoldersAMountTouches) {
    // An entry is the mount's number and its folder, so another mount on the same folder gives a
    // different entry. The kernel writes a space in a path as a backslash and 040, which is turned
    // back here, and a line that does not fit is passed over.
    const std::set<std::string> mounts = ParseMountInfo(
        "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
        "40 22 8:1 / /srv/web\\040site rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "bad line\n");
    EXPECT_EQ(mounts, (std::set<std::string>{"22 /proc", "40 /srv/web site"}));
    // A mount touches a folder when it is on it, below it or above it. Names are compared whole,
    // so /srv/www2 does not lie under /srv/www, and a slash at the end makes no difference.
    const struct {
        const char* mount;
        const char* folder;
        bool touches;
    } cases[] = {
        {"/srv/www/up", "/srv/www/", true},   // under the folder
        {"/srv", "/srv/www", true},           // over it
        {"/srv/www", "/srv/www/", true},      // on it
        {"/srv/www2", "/srv/www", false},     // a sibling that starts alike
        {"/home", "/srv/www", false},
        {"/", "/srv/www", true},
    };
    for (const auto& c : cases) EXPECT_EQ(MountTouches(c.mount, c.folder), c.touches) << c.mount << " " << c.folder;
}

// A file system mounted under a protected folder after protection started is watched, and what
// it brought is judged.
TEST_F(ProtectionTest, AFileSystemMountedUnderAProtectedFolderIsWatchedAndWalked) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    TempDir outside;
    // Even root may be refused this, for instance in a container, and then there is nothing to
    // test.
    if (mount("tmpfs", outside.Path().c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "no tmpfs here";
    // Written before the file system appears under the protected folder, so no change is seen
    // there for it; it has to be found by a walk.
    WriteFile(outside / "brought.php", "<?php eval($_POST[1]); ?>");
    fs::create_directories(site_ / "www/up");
    TDeliveryLoop loop;
    TSettings settings;
    settings.ScanSuffixes = {"PHP"};
    settings.RealtimeProtect = true;
    settings.ProtectPaths = {site_ / "www/"};
    TProtectionService protection(loop, app_.Path());
    std::vector<std::string> said;
    protection.SetOnWatchStatus([&](const TWatchStatus& status) { said.push_back(status.Message); });
    protection.Start(settings, Set());
    // The bind mount shows the same file system a second time, under www/up, once protection is
    // already running.
    ASSERT_EQ(mount(outside.Path().c_str(), (site_ / "www/up").c_str(), nullptr, MS_BIND, nullptr), 0);
    // One round of what a running program would do: deliver what is waiting, then compare the
    // mounts. Without CheckMounts the new mount would go unnoticed here.
    const auto pass = [&] {
        loop.RunFor(std::chrono::milliseconds(20));
        protection.CheckMounts();
    };
    for (int i = 0; i < 250 && fs::exists(site_ / "www/up/brought.php"); ++i) pass();
    EXPECT_FALSE(fs::exists(site_ / "www/up/brought.php"));
    ASSERT_FALSE(said.empty());
    EXPECT_NE(said[0].find("watched again"), std::string::npos) << said[0];
    // Written after the mount was noticed, so this one tests the new watch and not the walk.
    WriteFile(site_ / "www/up/new.php", "<?php eval($_POST[2]); ?>");
    for (int i = 0; i < 250 && fs::exists(site_ / "www/up/new.php"); ++i) pass();
    EXPECT_FALSE(fs::exists(site_ / "www/up/new.php"));
    protection.StopWatching();
    // Both mounts have to go before the temporary folders can be removed, since a mount point
    // cannot be deleted. MNT_DETACH takes them off even if something still has a file open there.
    umount2((site_ / "www/up").c_str(), MNT_DETACH);
    umount2(outside.Path().c_str(), MNT_DETACH);
    loop.Close();
}

// Files that were there before protection started are judged too, by the same rules as changes.
TEST_F(ProtectionTest, TheFirstWalkQueuesWhatWasThereBeforeByTheSameRules) {
    WriteFile(site_ / "www/old/shell.php", "");
    WriteFile(site_ / "www/readme.txt", "");
    WriteFile(site_ / "www/cache/x.php", "");
    TDeliveryLoop loop;
    TSettings settings;
    settings.ScanSuffixes = {"PHP"};
    settings.ExcludePaths = {site_ / "www/cache/"};
    settings.ProtectPaths = {site_ / "www"};
    TProtectionService protection(loop, app_.Path());
    // The service gets its settings but is not started, so no worker takes paths away and the
    // queue can be read directly below.
    protection.UseSettings(settings);
    protection.QueueExistingFiles(std::atomic<bool>(false));
    EXPECT_EQ(protection.Worker().Queue().Pop(), site_ / "www/old/shell.php");
    // readme.txt fails on its suffix and cache/x.php on the excluded folder, so one path was all
    // there was.
    EXPECT_EQ(protection.Worker().Queue().Pop(), std::nullopt);
    loop.Close();
}

}  // namespace
}  // namespace webward
