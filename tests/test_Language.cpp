// The language of the windows: chosen from the environment, English everywhere but on a Chinese
// desktop or one with no language, and the English catalogue complete.
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <cstdlib>
#include <optional>

#include "engine/SignatureDatabase.h"
#include "gui/ConsoleDialog.h"
#include "gui/Language.h"
#include "gui/Texts.h"
#include "tests/FormTestSupport.h"

using namespace webward;
using namespace webward::test;

namespace {

// Checks that the program's language follows four locale variables, that the windows, the console
// and the report appear in it, and that the English catalogue covers the texts declared in the
// header. The tests change two things the whole process shares, the environment and the current
// language. The variables are therefore saved before the first test, and both are put back after
// each data row. The order of this array is a contract: the data rows, SetLocaleVariables and
// saved_ go by index, so a moved or added entry has to be matched in each of them.
constexpr const char* kLocaleVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

// Sets the locale variables for one case, each to its text or, for a null one, unset.
void SetLocaleVariables(const QStringList& values) {
    // The 4 is the length of kLocaleVariables, and values must hold at least as many entries.
    for (int i = 0; i < 4; ++i) {
        // Null and empty differ here: QString() removes the variable, while "" sets it to an empty
        // text, which the row for an empty LANGUAGE needs.
        if (values[i].isNull()) {
            unsetenv(kLocaleVariables[i]);
        } else {
            // The final 1 overwrites a value that is already set; with 0 the desktop's own value
            // would stay.
            setenv(kLocaleVariables[i], values[i].toUtf8().constData(), 1);
        }
    }
}

}  // namespace

class TestLanguage : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once, before the first test, so it sees the environment as the process
    // got it.
    void initTestCase() {
        for (const char* variable : kLocaleVariables) {
            const char* value = std::getenv(variable);
            // The text is copied because a later setenv may invalidate the pointer from getenv. An
            // unset variable is kept as nullopt, apart from one that is set but empty.
            saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    // Runs after each data row, also after one that failed, so an English row leaves nothing
    // behind for the next.
    void cleanup() {
        UseLanguage(TLanguage::Chinese);
        for (int i = 0; i < 4; ++i) {
            if (saved_[i]) {
                setenv(kLocaleVariables[i], saved_[i]->c_str(), 1);
            } else {
                unsetenv(kLocaleVariables[i]);
            }
        }
    }

    void languageOfTheEnvironment_data() {
        QTest::addColumn<QStringList>("variables");  // LANGUAGE, LC_ALL, LC_MESSAGES, LANG
        QTest::addColumn<bool>("english");
        // Default-constructed and so null, which SetLocaleVariables turns into unsetenv.
        const QString unset;
        QTest::newRow("nothing set") << QStringList{unset, unset, unset, unset} << false;
        QTest::newRow("Chinese") << QStringList{unset, unset, unset, "zh_CN.UTF-8"} << false;
        QTest::newRow("traditional Chinese") << QStringList{unset, unset, unset, "zh_TW"} << false;
        QTest::newRow("C") << QStringList{unset, unset, unset, "C"} << false;
        QTest::newRow("C.UTF-8") << QStringList{unset, unset, unset, "C.UTF-8"} << false;
        QTest::newRow("POSIX") << QStringList{unset, "POSIX", unset, unset} << false;
        QTest::newRow("American English") << QStringList{unset, unset, unset, "en_US.UTF-8"} << true;
        QTest::newRow("German") << QStringList{unset, unset, unset, "de_DE.UTF-8"} << true;
        // LANGUAGE decides even when no other variable names a locale; were it ignored, this row
        // would count as "nothing set" and give false.
        QTest::newRow("French, LANGUAGE alone") << QStringList{"fr", unset, unset, unset} << true;
        QTest::newRow("LANGUAGE before LANG") << QStringList{"en", unset, unset, "zh_CN.UTF-8"} << true;
        // LANGUAGE is a list separated by colons. Its first entry, zh_CN, wins over both the later
        // en and the English LANG.
        QTest::newRow("LANGUAGE's first entry") << QStringList{"zh_CN:en", unset, unset, "en_US.UTF-8"} << false;
        // The empty LANGUAGE is passed over and LANG decides: de_DE is neither Chinese nor C, so
        // the answer is English.
        QTest::newRow("an empty LANGUAGE is unset") << QStringList{"", unset, unset, "de_DE.UTF-8"} << true;
        QTest::newRow("LC_ALL before LANG") << QStringList{unset, "en_GB.UTF-8", unset, "zh_CN.UTF-8"} << true;
        QTest::newRow("LC_MESSAGES before LANG") << QStringList{unset, unset, "zh_CN.UTF-8", "en_US.UTF-8"} << false;
    }
    void languageOfTheEnvironment() {
        QFETCH(QStringList, variables);
        QFETCH(bool, english);
        SetLocaleVariables(variables);
        QCOMPARE(LanguageOfEnvironment() == TLanguage::English, english);
    }

    // What a person sees, started as main starts the program: window, labels, menus, a message
    // box, the console and the report.
    void windowsSpeakTheDesktopLanguage_data() {
        QTest::addColumn<QString>("lang");  // null: no locale variable set
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("signatureLine");
        QTest::addColumn<QString>("threatLevel");
        QTest::addColumn<QString>("trayExit");
        QTest::addColumn<QString>("help");
        QTest::addColumn<QString>("consoleHeading");
        QTest::addColumn<QString>("consoleState");
        QTest::addColumn<QString>("trustTitle");
        QTest::addColumn<QString>("trustQuestion");
        QTest::addColumn<QString>("reportHeading");
        // The two blanks after "normal" belong to the label's text. The %1 stays in the expected
        // question until the test fills in the path of the found file.
        QTest::newRow("en_US.UTF-8") << "en_US.UTF-8" << "Webward" << "Signatures: 2026-12-01  Check for updates"
                                     << "Threat: normal  " << "Exit" << "Help" << "Scan" << "Off" << "Trust?"
                                     << "A trusted file is no longer reported (unless its content changes):\n"
                                        "%1\nTrust it?"
                                     << "Webward scan report";
        // Entries 0 to 9 stand in the order of the columns after "lang", from title to
        // reportHeading.
        const QStringList chinese = {Q("青岚网站木马清理"), Q("特征码日期:2026-12-01 检查更新"), Q("威胁级别：普通状态  "),
                                     Q("退出"), Q("帮助"), Q("扫描"), Q("关闭"), Q("是否信任"),
                                     Q("信任后不再报告此文件（内容改变后除外）：\n%1\n确定信任吗？"),
                                     Q("青岚网站木马清理 检测报告")};
        // A Chinese desktop and one with no locale variable must give the same windows, so both
        // rows share one list of expected texts.
        for (const QString& lang : {Q("zh_CN.UTF-8"), QString()}) {
            QTest::newRow(lang.isNull() ? "unset" : "zh_CN.UTF-8")
                << lang << chinese[0] << chinese[1] << chinese[2] << chinese[3] << chinese[4] << chinese[5]
                << chinese[6] << chinese[7] << chinese[8] << chinese[9];
        }
    }
    void windowsSpeakTheDesktopLanguage() {
        QFETCH(QString, lang);
        QFETCH(QString, title);
        QFETCH(QString, signatureLine);
        QFETCH(QString, threatLevel);
        QFETCH(QString, trayExit);
        QFETCH(QString, help);
        QFETCH(QString, consoleHeading);
        QFETCH(QString, consoleState);
        QFETCH(QString, trustTitle);
        QFETCH(QString, trustQuestion);
        QFETCH(QString, reportHeading);
        // Only LANG varies. The other three are unset, or a LANGUAGE from the desktop running the
        // test would win over the row.
        SetLocaleVariables({QString(), QString(), QString(), lang});
        // Comes before the fixture and the window are made, so that texts set during construction
        // are already in the chosen language.
        UseLanguage(LanguageOfEnvironment());

        TFormFixture fixture;
        // The date appears again in the expected signatureLine of each row, and the signature's
        // text is what one.php contains, so these have to change together.
        fixture.WriteDatabase("2026-12-01", {"3危险文件-一句话=eval($_POST["});
        WriteFile(fixture.dir / "site/one.php", "<?php eval($_POST[1]);");
        auto form = fixture.Show();
        QCOMPARE(form->windowTitle(), title);
        QCOMPARE(form->signatureDateLabel->text(), signatureLine);
        QCOMPARE(form->threatLevelLabel->text(), threatLevel);
        QCOMPARE(form->exitAction->text(), trayExit);
        QCOMPARE(form->helpAction->text(), help);

        TConsoleDialog console(*form);
        console.show();
        QCOMPARE(console.scanHeading->text(), consoleHeading);
        QCOMPARE(console.autoProtectState->text(), consoleState);
        console.close();

        form->pathEdit->setText(QString::fromStdString(fixture.dir / "site"));
        form->phpBox->setChecked(true);
        form->StartScan();
        // StartScan returns while the scan is still running; QTRY_VERIFY keeps the event loop
        // going until ScanJob is null, which marks the end.
        QTRY_VERIFY(form->ScanJob == nullptr);
        QCOMPARE(form->resultList->topLevelItemCount(), 1);
        QTreeWidgetItem* row = form->resultList->topLevelItem(0);
        form->resultList->setCurrentItem(row);
        // Must exist before trigger(), which returns only once the question has been answered. No
        // leaves the file untrusted and its row in the list.
        TBoxAnswerer answerer(QMessageBox::No);
        form->trustAction->trigger();
        QCOMPARE(answerer.Boxes().size(), std::size_t{1});
        QCOMPARE(answerer.Boxes()[0].title, trustTitle);
        QCOMPARE(answerer.Boxes()[0].text, trustQuestion.arg(row->text(0)));

        form->ShowReport();
        const std::string page = ReadFile(fixture.dir / "baogao.html");
        // The page is searched as bytes, so the heading is converted from QString first. It has to
        // occur twice, as the page title and as the first line of the body.
        QVERIFY(page.find("<title>" + FromQString(reportHeading) + "</title>") != std::string::npos);
        QVERIFY(page.find("<p class=\"co\">" + FromQString(reportHeading) + "<br>") != std::string::npos);
    }

    // Every text of gui/Texts.h has a finished English translation, in printable ASCII so that it
    // is GBK as it stands.
    void catalogueTranslatesEveryText() {
        QFile header(WEBWARD_SOURCE_DIR "/gui/Texts.h");
        QVERIFY(header.open(QIODevice::ReadOnly));
        const QString source = QString::fromUtf8(header.readAll());
        // The source text and the disambiguation, each between quotes (\x22).
        const QRegularExpression text(R"(inline constexpr TText \w+\s*\{?QT_TRANSLATE_NOOP3?\(\x22texts\x22, )"
                                      R"(\x22((?:[^\x22\\]|\\.)*)\x22(?:, \x22([^\x22]*)\x22)?\))");
        UseLanguage(TLanguage::English);
        QCOMPARE(CurrentLanguage(), TLanguage::English);
        int count = 0;
        for (const QRegularExpressionMatch& match : text.globalMatch(source)) {
            ++count;
            // The header is read as source, where a line break is a backslash and an n. The
            // catalogue is keyed by the real text, so \n and \" are turned into the characters
            // they stand for before the lookup.
            const QByteArray chinese = match.captured(1).replace("\\n", "\n").replace("\\\"", "\"").toUtf8();
            const QByteArray disambiguation = match.captured(2).toUtf8();
            const QString english = QCoreApplication::translate(
                "texts", chinese.constData(), disambiguation.isEmpty() ? nullptr : disambiguation.constData());
            // translate() returns the source text when it finds no entry, so an unchanged result
            // means a missing translation.
            QVERIFY2(english != QString::fromUtf8(chinese), chinese.constData());
            QVERIFY2(!english.trimmed().isEmpty(), chinese.constData());
            for (const QChar c : english) QVERIFY2(c == '\n' || (c >= ' ' && c <= '~'), qPrintable(english));
        }
        // Counts the declarations by their plain beginning. One written in a form the pattern does
        // not match makes the numbers differ instead of going unchecked.
        QCOMPARE(count, static_cast<int>(source.count("inline constexpr TText ")));
        // Keeps the comparison above from passing as 0 against 0 if the declarations were spelled
        // differently.
        QVERIFY(count > 80);
        // The one text the windows share with the engine.
        QCOMPARE(texts::NoSignatureFile.Chinese(), std::string(kNoSignatureFile));

        // The lookups above cover texts that are in the header; the catalogue's own marks also
        // show entries left unfinished or whose source text is gone.
        QFile catalogue(WEBWARD_SOURCE_DIR "/gui/translations/webward_en.ts");
        QVERIFY(catalogue.open(QIODevice::ReadOnly));
        const QByteArray entries = catalogue.readAll();
        QVERIFY(!entries.contains("type=\"unfinished\""));
        QVERIFY(!entries.contains("type=\"vanished\""));
        QVERIFY(!entries.contains("type=\"obsolete\""));
    }

private:
    // One entry for each of kLocaleVariables, in the same order; nullopt means the variable was
    // not set.
    std::vector<std::optional<std::string>> saved_;
};

QTEST_MAIN(TestLanguage)
#include "test_Language.moc"
