// The background services, the settings windows and the service commands, on real widgets.
#include <QFileDialog>
#include <QTest>

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "config/Settings.h"
#include "engine/SignatureDatabase.h"
#include "engine/SiteTrust.h"
#include "gui/ConsoleDialog.h"
#include "gui/FileTypesDialog.h"
#include "gui/FolderListDialog.h"
#include "gui/ScanExclusionsDialog.h"
#include "gui/Texts.h"
#include "platform/Desktop.h"
#include "tests/FormTestSupport.h"
#include "tests/MirrorSupport.h"

using namespace webward;
using namespace webward::test;
namespace fs = std::filesystem;

namespace {

// Folders come back in watcher order, with repeats and inactive watchers included, so a comparison
// checks reuse and order as well as which folders are present.
std::vector<std::string> WatchedDirs(const TMainWindow& form) {
    std::vector<std::string> dirs;
    for (const auto& watcher : form.Protection->Watchers()) dirs.push_back(watcher->WatchedDir());
    return dirs;
}

// Entry i belongs to the same watcher as entry i of WatchedDirs, so the two lists are read side by
// side.
std::vector<bool> Active(const TMainWindow& form) {
    std::vector<bool> active;
    for (const auto& watcher : form.Protection->Watchers()) active.push_back(watcher->Actived());
    return active;
}

// Answers the next folder browser with `folder`.
void AnswerFolderBrowser(const QString& folder) {
    // This must be queued before the call that opens the browser, because that call does not
    // return until the dialog closes; the timer fires inside the dialog's own event loop. If no
    // file dialog is open after 50 ms, nothing is answered. The accept slot is protected in
    // QFileDialog, so it is reached by name through the meta-object.
    QTimer::singleShot(50, [folder] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        dialog->setDirectory(folder);
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

}  // namespace

// Qt Test runs the private slots in order of declaration, with init and cleanup around each test.
// A test that is about start-up writes Config.xml before Show, since the form takes its settings
// from there; a test about the windows changes form->Settings() afterwards.
class TestConsoleDialog : public QObject {
    Q_OBJECT

private slots:
    void init() {
        fixture_ = std::make_unique<TFormFixture>();
        // The one signature here is what the planted eval($_POST[ files match. A later test
        // replaces it with a newer database through an update.
        fixture_->WriteDatabase("2026-12-01", {"3危险文件-一句话=eval($_POST["});
        // The logon entry is looked for in this folder once the console has applied its defaults.
        fs::create_directories(fixture_->dir / "autostart");
    }
    // The forms are locals of the tests, so they are gone before the fixture they point into is
    // destroyed.
    void cleanup() { fixture_.reset(); }

    void startUpWatchesProtectedFoldersAndQuarantines() {
        fs::create_directories(fixture_->dir / "www");
        // A threat planted while the program was not running is found by the first walk.
        const std::string planted = fixture_->dir / "www/old/planted.php";
        // Written before Show, so no change event can announce it to a watcher; it has to be found
        // by walking the folder, subfolders included.
        WriteFile(planted, "<?php eval($_POST[0]); ?>");
        TSettings config;
        config.RealtimeProtect = true;
        config.ProtectPaths = {fixture_->dir / "www/"};
        // The suffix is given in capitals while the files end in .php, so the match has to ignore
        // case.
        config.ScanSuffixes = {"PHP"};
        WriteFile(fixture_->dir / "Config.xml", FormatConfig(config));
        auto form = fixture_->Show();
        QCOMPARE(form->Protection->Watchers().size(), std::size_t{1});
        QVERIFY(form->Protection->Watchers()[0]->Actived());
        QVERIFY(form->AutoUpdateThread->Paused);  // automatic update is off
        const std::string shell = fixture_->dir / "www/up/x.php";
        WriteFile(shell, "<?php eval($_POST[1]); ?>");
        // Quarantine happens in the background, so the check is repeated with the event loop
        // running until the file is gone or 5 seconds have passed.
        QTRY_VERIFY_WITH_TIMEOUT(!fs::exists(shell), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!fs::exists(planted), 5000);
        QVERIFY(fs::exists(fixture_->dir / "隔离区"));
        QVERIFY(fs::exists(fixture_->dir / "log"));
    }

    // Config.xml's 威胁时运行 program is told of each threat the desktop program's protection moves,
    // the facts as arguments, a name's line feed unharmed.
    void protectionTellsConfigsProgramOfEachThreat() {
        fs::create_directories(fixture_->dir / "www");
        const std::string hook = fixture_->dir / "hook.sh";
        // The shell's printf repeats its format for each argument, giving path|...|, and the
        // quoted $@ keeps a line feed inside its argument. The closing echo ends the record. In
        // the C++ expression the slash binds tighter than the plus, so the full path is built
        // first and then joined to the script text.
        WriteFile(hook, "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + fixture_->dir / "told" + "'\necho >> '" + fixture_->dir / "told" + "'\n");
        // The script is run as a program, so it needs the execute bit.
        QCOMPARE(chmod(hook.c_str(), 0700), 0);
        TSettings config;
        config.RealtimeProtect = true;
        config.ProtectPaths = {fixture_->dir / "www/"};
        config.ScanSuffixes = {"PHP"};
        config.OnThreat = hook;
        WriteFile(fixture_->dir / "Config.xml", FormatConfig(config));
        auto form = fixture_->Show();
        const std::string shell = fixture_->dir / "www/a\nb.php";
        WriteFile(shell, "<?php eval($_POST[1]); ?>");
        // Existence alone is not enough, because the shell creates the file before the record is
        // complete; the line feed at the end shows that echo has run.
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(fixture_->dir / "told") && ReadFile(fixture_->dir / "told").ends_with("\n"), 5000);
        const std::string told = ReadFile(fixture_->dir / "told");
        // The path comes first and the action second. The path holds a line feed, so this also
        // proves that the name arrived whole and as one argument.
        QVERIFY2(told.starts_with(shell + "|quarantine|"), told.c_str());
        QVERIFY2(told.find("|quarantined|" + fixture_->dir / "隔离区/") != std::string::npos, told.c_str());
    }

    // The desktop program's protection leaves allowed files alone; of the threats already there
    // when it starts it moves Config.xml's burst limit and only reports the rest, said on the
    // tray icon, while a back door written afterwards is still moved.
    void protectionHonoursTheAllowListAndTheBurstLimit() {
        fs::create_directories(fixture_->dir / "www");
        TSettings config;
        config.RealtimeProtect = true;
        config.ProtectPaths = {fixture_->dir / "www/"};
        config.ScanSuffixes = {"PHP"};
        // With a limit of 1 and four threats already in place, one is moved and three stay.
        config.MaxQuarantineBurst = 1;
        WriteFile(fixture_->dir / "Config.xml", FormatConfig(config));
        const std::string allowed = "<?php eval($_POST[0]); // ours ?>";
        WriteFile(fixture_->dir / "ours.txt", allowed);
        TAllowList list;
        // The file added is ours.txt, outside the protected folder, while the one to be spared is
        // www/ours.php with the same bytes. The allowance therefore has to follow the content and
        // not the path.
        QVERIFY(list.Add(fixture_->dir / "ours.txt"));
        // Saved before Show, so that protection has the list when its first walk meets
        // www/ours.php.
        QVERIFY(list.Save(AllowListFile(fixture_->dir.Path())));
        WriteFile(fixture_->dir / "www/ours.php", allowed);
        for (int i = 1; i <= 4; ++i) {
            WriteFile(fixture_->dir / ("www/" + std::to_string(i) + ".php"), "<?php eval($_POST[" + std::to_string(i) + "]); ?>");
        }
        // Older than the rules of the start by more than the kernel clock's lag.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        auto form = fixture_->Show();
        QVERIFY(form->trayIcon != nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(form->trayIcon->toolTip(), Q("实时防护：一分钟内原有文件被判为威胁过多，已暂停隔离原有文件，只报告不移动；新写入的威胁照常隔离。"), 5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        // Written after the tray has reported the pause, so its removal shows that the pause
        // covers existing files and not new ones.
        WriteFile(fixture_->dir / "www/fresh.php", "<?php eval($_POST[9]); ?>");
        QTRY_VERIFY_WITH_TIMEOUT(!fs::exists(fixture_->dir / "www/fresh.php"), 5000);
        QVERIFY(fs::exists(fixture_->dir / "www/ours.php"));
        // Counts how many of the four remain without asking which, since the one that is moved
        // depends on the order of the walk.
        int left = 0;
        for (int i = 1; i <= 4; ++i) left += fs::exists(fixture_->dir / ("www/" + std::to_string(i) + ".php"));
        QCOMPARE(left, 3);
    }

    void switchesOffMakeInactiveWatchersAndAutoUpdateUnpauses() {
        TSettings config;
        config.AutoUpdate = true;
        // The same folder twice gives two watchers at start-up, unlike applying from the console,
        // where a repeated folder gets one. RealtimeProtect keeps its default of off, so both are
        // inactive.
        config.ProtectPaths = {fixture_->dir / "a/", fixture_->dir / "a/"};
        WriteFile(fixture_->dir / "Config.xml", FormatConfig(config));
        auto form = fixture_->Show();
        QCOMPARE(Active(*form), (std::vector<bool>{false, false}));
        QVERIFY(!form->AutoUpdateThread->Paused);
    }

    void consoleShowsTheSettingsAndTogglesRows() {
        WriteFile(fixture_->dir / "Config.xml", FormatConfig(TSettings{}));
        auto form = fixture_->Show();
        TConsoleDialog console(*form);
        console.show();
        // A default TSettings has all six switches off, which is also what makes the cancel check
        // at the end meaningful.
        for (int row = 0; row < 6; ++row) QVERIFY(!console.RowOn(row));
        QCOMPARE(console.autoProtectState->text(), Q("关闭"));
        // Which label flips which row.
        const std::pair<TLabel*, int> clicks[] = {
            {console.autoProtectState, 0}, {console.lowRiskState, 1}, {console.heuristicState, 2}, {console.exclusionState, 3},
            {console.autoUpdateState, 4}, {console.realtimeState, 5}, {console.realtimeCaption, 5}, {console.autoUpdateCaption, 4},
            {console.liveUpdateCaption, 4}, {console.exclusionCaption, 3}, {console.autoProtectCaption, 3}, {console.lowRiskCaption, 3},
            {console.heuristicCaption, 3}, {console.scanHeading, 3}, {console.excludeHeading, 3}, {console.updateHeading, 3},
            {console.realtimeHeading, 3}};
        // The clicks add up on one window, so each is compared with the state just before it. Row
        // 3 is flipped nine times and row 4 three times, leaving both on; row 5 is flipped twice
        // and ends off.
        for (const auto& [label, row] : clicks) {
            const bool before = console.RowOn(row);
            QTest::mouseClick(label, Qt::LeftButton);
            QCOMPARE(console.RowOn(row), !before);
        }
        // Copies of one pixmap share a cache key, so equal keys mean the switch shows the "on"
        // look. Row 5 is off by now, so both sides are false.
        QCOMPARE(console.realtimeSwitch->Picture().cacheKey() == console.switchOnLook->Picture().cacheKey(),
                 console.RowOn(5));
        console.Cancel();
        // Rows 0 to 4 were left on in the window, so equality with the defaults shows that the
        // clicks changed a working copy.
        QCOMPARE(form->Settings(), TSettings{});
        QCOMPARE(ReadFile(fixture_->dir / "Config.xml"), FormatConfig(TSettings{}));  // cancel writes nothing
    }

    void defaultsThenApplyStoresAndSyncsTheServices() {
        auto form = fixture_->Show();
        // Set in memory after start-up, so a watcher for this folder has to come from Apply.
        form->Settings().ProtectPaths = {fixture_->dir / "a/"};
        fs::create_directories(fixture_->dir / "a");
        {
            // The first console is cancelled and destroyed before the second opens; the check
            // after this block shows that its restored defaults went no further than the window.
            TConsoleDialog console(*form);
            console.show();
            console.RestoreDefaults();
            console.Cancel();
        }
        QVERIFY(!form->Settings().ScanAutoProtect);
        TConsoleDialog console(*form);
        console.show();
        console.RestoreDefaults();
        console.Apply();
        const TSettings& applied = form->Settings();
        // The restored defaults differ from a fresh TSettings: five switches are on and only low
        // risk stays off.
        QVERIFY(applied.ScanAutoProtect && !applied.ScanLowRisk && applied.ScanHeuristic && applied.ExcludeEnabled &&
                applied.AutoUpdate && applied.RealtimeProtect);
        QCOMPARE(*form->Protection->Settings(), applied);
        QVERIFY(!form->AutoUpdateThread->Paused);
        QCOMPARE(WatchedDirs(*form), std::vector<std::string>{fixture_->dir / "a/"});
        QCOMPARE(Active(*form), std::vector<bool>{true});
        QVERIFY(StartAtLogonPresent(fixture_->dir / "autostart"));
        // Reading the file back and comparing whole settings catches a field that is applied but
        // lost in writing or parsing.
        const TResult<TSettings> written = ParseConfig(ReadFile(fixture_->dir / "Config.xml"), {});
        QVERIFY(written);
        QCOMPARE(*written, form->Settings());
    }

    // Each row gives the folders at start-up, the folders applied, and then the watchers expected
    // in order with their states. Watchers are reused or switched off but not removed: A,B to B
    // still has two, and A,S to B,C,D turns two into three.
    void applyMatchesWatchersToFolders_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("watched");
        QTest::addColumn<QList<bool>>("active");
        QTest::newRow("A to B reuses the watcher") << QStringList{"A"} << QStringList{"B"} << QStringList{"B"}
                                                   << QList<bool>{true};
        QTest::newRow("A to A,B adds one") << QStringList{"A"} << QStringList{"A", "B"}
                                           << QStringList{"A", "B"} << QList<bool>{true, true};
        QTest::newRow("A,B to B keeps A inactive") << QStringList{"A", "B"} << QStringList{"B"}
                                                   << QStringList{"A", "B"} << QList<bool>{false, true};
        QTest::newRow("A and a spare to B,C,D") << QStringList{"A", "S"} << QStringList{"B", "C", "D"}
                                                << QStringList{"B", "C", "D"}
                                                << QList<bool>{true, true, true};
        QTest::newRow("a folder listed twice") << QStringList{"A"} << QStringList{"A", "A"}
                                               << QStringList{"A"} << QList<bool>{true};
    }
    void applyMatchesWatchersToFolders() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(QStringList, watched);
        QFETCH(QList<bool>, active);
        const auto paths = [&](const QStringList& names) {
            std::vector<std::string> list;
            for (const QString& name : names) list.push_back(fixture_->dir / (name.toStdString() + "/"));
            return list;
        };
        for (const char* name : {"A", "B", "C", "D", "S"}) fs::create_directories(fixture_->dir / name);
        TSettings config;
        config.RealtimeProtect = true;
        config.ProtectPaths = paths(before);
        WriteFile(fixture_->dir / "Config.xml", FormatConfig(config));
        auto form = fixture_->Show();
        // Watchers follow the order of ProtectPaths, and S stands second in the row that has it,
        // so index 1 is its watcher.
        if (before.contains("S")) form->Protection->Watchers()[1]->SetActived(false);  // a spare
        form->Settings().ProtectPaths = paths(after);
        TConsoleDialog console(*form);
        console.show();
        console.Apply();
        QCOMPARE(WatchedDirs(*form), paths(watched));
        QCOMPARE(Active(*form), std::vector<bool>(active.begin(), active.end()));
    }

    void protectionWindowEditsItsListsOnApply() {
        fs::create_directories(fixture_->dir / "picked");
        auto form = fixture_->Show();
        TSettings& settings = form->Settings();
        settings.ProtectPaths = {"/one/", "/two/", "/three/"};
        settings.ScanSuffixes = {"ASP"};
        TProtectedFoldersDialog window(form.get(), *form);
        window.show();
        QCOMPARE(window.windowTitle(), Q("实时防护"));
        QCOMPARE(window.pathList->count(), 3);

        // The list starts without a current row, so removal has nothing to act on.
        window.RemoveFolder();  // no selection: nothing
        QCOMPARE(window.pathList->count(), 3);
        window.pathList->setCurrentRow(2);
        window.RemoveFolder();  // the last row goes, the new last row is selected
        QCOMPARE(window.pathList->count(), 2);
        QCOMPARE(window.pathList->currentRow(), 1);
        QVERIFY(window.pathList->item(1)->isSelected());

        AnswerFolderBrowser(QString::fromStdString(fixture_->dir / "picked"));
        window.AddFolder();
        QCOMPARE(window.pathList->count(), 3);
        // The browser returns the folder without a closing slash; the window adds it, in keeping
        // with the other protected paths.
        QCOMPARE(window.pathList->item(2)->text(), QString::fromStdString(fixture_->dir / "picked/"));

        // File types: confirmed with a full-width comma, then cancelled after editing.
        QTimer::singleShot(50, [] {
            auto* types = qobject_cast<TFileTypesDialog*>(QApplication::activeModalWidget());
            QCOMPARE(types->suffixEdit->toPlainText(), Q("ASP"));
            types->suffixEdit->setPlainText(Q("asp， php"));
            types->Confirm();
        });
        window.EditFileTypes();
        // The full-width comma becomes a plain one and the text is split there. The space after it
        // and the lower case are kept, hence " php".
        QCOMPARE(window.WorkingSuffixes, (std::vector<std::string>{"asp", " php"}));
        QTimer::singleShot(50, [] {
            auto* types = qobject_cast<TFileTypesDialog*>(QApplication::activeModalWidget());
            types->suffixEdit->setPlainText("jsp");
            types->Cancel();
        });
        window.EditFileTypes();
        QCOMPARE(window.WorkingSuffixes, (std::vector<std::string>{"asp", " php"}));

        window.Apply();  // apply, then cancel: the applied lists stay
        window.Cancel();
        // /three/ was removed as the last row and the picked folder was added at the end. Cancel
        // after Apply does not take this back.
        QCOMPARE(settings.ProtectPaths, (std::vector<std::string>{"/one/", "/two/", fixture_->dir / "picked/"}));
        QCOMPARE(settings.ScanSuffixes, (std::vector<std::string>{"asp", " php"}));
        // The file types are in force for protection at once; the folders at the console's apply.
        QCOMPARE(form->Protection->Settings()->ScanSuffixes, settings.ScanSuffixes);
        // The entries are joined with a bare comma, so "asp" and " php" are written as "asp, php".
        // The tag is searched for in GBK, the encoding of the file.
        QVERIFY(ReadFile(fixture_->dir / "Config.xml").find("<" + Gbk("后缀集") + ">asp, php</") !=
                std::string::npos);

        TProtectedFoldersDialog again(form.get(), *form);
        again.show();
        again.RestoreDefaults();  // defaults, then cancel: nothing changes
        again.Cancel();
        QCOMPARE(settings.ProtectPaths.size(), std::size_t{3});
        TProtectedFoldersDialog third(form.get(), *form);
        third.show();
        // The defaults of this window are empty lists. The cancelled window before left three
        // folders in place, while confirming here clears them.
        third.RestoreDefaults();
        third.Confirm();
        QVERIFY(settings.ProtectPaths.empty());
        QVERIFY(settings.ScanSuffixes.empty());
    }

    void exclusionWindowEditsExcludePathsOnly() {
        auto form = fixture_->Show();
        TSettings& settings = form->Settings();
        settings.ExcludePaths = {"/cache/"};
        // Set so that the check after Confirm can show this window leaves the file types alone,
        // although it shares its list handling with the protection window.
        settings.ScanSuffixes = {"ASP"};
        TScanExclusionsDialog window(form.get(), *form);
        window.show();
        QCOMPARE(window.windowTitle(), QString());
        QVERIFY(window.fileTypesButton->isHidden());
        QCOMPARE(window.addButton->pos(), QPoint(160, 276));
        window.pathList->setCurrentRow(0);
        window.RemoveFolder();
        QCOMPARE(window.pathList->count(), 0);
        window.Confirm();
        QVERIFY(settings.ExcludePaths.empty());
        QCOMPARE(settings.ScanSuffixes, std::vector<std::string>{"ASP"});
    }

    void fullWidthCommasAreWholeCharacters() {
        QCOMPARE(ReplaceFullWidthCommas(Gbk("ASP，PHP,JSP")), std::string("ASP,PHP,JSP"));
        // B1 A3 AC B9 is two characters (B1A3, ACB9): the bytes A3 AC across them stay.
        QCOMPARE(ReplaceFullWidthCommas("\xB1\xA3\xAC\xB9"), std::string("\xB1\xA3\xAC\xB9"));
        QCOMPARE(ReplaceFullWidthCommas(""), std::string());
    }

    void updateCommandsShowTheirStatus() {
        const std::string fresh = Database("2026-12-24", "1", {Gbk("3危险文件-新=new")});
        TMirror mirror([&](const httplib::Request&, httplib::Response& response) {
            // The delay keeps the update running for about ten ticks of the 20 ms probe, so the
            // passing status text can be seen.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            response.set_content(fresh, "application/octet-stream");
        });
        auto options = fixture_->Options();
        options.Mirrors = {mirror.Url()};
        auto form = fixture_->Show(options);
        form->statusLabel->setText("before");
        QStringList seen;
        QTimer probe;
        // The click does not return until the update is over but keeps the event loop turning, so
        // a timer is the way to read the label meanwhile.
        connect(&probe, &QTimer::timeout, [&] { seen << form->statusLabel->text(); });
        probe.start(20);
        form->GetUpdatesClick();
        probe.stop();
        QVERIFY(seen.contains(Q("正在更新特征码...")));
        // The earlier text is put back once the update ends.
        QCOMPARE(form->statusLabel->text(), QString("before"));
        QCOMPARE(form->signatureDateLabel->text(), Q("特征码日期:2026-12-24 检查更新"));
        // The fixture's signature is gone: the downloaded list replaces the old one and is not
        // merged with it.
        QCOMPARE(form->Signatures()->List().size(), std::size_t{1});
        // A kind-3 pattern is held in upper case, so "new" becomes "NEW".
        QCOMPARE(form->Signatures()->List()[0].Code, std::string("NEW"));

        form->statusLabel->setText("quiet");
        form->TrayUpdateNowClick();  // the quiet update leaves the status alone
        QCOMPARE(form->statusLabel->text(), QString("quiet"));
        // One request for each command: the quiet update asks the mirror too, although the date
        // has not changed since the first.
        QCOMPARE(mirror.Requests(), 2);
    }

private:
    // Holds the temporary folder and the start options; made anew by init, so no test sees
    // another's files.
    std::unique_ptr<TFormFixture> fixture_;
};

// Supplies main with a QApplication, which the widgets need. The moc file is included below it
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestConsoleDialog)
#include "test_ConsoleDialog.moc"
