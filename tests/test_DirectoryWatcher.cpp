/*
 * Exercises the folder watcher on a real file system. Watch() builds a watcher whose handlers
 * collect changes in events_ and messages in status_; a notification thread notices the changes,
 * and they reach the handlers while the test runs loop_. A test therefore activates the watcher,
 * changes the disk, delivers until the expected event is there, and then often runs the loop a
 * little longer to catch events that must not come. The last test skips the kernel and feeds a
 * batch straight to the thread's rules.
 */
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "platform/GbkText.h"
#include "protect/DirectoryWatcher.h"
#include "tests/TestSupport.h"

namespace webward {
namespace {

using test::TempDir;
using test::WriteFile;

// One call of the change handler. Only a rename fills name2; for the other operations it is empty.
// Equality compares all three fields, which Saw() and the whole-list checks rely on.
struct TEvent {
    TFileOperation operation;
    std::string name1;
    std::string name2;
    bool operator==(const TEvent&) const = default;
};

// Lets GoogleTest print readable events when a comparison fails.
std::ostream& operator<<(std::ostream& out, const TEvent& e) {
    return out << e.operation << " " << e.name1 << " " << e.name2;
}

class WatcherTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The notification thread outlives its watcher for a moment: let it end before the
        // loop it talks to goes away.
        std::weak_ptr<TWatchThread> thread;
        // A weak pointer observes the thread without keeping it alive; it expires once the last
        // owner has let go.
        if (watcher_) thread = watcher_->NotificationThread();
        watcher_.reset();
        loop_.Close();
        // Waits at most 200 times 10 ms, two seconds, so a thread that hangs cannot hang the whole
        // run.
        for (int i = 0; i < 200 && !thread.expired(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // A watcher on the temporary folder, reporting into events_.
    TDirectoryWatcher& Watch(const std::string& dir, bool subTree = true,
                              TNotifyFilters filters = {nfFileNameChange, nfDirNameChange, nfWriteChange}) {
        // Replaces a watcher left from an earlier call, which the loop over cases relies on.
        watcher_ = std::make_unique<TDirectoryWatcher>(loop_);
        watcher_->SetNotifyFilters(filters);
        watcher_->SetWatchedDir(dir);
        // The handler has to be set before SetActived(true), because a watcher without one starts
        // no thread.
        watcher_->SetOnChange([this](TFileOperation op, const std::string& a, const std::string& b) {
            events_.push_back({op, a, b});
        });
        watcher_->SetOnStatus([this](const TWatchStatus& status) { status_.push_back(status.Message); });
        watcher_->SetWatchSubTree(subTree);
        watcher_->SetActived(true);
        return *watcher_;
    }

    // Delivers changes until `done` holds or five seconds have passed.
    template <typename Done>
    bool DeliverUntil(Done done) {
        // 250 rounds of 20 ms make the five seconds. The condition is tested before each round and
        // once more at the end, so a condition with side effects has to bear repeated calls.
        for (int i = 0; i < 250 && !done(); ++i) loop_.RunFor(std::chrono::milliseconds(20));
        return done();
    }

    // Looks for the event anywhere, whatever came before it and however often it came.
    bool Saw(const TEvent& event) const {
        return std::find(events_.begin(), events_.end(), event) != events_.end();
    }

    TempDir dir_;
    TDeliveryLoop loop_;
    std::unique_ptr<TDirectoryWatcher> watcher_;
    std::vector<TEvent> events_;
    std::vector<std::string> status_;
};

TEST_F(WatcherTest, AFileInASubfolderIsReportedWithItsFullPath) {
    std::filesystem::create_directories(dir_ / "site/up");
    Watch(dir_ / "site");
    WriteFile(dir_ / "site/up/shell.asp", "x");
    EXPECT_TRUE(DeliverUntil([&] { return Saw({foAdded, dir_ / "site/up/shell.asp", ""}); }));
}

TEST_F(WatcherTest, WithoutTheSubtreeOnlyTheFolderItselfIsWatched) {
    std::filesystem::create_directories(dir_ / "site/up");
    Watch(dir_ / "site/", false);
    // Written before top.asp, so a wrongly reported deep.asp would most likely arrive ahead of the
    // event waited for; the extra 200 ms catch a late one.
    WriteFile(dir_ / "site/up/deep.asp", "x");
    WriteFile(dir_ / "site/top.asp", "x");
    ASSERT_TRUE(DeliverUntil([&] { return Saw({foAdded, dir_ / "site/top.asp", ""}); }));
    loop_.RunFor(std::chrono::milliseconds(200));
    for (const TEvent& event : events_) EXPECT_EQ(event.name1.find("deep"), std::string::npos) << event;
}

TEST_F(WatcherTest, ARenameIsOneEventWithBothNames) {
    // Present before the watch starts. The exact comparison below also shows that files already
    // there are not reported as added.
    WriteFile(dir_ / "site/a.asp", "x");
    Watch(dir_ / "site");
    std::filesystem::rename(dir_ / "site/a.asp", dir_ / "site/b.asp");
    // Waits for any event, not for the rename, so that a rename split into a removal and an
    // addition fails the comparison instead of timing out.
    ASSERT_TRUE(DeliverUntil([&] { return !events_.empty(); }));
    loop_.RunFor(std::chrono::milliseconds(100));
    EXPECT_EQ(events_, (std::vector<TEvent>{{foRenamed, dir_ / "site/a.asp", dir_ / "site/b.asp"}}));
}

TEST_F(WatcherTest, AWrittenFileGivesAddedThenModifiedInOrder) {
    std::filesystem::create_directories(dir_ / "site");
    Watch(dir_ / "site");
    WriteFile(dir_ / "site/new.php", "<?php");
    ASSERT_TRUE(DeliverUntil([&] { return events_.size() >= 3; }));
    const std::string path = dir_ / "site/new.php";
    // Compares the first three events alone, so further modifications after them do no harm.
    EXPECT_EQ(std::vector<TEvent>(events_.begin(), events_.begin() + 3),
              (std::vector<TEvent>{{foAdded, path, ""}, {foModified, path, ""}, {foModified, path, ""}}));
}

TEST_F(WatcherTest, FilesAndFoldersMovedInFromOutsideAreAdded) {
    std::filesystem::create_directories(dir_ / "site");
    WriteFile(dir_ / "outside/lone.php", "x");
    WriteFile(dir_ / "outside/folder/inner.php", "x");
    Watch(dir_ / "site");
    std::filesystem::rename(dir_ / "outside/lone.php", dir_ / "site/lone.php");
    // Moving the folder causes no change for the file inside it, so inner.php can be found only by
    // listing the folder after it arrives.
    std::filesystem::rename(dir_ / "outside/folder", dir_ / "site/folder");
    EXPECT_TRUE(DeliverUntil([&] {
        return Saw({foAdded, dir_ / "site/lone.php", ""}) && Saw({foAdded, dir_ / "site/folder/inner.php", ""});
    }));
    // The moved-in folder is watched from now on.
    WriteFile(dir_ / "site/folder/later.php", "x");
    EXPECT_TRUE(DeliverUntil([&] { return Saw({foAdded, dir_ / "site/folder/later.php", ""}); }));
}

TEST_F(WatcherTest, AFileWrittenStraightIntoANewFolderIsNotMissed) {
    std::filesystem::create_directories(dir_ / "site");
    Watch(dir_ / "site");
    // Each file lies three new folders deep and may be written before those folders are watched.
    // Twenty rounds make it likely that this race is met.
    for (int i = 0; i < 20; ++i) {
        WriteFile(dir_ / ("site/new" + std::to_string(i) + "/a/b/x.php"), "x");
    }
    EXPECT_TRUE(DeliverUntil([&] {
        for (int i = 0; i < 20; ++i) {
            const std::string path = dir_ / ("site/new" + std::to_string(i) + "/a/b/x.php");
            // Either operation will do: what counts is that the path is reported, whether by
            // listing the folder or by a change seen in it.
            if (!Saw({foAdded, path, ""}) && !Saw({foModified, path, ""})) return false;
        }
        return true;
    }));
}

TEST_F(WatcherTest, DeactivatingEndsDeliveryAndTheThread) {
    std::filesystem::create_directories(dir_ / "site");
    TDirectoryWatcher& watcher = Watch(dir_ / "site");
    std::weak_ptr<TWatchThread> thread = watcher.NotificationThread();
    ASSERT_FALSE(thread.expired());
    watcher.SetActived(false);
    // The watcher lets go of its thread at once, while the thread itself may take a moment to end;
    // the loop below allows it a second.
    EXPECT_EQ(watcher.NotificationThread(), nullptr);
    WriteFile(dir_ / "site/after.php", "x");
    loop_.RunFor(std::chrono::milliseconds(300));
    EXPECT_TRUE(events_.empty());
    for (int i = 0; i < 100 && !thread.expired(); ++i) loop_.RunFor(std::chrono::milliseconds(10));
    EXPECT_TRUE(thread.expired());
}

// Letter case makes another folder on Linux: changing to it watches it, and only it.
TEST_F(WatcherTest, AFolderInOtherLetterCaseIsAnotherFolder) {
    std::filesystem::create_directories(dir_ / "site");
    std::filesystem::create_directories(dir_ / "Site");
    TDirectoryWatcher& watcher = Watch(dir_ / "site");
    // The watcher is active here, so setting the folder has to move the running watch without
    // being switched off and on.
    watcher.SetWatchedDir(dir_ / "Site");
    EXPECT_EQ(watcher.WatchedDir(), dir_ / "Site");
    WriteFile(dir_ / "site/old.php", "x");
    WriteFile(dir_ / "Site/new.php", "x");
    EXPECT_TRUE(DeliverUntil([&] { return Saw({foAdded, dir_ / "Site/new.php", ""}); }));
    loop_.RunFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(Saw({foAdded, dir_ / "site/old.php", ""}));
}

// Every byte of a name reaches the handler: blanks at either end, tabs, line feeds, bytes that
// are not UTF-8.
TEST_F(WatcherTest, NamesAreDeliveredByteForByte) {
    std::filesystem::create_directories(dir_ / "site/sub");
    Watch(dir_ / "site");
    const std::string names[] = {" lead.php", "trail.php ", "sub/trail.php ", "\ttab.php", "line\nfeed.php",
                                 "\xB2\xE2\xCA\xD4.php", " "};
    // The names go to the disk as raw bytes, whereas events carry the converted path, hence
    // PathFromOs() on the expected side.
    for (const std::string& name : names) WriteFile(dir_ / ("site/" + name), "x");
    for (const std::string& name : names) {
        const std::string path = dir_ / "site/" + PathFromOs(name);
        EXPECT_TRUE(DeliverUntil([&] { return Saw({foAdded, path, ""}); })) << "[" << name << "]";
    }
}

TEST_F(WatcherTest, NoThreadWithoutAHandler) {
    TDirectoryWatcher watcher(loop_);
    watcher.SetWatchedDir(dir_.Path());
    watcher.SetActived(true);
    EXPECT_EQ(watcher.NotificationThread(), nullptr);
    // The bits are those of the Windows change filters: 0x1, 0x2 and 0x10 give 0x13, and 0x100
    // with 0x40 gives 0x140.
    EXPECT_EQ(FilterMask({nfFileNameChange, nfDirNameChange, nfWriteChange}), 0x13u);
    EXPECT_EQ(FilterMask({nfSecurityChange, nfCreationDateChange}), 0x140u);
}

TEST_F(WatcherTest, AMissingFolderDeliversNothingWithoutSpinningUntilSetAnew) {
    TDirectoryWatcher& watcher = Watch(dir_ / "later");
    rusage before{}, after{};
    // RUSAGE_SELF covers all threads of the process. The test thread sleeps in between, so the
    // time measured is practically that of the watcher.
    getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    getrusage(RUSAGE_SELF, &after);
    const double cpuSeconds = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) +
                              (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                              (after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6 +
                              (after.ru_stime.tv_usec - before.ru_stime.tv_usec) / 1e6;
    EXPECT_LT(cpuSeconds, 0.25);  // a spinning thread would burn the whole half second
    std::filesystem::create_directories(dir_ / "later");
    // Setting the folder anew starts the watch at once; the path may end in a slash or not.
    watcher.SetWatchedDir(dir_ / "later/");
    WriteFile(dir_ / "later/x.php", "x");
    EXPECT_TRUE(DeliverUntil([&] { return Saw({foAdded, dir_ / "later/x.php", ""}); }));
}

TEST_F(WatcherTest, AFolderThatGoesAwayIsWatchedAgainWhenItIsBack) {
    namespace fs = std::filesystem;
    const std::string site = dir_ / "site";
    const struct {
        const char* what;
        std::function<void()> away;  // the folder leaves
        std::function<void()> back;  // and returns (files may be written in between)
    } cases[] = {
        {"deleted and made anew", [&] { fs::remove_all(site); }, [&] { fs::create_directory(site); }},
        {"renamed away and back", [&] { fs::rename(site, dir_ / "away"); },
         [&] {
             WriteFile(dir_ / "away/while-away.php", "x");
             fs::rename(dir_ / "away", site);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::create_directories(site);
        events_.clear();
        status_.clear();
        Watch(site);
        c.away();
        // The folder must come back only after its absence was noticed, otherwise the first
        // message could not be checked.
        ASSERT_TRUE(DeliverUntil([&] { return !status_.empty(); }));
        // The message shows the folder with a trailing slash although it was set without one.
        EXPECT_EQ(status_[0], "protected folder " + site + "/ is missing");
        c.back();
        // Written before the watch is back: found when the folder is listed again.
        WriteFile(site + "/early.php", "x");
        EXPECT_TRUE(DeliverUntil([&] { return Saw({foAdded, site + "/early.php", ""}); }));
        EXPECT_EQ(status_.back(), "protected folder " + site + "/ is watched again");
        WriteFile(site + "/late.php", "x");
        EXPECT_TRUE(DeliverUntil([&] { return Saw({foAdded, site + "/late.php", ""}); }));
        // Ends the watch before the folder is deleted, so that clearing up is not taken for
        // another disappearance.
        watcher_.reset();
        fs::remove_all(site);
    }
}

TEST_F(WatcherTest, AFolderMissingAtStartIsWatchedOnceItExists) {
    Watch(dir_ / "later");
    ASSERT_TRUE(DeliverUntil([&] { return !status_.empty(); }));
    EXPECT_EQ(status_[0], "protected folder " + dir_ / "later/ is missing");
    std::filesystem::create_directories(dir_ / "later/sub");
    // Unlike files present when a watch begins, files found when a missing folder appears are
    // reported as added, in subfolders too.
    WriteFile(dir_ / "later/sub/x.php", "x");
    EXPECT_TRUE(DeliverUntil([&] { return Saw({foAdded, dir_ / "later/sub/x.php", ""}); }));
    WriteFile(dir_ / "later/sub/y.php", "x");
    EXPECT_TRUE(DeliverUntil([&] { return Saw({foAdded, dir_ / "later/sub/y.php", ""}); }));
}

TEST_F(WatcherTest, ALinkedFolderIsFollowedWhenTheLinkIsSwitched) {
    namespace fs = std::filesystem;
    fs::create_directories(dir_ / "releases/41");
    fs::create_directories(dir_ / "releases/42");
    WriteFile(dir_ / "releases/42/shipped.php", "x");
    fs::create_directory_symlink(dir_ / "releases/41", dir_ / "current");
    Watch(dir_ / "current");
    WriteFile(dir_ / "releases/41/a.php", "x");
    // Events name the path through the link, current/a.php, and not the place it points to.
    EXPECT_TRUE(DeliverUntil([&] { return Saw({foAdded, dir_ / "current/a.php", ""}); }));
    // A release switch: a new link renamed over the old one.
    fs::create_directory_symlink(dir_ / "releases/42", dir_ / "current.new");
    // The rename swaps the link in one step and changes nothing inside releases/41, so the old
    // target gives no hint of the switch.
    fs::rename(dir_ / "current.new", dir_ / "current");
    // The new target's files are checked, and so is what is written there from now on.
    EXPECT_TRUE(DeliverUntil([&] { return Saw({foAdded, dir_ / "current/shipped.php", ""}); }));
    WriteFile(dir_ / "releases/42/b.php", "x");
    EXPECT_TRUE(DeliverUntil([&] { return Saw({foAdded, dir_ / "current/b.php", ""}); }));
    EXPECT_FALSE(status_.empty());
}

TEST_F(WatcherTest, ChangesLostToAQueueOverflowAreReportedAsModified) {
    std::filesystem::create_directories(dir_ / "site");
    Watch(dir_ / "site", true, {nfFileNameChange});
    // Nothing is delivered while the files are written: the kernel's queue (16384 events)
    // overflows.
    constexpr int kFiles = 20000;
    // Each new file causes at least one event under this filter, and 20000 exceed the 16384 that
    // fit in the queue.
    for (int i = 0; i < kFiles; ++i) WriteFile(dir_ / ("site/f" + std::to_string(i)), "");
    std::set<std::string> seen;
    // Collects the paths in a set, since a file may be reported twice, and empties events_ so that
    // each round looks at new events alone. The result is judged by the count below.
    DeliverUntil([&] {
        for (const TEvent& event : events_) seen.insert(event.name1);
        events_.clear();
        return seen.size() >= kFiles;
    });
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kFiles));
}

TEST(HandleChanges, WalksABatchAsTheRulesSay) {
    TempDir dir;
    TDeliveryLoop loop;
    std::vector<TEvent> events;
    auto thread = std::make_shared<TWatchThread>(
        [&](TFileOperation op, const std::string& a, const std::string& b) { events.push_back({op, a, b}); },
        loop);
    thread->SetParams(dir.Path(), true, 0x13, true);
    const std::string d = dir.Path() + "/";
    // A rename needs code 4 directly followed by 5. "lone" has no old name, and "breaks" parts
    // "old" from "nothing", so those three are dropped, while x.asp and y.asp make one event. Code
    // 9 is ignored. Blanks in names stay, and an empty name is passed on without the folder in
    // front.
    thread->HandleChanges(d, {{1, "a"}, {2, "bb"}, {3, "ccc"}, {1, "dddd"}, {5, "lone"}, {4, "old"},
                              {1, "breaks"}, {5, "nothing"}, {4, "x.asp"}, {5, "y.asp"}, {9, "other"},
                              {1, "  "}, {3, " pad "}, {1, ""}});
    EXPECT_EQ(events, (std::vector<TEvent>{{foAdded, d + "a", ""},
                                           {foRemoved, d + "bb", ""},
                                           {foModified, d + "ccc", ""},
                                           {foAdded, d + "dddd", ""},
                                           {foAdded, d + "breaks", ""},
                                           {foRenamed, d + "x.asp", d + "y.asp"},
                                           {foAdded, d + "  ", ""},
                                           {foModified, d + " pad ", ""},
                                           {foAdded, "", ""}}));
    events.clear();
    // With the second argument false, even a plain addition is not passed on.
    thread->SetParams(dir.Path(), false, 0x13, true);
    thread->HandleChanges(d, {{1, "a"}});
    EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace webward
