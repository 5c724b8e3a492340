// The manual scan through the main window's controls: suffixes, refusals, the results list and its
// row buttons, and the report.
#include <QTest>

#include <filesystem>
#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "config/Settings.h"
#include "engine/SignatureDatabase.h"
#include "gui/Texts.h"
#include "protect/Quarantine.h"
#include "tests/FormTestSupport.h"

using namespace webward;
using namespace webward::test;

// Works the main window through its path field, type boxes, row buttons and menu actions, and
// checks the outcome in the list, on disk and in the report. Each test gets a fresh TFormFixture,
// whose folder holds the signature database, the scanned site/ and the files the program writes.
// The usual course is to write files, show the window, set the controls, call StartScan and wait
// until ScanJob is null, since the scan goes on after StartScan returns. Later steps in a test
// often build on the list and files left by earlier ones, so their order matters.
class TestMainWindowScan : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test and each data row, so no allow list, quarantine or verdict cache
    // carries over.
    void init() {
        fixture_ = std::make_unique<TFormFixture>();
        // The threats in these tests are PHP files containing eval($_POST[, the text of the first
        // signature; changing it here means changing them too.
        fixture_->WriteDatabase("2026-12-01", {"3危险文件-一句话=eval($_POST[", "1危险-文件名=shell"});
    }
    void cleanup() { fixture_.reset(); }

    // Each row gives the state of the controls, the text expected in ScanCriteria and the names of
    // the files the scan must look at.
    void suffixChoices_data() {
        QTest::addColumn<bool>("asp");
        QTest::addColumn<bool>("php");
        QTest::addColumn<bool>("aspx");
        QTest::addColumn<bool>("other");
        QTest::addColumn<QString>("otherText");
        QTest::addColumn<QString>("criteria");
        QTest::addColumn<QStringList>("examined");
        const QStringList all = {"a.asp", "b.php", "c.asa", "d.cer", "README", "e.aspx"};
        // README has no suffix and the ASPX box is off, so two of the six files stay out.
        QTest::newRow("boxes and other") << true << true << false << true << "asa,cer"
                                         << "ASP,PHP,asa,cer"
                                         << QStringList{"a.asp", "b.php", "c.asa", "d.cer"};
        // The trailing comma leaves an empty last item, which matches README. It does not show in
        // the criteria, which read the same as in the row above.
        QTest::newRow("a trailing comma adds files without a dot")
            << true << true << false << true << "asa,cer," << "ASP,PHP,asa,cer"
            << QStringList{"a.asp", "b.php", "c.asa", "d.cer", "README"};
        QTest::newRow("all files") << false << false << false << true << "*.*" << "*.*" << all;
        // The blanks do not matter for choosing files, but the criteria keep the text as it was
        // typed.
        QTest::newRow("all files with blanks") << false << false << false << true << " *.* "
                                               << " *.* " << all;
        // The other box is off, so the "asa" in its field counts for nothing and c.asa is not
        // examined.
        QTest::newRow("boxes only") << false << false << true << false << "asa" << "ASPX"
                                    << QStringList{"e.aspx"};
    }
    void suffixChoices() {
        QFETCH(bool, asp);
        QFETCH(bool, php);
        QFETCH(bool, aspx);
        QFETCH(bool, other);
        QFETCH(QString, otherText);
        QFETCH(QString, criteria);
        QFETCH(QStringList, examined);
        for (const char* name : {"a.asp", "b.php", "c.asa", "d.cer", "README", "e.aspx"}) {
            // The files are empty: this test is about which names are examined, not about what is
            // found in them.
            WriteFile(fixture_->dir / (std::string("site/") + name), "");
        }
        auto form = fixture_->Show();
        form->pathEdit->setText(QString::fromStdString(fixture_->dir / "site"));
        form->aspBox->setChecked(asp);
        form->phpBox->setChecked(php);
        form->aspxBox->setChecked(aspx);
        form->otherBox->setChecked(other);
        form->otherSuffixesEdit->setText(otherText);
        form->StartScan();
        // Can be read right after StartScan, because the criteria are set before the scan has
        // finished.
        QCOMPARE(QString::fromStdString(form->ScanCriteria), criteria);
        QTRY_VERIFY(form->ScanJob == nullptr);
        // Compared as a set, so the order in which the scan records the files does not matter.
        std::set<QString> names;
        for (const TScanRecord& record : form->ScanResults().Snapshot()) names.insert(QString::fromStdString(record.FileName));
        QCOMPARE(names, std::set<QString>(examined.begin(), examined.end()));
        QCOMPARE(form->signatureDateLabel->isHidden(), true);
    }

    // One window goes through all the refusals in turn, which shows that a refused start leaves it
    // usable for the next one.
    void refusals() {
        WriteFile(fixture_->dir / "site/a.php", "<?php eval($_POST[1]);");
        auto form = fixture_->Show();
        form->phpBox->setChecked(true);
        // A path of blanks alone counts as no path, and a folder that does not exist gets the same
        // message further down.
        form->pathEdit->setText(" ");
        form->StartScan();
        QCOMPARE(form->statusLabel->text(), Q("请选择扫描路径."));
        // The line with the signature date is hidden even though no scan began.
        QVERIFY(form->signatureDateLabel->isHidden());
        form->pathEdit->setText(QString::fromStdString(fixture_->dir / "missing"));
        form->StartScan();
        QCOMPARE(form->statusLabel->text(), Q("请选择扫描路径."));

        // A first scan finds one threat; a refused start keeps its results.
        form->pathEdit->setText(QString::fromStdString(" " + fixture_->dir / "site" + " "));
        // The path has a blank on either side and the threat is still found, so the ends are
        // trimmed before the folder is looked up.
        form->StartScan();
        QTRY_VERIFY(form->ScanJob == nullptr);
        QCOMPARE(form->resultList->topLevelItemCount(), 1);
        form->aspBox->setChecked(false);
        form->phpBox->setChecked(false);
        form->aspxBox->setChecked(false);
        form->otherBox->setChecked(true);
        // The other box is on but its field is empty, which counts as no type chosen. An empty
        // item counts only beside others, as in "asa,cer,".
        form->otherSuffixesEdit->setText("");
        form->StartScan();
        QCOMPARE(form->statusLabel->text(), Q("请选择扫描类型."));
        // The refused start has already emptied the criteria, while the rows and records of the
        // scan before it stay.
        QCOMPARE(form->ScanCriteria, std::string());
        QCOMPARE(form->resultList->topLevelItemCount(), 1);
        QCOMPARE(form->ScanResults().Count(), std::size_t{1});
    }

    void rowButtonsActOnlyOnTheSelectedRow() {
        WriteFile(fixture_->dir / "site/one.php", "<?php eval($_POST[1]);");
        WriteFile(fixture_->dir / "site/two.php", "<?php eval($_POST[2]);");
        auto form = fixture_->Show();
        form->pathEdit->setText(QString::fromStdString(fixture_->dir / "site"));
        form->phpBox->setChecked(true);
        form->StartScan();
        QTRY_VERIFY(form->ScanJob == nullptr);
        QCOMPARE(form->resultList->topLevelItemCount(), 2);
        form->resultList->viewport()->repaint();  // rows get their buttons as they are drawn
        QCOMPARE(form->RowButtons.size(), std::size_t{2});

        QTreeWidgetItem* first = form->resultList->topLevelItem(0);
        // Column 0 of a row carries the index of its button pair in RowButtons; this number, not
        // the row's position, links the two.
        const int pair = first->data(0, Qt::UserRole).toInt();
        // The pair outlives its row: it stays in RowButtons until the last row is deleted. The
        // reference may be used up to that point, and not after RowButtons has been emptied.
        TRowButtons& buttons = *form->RowButtons[static_cast<std::size_t>(pair)];
        QCOMPARE(buttons.ShowButton->size(), QSize(45, 18));
        QVERIFY(buttons.ShowButton->isVisible());
        // The delete button starts 6 pixels after the 45 pixel wide show button: with the show
        // button at x = 100 it would be at 151.
        QCOMPARE(buttons.DeleteButton->x(), buttons.ShowButton->x() + 45 + 6);
        // Copied now, because the row is gone once the file has been deleted.
        const std::string path = first->text(0).toStdString();

        // Not selected: the delete button does nothing, not even ask.
        TBoxAnswerer answerer(QMessageBox::No);
        QTest::mouseClick(buttons.DeleteButton, Qt::LeftButton);
        QCOMPARE(answerer.Boxes().size(), std::size_t{0});

        // Selected by a click: the pair takes the selected looks, the delete button asks.
        QTest::mouseClick(form->resultList->viewport(), Qt::LeftButton, {},
                          form->resultList->visualItemRect(first).center());
        QVERIFY(first->isSelected());
        QCOMPARE(form->HighlightedPair, pair);
        // Equal cache keys mean that the button uses the very picture of the selected look, not
        // merely one that looks alike.
        QCOMPARE(buttons.ShowButton->Picture().cacheKey(), form->rowShowSelectedLook->Picture().cacheKey());
        QCOMPARE(buttons.DeleteButton->Picture().cacheKey(), form->rowDeleteSelectedLook->Picture().cacheKey());
        QTest::mouseClick(buttons.DeleteButton, Qt::LeftButton);
        QCOMPARE(answerer.Boxes().size(), std::size_t{1});
        QCOMPARE(answerer.Boxes()[0].title, Q("是否删除"));
        QCOMPARE(answerer.Boxes()[0].text, Q("真的要删除") + QString::fromStdString(path) + Q("吗？"));
        // The answer was No, so the file and both rows are still there.
        QVERIFY(std::filesystem::exists(path));
        QCOMPARE(form->resultList->topLevelItemCount(), 2);

        answerer.SetAnswer(QMessageBox::Yes);
        // What cannot be deleted (a folder took the file's place) is said, and its row stays.
        std::filesystem::rename(path, path + ".kept");
        // The folder is empty, and std::filesystem::remove would delete it, as this test does
        // below. The delete button must refuse it and leave it in place.
        std::filesystem::create_directory(path);
        QTest::mouseClick(buttons.DeleteButton, Qt::LeftButton);
        // One question was answered No, one Yes, and the third box is the error, hence index 2.
        QCOMPARE(answerer.Boxes().size(), std::size_t{3});
        QCOMPARE(answerer.Boxes()[2].title, Q("错误"));
        QVERIFY(answerer.Boxes()[2].text.startsWith(Q("无法删除") + QString::fromStdString(path)));
        QCOMPARE(form->resultList->topLevelItemCount(), 2);
        // Puts the file back under its name, so that the row that stayed can be used for a
        // deletion that succeeds.
        std::filesystem::remove(path);
        std::filesystem::rename(path + ".kept", path);

        QTest::mouseClick(buttons.DeleteButton, Qt::LeftButton);
        QVERIFY(!std::filesystem::exists(path));
        QCOMPARE(form->resultList->topLevelItemCount(), 1);
        // The pair is marked as removed instead of being taken out, which would shift the indexes
        // stored in the other rows.
        QCOMPARE(buttons.Removed, 1);
        // -1 means that no pair is highlighted: the deleted row was the selected one.
        QCOMPARE(form->HighlightedPair, -1);
        QCOMPARE(form->RowButtons.size(), std::size_t{2});  // the other pair keeps its index
        QCOMPARE(form->ScanResults().Count(), std::size_t{2});     // the report still lists the file

        // Deleting the last row empties the pairs; the next row gets index 0 again.
        QTreeWidgetItem* second = form->resultList->topLevelItem(0);
        // Read from the row again: it now stands at position 0, but its pair keeps the index it
        // was given when two rows were listed.
        const int secondPair = second->data(0, Qt::UserRole).toInt();
        // The remaining row has to be selected first, since its delete button would otherwise do
        // nothing.
        QTest::mouseClick(form->resultList->viewport(), Qt::LeftButton, {},
                          form->resultList->visualItemRect(second).center());
        QTest::mouseClick(form->RowButtons[static_cast<std::size_t>(secondPair)]->DeleteButton, Qt::LeftButton);
        QCOMPARE(form->resultList->topLevelItemCount(), 0);
        QVERIFY(form->RowButtons.empty());
        // Runs the event loop while the window still exists, so that deletions put off until then
        // take place here.
        QTest::qWait(10);  // the freed pictures go
    }

    // The row menu's trust action writes the data folder's allow list, which the next scan honours;
    // a list that cannot be read is never written over.
    void trustedFilesAreNotFoundAgain() {
        WriteFile(fixture_->dir / "site/one.php", "<?php eval($_POST[1]);");
        WriteFile(fixture_->dir / "site/two.php", "<?php eval($_POST[2]);");
        auto form = fixture_->Show();
        const auto scan = [&] { ScanSite(*form); };
        scan();
        QCOMPARE(form->resultList->topLevelItemCount(), 2);
        QTreeWidgetItem* first = form->resultList->topLevelItem(0);
        const std::string trusted = first->text(0).toStdString();
        // The trust action works on the current row, so the row is made current without a click.
        form->resultList->setCurrentItem(first);
        QCOMPARE(form->trustAction->text(), Q("信任"));

        TBoxAnswerer answerer(QMessageBox::No);
        form->trustAction->trigger();
        QCOMPARE(answerer.Boxes().size(), std::size_t{1});
        QCOMPARE(answerer.Boxes()[0].title, Q("是否信任"));
        QVERIFY(answerer.Boxes()[0].text.contains(QString::fromStdString(trusted)));
        // Answering No does not even create the list.
        QVERIFY(!std::filesystem::exists(fixture_->dir / "allowlist.txt"));

        answerer.SetAnswer(QMessageBox::Yes);
        form->trustAction->trigger();
        // The row goes at once, without a new scan; the scan below then shows that the entry
        // written to the list keeps the file out.
        QCOMPARE(form->resultList->topLevelItemCount(), 1);
        QVERIFY(std::filesystem::exists(trusted));  // trusting never touches the file
        QVERIFY(QString::fromStdString(ReadFile(fixture_->dir / "allowlist.txt")).contains(QString::fromStdString(trusted)));
        scan();
        QCOMPARE(form->resultList->topLevelItemCount(), 1);
        QVERIFY(form->resultList->topLevelItem(0)->text(0).toStdString() != trusted);

        // A list that cannot be read is never written over, and the file stays listed.
        std::filesystem::rename(fixture_->dir / "allowlist.txt", fixture_->dir / "list");
        // A folder in the list's place makes reading fail for any user, where taking away the read
        // permission would not stop root.
        std::filesystem::create_directory(fixture_->dir / "allowlist.txt");
        form->resultList->setCurrentItem(form->resultList->topLevelItem(0));
        form->trustAction->trigger();
        // The last box is the error; the question, answered Yes, came before it.
        QCOMPARE(answerer.Boxes().back().title, Q("错误"));
        QVERIFY(std::filesystem::is_directory(fixture_->dir / "allowlist.txt"));
        QCOMPARE(form->resultList->topLevelItemCount(), 1);

        // Lines that allow nothing are written back as they were.
        std::filesystem::remove(fixture_->dir / "allowlist.txt");
        // The comment line and the malformed line come first, followed by the entry saved from the
        // first trust.
        WriteFile(fixture_->dir / "allowlist.txt", "# kept\nnot a hash  /x\n" + ReadFile(fixture_->dir / "list"));
        // The row made current before the failed attempt is still listed and current, so the
        // action applies to it again.
        form->trustAction->trigger();
        QCOMPARE(form->resultList->topLevelItemCount(), 0);
        const std::string list = ReadFile(fixture_->dir / "allowlist.txt");
        QVERIFY(list.starts_with("# kept\nnot a hash  /x\n"));
        // Four lines: the two that allow nothing, the entry of the first file and the new entry of
        // the second.
        QCOMPARE(std::count(list.begin(), list.end(), '\n'), 4);
    }

    // The row menu's quarantine action moves the file as protection would (a sealed record, restored
    // byte for byte), and only while it is still the threat the scan found.
    void quarantinedFilesCanBeRestored() {
        const std::string threat = "<?php eval($_POST[1]);";
        WriteFile(fixture_->dir / "site/one.php", threat);
        WriteFile(fixture_->dir / "site/two.php", "<?php eval($_POST[2]);");
        auto form = fixture_->Show();
        ScanSite(*form);
        QCOMPARE(form->resultList->topLevelItemCount(), 2);
        QTreeWidgetItem* first = form->resultList->topLevelItem(0);
        const std::string moved = first->text(0).toStdString();
        form->resultList->setCurrentItem(first);
        QCOMPARE(form->quarantineAction->text(), Q("隔离"));

        TBoxAnswerer answerer(QMessageBox::No);
        form->quarantineAction->trigger();
        QCOMPARE(answerer.Boxes().size(), std::size_t{1});
        QCOMPARE(answerer.Boxes()[0].title, Q("是否隔离"));
        // Answering No leaves the file where it was.
        QVERIFY(std::filesystem::exists(moved));

        answerer.SetAnswer(QMessageBox::Yes);
        form->quarantineAction->trigger();
        QVERIFY(!std::filesystem::exists(moved));
        QCOMPARE(form->resultList->topLevelItemCount(), 1);
        const std::string dataDir = fixture_->dir.Path();
        // The same key is needed to list the quarantined files and to restore them.
        const TResult<std::string> key = QuarantineKey(dataDir);
        QVERIFY(key.Ok());
        const std::vector<TQuarantineEntry> entries = ListQuarantine(QuarantineFolder(dataDir), *key);
        QCOMPARE(entries.size(), std::size_t{1});
        QCOMPARE(entries[0].State, TQuarantineEntry::kRecorded);
        // The record names the full path the file was moved from, the same text as its row showed.
        QCOMPARE(entries[0].Record.Path, moved);
        QVERIFY(RestoreQuarantined(entries[0].Copy, "", *key).Ok());
        // The file is read at its old path, so this checks both the place and the content.
        QCOMPARE(ReadFile(moved), threat);

        // A file made harmless since the scan is not the threat that was found: it stays, and so
        // does its row.
        QTreeWidgetItem* second = form->resultList->topLevelItem(0);
        const std::string changed = second->text(0).toStdString();
        // Changes the content behind the window's back, while the row still stands for the threat
        // that was found.
        WriteFile(changed, "<?php echo 1;");
        form->resultList->setCurrentItem(second);
        form->quarantineAction->trigger();
        QCOMPARE(answerer.Boxes().back().title, Q("错误"));
        QVERIFY(std::filesystem::exists(changed));
        QCOMPARE(form->resultList->topLevelItemCount(), 1);
        // The refused move left no copy behind, and the file restored earlier is no longer listed
        // either.
        QVERIFY(ListQuarantine(QuarantineFolder(dataDir), *key).empty());
    }

    // The desktop scan keeps its own verdict cache: a file judged clean, unchanged since, is not
    // read again by the next scan, a threat always is, and other switches are another cache.
    void unchangedCleanFilesAreNotReadAgain() {
        WriteFile(fixture_->dir / "site/clean.php", "<?php echo 1;");
        // Asked about site/ itself, which the line above has created, because the answer depends
        // on the file system holding it.
        if (!KernelKeepsChangeTimes(TFolder(nullptr, fixture_->dir / "site").Fd())) {
            QSKIP("the temporary folder's file system keeps no change times of its own");
        }
        WriteFile(fixture_->dir / "site/bad.php", "<?php eval($_POST[1]);");
        // A file changed a moment ago could change again under the same time stamp, so its verdict
        // could not be relied on. The wait makes both files old enough.
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // older than the kernel clock's ticks
        auto form = fixture_->Show();
        // Collects the names of files whose verdict came from the cache. If bad.php is recorded
        // without a threat, an extra name goes in, so that the comparisons below fail for that
        // too.
        const auto fromCache = [&] {
            std::set<std::string> names;
            for (const TScanRecord& record : form->ScanResults().Snapshot()) {
                if (record.FromCache) names.insert(record.FileName);
                if (record.FileName == "bad.php" && !record.Threat) names.insert("bad.php, not found");
            }
            return names;
        };
        ScanSite(*form);
        // There is no cache yet, so the first scan reads both files; it leaves the cache file
        // behind for the second.
        QVERIFY(fromCache().empty());
        QVERIFY(std::filesystem::exists(fixture_->dir / "verdicts-desktop.cache"));
        ScanSite(*form);
        // bad.php is read and found again; only the clean file is answered from the cache. The
        // extra parentheses keep the macro from splitting its arguments at the comma in the
        // template's braces.
        QCOMPARE(fromCache(), (std::set<std::string>{"clean.php"}));
        QCOMPARE(form->resultList->topLevelItemCount(), 1);
        // Verdicts reached under other switches do not count, so clean.php is read again too.
        form->Settings().ScanLowRisk = true;
        ScanSite(*form);
        QVERIFY(fromCache().empty());
    }

    void reportDuringAndAfterAScan() {
        // Two hundred files keep the scan going for a while, so that a report can be asked for in
        // the middle of it.
        for (int i = 0; i < 200; ++i) WriteFile(fixture_->dir / ("site/" + std::to_string(i) + ".php"), "");
        WriteFile(fixture_->dir / "site/a&b<c.php", "<?php eval($_POST[1]);");
        auto form = fixture_->Show();
        form->ShowReport();  // nothing scanned yet: no page
        QVERIFY(!std::filesystem::exists(fixture_->dir / "baogao.html"));

        form->pathEdit->setText(QString::fromStdString(fixture_->dir / "site"));
        // With these two boxes off, the criteria printed in the report are exactly "PHP".
        form->aspBox->setChecked(false);
        form->phpBox->setChecked(true);
        form->aspxBox->setChecked(false);
        form->StartScan();
        // Waits for the first record, not for the end. The checks on this first page hold even if
        // the scan is over by then.
        QTRY_VERIFY(form->ScanResults().Count() > 0);
        form->ShowReport();  // while the scan runs: the end time is now
        QVERIFY(form->ScanEnd >= form->ScanStart);
        const std::string during = ReadFile(fixture_->dir / "baogao.html");
        QVERIFY(during.find(Gbk("符合扫描条件(PHP)")) != std::string::npos);
        form->StopScan();

        // Starts afresh after the stopped scan. The 201 files counted below are the 200 empty ones
        // and the threat, so records of the stopped scan are not added in.
        form->StartScan();
        QTRY_VERIFY(form->ScanJob == nullptr);
        form->ShowReport();
        const std::string page = ReadFile(fixture_->dir / "baogao.html");
        // The & and < of the file name must be escaped, or the browser would read them as markup.
        QVERIFY(page.find("a&amp;b&lt;c.php</td>\r\n") != std::string::npos);
        QVERIFY(page.find(Gbk("已扫描文件<font color=\"#000\">201</font>个")) != std::string::npos);
        QVERIFY(page.find(Gbk("发现威胁文件<font color=\"#000\">1</font>个")) != std::string::npos);
        // What it covers, and its picture inside it: no address of another machine.
        QVERIFY(page.find(Gbk("检测目录：") + fixture_->dir / "site" + Gbk("，主机：")) != std::string::npos);
        // With the picture embedded as data, the page can be moved or sent on its own without
        // losing it.
        QVERIFY(page.find("src=\"data:image/png;base64,iVBORw0KGgo") != std::string::npos);
        QVERIFY(page.find("logo.png") == std::string::npos);
    }

private:
    // Scans the fixture's site/ for PHP files, to the end.
    void ScanSite(TMainWindow& form) {
        form.pathEdit->setText(QString::fromStdString(fixture_->dir / "site"));
        form.phpBox->setChecked(true);
        form.StartScan();
        QTRY_VERIFY(form.ScanJob == nullptr);
        // Drawing the rows gives them their buttons, so the list is in the state a person would
        // see when the test goes on.
        form.resultList->viewport()->repaint();
    }

    // Made anew by init and dropped by cleanup, so it is set only while a test runs.
    std::unique_ptr<TFormFixture> fixture_;
};

// Supplies main() and the application object, which Qt requires before any widget is created.
QTEST_MAIN(TestMainWindowScan)
#include "test_MainWindowScan.moc"
