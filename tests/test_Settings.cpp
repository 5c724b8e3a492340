/*
 * Checks how settings are turned into the GBK Config.xml text and back. One known settings value
 * and one fixture file serve as two views of the same data: writing the value must give the file's
 * bytes, and reading the file must give the value. The reading tests hand ParseConfig a base of
 * settings, so the results show which fields a document resets, replaces or leaves alone. The
 * tests at the end take the same path through a temporary folder, adding the missing file and the
 * failed write.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "config/Settings.h"
#include "platform/DataFolder.h"
#include "platform/GbkText.h"
#include "tests/TestSupport.h"

namespace webward {
namespace {

using test::Gbk;
using test::TempDir;
using test::WriteFile;

// The settings the fixture file holds.
TSettings FixtureConfig() {
    // Change this together with the fixture file, since the tests compare them both ways. Fields
    // not set here keep the TSettings defaults, and ScanLowRisk has to be false among them, as the
    // disk test expects.
    TSettings config;
    config.ScanAutoProtect = true;
    config.ScanHeuristic = true;
    config.ExcludeEnabled = true;
    config.ExcludePaths = {"/var/www/cache/", Gbk("/srv/站点/上传/")};
    config.AutoUpdate = true;
    config.ProtectPaths = {"/var/www/", ""};
    // The empty items count: the list stands for the text "ASP,,PHP,", which splits into four
    // entries, the last one empty.
    config.ScanSuffixes = {"ASP", "", "PHP", ""};
    config.ManualSuffixes = "asa,cer";
    return config;
}

// Reads the fixture from the source tree through the macro, not from the working directory.
std::string Fixture() { return test::ReadFile(std::string(WEBWARD_SOURCE_DIR) + "/tests/fixtures/Config.xml"); }

// A GBK document from a UTF-8 body.
std::string Document(const std::string& body) {
    // The declaration is converted along with the body, so the encoding it names agrees with the
    // bytes the parser gets. Bodies must therefore hold only characters that Gbk can convert.
    return Gbk("<?xml version=\"1.0\" encoding=\"GBK\"?>\n" + body);
}

// Compares whole strings, so a change in element order, blanks, line ends or encoding fails here
// even if the file would still read back the same.
TEST(ConfigFile, IsWrittenByteForByteAsTheTemplate) {
    EXPECT_EQ(FormatConfig(FixtureConfig()), Fixture());
}

TEST(ConfigFile, ReadsBackWhatItWrites) {
    const TResult<TSettings> read = ParseConfig(Fixture(), {});
    ASSERT_TRUE(read) << read.Error();
    EXPECT_EQ(*read, FixtureConfig());
}

TEST(ConfigFile, TextsSurviveTheRoundTripExceptBlanksAroundPaths) {
    TSettings config;
    // The blanks and the tab at the ends are the only part of these settings that is not expected
    // to come back.
    config.ExcludePaths = {" /a&b<c>/ \t", Gbk("/中文/") + "\xF0\x9F\x98\x80" /* not GBK */};
    config.ProtectPaths = {"/x/\x82\x32\xA6\x36/"};  // U+3FFF, a four-byte GB18030 character
    config.ScanSuffixes = {"A&P", "<B>"};
    // This text is not trimmed, unlike a path. It already holds "&amp;", so its ampersand has to
    // be escaped again when written, or it would come back as a bare "&".
    config.ManualSuffixes = "  php ,&amp;";
    config.MetricsFile = Gbk("/指标/a&b.prom");
    config.OnThreat = Gbk("/usr/local/bin/告警 <x>");
    const std::string written = FormatConfig(config);
    // The path must follow its opening tag at once and end right at the closing one, which shows
    // that the blanks are dropped on writing and not only on reading.
    EXPECT_NE(written.find("<\xC2\xB7\xBE\xB6>/a&amp;b&lt;c&gt;/</"), std::string::npos);

    const TResult<TSettings> read = ParseConfig(written, {});
    ASSERT_TRUE(read) << read.Error();
    config.ExcludePaths[0] = "/a&b<c>/";
    EXPECT_EQ(*read, config);
}

// One row of the reading table. Expectations are plain function pointers, so a lambda used here
// cannot capture anything and works only on the settings passed in.
struct RuleCase {
    const char* what;
    std::string body;  // UTF-8, after the declaration
    void (*expect)(TSettings&);  // turns the "before" settings into the expected ones
};

// What every case starts from: everything on or filled, so that changes show.
TSettings Before() {
    TSettings config;
    config.ScanAutoProtect = config.ScanLowRisk = config.ScanHeuristic = true;
    config.ExcludeEnabled = config.AutoUpdate = config.RealtimeProtect = true;
    config.ExcludePaths = {"/old-exclude/"};
    config.ProtectPaths = {"/old-protect/"};
    config.ScanSuffixes = {"OLD"};
    config.ManualSuffixes = "old";
    // Has to differ from kDefaultQuarantineBurst, or a limit that was wrongly kept would look like
    // one that was reset.
    config.MaxQuarantineBurst = 7;
    config.MetricsFile = "/old.prom";
    config.OnThreat = "/old-hook";
    return config;
}

// The part common to the table's expectations: these fields fall back when the document lacks
// their element, whereas the path and suffix lists change only when their section is present. Call
// it first in a case, as it would undo values set before it.
void AllSwitchesOff(TSettings& c) {
    c.ScanAutoProtect = c.ScanLowRisk = c.ScanHeuristic = false;
    c.ExcludeEnabled = c.AutoUpdate = c.RealtimeProtect = false;
    c.MaxQuarantineBurst = kDefaultQuarantineBurst;  // like a switch, the default when absent
    c.MetricsFile.clear();                           // and no metrics file
    c.OnThreat.clear();                              // nor a program run on a threat
}

TEST(ConfigFile, ReadingRules) {
    const RuleCase cases[] = {
        {"an empty root turns every switch off and keeps lists", "<控制台/>", AllSwitchesOff},
        {"only the text 1 is on",
         "<r><扫描><自动保护>1</自动保护><低风险>true</低风险><启发式防护>01</启发式防护></扫描>"
         "<更新><自动更新> 1</自动更新></更新><实时防护><自动防护/></实时防护></r>",
         [](TSettings& c) {
             // Of "1", "true", "01" and " 1" only the first counts, so a switch is not trimmed as
             // paths and the burst limit are.
             AllSwitchesOff(c);
             c.ScanAutoProtect = true;
             // The realtime section is present but has no path element, so the old list is emptied
             // rather than kept.
             c.ProtectPaths.clear();
         }},
        {"the first switch element decides",
         "<r><扫描><低风险>1</低风险><低风险>0</低风险></扫描></r>",
         [](TSettings& c) {
             AllSwitchesOff(c);
             c.ScanLowRisk = true;
         }},
        {"a switch directly under the root is ignored", "<r><自动保护>1</自动保护></r>",
         AllSwitchesOff},
        {"a switch deeper than a direct child is ignored",
         "<r><扫描><x><自动保护>1</自动保护></x></扫描></r>", AllSwitchesOff},
        {"an exclusion section with only its switch empties the paths",
         "<r><排除><扫描排除>1</扫描排除></排除></r>",
         [](TSettings& c) {
             AllSwitchesOff(c);
             c.ExcludeEnabled = true;
             c.ExcludePaths.clear();
         }},
        {"empty path elements are entries; comments and text are ignored",
         "<r>text<!-- c --><实时防护><路径/><!-- c --><路径>/a/</路径>x<路径></路径></实时防护></r>",
         [](TSettings& c) {
             AllSwitchesOff(c);
             c.ProtectPaths = {"", "/a/", ""};
         }},
        {"a repeated section is applied again: the later list wins",
         "<r><排除><路径>/1/</路径></排除><扫描/><排除><路径>/2/</路径><路径>/3/</路径></排除>"
         "</r>",
         [](TSettings& c) {
             // The first section gives {"/1/"}, and the second replaces that with {"/2/", "/3/"}
             // instead of adding to it.
             AllSwitchesOff(c);
             c.ExcludePaths = {"/2/", "/3/"};
         }},
        {"suffixes are split with empty items kept",
         "<r><扫描文件后缀><后缀集>asp,,PHP,</后缀集></扫描文件后缀></r>",
         [](TSettings& c) {
             AllSwitchesOff(c);
             c.ScanSuffixes = {"asp", "", "PHP", ""};
         }},
        {"an empty suffix set or none at all empties the suffixes",
         "<r><扫描文件后缀/></r>",
         [](TSettings& c) {
             // Only the scan suffixes go; ManualSuffixes stays "old" because its own section is
             // absent.
             AllSwitchesOff(c);
             c.ScanSuffixes.clear();
         }},
        {"manual suffixes are one text, kept without their element",
         "<r><手动扫描其他后缀><后缀集>asa, cer</后缀集></手动扫描其他后缀>"
         "<手动扫描其他后缀/></r>",
         [](TSettings& c) {
             // The second, empty section does not clear the text, unlike the scan suffixes, and
             // the blank after the comma is kept.
             AllSwitchesOff(c);
             c.ManualSuffixes = "asa, cer";
         }},
        {"the quarantine burst limit is a number that a later section without it keeps",
         "<r><实时防护><每分钟隔离上限> 0 </每分钟隔离上限></实时防护><实时防护/></r>",
         [](TSettings& c) {
             AllSwitchesOff(c);
             c.ProtectPaths.clear();
             // Zero is a valid limit, distinct from an absent one, which would give the default.
             // The second section empties the paths again but leaves this number alone.
             c.MaxQuarantineBurst = 0;
         }},
        {"a burst limit is read where it is",
         "<r><实时防护><每分钟隔离上限>1000000</每分钟隔离上限></实时防护></r>",
         [](TSettings& c) {
             AllSwitchesOff(c);
             c.ProtectPaths.clear();
             // The highest value accepted; 1000001 is refused in the table of bad documents.
             c.MaxQuarantineBurst = 1000000;
         }},
        {"the metrics file is a path, trimmed, that a later section without it keeps",
         "<r><实时防护><指标文件> /var/lib/node/webward.prom </指标文件></实时防护><实时防护/></r>",
         [](TSettings& c) {
             AllSwitchesOff(c);
             c.ProtectPaths.clear();
             c.MetricsFile = "/var/lib/node/webward.prom";
         }},
        {"the program run on a threat is a path, trimmed",
         "<r><实时防护><威胁时运行> /usr/local/bin/webward-mail </威胁时运行></实时防护></r>",
         [](TSettings& c) {
             AllSwitchesOff(c);
             c.ProtectPaths.clear();
             c.OnThreat = "/usr/local/bin/webward-mail";
         }},
        {"CDATA is text", "<r><实时防护><路径><![CDATA[/a&b/]]></路径></实时防护></r>",
         [](TSettings& c) {
             AllSwitchesOff(c);
             c.ProtectPaths = {"/a&b/"};
         }},
    };
    // A failed ASSERT ends the whole test, so later cases do not run, while a failed EXPECT lets
    // the loop go on. The trace adds the case's name to either message.
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.what);
        const TResult<TSettings> read = ParseConfig(Document(c.body), Before());
        ASSERT_TRUE(read) << read.Error();
        TSettings expected = Before();
        c.expect(expected);
        EXPECT_EQ(*read, expected);
    }
}

TEST(ConfigFile, SectionsInAnyOrderUnderAnyRootReadTheSame) {
    // The unknown first section holds a 0 for the switch that the scan section later sets to 1, so
    // a reader that took the element from anywhere would fail. A switch also stands between two
    // paths, whose order must survive.
    const std::string body =
        "<settings><其他><自动保护>0</自动保护></其他>"
        "<手动扫描其他后缀><后缀集>asa,cer</后缀集></手动扫描其他后缀>"
        "<扫描文件后缀><后缀集>ASP,,PHP,</后缀集></扫描文件后缀>"
        "<实时防护><路径>/var/www/</路径><自动防护>0</自动防护><路径/></实时防护>"
        "<更新><自动更新>1</自动更新></更新>"
        "<排除><路径>/var/www/cache/</路径><路径>/srv/站点/上传/</路径><扫描排除>1</扫描排除></排除>"
        "<扫描><启发式防护>1</启发式防护><低风险>0</低风险><自动保护>1</自动保护></扫描>"
        "</settings>";
    const TResult<TSettings> read = ParseConfig(Document(body), {});
    ASSERT_TRUE(read) << read.Error();
    EXPECT_EQ(*read, FixtureConfig());
}

TEST(ConfigFile, BadDocumentsGiveTheError) {
    // A value may hold a single piece of text, so a comment that is harmless between elements is
    // an error inside one. Likewise an absent burst limit gives the default, but an empty element
    // is refused.
    const struct {
        const char* what;
        std::string bytes;
        std::string error;  // part of the error text
    } cases[] = {
        {"empty", "", "Document is empty"},
        {"not well-formed", Document("<r><扫描></r>"), "mismatch"},
        {"not GBK", "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<r>\xFF\xFF\x80</r>", ""},
        {"no root", "<?xml version=\"1.0\"?>\n", ""},
        {"a value holding an element", Document("<r><扫描><自动保护>1<b/></自动保护></扫描></r>"),
         "more than one text"},
        {"a value beside a comment", Document("<r><排除><路径>/a/<!--x--></路径></排除></r>"),
         "more than one text"},
        {"an entity that is not expanded",
         Document("<!DOCTYPE r [<!ENTITY e \"1\">]><r><扫描><自动保护>&e;</自动保护></扫描></r>"),
         "more than one text"},
        {"a burst limit that is not a number", Document("<r><实时防护><每分钟隔离上限>-1</每分钟隔离上限></实时防护></r>"),
         "not a number from 0 to 1000000"},
        {"a burst limit too large", Document("<r><实时防护><每分钟隔离上限>1000001</每分钟隔离上限></实时防护></r>"),
         "not a number"},
        {"an empty burst limit", Document("<r><实时防护><每分钟隔离上限/></实时防护></r>"), "not a number"},
        {"an external entity is never fetched",
         Document("<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>"
                  "<r><扫描文件后缀><后缀集>&e;</后缀集></扫描文件后缀></r>"),
         "more than one text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TResult<TSettings> read = ParseConfig(c.bytes, Before());
        EXPECT_FALSE(read);
        EXPECT_FALSE(read.Error().empty());
        EXPECT_NE(read.Error().find(c.error), std::string::npos) << read.Error();
    }
}

// GoogleTest builds a new fixture object for each test, so files written by one are not seen by
// another.
class ConfigFileOnDisk : public ::testing::Test {
protected:
    TempDir dir_;
};

TEST_F(ConfigFileOnDisk, AMissingFileGivesTheSettingsItWasGiven) {
    // No file is a success that returns the base untouched, switches included, whereas an empty
    // root element would turn them off.
    const TResult<TSettings> read = ReadConfig(dir_.Path(), Before());
    ASSERT_TRUE(read) << read.Error();
    EXPECT_EQ(*read, Before());
}

TEST_F(ConfigFileOnDisk, AMalformedFileFailsWithTheReason) {
    // Neither element is closed. A file that exists but cannot be parsed is an error and does not
    // fall back to the base.
    WriteFile(dir_ / "Config.xml", Document("<r><扫描>"));
    const TResult<TSettings> read = ReadConfig(dir_.Path(), Before());
    EXPECT_FALSE(read);
    EXPECT_FALSE(read.Error().empty());
}

TEST_F(ConfigFileOnDisk, WriteThenReadGivesTheSettingsBack) {
    ASSERT_TRUE(WriteConfig(dir_.Path(), FixtureConfig()));
    EXPECT_EQ(test::ReadFile(dir_ / "Config.xml"), Fixture());
    const TResult<TSettings> read = ReadConfig(dir_.Path(), Before());
    ASSERT_TRUE(read) << read.Error();
    EXPECT_EQ(*read, FixtureConfig());
    // The base has this switch on, so false can only have come from reading the file.
    EXPECT_FALSE(read->ScanLowRisk);
}

TEST_F(ConfigFileOnDisk, AFailedWriteLeavesTheOldFileWhole) {
    WriteFile(dir_ / "Config.xml", Fixture());
    // The test never creates this subfolder, so the write has nowhere to go and must report that
    // in its status.
    const TStatus written = WriteConfig(dir_ / "gone", FixtureConfig());
    EXPECT_FALSE(written);
    EXPECT_NE(written.Error().find("cannot be written"), std::string::npos);
    EXPECT_EQ(test::ReadFile(dir_ / "Config.xml"), Fixture());
}

}  // namespace
}  // namespace webward
