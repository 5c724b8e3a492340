/*
 * Lets window tests write a signature database into the fixture's folder, open the main window and
 * build QString values from UTF-8 literals.
 */
#include "tests/FormTestSupport.h"

#include <QTest>

#include "engine/SignatureDatabase.h"

namespace webward::test {

void TFormFixture::WriteDatabase(const std::string& date, const std::vector<std::string>& lines) const {
    // The encoded date and a plain "1" come first, then one encoded entry per line.
    std::string database = TextToBits(date) + "\r\n1\r\n";
    for (const std::string& line : lines) database += TextToBits(Gbk(line)) + "\r\n";
    WriteFile(dir / "scandata.dll", database);
}

std::unique_ptr<TMainWindow> TFormFixture::Show(const TMainWindow::TOptions& options) const {
    auto form = std::make_unique<TMainWindow>(options);
    form->show();
    QTest::qWait(50);  // FormShow runs from the event loop
    return form;
}

QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace webward::test
