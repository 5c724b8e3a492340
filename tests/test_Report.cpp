/*
 * Fills TReportInput by hand, passes it to BuildReport and checks the page that comes back. One
 * test compares the whole page with a stored fixture; the others search it for single passages in
 * GBK, the encoding of the page. No scan runs, so counts and records agree only because each test
 * sets both.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "scan/ScanReport.h"
#include "tests/TestSupport.h"

namespace webward {
namespace {

using test::Gbk;

TEST(Report, IsWrittenLineByLineAsTheTemplateWithEscapedValues) {
    // Pinning the zone keeps local-time conversion of ScanStart and ScanEnd independent of the
    // machine; tzset makes the C library reread TZ.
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
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(BuildReport(input), expected);
}

TEST(Report, StatesWhatCouldNotBeRead) {
    TReportInput input;
    input.Results = {{"", "/srv/www/closed/", "", 0, false, "", "", "Permission denied"},
                     {"sealed.php", "/srv/www/", "", 0, false, "", "", "Permission denied"},
                     {"clean.php", "/srv/www/", "2011-12-12 09:01:03", 10, false, "", "", ""}};
    input.ScannedCount = 2;
    // The closed folder and sealed.php both carry an error text, which gives 2 unreadable.
    EXPECT_NE(BuildReport(input).find(Gbk("发现威胁文件<font color=\"#000\">0</font>个，无法读取<font color=\"#000\">2</font>个。")),
              std::string::npos);
}

TEST(Report, WithoutThreatsHoldsOnlyTheHeaderRow) {
    TReportInput input;
    input.Results = {{"clean.php", "/srv/www/", "2011-12-12 09:01:03", 10, false, "", "", ""}};
    input.ScannedCount = 1;
    const std::string page = BuildReport(input);
    EXPECT_NE(page.find(Gbk("发现威胁文件<font color=\"#000\">0</font>个")), std::string::npos);
    // The clean record adds no row before the table closes.
    EXPECT_NE(page.find("     <p>\r\n</table></DIV>\r\n"), std::string::npos);
}

}  // namespace
}  // namespace webward
