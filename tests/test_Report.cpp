/*
 * Checks the page that BuildReport makes from a hand-filled TReportInput, without running a scan.
 * One case compares the whole page with a stored fixture, the others look for single fragments and
 * so survive changes elsewhere in the template. Chinese fragments pass through Gbk before the
 * search, since the page carries them in that encoding. The cases that set scan times fix the time
 * zone first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "scan/ScanReport.h"
#include "tests/TestSupport.h"

namespace webward {
namespace {

using test::Gbk;

TEST(Report, IsWrittenLineByLineAsTheTemplateWithEscapedValues) {
    // The page shows the scan times in local time, so the zone is pinned before BuildReport runs;
    // otherwise 1323680700 would read 09:05 on one machine and something else on another. tzset
    // makes the C library take up the new TZ.
    setenv("TZ", "UTC", 1);
    tzset();
    TReportInput input;
    input.Results = {
        {"a&b<c>\".php", "/srv/www/up/", "2011-12-12 09:01:02", 10, true, Gbk("危险文件-一句话"), "EVAL(", ""},
        {"clean.php", "/srv/www/", "2011-12-12 09:01:03", 10, false, "", "", ""},
        {"shell.asp", "/srv/www/", "2011-12-11 23:59:59", 0, true, Gbk("危险-文件名"), "SHELL", ""},
    };
    input.ScannedCount = 3;
    input.Criteria = "ASP,PHP,asa,cer";
    input.ScanStart = 1323680700;  // 2011-12-12 09:05 UTC
    input.ScanEnd = 1323685800;    // 2011-12-12 10:30 UTC
    input.SiteUrl = "https://webward.invalid/";
    input.LogoUrl = "https://webward.invalid/logo.png";
    const std::string expected =
        test::ReadFile(std::string(WEBWARD_SOURCE_DIR) + "/tests/fixtures/baogao.html");
    // Ends the case here when the fixture yields no text, so that this is not reported as a
    // difference in the page.
    ASSERT_FALSE(expected.empty());
    // A full comparison, line ends included: a deliberate change to the template needs the same
    // change in baogao.html.
    EXPECT_EQ(BuildReport(input), expected);
}

// A report read away from the machine says what it covers, and asks nothing of another machine:
// its picture is inside it.
TEST(Report, StatesTheFolderHostAndDatabaseAndEmbedsItsPicture) {
    TReportInput input;
    input.Results = {{"x.php", "/srv/www/", "2011-12-12 09:01:02", 10, true, Gbk("可疑-编码"), "X", ""}};
    input.ScannedCount = 1;
    input.LogoUrl = "https://webward.invalid/logo.png";
    // The eight bytes encode to twelve base64 characters, the last one padding, which gives the
    // iVBORw0KGgo= expected below.
    input.LogoPng = std::string("\x89PNG\r\n\x1a\n", 8);
    input.Folder = "/srv/www<b>";
    input.Host = "web1";
    input.DatabaseDate = "2026-12-14";
    const std::string page = BuildReport(input);
    EXPECT_NE(page.find(Gbk("检测目录：/srv/www&lt;b&gt;，主机：web1，特征码日期：2026-12-14<br>")), std::string::npos) << page;
    EXPECT_NE(page.find("src=\"data:image/png;base64,iVBORw0KGgo=\""), std::string::npos) << page;
    // LogoUrl is set as well, but the embedded picture takes its place and the address must not
    // appear.
    EXPECT_EQ(page.find("webward.invalid/logo.png"), std::string::npos);
    // The part of the threat name before the first "-" picks the counter: 可疑-编码 adds to 可疑 and
    // leaves the other two at 0.
    EXPECT_NE(page.find(Gbk("其中危险文件0个，危险0个，可疑1个。")), std::string::npos);
}

TEST(Report, StatesWhatCouldNotBeRead) {
    TReportInput input;
    // Text in the last field marks an entry as unreadable. The first record has no file name and
    // stands for a folder; it counts just like the file sealed.php, giving 2.
    input.Results = {{"", "/srv/www/closed/", "", 0, false, "", "", "Permission denied"},
                     {"sealed.php", "/srv/www/", "", 0, false, "", "", "Permission denied"},
                     {"clean.php", "/srv/www/", "2011-12-12 09:01:03", 10, false, "", "", ""}};
    input.ScannedCount = 2;
    EXPECT_NE(BuildReport(input).find(Gbk("发现威胁文件<font color=\"#000\">0</font>个，无法读取<font color=\"#000\">2</font>个。")),
              std::string::npos);
}

// For a desktop in another language the page has the same lines in English words: ASCII but for
// the names of threats, which are the database's.
TEST(Report, InEnglishSaysTheSameInEnglishWords) {
    setenv("TZ", "UTC", 1);
    tzset();
    TReportInput input;
    input.Results = {{"a.php", "/srv/www/", "2011-12-12 09:01:02", 10, true, Gbk("危险文件-一句话"), "EVAL(", ""},
                     {"b.asp", "/srv/www/", "2011-12-12 09:01:03", 10, true, Gbk("可疑-编码"), "X", ""},
                     {"sealed.php", "/srv/www/", "", 0, false, "", "", "Permission denied"}};
    input.ScannedCount = 3;
    input.Criteria = "ASP,PHP";
    input.ScanStart = 1323680700;
    input.ScanEnd = 1323685800;
    input.SiteUrl = "https://webward.invalid/";
    input.Folder = "/srv/www";
    input.Host = "web1";
    input.DatabaseDate = "2026-12-14";
    const std::string chinese = BuildReport(input);
    // Only the language differs between the two pages, so their line counts can be compared below.
    input.Language = TReportLanguage::English;
    std::string page = BuildReport(input);
    const char* const lines[] = {
        "<title>Webward scan report</title>\r\n",
        "alt=Webward src=",
        " <p class=\"co\">Webward scan report<br>\r\n",
        "Scanned from 2011-12-12 09:05 to 2011-12-12 10:30.\r\n",
        "Folder: /srv/www, host: web1, signature date: 2026-12-14<br>\r\n",
        " Result: files scanned: <font color=\"#000\">3</font>, matching the scan criteria (ASP,PHP), "
        "threat files found: <font color=\"#000\">2</font>, unreadable: <font color=\"#000\">1</font>.<br>\r\n",
        " Of these, dangerous files: 1, dangerous: 0, suspicious: 1.<br>\r\n",
        "<td width=\"37%\">File path</td>", "<td width=\"22%\">Threat type</td>", "<td width=\"41%\">File time</td>",
        "<P>For any question, customer support is on the web site <A ",
    };
    for (const char* line : lines) EXPECT_NE(page.find(line), std::string::npos) << line;
    EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), std::count(chinese.begin(), chinese.end(), '\n'));
    // Takes out one occurrence of each threat name. A name that is absent makes erase throw, and a
    // second occurrence would fail the ASCII check that follows.
    for (const std::string& name : {Gbk("危险文件-一句话"), Gbk("可疑-编码")}) page.erase(page.find(name), name.size());
    // The cast matters where char is signed: a GBK byte would be negative there and pass as below
    // 0x80.
    EXPECT_TRUE(std::all_of(page.begin(), page.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
}

TEST(Report, WithoutThreatsHoldsOnlyTheHeaderRow) {
    TReportInput input;
    input.Results = {{"clean.php", "/srv/www/", "2011-12-12 09:01:03", 10, false, "", "", ""}};
    input.ScannedCount = 1;
    const std::string page = BuildReport(input);
    EXPECT_NE(page.find(Gbk("发现威胁文件<font color=\"#000\">0</font>个")), std::string::npos);
    // The table closes straight after the header, so the clean record has produced no row.
    EXPECT_NE(page.find("     <p>\r\n</table></DIV>\r\n"), std::string::npos);
}

}  // namespace
}  // namespace webward
