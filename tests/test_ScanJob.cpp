/*
 * Runs TScanJob over small trees in a temporary folder and checks what it records and announces.
 * The job works on its own thread, writes to results_ and posts messages to a TRecordingWindow,
 * whose WaitForFinish blocks the test until the finish message arrives. The fixture's Scan wraps
 * one such run with pauses switched off; cases that need another window, an early stop or the real
 * pauses build the job themselves. The last cases check suffix lists, sizes, durations and exclude
 * patterns without a job.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <set>
#include <mutex>

#include "config/Settings.h"
#include "scan/ScanJob.h"
#include "tests/TestSupport.h"

namespace webward {
namespace {

using test::Gbk;
using test::TempDir;
using test::WriteFile;

// Records every posted message, as the main window would receive them.
class TRecordingWindow : public TMessageTarget {
public:
    // lParam is dropped, so the comparisons cover just the message and its wParam. The defaulted
    // operator== lets whole message lists be compared with EXPECT_EQ.
    struct Message {
        unsigned id;
        std::uintptr_t wParam;
        bool operator==(const Message&) const = default;
    };

    // Called on the job's thread while the test waits on its own, hence the lock around the list
    // and the wake-up after each entry.
    void Post(unsigned message, std::uintptr_t wParam, std::intptr_t) override {
        std::lock_guard lock(mutex_);
        messages_.push_back({message, wParam});
        changed_.notify_all();
    }
    // Goes through the virtual Post, so sent messages land in the same ordered list and a derived
    // window sees them too.
    void Send(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override {
        Post(message, wParam, lParam);
    }

    // Waits until the newest message is WM_SCAN_FINISHED and returns a copy taken under the lock.
    // There is no time limit, so a job that never finishes hangs the test. Use a fresh window for
    // each run: on a used one the old finish message would satisfy the wait at once.
    std::vector<Message> WaitForFinish() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            return !messages_.empty() && messages_.back().id == WM_SCAN_FINISHED;
        });
        return messages_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Message> messages_;
};

class ScanJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The two entries that begin with 3 are matched against file content, the one that begins
        // with 1 against the file name: an empty myshell.php is still found. Names starting with
        // 可疑 count only when low risk is switched on.
        signatures_ = {ParseSignature(Gbk("3危险文件-一句话=eval(")),
                       ParseSignature(Gbk("3可疑-编码=base64_decode(")),
                       ParseSignature(Gbk("1危险-文件名=shell"))};
    }
    TSignatureSetPtr Set() const { return std::make_shared<const TSignatureSet>(signatures_, "d"); }

    // Runs one job to its end without pauses and returns its messages.
    std::vector<TRecordingWindow::Message> Scan(const std::vector<std::string>& roots,
                                                const std::vector<std::string>& suffixes,
                                                const std::vector<std::string>& exclude = {}) {
        // Declared before the job so that it is destroyed after it; the job's thread posts to this
        // window.
        TRecordingWindow window;
        TScanJob job(window, results_);
        job.Configure(exclude, roots, suffixes, Set());
        job.SetLowRisk(lowRisk_);
        job.SetHeuristics(heuristics_);
        job.SetPauses({}, {});
        job.Start();
        auto messages = window.WaitForFinish();
        // The finish message is posted while the thread still runs, so the job is joined before
        // its state and counters are read.
        job.Wait();
        EXPECT_TRUE(job.Finished());
        // The job ends with this call, so its counters are kept in the fixture for the test to
        // read.
        scanned_ = job.ScannedCount();
        threats_ = job.ThreatCount();
        return messages;
    }

    // Paths of the recorded files, relative to the temporary folder, in the order examined.
    std::vector<std::string> Examined() const {
        std::vector<std::string> paths;
        for (const TScanRecord& record : results_.Snapshot()) {
            // FileDir ends in "/", so the two parts join directly. The cut removes the temporary
            // folder and the slash after it: with /tmp/t as the folder, /tmp/t/site/sub/ and b.php
            // give site/sub/b.php.
            paths.push_back((record.FileDir + record.FileName).substr(dir_.Path().size() + 1));
        }
        return paths;
    }

    // A missing item yields list.size(), which still compares as a position. Check that the items
    // are present before relying on their order.
    static std::size_t IndexOf(const std::vector<std::string>& list, const std::string& item) {
        return static_cast<std::size_t>(std::find(list.begin(), list.end(), item) - list.begin());
    }

    TempDir dir_;
    TSignatureList signatures_;
    // Scan does not empty this, so a test that scans more than once calls Clear between the runs.
    TScanResults results_;
    // Switches that Scan hands to the job; a test sets them before calling it.
    bool lowRisk_ = false;
    bool heuristics_ = false;
    int scanned_ = 0;
    int threats_ = 0;
};

TEST_F(ScanJobTest, WalksSubfoldersFirstEntersDotFoldersAndSkipsSpecialFiles) {
    WriteFile(dir_ / "site/a.php", "");
    WriteFile(dir_ / "site/.user.php", "");
    WriteFile(dir_ / "site/sub/b.php", "");
    WriteFile(dir_ / "site/sub/deeper/c.php", "");
    WriteFile(dir_ / "site/.git/d.php", "");
    WriteFile(dir_ / "outside/e.php", "");
    WriteFile(dir_ / "site/locked.php", "");
    // Read permission is enough: a file without write permission is still examined.
    chmod((dir_ / "site/locked.php").c_str(), 0444);
    // Neither link may be followed. link.php would report a.php a second time, and linked-folder
    // would lead the walk out of the root to outside/e.php.
    std::filesystem::create_symlink(dir_ / "site/a.php", dir_ / "site/link.php");
    std::filesystem::create_directory_symlink(dir_ / "outside", dir_ / "site/linked-folder");
    // Opening a pipe for reading blocks until a writer appears, so a walk that did not skip it
    // would hang here.
    mkfifo((dir_ / "site/pipe.php").c_str(), 0644);

    Scan({dir_ / "site"}, {"PHP"});
    const auto examined = Examined();
    EXPECT_EQ(std::set<std::string>(examined.begin(), examined.end()),
              (std::set<std::string>{"site/.git/d.php", "site/a.php", "site/.user.php", "site/locked.php",
                                     "site/sub/b.php", "site/sub/deeper/c.php"}));
    // The set above hides duplicates; the size of the list shows them.
    EXPECT_EQ(examined.size(), 6u);  // one record per examined file
    // A folder's subfolders are walked before its own files, at each depth: deeper/c.php, then
    // sub/b.php, then the files directly in site.
    EXPECT_LT(IndexOf(examined, "site/sub/deeper/c.php"), IndexOf(examined, "site/sub/b.php"));
    for (const char* own : {"site/a.php", "site/.user.php", "site/locked.php"}) {
        EXPECT_LT(IndexOf(examined, "site/sub/b.php"), IndexOf(examined, own));
    }
}

TEST_F(ScanJobTest, SuffixRules) {
    // The names cover mixed case, no dot at all, a space after the suffix, and .aspx, which must
    // not match ASP because the suffix is compared whole.
    for (const char* name : {"x.Asp", "y.php", "README", "z.txt", "w.php ", "v.aspx"}) {
        WriteFile(dir_ / std::string("site/") + name, "");
    }
    const struct {
        std::vector<std::string> suffixes;
        std::set<std::string> examined;
    } cases[] = {
        {{"ASP"}, {"x.Asp"}},
        {{"asp", "PHP"}, {"x.Asp", "y.php", "w.php "}},
        {{"*.*"}, {"x.Asp", "y.php", "README", "z.txt", "w.php ", "v.aspx"}},
        {{"*..*"}, {"x.Asp", "y.php", "README", "z.txt", "w.php ", "v.aspx"}},
        {{"ASPX", ""}, {"README", "v.aspx"}},  // an empty item makes names without a dot count
        {{}, {}},
    };
    for (const auto& c : cases) {
        results_.Clear();
        const auto messages = Scan({dir_ / "site"}, c.suffixes);
        std::set<std::string> names;
        for (const TScanRecord& record : results_.Snapshot()) names.insert(record.FileName);
        EXPECT_EQ(names, c.examined);
        EXPECT_EQ(scanned_, static_cast<int>(c.examined.size()));
        // The finish message comes even when the suffix list is empty and no file is examined.
        EXPECT_EQ(messages.back().id, WM_SCAN_FINISHED);
    }
}

TEST_F(ScanJobTest, ExclusionsNeedTheTrailingSlashAndIgnoreCase) {
    WriteFile(dir_ / "Site/a.php", "");
    WriteFile(dir_ / "Site/Cache/b.php", "");
    WriteFile(dir_ / "Site/Cache/deep/c.php", "");
    const std::string site = dir_ / "Site";
    std::string upper = site;
    // Upper-cases the temporary folder's part of the path as well, so the match has to ignore case
    // over its full length.
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    const struct {
        std::vector<std::string> exclude;
        std::size_t examined;
    } cases[] = {
        {{site + "/"}, 0},
        {{upper + "/"}, 0},
        {{site}, 3},  // without the trailing "/" nothing is excluded
        {{site + "/cache/"}, 1},
        {{site + "/Cache/deep/", "/elsewhere/"}, 2},
    };
    for (const auto& c : cases) {
        results_.Clear();
        Scan({site}, {"PHP"}, c.exclude);
        EXPECT_EQ(results_.Count(), c.examined) << c.exclude[0];
    }
}

TEST_F(ScanJobTest, RecordsEveryExaminedFileAndPostsItsMessagesInOrder) {
    WriteFile(dir_ / "site/clean1.php", "<?php echo 1;");
    WriteFile(dir_ / "site/sub/one.php", "<?php EVAL($_POST['x']);");
    WriteFile(dir_ / "site/sub/encoded.php", "<?php base64_decode($x);");
    WriteFile(dir_ / "site/myshell.php", "");
    WriteFile(dir_ / "site/clean2.php", "<?php echo 2;");
    const timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    utimensat(AT_FDCWD, (dir_ / "site/sub/one.php").c_str(), times, 0);

    TRecordingWindow window;
    TScanJob job(window, results_);
    // This root ends in "/", unlike those in the other cases; the FileDir check below shows that
    // no double slash comes of it.
    job.Configure({}, {dir_ / "site/"}, {"PHP"}, Set());
    job.SetLowRisk(lowRisk_);
    job.Start();  // with the real pauses
    const auto messages = window.WaitForFinish();
    job.Wait();

    const auto records = results_.Snapshot();
    ASSERT_EQ(records.size(), 5u);
    std::vector<TRecordingWindow::Message> expected;
    std::map<std::string, TScanRecord> byName;
    // The order of files within one folder is up to the file system, so the expected messages are
    // derived from the records. Each record gives a progress message, and a threat adds a found
    // message carrying the record's index. Five files with two threats make 5 + 2 messages, plus
    // the finish.
    for (std::size_t i = 0; i < records.size(); ++i) {
        expected.push_back({WM_SCAN_PROGRESS, 0});
        if (records[i].Threat) expected.push_back({WM_SCAN_FOUND, i});
        byName[records[i].FileName] = records[i];
    }
    expected.push_back({WM_SCAN_FINISHED, 0});
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(job.ScannedCount(), 5);
    EXPECT_EQ(job.ThreatCount(), 2);

    const TScanRecord& one = byName["one.php"];
    EXPECT_EQ(one.FileDir, dir_ / "site/sub/");
    EXPECT_EQ(one.FileSize, 24u);
    // The form is "2011-12-12 09:01:02", 19 characters.
    EXPECT_EQ(one.FileTime.size(), 19u);
    EXPECT_TRUE(one.Threat);
    EXPECT_EQ(one.CodeName, Gbk("危险文件-一句话"));
    // The signature was given as eval( and is reported in upper case; matching ignores case.
    EXPECT_EQ(one.Code, "EVAL(");
    EXPECT_EQ(byName["myshell.php"].Code, "SHELL");
    EXPECT_FALSE(byName["encoded.php"].Threat);  // its signature counts only with low risk
    EXPECT_EQ(byName["encoded.php"].CodeName, "");
}

TEST_F(ScanJobTest, LowRiskAndNamesOnlyChangeWhatMatches) {
    WriteFile(dir_ / "site/encoded.php", "<?php base64_decode($x);");
    WriteFile(dir_ / "site/one.php", "<?php eval($x);");
    WriteFile(dir_ / "site/shell.txt", "<?php eval($x);");
    lowRisk_ = true;
    Scan({dir_ / "site"}, {"PHP"});
    // encoded.php counts because low risk is on, and one.php by its eval(. shell.txt is not
    // examined under the suffix PHP.
    EXPECT_EQ(threats_, 2);
    results_.Clear();
    lowRisk_ = false;
    // With "*..*" files are judged by name alone: the eval( inside one.php goes unnoticed and
    // shell.txt is found by its name.
    Scan({dir_ / "site"}, {"*..*"});
    ASSERT_EQ(threats_, 1);
    for (const TScanRecord& record : results_.Snapshot()) {
        EXPECT_EQ(record.Threat, record.FileName == "shell.txt") << record.FileName;
    }
}

// The console's heuristic switch: a file no signature names is judged by the analyser, and its
// record carries the finding as a signature's name and pattern; "*..*" (names only) reads no content.
TEST_F(ScanJobTest, TheHeuristicSwitchJudgesWhatNoSignatureNames) {
    WriteFile(dir_ / "site/hidden.php", "<?php\n$f = str_rot13('flfgrz');\n$f($_GET['c']);\n");
    WriteFile(dir_ / "site/plain.php", "<?php echo htmlspecialchars($_GET['q']);\n");
    // The switch is still off here, which shows that no signature matches either file and that the
    // later finding comes from the analyser.
    Scan({dir_ / "site"}, {"PHP"});
    EXPECT_EQ(threats_, 0);
    results_.Clear();
    heuristics_ = true;
    Scan({dir_ / "site"}, {"PHP"});
    ASSERT_EQ(threats_, 1);
    for (const TScanRecord& record : results_.Snapshot()) {
        EXPECT_EQ(record.Threat, record.FileName == "hidden.php") << record.FileName;
        if (!record.Threat) continue;
        EXPECT_EQ(record.CodeName, Gbk("危险文件-启发式-PHP动态调用"));
        // The finding points at the call $f(...), on the third line of the file, not at the
        // assignment above it.
        EXPECT_NE(record.Code.find("(line 3)"), std::string::npos) << record.Code;
    }
    results_.Clear();
    Scan({dir_ / "site"}, {"*..*"});
    EXPECT_EQ(threats_, 0);
}

TEST_F(ScanJobTest, AStopBeforeTheStartExaminesNothingAndStillFinishes) {
    WriteFile(dir_ / "site/a.php", "");
    TRecordingWindow window;
    TScanJob job(window, results_);
    job.Configure({}, {dir_ / "site"}, {"*.*"}, Set());
    job.SetLowRisk(lowRisk_);
    // Requested before Start on purpose: Start must not reset the request, and the finish message
    // must still come, or a waiting window would never be released.
    job.RequestStop();
    job.Start();
    const auto messages = window.WaitForFinish();
    job.Wait();
    EXPECT_TRUE(job.Finished());
    EXPECT_EQ(messages, (std::vector<TRecordingWindow::Message>{{WM_SCAN_FINISHED, 0}}));
    EXPECT_EQ(results_.Count(), 0u);
}

TEST_F(ScanJobTest, MissingRootsYieldNothingAndTheNextRootIsWalked) {
    WriteFile(dir_ / "b/x.php", "");
    const auto messages = Scan({dir_ / "missing", dir_ / "b"}, {"PHP"});
    // The missing root leaves no record of its own, and the walk goes on to the second one.
    EXPECT_EQ(Examined(), std::vector<std::string>{"b/x.php"});
    EXPECT_EQ(messages.back().id, WM_SCAN_FINISHED);
}

// The job announces each file just before reading it, on its own thread: a window that deletes
// the first file right then makes it vanish between listing and reading every time.
class TDeletingWindow : public TRecordingWindow {
public:
    explicit TDeletingWindow(std::string victim) : victim_(std::move(victim)) {}
    // Removes the file before passing the message on, while the job is still inside Post and has
    // not yet read it. The count rises only for progress messages, so just the first announced
    // file is removed. The explicit base call records the message without re-entering this
    // override.
    void Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) override {
        if (message == WM_SCAN_PROGRESS && ++progress_ == 1) std::filesystem::remove(victim_);
        TRecordingWindow::Post(message, wParam, lParam);
    }

private:
    std::string victim_;
    int progress_ = 0;
};

TEST_F(ScanJobTest, AFileThatVanishesBeforeItIsReadIsNoThreatAndTheWalkGoesOn) {
    // Subfolders come first, so the deepest file is the first one read.
    WriteFile(dir_ / "site/a/b/gone.php", "<?php eval($_POST[1]); ?>");
    WriteFile(dir_ / "site/a/keep.php", "<?php eval($_POST[2]); ?>");
    WriteFile(dir_ / "site/last.php", "<?php eval($_POST[3]); ?>");
    TDeletingWindow window(dir_ / "site/a/b/gone.php");
    TScanJob job(window, results_);
    job.Configure({}, {dir_ / "site"}, {"PHP"}, Set());
    job.SetLowRisk(lowRisk_);
    job.SetPauses({}, {});
    job.Start();
    window.WaitForFinish();
    job.Wait();
    // The vanished file keeps its record, since it had already been announced. Each folder here
    // holds one file and at most one subfolder, so the exact order can be stated.
    EXPECT_EQ(Examined(), (std::vector<std::string>{"site/a/b/gone.php", "site/a/keep.php", "site/last.php"}));
    std::vector<bool> threats;
    for (const TScanRecord& record : results_.Snapshot()) threats.push_back(record.Threat);
    EXPECT_EQ(threats, (std::vector<bool>{false, true, true}));
    EXPECT_EQ(job.ThreatCount(), 2);
}

TEST(SuffixList, IsSplitTrimmedAndUpperCased) {
    // Items are trimmed and upper-cased, and the empty one between two commas is kept because it
    // selects names without a dot. An empty text gives an empty list, not a list with one empty
    // item, so it selects nothing.
    EXPECT_EQ(ParseSuffixList(" asp , Php,,*.*"),
              (std::vector<std::string>{"ASP", "PHP", "", "*.*"}));
    EXPECT_TRUE(ParseSuffixList("").empty());
}

}  // namespace
}  // namespace webward

namespace webward {
namespace {

// A daily job's selection: a file counts as changed when either its change or its modification
// time is recent; sizes and durations as an administrator types them.
TEST(Selection, ChangedMeansEitherTimeAndSizesAndDurationsParse) {
    TSelection selection;
    // ChangedSince is in nanoseconds. Widening to 64 bits before the multiplication matters, as
    // 2000000000 * 1000000000 is far beyond an int.
    selection.ChangedSince = std::int64_t{2000000000} * 1000000000;
    struct stat st {};
    st.st_ctim = {1999999999, 0};
    st.st_mtim = {1999999999, 0};
    // Both times lie one second before the limit; in the next two checks a single later time is
    // enough to count as changed.
    EXPECT_TRUE(selection.Unchanged(st));
    st.st_ctim = {2000000001, 0};  // changed since (a write, a chmod, a rename)
    EXPECT_FALSE(selection.Unchanged(st));
    st.st_ctim = {1999999999, 0};
    st.st_mtim = {2000000001, 0};
    EXPECT_FALSE(selection.Unchanged(st));

    // Units are powers of 1024 in either letter case: 10M is 10485760 bytes and 512k is 524288. A
    // bare number is bytes.
    EXPECT_EQ(ParseSize("10M"), std::optional<std::uint64_t>(10u << 20));
    EXPECT_EQ(ParseSize("512k"), std::optional<std::uint64_t>(512u << 10));
    EXPECT_EQ(ParseSize("1000"), std::optional<std::uint64_t>(1000));
    // The last value exceeds 64 bits even before its unit is applied and must be refused, not
    // wrapped to a small size.
    for (const char* bad : {"", "M", "10X", "-1", "99999999999999999999G"}) EXPECT_FALSE(ParseSize(bad)) << bad;
    EXPECT_EQ(ParseDuration("7d"), std::optional<std::int64_t>(7 * 86400));
    // A bare number means days, so 3 is 259200 seconds. In a duration m stands for minutes, unlike
    // the M of a size.
    EXPECT_EQ(ParseDuration("3"), std::optional<std::int64_t>(3 * 86400));
    EXPECT_EQ(ParseDuration("12h"), std::optional<std::int64_t>(12 * 3600));
    EXPECT_EQ(ParseDuration("30m"), std::optional<std::int64_t>(1800));
    for (const char* bad : {"", "d", "7w", "1e9d"}) EXPECT_FALSE(ParseDuration(bad)) << bad;

    selection.Patterns = {"node_modules", "*/cache/*", "*.min.php"};
    EXPECT_TRUE(selection.Excludes("/srv/www/node_modules", "node_modules"));
    EXPECT_TRUE(selection.Excludes("/srv/www/app/cache/x.php", "x.php"));
    EXPECT_TRUE(selection.Excludes("/srv/www/a.min.php", "a.min.php"));
    EXPECT_FALSE(selection.Excludes("/srv/www/node_modules2", "node_modules2"));
    EXPECT_FALSE(selection.Excludes("/srv/www/app/a.php", "a.php"));
    EXPECT_TRUE(IsExcludePattern("node_modules"));
    EXPECT_TRUE(IsExcludePattern("*/cache/*"));
    // A plain absolute path has no wildcard and is not a bare name, so it is not taken as a
    // pattern.
    EXPECT_FALSE(IsExcludePattern("/srv/www/cache"));
}

}  // namespace
}  // namespace webward
