#include <gtest/gtest.h>

#include "platform/GbkText.h"
#include "tests/TestSupport.h"

namespace webward {
namespace {

using test::Gbk;

TEST(GbkText, UpperCaseFoldsOnlyAsciiLettersAlsoInsideDoubleByteCharacters) {
    EXPECT_EQ(UpperCase("eval(Request) z{a`"), "EVAL(REQUEST) Z{A`");
    // 0x81 0x61 is one GBK character whose second byte is 'a': it is folded all the same.
    EXPECT_EQ(UpperCase("\x81\x61x"), "\x81\x41X");
    EXPECT_EQ(UpperCase(Gbk("危险")), Gbk("危险"));
    EXPECT_EQ(UpperCase(std::string("a\0b", 3)), std::string("A\0B", 3));
}

TEST(GbkText, TrimRemovesControlBytesAndBlanksAtBothEnds) {
    EXPECT_EQ(Trim(std::string("\0\t \r\nAB C\x20\x01", 11)), "AB C");
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(Trim("\x7F" "A"), "\x7F" "A");
}

TEST(GbkText, StrictConversionsRejectWhatTheOtherSideCannotHold) {
    EXPECT_EQ(GbkToUtf8(Gbk("危险文件")), "危险文件");
    EXPECT_EQ(Utf8ToGbk("危险"), std::string("\xCE\xA3\xCF\xD5"));
    EXPECT_FALSE(GbkToUtf8("\xCE"));          // truncated double-byte character
    EXPECT_FALSE(Utf8ToGbk("\xF0\x9F\x98\x80"));  // an emoji has no GBK form
    EXPECT_FALSE(Utf8ToGbk("\xC3"));
}

TEST(GbkText, PrintableCharacterLengths) {
    const struct {
        std::string text;
        std::size_t length;
    } cases[] = {
        {"A", 1},           {" ", 1},       {"~", 1},        {"\x7F", 0},
        {"\t", 0},          {"\r", 0},      {Gbk("危"), 2},  {"\xCE", 0},
        {"\x80", 0},        {"\xFF\x41", 0}, {"\x81\x7F", 0}, {"\x81\x40", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(PrintableGbkCharLength(c.text), c.length) << c.text;
}

// A log or output line holds one event whatever the names in it: control bytes, backslashes and
// bytes that are not GBK are escaped, printable GBK stays as it is.
TEST(GbkText, EscapedLinesHoldOneEventAndConvertAsGbk) {
    const struct {
        std::string text;
        std::string gbkLine;
        std::string outputLine;
    } cases[] = {
        {"/srv/a.php", "/srv/a.php", "/srv/a.php"},
        {"a\nb.php", "a\\x0Ab.php", "a\\x0Ab.php"},
        {"tab\there\r", "tab\\x09here\\x0D", "tab\\x09here\\x0D"},
        {"back\\slash", "back\\\\slash", "back\\\\slash"},
        {"\xB2\xE2.php", "\xB2\xE2.php", "\xB2\xE2.php"},                      // GBK stays
        {"\x81\x30\x81\x30.php", "\\x810\\x810.php", "\x81\x30\x81\x30.php"},  // GB18030 only
        {"\xFF\x7F", "\\xFF\\x7F", "\xFF\\x7F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(EscapeLineGbk(c.text), c.gbkLine);
        EXPECT_EQ(EscapeControls(c.text), c.outputLine);
        EXPECT_TRUE(GbkToUtf8(EscapeLineGbk(c.text)).has_value());
    }
}

TEST(GbkText, FileNamesRoundTripBetweenDiskAndProgram) {
    const struct {
        std::string onDisk;
        std::string inProgram;  // empty: only the round trip is checked
    } cases[] = {
        {"index.php", "index.php"},
        {"危险/木马.asp", Gbk("危险/木马.asp")},
        {"smile\xF0\x9F\x98\x80.php", ""},  // not GBK, but GB18030 holds it
        {"\xC4\xE3\xBA\xC3.php", ""},         // a legacy GBK name: not valid UTF-8 on disk
        {"bad\xFF\xFE\x80.jsp", ""},
        {"\xED\xA0\x80x", ""},                // an encoded surrogate is not valid UTF-8
    };
    for (const auto& c : cases) {
        const std::string text = PathFromOs(c.onDisk);
        if (!c.inProgram.empty()) {
            EXPECT_EQ(text, c.inProgram);
        }
        EXPECT_EQ(PathToOs(text), c.onDisk);
    }
}

}  // namespace
}  // namespace webward
