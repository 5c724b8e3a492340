#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "engine/Unit_func_Signatures.h"
#include "platform/Paths.h"
#include "tests/TestSupport.h"

namespace webward {
namespace {

using test::Gbk;
using test::TempDir;
using test::WriteFile;

TEST(BitText, EncodesAndDecodesTheDocumentedExamples) {
    EXPECT_EQ(TextToBits("A"), "01000001");
    EXPECT_EQ(TextToBits(Gbk("危险")), "11001110101000111100111111010101");
    EXPECT_EQ(BitsToText("0100000101000010"), "AB");
    EXPECT_EQ(BitsToText("0011"), "\x30");  // a lone digit gives 16 x its value
    EXPECT_EQ(TextToBits("   "), "");
    EXPECT_EQ(TextToBits(""), "");
    // Only the emptiness test trims: blanks inside a text that has more are encoded.
    EXPECT_EQ(TextToBits(" A"), "0010000001000001");
    EXPECT_EQ(BitsToText(TextToBits(std::string("\0A\n", 3))), std::string("\0A\n", 3));
}

TEST(BitText, DamagedLinesDecodeWithoutFailing) {
    const struct {
        std::string bits;
        std::string text;
    } cases[] = {
        {"", ""},
        {" \t ", ""},
        {"0100000", "\x40"},             // a short tail gives nothing: "0100" alone is left
        {"010000010", "A"},              // one stray bit
        {"2222222201000001", "A"},       // groups that are not digits give nothing
        {"01x00001", "\x10"},            // "01x0" is dropped, "0001" is a lone digit
        {"abcdefgh", ""},                // no digit at all decodes to nothing
        {" 01000001", std::string("\x00", 1)},  // groups are cut from the untrimmed text
    };
    for (const auto& c : cases) EXPECT_EQ(BitsToText(c.bits), c.text) << c.bits;
}

TEST(BitText, DecodingInvertsEncodingForAnyBytes) {
    std::mt19937 random(7);
    for (int round = 0; round < 500; ++round) {
        std::string text(random() % 40 + 1, '\0');
        for (char& c : text) c = static_cast<char>(random());
        text.back() = 'x';  // never blank after trimming
        EXPECT_EQ(BitsToText(TextToBits(text)), text);
    }
}

TEST(FeatureCodeRecord, IsParsedFromADecodedLine) {
    const struct {
        std::string decoded;
        TFeatureCode record;
    } cases[] = {
        {"3Test=abc(*)def", {"3", "Test", "ABC(*)DEF", true, "ABC", "DEF"}},
        {"1shell", {"1", "shell", "SHELL", false, "", ""}},
        {"3N=A=B", {"3", "N", "A=B", false, "", ""}},
        {"3N=A(*)B(*)C", {"3", "N", "A(*)B(*)C", true, "A", "B(*)C"}},
        {"3N=(*)X", {"3", "N", "(*)X", true, "", "X"}},
        {"3N=a(*)", {"3", "N", "A(*)", true, "A", ""}},
        {"3", {"3", "", "", false, "", ""}},
        {"3=eval", {"3", "", "EVAL", false, "", ""}},
        {Gbk("3危险文件-一句话=eval($_post["),
         {"3", Gbk("危险文件-一句话"), "EVAL($_POST[", false, "", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseFeatureCode(c.decoded), c.record) << c.decoded;
}

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppDir = dir_.Path();
        CodeDate = "unchanged";
    }
    void WriteDatabase(const std::string& contents) { WriteFile(dir_ / "scandata.dll", contents); }

    // One line of bit text per decoded line, each ended by `end`.
    static std::string Lines(const std::vector<std::string>& decoded, const std::string& end) {
        std::string text;
        for (std::size_t i = 0; i < decoded.size(); ++i) {
            text += (i == 1 ? decoded[i] : TextToBits(decoded[i])) + end;
        }
        return text;
    }

    TempDir dir_;
    TFeatureCodeList list_;
};

TEST_F(LoaderTest, MissingFileChangesNothing) {
    list_.push_back(ParseFeatureCode("1keep"));
    EXPECT_EQ(LoadFeatureCodes(list_), kLoadMissing);
    EXPECT_EQ(list_.size(), 1u);
    EXPECT_EQ(CodeDate, "unchanged");
    std::filesystem::create_directory(dir_ / "scandata.dll");  // a folder is not a database
    EXPECT_EQ(LoadFeatureCodes(list_), kLoadMissing);
}

TEST_F(LoaderTest, LoadsDateAndSignaturesWithAnyLineEnd) {
    for (const std::string end : {"\r\n", "\n", "\r"}) {
        list_.clear();
        WriteDatabase(Lines({"2011-12-12", "1", "3Test=abc(*)def", "1shell"}, end));
        EXPECT_EQ(LoadFeatureCodes(list_), kLoadOk);
        EXPECT_EQ(CodeDate, "2011-12-12");
        ASSERT_EQ(list_.size(), 2u);
        EXPECT_EQ(list_[0].Code, "ABC(*)DEF");
        EXPECT_EQ(list_[1].Name, "shell");
    }
}

TEST_F(LoaderTest, EdgeCasesOfTheFile) {
    const struct {
        const char* what;
        std::string contents;
        std::string date;
        std::vector<std::string> names;
    } cases[] = {
        {"date line only", TextToBits("2020-01-01"), "2020-01-01", {}},
        {"empty file", "", "unchanged", {}},
        {"second line is never decoded, even when it is bit text",
         TextToBits("d") + "\r\n" + TextToBits("1hidden") + "\r\n" + TextToBits("1seen") + "\r\n",
         "d",
         {"seen"}},
        {"blank and undecodable lines are skipped",
         "\r\n1\r\n\r\n   \r\nxyz\r\n" + TextToBits("1x") + "\r\n",
         "unchanged",
         {"x"}},
        {"mixed line ends", TextToBits("d") + "\r0\n" + TextToBits("1a") + "\r\n\r\n" +
                                TextToBits("1b"),
         "d",
         {"a", "b"}},
        {"odd lengths and stray characters", TextToBits("d") + "\n0\n" + TextToBits("1ab") + "1\n" +
                                                 "2" + TextToBits("1cd"),
         "d",
         {"ab", "\x1B "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CodeDate = "unchanged";
        list_.clear();
        WriteDatabase(c.contents);
        EXPECT_EQ(LoadFeatureCodes(list_), kLoadOk);
        EXPECT_EQ(CodeDate, c.date);
        std::vector<std::string> names;
        for (const auto& record : list_) names.push_back(record.Name);
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(LoaderTest, ADatabaseForUseMustFindSomethingAndTellsItsDamage) {
    const std::string path = dir_ / "scandata.dll";
    const struct {
        const char* what;
        std::string contents;
        bool usable;
        std::string message;  // the error, or the warning of a usable one
    } cases[] = {
        {"good", Lines({"2026-12-13", "1", "3N=eval("}, "\r\n"), true, ""},
        {"damaged lines", Lines({"2026-12-13", "1", "3N=eval("}, "\r\n") + "01x\r\n \r\n1\r\n", true,
         "2 lines of " + path + " could not be read"},
        {"a date alone", Lines({"2026-12-13", "1"}, "\r\n"), false,
         path + ": not a signature database (it holds no usable signature)"},
        {"empty patterns only", Lines({"2026-12-13", "1", "3N=", "3M=(*)x"}, "\r\n"), false,
         path + ": not a signature database (it holds no usable signature)"},
        {"binary", std::string("\x7f" "ELF\x02\x01\r\n\x00\x00\r\nxyz", 14), false,
         path + ": not a signature database (it holds no usable signature, and 1 line that cannot be read)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteDatabase(c.contents);
        TFeatureCodeList list;
        std::string date, error, warning;
        EXPECT_EQ(LoadDatabaseForUse(path, list, date, error, warning), c.usable);
        EXPECT_EQ(c.usable ? warning : error, c.message);
        EXPECT_EQ(UsableSignatures(list) > 0, c.usable);
    }
}

TEST_F(LoaderTest, LoadingTwiceAppendsAgain) {
    WriteDatabase(Lines({"d", "1", "1a", "1b"}, "\r\n"));
    ASSERT_EQ(LoadFeatureCodes(list_), kLoadOk);
    ASSERT_EQ(LoadFeatureCodes(list_), kLoadOk);
    ASSERT_EQ(list_.size(), 4u);
    EXPECT_EQ(list_[2], list_[0]);
}

TEST_F(LoaderTest, AFileThatCannotBeReadFailsWithoutBlocking) {
    list_.push_back(ParseFeatureCode("1keep"));
    ASSERT_EQ(mkfifo((dir_ / "scandata.dll").c_str(), 0644), 0);
    EXPECT_EQ(LoadFeatureCodes(list_), kLoadFailed);
    EXPECT_EQ(list_.size(), 1u);
    EXPECT_EQ(CodeDate, "unchanged");
}

TEST_F(LoaderTest, AHugeLineIsDecoded) {
    // 200 MB of bit text on one line: 25 MB of signature text.
    std::string huge = TextToBits("d") + "\r\n1\r\n";
    const std::string block = TextToBits("3N=");
    huge += block;
    huge.append(200u << 20, '0');
    huge += "01000001\r\n";
    WriteDatabase(huge);
    huge.clear();
    huge.shrink_to_fit();
    ASSERT_EQ(LoadFeatureCodes(list_), kLoadOk);
    ASSERT_EQ(list_.size(), 1u);
    EXPECT_EQ(list_[0].Code.size(), (200u << 20) / 8 + 1);
    EXPECT_EQ(list_[0].Code.back(), 'A');
}

TEST(SplitText, KeepsEmptyItemsAndTrimsNothing) {
    const struct {
        std::string text;
        std::vector<std::string> items;
    } cases[] = {
        {"", {}},
        {"ASP", {"ASP"}},
        {"ASP,PHP,", {"ASP", "PHP", ""}},
        {",", {"", ""}},
        {" a , b", {" a ", " b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitText(c.text, ','), c.items) << c.text;
}

}  // namespace
}  // namespace webward
