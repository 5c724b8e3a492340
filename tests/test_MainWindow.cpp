// The main window's life: start-up, messages, minimising, exit, tray codes and the status timer.
#include <QSignalSpy>
#include <QTest>

#include <filesystem>

#include "config/Settings.h"
#include "engine/SignatureDatabase.h"
#include "gui/Texts.h"
#include "platform/Desktop.h"
#include "protect/ProtectionWorker.h"
#include "tests/FormTestSupport.h"

using namespace webward;
using namespace webward::test;

// Qt Test runs each private slot as a test, with init before it and cleanup after it, so every
// test gets a fresh fixture. The forms are locals of the slots and are gone before cleanup drops
// the fixture whose folder they use.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void init() {
        fixture_ = std::make_unique<TFormFixture>();
    }
    void cleanup() { fixture_.reset(); }

    // With an empty folder the window must open without any message box, save the first-run
    // settings, and show empty scan labels rather than zero counts.
    void startsWithoutConfigOrDatabase() {
        auto form = fixture_->Show();
        QCOMPARE(form->windowTitle(), Q("青岚网站木马清理"));
        QCOMPARE(form->size(), QSize(597, 343));
        QCOMPARE(form->signatureDateLabel->text(), Q("特征码日期:未发现特征码文件 检查更新"));
        // A first run ticks the script types and switches the heuristic analyser on, in Config.xml too.
        QVERIFY(form->aspBox->isChecked());
        QVERIFY(form->phpBox->isChecked());
        QVERIFY(form->aspxBox->isChecked());
        QVERIFY(form->Settings().ScanHeuristic);
        QCOMPARE(form->Settings(), FirstRunSettings());
        // The file is compared byte for byte with the formatted defaults, so the settings in
        // memory and those on disk cannot drift apart.
        QCOMPARE(ReadFile(fixture_->dir / "Config.xml"), FormatConfig(FirstRunSettings()));
        QVERIFY(!form->otherBox->isChecked());
        QCOMPARE(form->otherSuffixesEdit->text(), QString());
        QCOMPARE(form->threatLevelLabel->text(), Q("威胁级别：普通状态  "));
        QVERIFY(form->ipLabel->text().startsWith(Q("当前IP:")));
        QCOMPARE(form->statusLabel->text(), QString());
        QCOMPARE(form->threatsLabel->text(), QString());
        QCOMPARE(form->scannedLabel->text(), QString());
        // A first run must not register the program to start at logon.
        QVERIFY(!StartAtLogonPresent(fixture_->dir / "autostart"));
    }

    void startsWithConfigAndDatabase() {
        TSettings config;
        // "PHP" in capitals still ticks its box, so the comparison ignores case. "jsp" has no box
        // here and does not appear in the free text field either, which shows ManualSuffixes
        // alone.
        config.ScanSuffixes = {"asp", "PHP", "jsp"};
        config.ManualSuffixes = Gbk("asa,cer");
        config.RealtimeProtect = true;
        WriteFile(fixture_->dir / "Config.xml", FormatConfig(config));
        fixture_->WriteDatabase("2026-12-01", {"3危险文件-一句话=eval($_POST["});
        // Made before the form is shown, because the desktop entry checked below is written during
        // start-up.
        std::filesystem::create_directory(fixture_->dir / "autostart");

        auto form = fixture_->Show();
        // An existing Config.xml is the user's: never replaced by the first-run defaults.
        QCOMPARE(ReadFile(fixture_->dir / "Config.xml"), FormatConfig(config));
        // The saved settings leave the heuristic analyser off, and start-up must not switch it on
        // as it does on a first run.
        QVERIFY(!form->Settings().ScanHeuristic);
        QVERIFY(form->aspBox->isChecked());
        QVERIFY(form->phpBox->isChecked());
        QVERIFY(!form->aspxBox->isChecked());
        QCOMPARE(form->otherSuffixesEdit->text(), Q("asa,cer"));
        QCOMPARE(form->signatureDateLabel->text(), Q("特征码日期:2026-12-01 检查更新"));
        QCOMPARE(form->Signatures()->List().size(), std::size_t{1});
        const std::string entry = ReadFile(fixture_->dir / "autostart/KorvaneWebward.desktop");
        QVERIFY(entry.find("Exec=\"/opt/webward/webward\"\n") != std::string::npos);
    }

    void reportsAMalformedConfigAndGoesOn() {
        // The elements are never closed, so parsing fails although the file exists.
        WriteFile(fixture_->dir / "Config.xml", Gbk("<?xml version=\"1.0\" encoding=\"GBK\"?><控制台><扫描>"));
        // Must exist before Show: the message box opens during start-up and would otherwise wait
        // for a user.
        TBoxAnswerer answerer;
        auto form = fixture_->Show();
        QCOMPARE(answerer.Boxes().size(), std::size_t{1});
        QCOMPARE(answerer.Boxes()[0].title, Q("错误"));
        QVERIFY(!answerer.Boxes()[0].text.isEmpty());
        // A broken file is not a first run: the plain defaults apply, with the heuristic analyser
        // off, not FirstRunSettings.
        QCOMPARE(form->Settings(), TSettings{});
        QCOMPARE(form->signatureDateLabel->text(), Q("特征码日期:未发现特征码文件 检查更新"));
        QVERIFY(form->isVisible());
    }

    void refusesASecondInstance() {
        const auto options = fixture_->Options();
        // Holds the lock under the same instance name that the form is given, which is what makes
        // the form the second instance.
        TInstanceLock first;
        QVERIFY(first.Acquire(options.InstanceName));
        TBoxAnswerer answerer;
        auto form = fixture_->Show(options);
        QCOMPARE(answerer.Boxes().size(), std::size_t{1});
        QCOMPARE(answerer.Boxes()[0].title, Q("警告"));
        QCOMPARE(answerer.Boxes()[0].text, Q("青岚网站木马清理已运行！"));
        // The form object still exists but only carries the flag: it shows no window and creates
        // no tray icon.
        QVERIFY(form->SecondInstance);
        QVERIFY(!form->isVisible());
        QVERIFY(form->trayIcon == nullptr);
        // The first holder keeps its lock.
        TInstanceLock third;
        QVERIFY(!third.Acquire(options.InstanceName));
    }

    // Follows a scan from start to finish through the messages the job sends, and checks that
    // labels, button, timer and result list all return to rest together.
    void scanMessagesUpdateTheWindow() {
        fixture_->WriteDatabase("2026-12-01", {"3危险文件-一句话=eval($_POST["});
        WriteFile(fixture_->dir / "site/a.php", "<?php echo 1;");
        WriteFile(fixture_->dir / "site/sub/b.php", "<?php eval($_POST['x']);");
        auto form = fixture_->Show();
        form->pathEdit->setText(QString::fromStdString(fixture_->dir / "site"));
        form->phpBox->setChecked(true);
        form->StartScan();
        // No event has been processed since StartScan, so the job is still set even if its work is
        // already done.
        QVERIFY(form->ScanJob != nullptr);
        QCOMPARE(form->scanButton->Tag, 1);
        QVERIFY(form->scanTimer->isActive());
        // QTRY_VERIFY keeps the event loop running while it waits, which lets the job's messages
        // reach the window. ScanJob becomes null only once the end has been handled, so the checks
        // below need no waiting.
        QTRY_VERIFY(form->ScanJob == nullptr);

        QCOMPARE(form->scannedLabel->text(), Q("已扫描文件:2"));
        QCOMPARE(form->threatsLabel->text(), Q("发现威胁文件:1"));
        QCOMPARE(form->statusLabel->text(), Q("扫描已完成."));
        QCOMPARE(form->scanButton->Tag, 0);
        // Equal cache keys mean both images share the same picture data, which shows the normal
        // look is back without comparing pixels.
        QCOMPARE(form->scanButton->Picture().cacheKey(), form->scanButtonLook->Picture().cacheKey());
        QVERIFY(!form->scanTimer->isActive());
        QCOMPARE(form->LastScannedCount, 2);
        QCOMPARE(form->resultList->topLevelItemCount(), 1);
        const QTreeWidgetItem* row = form->resultList->topLevelItem(0);
        QCOMPARE(row->text(0), QString::fromStdString(fixture_->dir / "site/sub/b.php"));
        QCOMPARE(row->text(1), Q("危险文件-一句话"));
        QCOMPARE(row->text(2).size(), 10);
        // The column shows only the first ten characters of the record's FileTime.
        QCOMPARE(row->text(2), QString::fromStdString(form->ScanResults().At(1).FileTime.substr(0, 10)));
    }

    void messagesOfNoJobOrAnEarlierJobAreIgnored() {
        WriteFile(fixture_->dir / "site/a.php", "");
        auto form = fixture_->Show();
        // No job at all: nothing happens, nothing fails.
        form->WndProc(WM_SCAN_PROGRESS, 0, 0);
        form->WndProc(WM_SCAN_FOUND, 12345, 0);
        form->WndProc(WM_SCAN_FINISHED, 0, 0);
        QCOMPARE(form->scannedLabel->text(), QString());
        QCOMPARE(form->resultList->topLevelItemCount(), 0);

        // Enough files to keep the job alive past the wait below, which the check on ScanJob
        // depends on.
        for (int i = 0; i < 300; ++i) WriteFile(fixture_->dir / ("big/" + std::to_string(i) + ".php"), "");
        form->pathEdit->setText(QString::fromStdString(fixture_->dir / "big"));
        form->phpBox->setChecked(true);
        form->StartScan();
        // Each posted message carries the generation of its job, so current - 1 stands for the
        // scan before this one.
        const std::uint64_t current = form->ScanGeneration();
        // An earlier job's last message must not end the current one, nor its found message add
        // a row; an index out of range is ignored too.
        form->PostScanMessage(current - 1, WM_SCAN_FINISHED, 0);
        form->PostScanMessage(current - 1, WM_SCAN_FOUND, 0);
        form->PostScanMessage(current, WM_SCAN_FOUND, 99999);
        // Posted messages are handled only while the event loop runs; without this wait the checks
        // would pass before any message arrived.
        QTest::qWait(50);
        QVERIFY(form->ScanJob != nullptr);
        QCOMPARE(form->resultList->topLevelItemCount(), 0);
        form->StopScan();
        QCOMPARE(form->statusLabel->text(), Q("扫描已停止."));
    }

    // A reload replaces the list and does not add to it: two signatures become one. The checks
    // follow Send directly, so the reload must be finished when Send returns.
    void codeUpdatedReloadsTheSignatures() {
        fixture_->WriteDatabase("2026-12-01", {"1危险-a=a", "1危险-b=b"});
        auto form = fixture_->Show();
        QCOMPARE(form->Signatures()->List().size(), std::size_t{2});
        fixture_->WriteDatabase("2026-12-24", {"1危险-c=c"});
        form->Send(WM_CODE_UPDATED, 0, 0);
        QCOMPARE(form->Signatures()->List().size(), std::size_t{1});
        QCOMPARE(form->signatureDateLabel->text(), Q("特征码日期:2026-12-24 检查更新"));

        // Real-time protection judges by the new database from now on.
        fixture_->WriteDatabase("2026-12-25", {"1危险文件-新=zznew"});
        form->Send(WM_CODE_UPDATED, 0, 0);
        WriteFile(fixture_->dir / "site/a.php", "");
        // Both files are empty, so only the name can match the signature "zznew". The other file,
        // equal in all but its name, shows that the worker does not remove whatever it is handed.
        WriteFile(fixture_->dir / "site/zznew.php", "");
        form->Protection->Worker().Queue().Push(fixture_->dir / "site/a.php");
        form->Protection->Worker().Queue().Push(fixture_->dir / "site/zznew.php");
        // The worker runs on its own, so the removal is waited for and not expected at once.
        QTRY_VERIFY(!std::filesystem::exists(fixture_->dir / "site/zznew.php"));
        QVERIFY(std::filesystem::exists(fixture_->dir / "site/a.php"));
    }

    void closeMinimisesInsteadOfClosing() {
        auto form = fixture_->Show();
        // close() returns false because the window refuses the close event; it minimises itself
        // instead.
        QVERIFY(!form->close());
        QVERIFY(form->isMinimized());
        // Without a system tray the window must stay reachable from the taskbar.
        QTest::qWait(20);
        QVERIFY(form->isVisible());
        form->RestoreWindow();
        QVERIFY(!form->isMinimized());
    }

    void exitStopsARunningScan() {
        for (int i = 0; i < 500; ++i) WriteFile(fixture_->dir / ("big/" + std::to_string(i) + ".php"), "");
        auto form = fixture_->Show();
        form->pathEdit->setText(QString::fromStdString(fixture_->dir / "big"));
        form->phpBox->setChecked(true);
        form->StartScan();
        // Waits for the first counted file, so that the exit meets a scan that is really under
        // way.
        QTRY_VERIFY(form->ScanJob && form->ScanJob->ScannedCount() > 0);
        form->ExitClick();
        // No event loop runs in between, so ExitClick itself must have ended the job before it
        // returned, without leaving a worker behind.
        QVERIFY(form->ScanJob == nullptr);
        QVERIFY(!form->HasAbandonedWorkers());
        QVERIFY(!form->isVisible());
        QVERIFY(form->ScanResults().Count() < 500);
    }

    // The menu opens on a left double click or when the right button is released. The other codes
    // must leave it closed, or one click, which sends several of them, would open it too early.
    void trayCodes_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("menu");
        QTest::newRow("left button down") << 513 << false;
        QTest::newRow("left button up") << 514 << false;
        QTest::newRow("left double click") << 515 << true;
        QTest::newRow("right button up") << 517 << true;
        QTest::newRow("right button down") << 516 << false;
    }
    // Runs once per row above, each time with a new fixture and form.
    void trayCodes() {
        QFETCH(int, code);
        QFETCH(bool, menu);
        auto form = fixture_->Show();
        form->WndProc(WM_TRAY_ICON, 0, code);
        QCOMPARE(form->trayMenu->isVisible(), menu);
        // An open popup would hold on to mouse and keyboard input, so it is closed before the form
        // goes away.
        form->trayMenu->hide();
    }

    // The lists are compared with their order. A separator would count as an item with empty text,
    // so adding one changes the expected lists as well.
    void menusHoldTheirItemsInOrder() {
        auto form = fixture_->Show();
        QStringList tray;
        for (QAction* action : form->trayMenu->actions()) tray << action->text();
        QCOMPARE(tray, (QStringList{Q("打开扫描"), Q("实时防护"), Q("保护日志"), Q("立即升级"),
                                    Q("进入官方"), Q("退出")}));
        QStringList help;
        for (QAction* action : form->supportMenu->actions()) help << action->text();
        QCOMPARE(help, (QStringList{Q("帮助"), Q("获取更新"), Q("关于")}));
        QStringList about;
        for (QAction* action : form->aboutMenu->actions()) about << action->text();
        QCOMPARE(about, (QStringList{Q("版本：1.1.0.0"), Q("产品名称：青岚网站木马清理")}));
    }

    void timerAnimatesTheStatusAndKeepsItsPhase() {
        for (int i = 0; i < 300; ++i) WriteFile(fixture_->dir / ("big/" + std::to_string(i) + ".php"), "");
        auto form = fixture_->Show();
        // The timer is stopped here and again after StartScan, which starts it anew; a tick of its
        // own would shift the sequence below.
        form->scanTimer->stop();
        form->pathEdit->setText(QString::fromStdString(fixture_->dir / "big"));
        form->phpBox->setChecked(true);
        form->StartScan();
        form->scanTimer->stop();  // ticks by hand only
        QCOMPARE(form->statusLabel->text(), Q("正在扫描威胁文件..."));
        QStringList seen;
        for (int tick = 0; tick < 5; ++tick) {
            form->ScanTimerTick();
            // The fixed part of the text is 8 characters long, so mid(8) leaves just the dots.
            seen << form->statusLabel->text().mid(8);
        }
        // The dots go through four lengths. Counting phases from 0 for one dot, the five ticks
        // give phases 1, 2, 3, 0 and 1, so the next tick of a running scan must give phase 2,
        // three dots.
        QCOMPARE(seen, (QStringList{"..", "...", "....", ".", ".."}));
        form->StopScan();
        // Besides leaving the text alone, this tick must not advance the phase: otherwise the tick
        // after the restart would show four dots instead of three.
        form->ScanTimerTick();  // no job: nothing changes
        QCOMPARE(form->statusLabel->text(), Q("扫描已停止."));
        form->StartScan();
        form->scanTimer->stop();
        form->ScanTimerTick();
        QCOMPARE(form->statusLabel->text(), Q("正在扫描威胁文件..."));  // phase 2 follows phase 1
        form->StopScan();
    }

    void hoverLooks() {
        auto form = fixture_->Show();
        // Images are compared by cache key: one that was given another's picture shares its key.
        const auto key = [](const TImage* image) { return image->Picture().cacheKey(); };
        form->HoverEnter(form->stopButton);
        QCOMPARE(key(form->stopButton), key(form->stopButtonHoverLook));
        form->HoverLeave(form->stopButton);
        QCOMPARE(key(form->stopButton), key(form->stopButtonLook));
        // Set by hand, no scan is started. With Tag at 1 HoverLeave does not restore the plain
        // look, so the hover look stays; once Tag is 0 again, the same call restores it.
        form->scanButton->Tag = 1;  // a scan runs: the scan button keeps its look
        form->HoverEnter(form->scanButton);
        form->HoverLeave(form->scanButton);
        QCOMPARE(key(form->scanButton), key(form->scanButtonHoverLook));
        form->scanButton->Tag = 0;
        form->HoverLeave(form->scanButton);
        QCOMPARE(key(form->scanButton), key(form->scanButtonLook));
        form->HoverEnter(form->pathEdit);  // not a picture button: nothing happens
    }

private:
    std::unique_ptr<TFormFixture> fixture_;
};

// Supplies main with the application object that widgets need. As the Q_OBJECT class is defined in
// a .cpp file, the generated moc code has to be included after it, or the link would fail.
QTEST_MAIN(TestMainWindow)
#include "test_MainWindow.moc"
