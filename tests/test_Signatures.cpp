/*
 * Exercises the signature database from its bit text on disk to the records in memory, and the
 * folder it lives in. The codec and parser are checked first, because the loader tests build their
 * files with that same encoder. The loader fixture holds one list and one date; a load appends to
 * the list and overwrites the date only when it reads one, so tests that load in a loop reset what
 * they compare. The rest covers seeding a data folder from the program's copy, choosing and
 * creating that folder, and splitting text.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>

#include "engine/SignatureDatabase.h"
#include "engine/SignatureSet.h"
#include "platform/DataFolder.h"
#include "tests/TestSupport.h"

namespace webward {
namespace {

using test::Gbk;
using test::TempDir;
using test::WriteFile;

// Each byte becomes eight digits, high bit first: "A" is 0x41 and gives 0100 0001. The two GBK
// characters are four bytes and so give 32 digits.
TEST(BitText, EncodesAndDecodesTheDocumentedExamples) {
    EXPECT_EQ(TextToBits("A"), "01000001");
    EXPECT_EQ(TextToBits(Gbk("危险")), "11001110101000111100111111010101");
    EXPECT_EQ(BitsToText("0100000101000010"), "AB");
    EXPECT_EQ(BitsToText("0011"), "\x30");  // a lone digit gives 16 x its value
    EXPECT_EQ(TextToBits("   "), "");
    EXPECT_EQ(TextToBits(""), "");
    // Only the emptiness test trims: blanks inside a text that has more are encoded.
    EXPECT_EQ(TextToBits(" A"), "0010000001000001");
    // The explicit length keeps the leading NUL in the string; built from the bare literal, the
    // text would end at once and be empty.
    EXPECT_EQ(BitsToText(TextToBits(std::string("\0A\n", 3))), std::string("\0A\n", 3));
}

// Text is cut into groups of four, and a group that is no digit is dropped without leaving a gap.
// In "2222222201000001" the first two groups vanish, and the 4 and 1 that follow still pair up to
// 0x41. A digit left without a partner becomes the high half of a byte, so "01x00001" keeps only a
// 1 and gives 0x10.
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
    // The fixed seed gives the same 500 texts on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 500; ++round) {
        // Lengths run from 1 to 40; zero is kept out because back() below needs a character to
        // overwrite.
        std::string text(random() % 40 + 1, '\0');
        for (char& c : text) c = static_cast<char>(random());
        text.back() = 'x';  // never blank after trimming
        EXPECT_EQ(BitsToText(TextToBits(text)), text);
    }
}

// The first character is split off, the name runs to the first "=", and the rest, upper-cased, is
// the code. A later "=" stays in the code, so "3N=A=B" gives "A=B". Without any "=" the same text
// serves as name and code, as in "1shell". The first "(*)" parts the code in two, either part may
// be empty, and a second one stays in the tail: "A(*)B(*)C" gives "A" and "B(*)C".
TEST(SignatureRecord, IsParsedFromADecodedLine) {
    const struct {
        std::string decoded;
        TSignature record;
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
    for (const auto& c : cases) EXPECT_EQ(ParseSignature(c.decoded), c.record) << c.decoded;
}

// Gives each test its own folder, list and date, so the effect of a load can be told from what was
// there before.
class LoaderTest : public ::testing::Test {
protected:
    int Load() { return LoadSignatureListFrom(dir_ / "scandata.dll", list_, date_); }
    void WriteDatabase(const std::string& contents) { WriteFile(dir_ / "scandata.dll", contents); }

    // One line of bit text per decoded line, each ended by `end`.
    static std::string Lines(const std::vector<std::string>& decoded, const std::string& end) {
        std::string text;
        for (std::size_t i = 0; i < decoded.size(); ++i) {
            // Index 1 is the second line of the file, which the loader passes over without
            // decoding, so it is written as it stands.
            text += (i == 1 ? decoded[i] : TextToBits(decoded[i])) + end;
        }
        return text;
    }

    TempDir dir_;
    TSignatureList list_;
    // A value that no test file holds, which shows whether a load left the date alone.
    std::string date_ = "unchanged";
};

TEST_F(LoaderTest, MissingFileChangesNothing) {
    list_.push_back(ParseSignature("1keep"));
    EXPECT_EQ(Load(), kLoadMissing);
    EXPECT_EQ(list_.size(), 1u);
    EXPECT_EQ(date_, "unchanged");
    std::filesystem::create_directory(dir_ / "scandata.dll");  // a folder is not a database
    EXPECT_EQ(Load(), kLoadMissing);
}

// All three line ends must give the same two records. The list is cleared in each round because a
// load appends to it.
TEST_F(LoaderTest, LoadsDateAndSignaturesWithAnyLineEnd) {
    for (const std::string end : {"\r\n", "\n", "\r"}) {
        list_.clear();
        WriteDatabase(Lines({"2011-12-12", "1", "3Test=abc(*)def", "1shell"}, end));
        EXPECT_EQ(Load(), kLoadOk);
        EXPECT_EQ(date_, "2011-12-12");
        ASSERT_EQ(list_.size(), 2u);
        EXPECT_EQ(list_[0].Code, "ABC(*)DEF");
        EXPECT_EQ(list_[1].Name, "shell");
    }
}

// In the last case the extra "2" shifts the cut by one: "1cd" (31 63 64 in hex) is read as 2001,
// 1000, 1011, 0001, 1011, 0010 and a lone 0. The first group and the tail are dropped, leaving 8B
// 1B 20. The first byte is split off as the record's leading character, so the name is "\x1B ".
TEST_F(LoaderTest, EdgeCasesOfTheFile) {
    const struct {
        const char* what;
        std::string contents;
        // Stays "unchanged" where the first line decodes to nothing, since the load then succeeds
        // without touching the caller's date.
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
        date_ = "unchanged";
        list_.clear();
        WriteDatabase(c.contents);
        EXPECT_EQ(Load(), kLoadOk);
        EXPECT_EQ(date_, c.date);
        std::vector<std::string> names;
        for (const auto& record : list_) names.push_back(record.Name);
        EXPECT_EQ(names, c.names);
    }
}

// A usable set needs at least one pattern that can be searched for: an empty code does not count,
// nor does one with nothing before its "(*)". Of the three damaged lines, "01x" and "1" are
// reported, while the blank one between them is not, which makes two.
TEST_F(LoaderTest, ADatabaseForUseMustFindSomethingAndTellsItsDamage) {
    const std::string path = dir_ / "scandata.dll";
    // The binary sample is cut to 14 bytes, so its third line is "xy". The first two lines stand
    // for date and marker and are not counted as damage, which leaves one unreadable line.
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
        std::string warning;
        const TResult<TSignatureSetPtr> set = LoadSignatureSet(path, &warning);
        EXPECT_EQ(set.Ok(), c.usable);
        // A usable database reports through the warning, a refused one through the error, so one
        // expected message serves both.
        EXPECT_EQ(c.usable ? warning : set.Error(), c.message);
        if (set) {
            EXPECT_GT(UsableSignatures((*set)->List()), 0u);
        }
    }
}

TEST_F(LoaderTest, LoadingTwiceAppendsAgain) {
    WriteDatabase(Lines({"d", "1", "1a", "1b"}, "\r\n"));
    ASSERT_EQ(Load(), kLoadOk);
    ASSERT_EQ(Load(), kLoadOk);
    ASSERT_EQ(list_.size(), 4u);
    EXPECT_EQ(list_[2], list_[0]);
}

TEST_F(LoaderTest, AFileThatCannotBeReadFailsWithoutBlocking) {
    list_.push_back(ParseSignature("1keep"));
    // Opening a pipe for reading normally waits until some writer opens it, so a loader that
    // simply opened the path would hang here instead of failing.
    ASSERT_EQ(mkfifo((dir_ / "scandata.dll").c_str(), 0644), 0);
    EXPECT_EQ(Load(), kLoadFailed);
    EXPECT_EQ(list_.size(), 1u);
    EXPECT_EQ(date_, "unchanged");
}

TEST_F(LoaderTest, AHugeLineIsDecoded) {
    // 200 MB of bit text on one line: 25 MB of signature text.
    std::string huge = TextToBits("d") + "\r\n1\r\n";
    const std::string block = TextToBits("3N=");
    huge += block;
    // The zeros decode to 26,214,400 NUL bytes, eight digits each, and the final "A" adds one.
    // That last byte also shows that the end of the line was reached.
    huge.append(200u << 20, '0');
    huge += "01000001\r\n";
    WriteDatabase(huge);
    huge.clear();
    // clear() alone keeps the capacity, so this asks for the 200 MB to be given back before the
    // loader needs its own memory.
    huge.shrink_to_fit();
    ASSERT_EQ(Load(), kLoadOk);
    ASSERT_EQ(list_.size(), 1u);
    EXPECT_EQ(list_[0].Code.size(), (200u << 20) / 8 + 1);
    EXPECT_EQ(list_[0].Code.back(), 'A');
}

// The packaged file is copied only when the data folder has none or one whose date is older. An
// equal or newer date, a date of another form such as "v7", or a file that cannot be read leaves
// the present file byte for byte as it was.
TEST_F(LoaderTest, TheDataFolderGetsThePackagedDatabaseButKeepsItsOwnNewerOrDamagedOne) {
    TempDir program;
    const std::string packaged = Lines({"2026-12-01", "1", "3Packaged=abc"}, "\r\n");
    WriteFile(program / "scandata.dll", packaged);
    const std::string data = dir_ / "scandata.dll";
    struct Case {
        const char* what;
        std::optional<std::string> present;  // the data folder's file before, if any
        bool replaced;
    };
    const Case cases[] = {
        {"none yet", std::nullopt, true},
        {"an older one", Lines({"2026-01-01", "1", "3Old=x"}, "\r\n"), true},
        {"the same date", Lines({"2026-12-01", "1", "3Mine=x"}, "\r\n"), false},
        {"a newer one, from an update", Lines({"2027-01-01", "1", "3New=x"}, "\r\n"), false},
        {"a date of another form", Lines({"v7", "1", "3Mine=x"}, "\r\n"), false},
        {"a damaged one", std::string("not a database"), false},
    };
    for (const Case& c : cases) {
        // Clears the file of the round before, without which the "none yet" case would find one.
        std::filesystem::remove(data);
        if (c.present) WriteFile(data, *c.present);
        EXPECT_TRUE(SeedSignatures(dir_.Path(), program.Path()).Ok()) << c.what;
        // The present file is dereferenced only where nothing was replaced, and each such case has
        // one.
        EXPECT_EQ(test::ReadFile(data), c.replaced ? packaged : *c.present) << c.what;
    }
    // Nothing packaged, or the program's own folder: nothing to do and nothing written.
    std::filesystem::remove(data);
    TempDir empty;
    EXPECT_TRUE(SeedSignatures(dir_.Path(), empty.Path()).Ok());
    EXPECT_TRUE(SeedSignatures(program.Path(), program.Path()).Ok());
    EXPECT_FALSE(std::filesystem::exists(data));
    // A data folder that cannot be written says so.
    EXPECT_FALSE(SeedSignatures(dir_ / "missing", program.Path()).Ok());
    // A database linked from elsewhere is seeded where the link points, and the link stays.
    TempDir own;
    std::filesystem::create_symlink(own / "scandata.dll", data);
    EXPECT_TRUE(SeedSignatures(dir_.Path(), program.Path()).Ok());
    EXPECT_TRUE(std::filesystem::is_symlink(data));
    EXPECT_EQ(test::ReadFile(own / "scandata.dll"), packaged);
}

// WEBWARD_HOME comes first and loses its trailing slash. The three flags say whether the user is
// root, whether the program folder is writable and whether the copy is installed. Only
// /var/lib/webward gets mode 0755; the other folders are private to their user.
TEST(DataFolder, IsChosenByTheDocumentedRule) {
    struct Case {
        const char* what;
        TDataFolderPlace place;
        std::string path;
        mode_t mode;
    };
    const std::string program = "/opt/webward";
    const Case cases[] = {
        {"WEBWARD_HOME wins", {program, "/srv/ww/", "/x", "/home/u", true, true, true}, "/srv/ww", 0700},
        {"a built copy keeps its data beside it", {program, "", "", "/home/u", false, true, false}, program, 0700},
        {"root may write anywhere, not into an installed copy", {program, "", "", "/root", true, true, true},
         "/var/lib/webward", 0755},
        {"root, read-only program folder", {program, "", "", "/root", true, false, false}, "/var/lib/webward", 0755},
        {"a user, XDG_DATA_HOME", {program, "", "/home/u/data", "/home/u", false, false, true}, "/home/u/data/webward",
         0700},
        {"a user, relative XDG_DATA_HOME is ignored", {program, "", "data", "/home/u", false, false, true},
         "/home/u/.local/share/webward", 0700},
        {"a user in an installed, writable copy", {program, "", "", "/home/u", false, true, true},
         "/home/u/.local/share/webward", 0700},
    };
    for (const Case& c : cases) {
        const TDataFolderChoice choice = ChooseDataFolder(c.place);
        EXPECT_EQ(choice.Path, c.path) << c.what;
        EXPECT_EQ(choice.Mode, c.mode) << c.what;
        EXPECT_EQ(choice.Error, "") << c.what;
    }
    // With neither an environment folder nor a home there is no place left. The choice then
    // carries an empty path and an error that names the variable to set, and MakeDataFolder
    // refuses it.
    const TDataFolderChoice homeless = ChooseDataFolder({program, "", "", "", false, false, true});
    EXPECT_EQ(homeless.Path, "");
    EXPECT_NE(homeless.Error.find("WEBWARD_HOME"), std::string::npos);
    EXPECT_FALSE(MakeDataFolder(homeless).Ok());
}

TEST(DataFolder, IsCreatedWithItsModeAndPrivateParents) {
    TempDir home;
    // A fixed mask makes the modes below independent of the caller's. Under 0022 a plainly created
    // parent would get 0755, so finding 0700 on "a" shows that it was asked for.
    const ::mode_t old = umask(0022);
    const std::string path = home / "a/b/webward";
    EXPECT_TRUE(MakeDataFolder({path, 0700, ""}).Ok());
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(stat((home / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // An existing folder is left as it is; a file in the way is an error.
    chmod(path.c_str(), 0750);
    // The folder now has 0750 while 0700 is requested, so a call that reset the mode would be
    // noticed.
    EXPECT_TRUE(MakeDataFolder({path, 0700, ""}).Ok());
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    WriteFile(home / "file", "x");
    // The file stands first as a parent of the wanted folder, then as the folder itself.
    EXPECT_FALSE(MakeDataFolder({home / "file/webward", 0700, ""}).Ok());
    EXPECT_FALSE(MakeDataFolder({home / "file", 0700, ""}).Ok());
    const std::string shared = home / "lib/webward";
    EXPECT_TRUE(MakeDataFolder({shared, 0755, ""}).Ok());
    ASSERT_EQ(stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // The mask belongs to the whole process, so it is put back for the tests that run after this
    // one.
    umask(old);
}

// Text that is not empty gives one item more than it has commas: "ASP,PHP," has two commas and
// gives three items, the last one empty. Empty text gives no item rather than one empty item.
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
