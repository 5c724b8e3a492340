/*
 * Runs the webward-sig program as a child process and judges it from outside, by exit status,
 * standard output and standard error. The tests write their databases and files into temporary
 * folders of their own, so they share no state; the last one instead reads a database built beside
 * the test program and samples from the source tree. Database makes the encoded form that decode,
 * check and stats read and that encode must reproduce byte for byte. Status 0 means success
 * without a threat, 1 a threat or a database fault, and 2 bad arguments or input.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "engine/SignatureDatabase.h"
#include "tests/TestSupport.h"

namespace webward {
namespace {

using test::Gbk;
using test::ProgramDir;
using test::RunProgram;
using test::TempDir;
using test::WriteFile;

// Writes lines the way a database file holds them: the second goes in as it is, the others pass
// through TextToBits, and each ends in CRLF. For d, 1, 3x=y the 1 stays plain while d and 3x=y are
// encoded. Callers must therefore keep the 0 or 1 in second place.
std::string Database(const std::vector<std::string>& gbkLines) {
    std::string database;
    for (std::size_t i = 0; i < gbkLines.size(); ++i) {
        database += (i == 1 ? gbkLines[i] : TextToBits(gbkLines[i])) + "\r\n";
    }
    return database;
}

TEST(WebwardSig, DecodePrintsReadableUtf8WithEscapes) {
    TempDir dir;
    // The empty line and the 2222 after it are appended raw, not through TextToBits. The expected
    // text has nothing for either, so they may neither show up in the output nor turn the exit
    // status from 0.
    WriteFile(dir / "db", Database({"2011-12-12", "0", Gbk("3危险文件-一句话=eval($_POST[") ,
                                    "1a\\b\tc\r\x01", "3\xCE \xFF"}) +
                              "\r\n" + "2222\r\n");
    const auto result = RunProgram("webward-sig", {"decode", dir / "db"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // A record must stay on one line, so a backslash is doubled and a control byte becomes \x with
    // two capital hex digits: the tab gives \x09, the carriage return \x0D.
    EXPECT_EQ(result.out,
              "2011-12-12\n0\n3危险文件-一句话=eval($_POST[\n"
              "1a\\\\b\\x09c\\x0D\\x01\n"
              "3\\xCE \\xFF\n");  // CE 20 is not a GBK character: each byte stands alone
    EXPECT_EQ(result.err, "");
}

TEST(WebwardSig, EncodeOfDecodeGivesBackTheSameBytes) {
    // The fixed seed gives the same bytes on every run, so a failing round can be repeated.
    std::mt19937 random(11);
    TempDir dir;
    for (int round = 0; round < 20; ++round) {
        std::vector<std::string> lines = {"2026-12-13", round % 2 ? "0" : "1"};
        for (int i = 0; i < 30; ++i) {
            // The length is 1 to 20, so text[0] below exists. The bytes can take any value, line
            // breaks and zero included, which survive a text file only as escapes.
            std::string text(random() % 20 + 1, '\0');
            for (char& c : text) c = static_cast<char>(random());
            // Encode leaves out a record of blanks, as the next test shows, and the round trip
            // would then lose a line. The Z also keeps a random record from starting with 4, a
            // kind that encode holds to normal form.
            text[0] = 'Z';  // never blank after trimming
            lines.push_back(text);
        }
        lines.push_back(Gbk("3危险=中文\\(*)末尾"));
        const std::string original = Database(lines);
        WriteFile(dir / "db", original);
        const auto decoded = RunProgram("webward-sig", {"decode", dir / "db"});
        ASSERT_EQ(decoded.exitStatus, 0);
        WriteFile(dir / "db.txt", decoded.out);
        const auto encoded = RunProgram("webward-sig", {"encode", dir / "db.txt"});
        ASSERT_EQ(encoded.exitStatus, 0) << encoded.err;
        ASSERT_EQ(encoded.out, original);
    }
}

TEST(WebwardSig, EncodeAcceptsBothLineEndsAndLeavesOutEmptyRecords) {
    TempDir dir;
    WriteFile(dir / "db.txt", "2026-01-01\r\n1\n\n   \n3\\x41=b\\\\\n");
    const auto result = RunProgram("webward-sig", {"encode", dir / "db.txt"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, Database({"2026-01-01", "1", "3A=b\\"}));
}

TEST(WebwardSig, ErrorsNameTheFileAndLineAndPrintNothing) {
    TempDir dir;
    // The good third line shows that the number in the message is that of the faulty line, here 4,
    // and not just of the first record.
    WriteFile(dir / "bad-escape.txt", "d\n1\n3ok\n3x=\\q\n");
    WriteFile(dir / "short-escape.txt", "d\n1\n3x=\\x4\n");
    WriteFile(dir / "not-utf8.txt", "d\n1\n3\xFF\xFE\n");
    WriteFile(dir / "not-gbk.txt", "d\n1\n3smile\xF0\x9F\x98\x80\n");
    WriteFile(dir / "db", Database({"d", "1", "3x=y"}));
    WriteFile(dir / "clean.php", "hello");
    // The third line is already in normal form and passes. The fourth differs by the blank before
    // the bracket, and the message quotes the pattern in capitals together with the form it should
    // have.
    WriteFile(dir / "not-normal.txt", "d\n1\n4ok=eval($_\n4x=eval ($_\n");
    WriteFile(dir / "not-normal-part.txt", "d\n1\n4x=a(*)b /*\n");

    const struct {
        std::vector<std::string> args;
        std::string message;  // part of the error text
    } cases[] = {
        {{"encode", dir / "bad-escape.txt"}, dir / "bad-escape.txt:4: bad escape"},
        {{"encode", dir / "short-escape.txt"}, dir / "short-escape.txt:3: bad escape"},
        {{"encode", dir / "not-utf8.txt"}, dir / "not-utf8.txt:3: "},
        {{"encode", dir / "not-gbk.txt"}, dir / "not-gbk.txt:3: "},
        {{"encode", dir / "missing.txt"}, dir / "missing.txt: no such file"},
        {{"encode", dir / "not-normal.txt"}, dir / "not-normal.txt:4: kind-4 pattern \"EVAL ($_\" is not in normal form (it reads \"EVAL($_\")"},
        {{"assemble", "-o", dir / "out", dir / "not-normal-part.txt"}, dir / "not-normal-part.txt:3: kind-4 pattern"},
        {{"decode", dir.Path()}, dir.Path() + ": not a regular file"},
        {{"check", dir / "missing-db", dir / "clean.php"}, dir / "missing-db: no such signature file"},
        {{"check", dir / "db", dir / "clean.php", dir / "gone.php"}, dir / "gone.php: no such file"},
        {{"check", "--fast", dir / "db", dir / "clean.php"}, "not expected: --fast"},
        {{"check", dir / "db", dir / "clean.php", "--variant", "quick"}, "--variant: quick not in {scan,protect}"},
        {{"check", dir / "db"}, "FILE is required"},
        {{"frobnicate"}, "A subcommand is required"},
        {{}, "A subcommand is required"},
    };
    for (const auto& c : cases) {
        // Standard output must stay empty even where part of the work could be done: with
        // clean.php before gone.php, no line for clean.php may appear.
        const auto result = RunProgram("webward-sig", c.args);
        EXPECT_EQ(result.exitStatus, 2) << c.message;
        EXPECT_EQ(result.out, "") << c.message;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

TEST(WebwardSig, CheckPrintsOneLinePerFileAndExitsOneOnAThreat) {
    TempDir dir;
    // The order matters to the protect rows below: the file name signature stands behind two
    // content signatures, and an empty file has already ended at the first of them. The last
    // record has a single backslash as its name, which check prints doubled, as decode does.
    WriteFile(dir / "db", Database({"d", "1", Gbk("3危险文件-一句话=eval($_POST["),
                                    Gbk("3可疑-编码=base64_decode("), Gbk("1危险-文件名=shell"),
                                    "3\\=X"}));
    WriteFile(dir / "one.php", "<?php @EVAL($_post['x']); ?>");
    WriteFile(dir / "encoded.php", "<?php echo base64_decode($s); ?>");
    WriteFile(dir / "shell.php", "");
    WriteFile(dir / "slash.php", "x");
    WriteFile(dir / "clean.php", "<?php echo 1; ?>");

    const std::string threat = "\tthreat\t危险文件-一句话\tEVAL($_POST[\n";
    const struct {
        std::vector<std::string> options;
        std::string file;
        int status;
        std::string line;  // after the file name
    } cases[] = {
        {{}, "one.php", 1, threat},
        {{}, "clean.php", 0, "\tclean\n"},
        {{}, "encoded.php", 0, "\tclean\n"},
        {{"--low-risk"}, "encoded.php", 1, "\tthreat\t可疑-编码\tBASE64_DECODE(\n"},
        {{}, "shell.php", 1, "\tthreat\t危险-文件名\tSHELL\n"},
        {{"--name-only"}, "one.php", 0, "\tclean\n"},
        {{"--variant", "protect"}, "one.php", 1, threat},
        // protect: an empty file ends at the first content signature
        {{"--variant", "protect"}, "shell.php", 0, "\tclean\n"},
        // protect: a match whose name lacks the dangerous-file wording is clean
        {{"--variant", "protect"}, "encoded.php", 0, "\tclean\n"},
        {{"--low-risk"}, "slash.php", 1, "\tthreat\t\\\\\tX\n"},
    };
    for (const auto& c : cases) {
        // Options go between the subcommand and the database, and each case checks one file, so
        // the status belongs to that file alone.
        std::vector<std::string> args = {"check"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir / "db");
        args.push_back(dir / c.file);
        const auto result = RunProgram("webward-sig", args);
        EXPECT_EQ(result.exitStatus, c.status) << c.file;
        // The / binds tighter than the +, so the full path is built first and the rest of the line
        // is appended to it.
        EXPECT_EQ(result.out, dir / c.file + c.line);
    }

    // Lines come in the order of the arguments, and one threat is enough for status 1 although the
    // first file is clean.
    const auto several = RunProgram(
        "webward-sig", {"check", dir / "db", dir / "clean.php", dir / "one.php", dir / "shell.php"});
    EXPECT_EQ(several.exitStatus, 1);
    EXPECT_EQ(several.out, dir / "clean.php" + "\tclean\n" + dir / "one.php" + threat +
                               dir / "shell.php" + "\tthreat\t危险-文件名\tSHELL\n");
}

TEST(WebwardSig, StatsWeighsEachSignatureOnThreatsAndBenignFiles) {
    TempDir dir;
    WriteFile(dir / "db", Database({"d", "1", Gbk("3危险文件-甲=eval($_"), Gbk("4危险-乙=system($_"),
                                    Gbk("3可疑-丙=base64_decode"), Gbk("1危险-丁=nothing-here")}));
    std::filesystem::create_directories(dir / "threats/sub");
    std::filesystem::create_directories(dir / "benign");
    // a.php is hit by 甲 alone and b.php by 甲 and 乙, so 甲 counts 2 threats, 1 of them flagged by
    // nothing else, and 乙 counts 1 and 0. The blanks in "system ( $_GET" do not stop the kind-4
    // pattern. c.php holds only the low-risk 丙, so 2 of 3 files are flagged, 66.7%.
    WriteFile(dir / "threats/a.php", "<?php eval($_POST[1]);");
    WriteFile(dir / "threats/sub/b.php", "<?php eval($_GET[1]); system ( $_GET[2]);");
    WriteFile(dir / "threats/c.php", "<?php echo base64_decode('x');");
    WriteFile(dir / "benign/d.php", "<?php system($_SERVER['x']); base64_decode('y');");

    const auto result = RunProgram("webward-sig", {"stats", dir / "db", dir / "threats", dir / "benign"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out,
              "threat files: 3, flagged 2 (66.7%)\n"
              "benign files: 1, flagged 1 (100.0%)\n\n"
              "threats\tonly\tbenign\tsignature\n"
              "2\t1\t0\t3危险文件-甲=EVAL($_\n"
              "1\t0\t1\t4危险-乙=SYSTEM($_\n"
              "0\t0\t0\t1危险-丁=NOTHING-HERE\n"
              "(1 signatures without the risk wording left out; --low-risk counts them)\n\n"
              "threat files that no signature flags: 1\n"
              "    c.php\n\n"
              "signatures that flag nothing: 1\n"
              "    1危险-丁=NOTHING-HERE\n");

    // Counting 丙 flags c.php as well, and since nothing else does, its row reads 1 threat, 1 only
    // and 1 benign, the last from d.php.
    const auto lowRisk = RunProgram("webward-sig", {"stats", "--low-risk", dir / "db", dir / "threats", dir / "benign"});
    EXPECT_NE(lowRisk.out.find("threat files: 3, flagged 3 (100.0%)\n"), std::string::npos) << lowRisk.out;
    EXPECT_NE(lowRisk.out.find("1\t1\t1\t3可疑-丙=BASE64_DECODE\n"), std::string::npos) << lowRisk.out;

    // A missing folder, a missing database and a missing argument must all fail before anything is
    // printed, even when the other inputs are usable.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"stats", dir / "db", dir / "threats", dir / "missing"},
          std::vector<std::string>{"stats", dir / "missing-db", dir / "threats", dir / "benign"},
          std::vector<std::string>{"stats", dir / "db", dir / "threats"}}) {
        const auto bad = RunProgram("webward-sig", args);
        EXPECT_EQ(bad.exitStatus, 2) << args.back();
        EXPECT_EQ(bad.out, "") << args.back();
    }
}

// The publishing gate weighs a signature where the verdict counts it: a hit in a comment of a
// benign file is no "危险" flag, one in its code is; a word must be bounded.
TEST(WebwardSig, TheGateCountsHitsInCodeAndWantsWordsBounded) {
    TempDir dir;
    WriteFile(dir / "db", Database({"d", "1", Gbk("4危险-甲 {php}=mass mailer"), Gbk("4危险-乙 {php < > page}=zz mailer"),
                                    Gbk("4危险-丙 {php}=system($_get[")}));
    std::filesystem::create_directories(dir / "threats");
    std::filesystem::create_directories(dir / "benign");
    WriteFile(dir / "threats/a.php", "<?php // Mass Mailer, zz mailer\nsystem($_GET['c']);");
    WriteFile(dir / "benign/comment.php", "<?php\n// never system($_GET['c'])\necho 1;");

    const auto passed = RunProgram("webward-sig", {"stats", "--check", dir / "db", dir / "threats", dir / "benign"});
    // Status 1 comes from the single fault, the unbounded words of 甲. 乙 also matches words but
    // carries < > and is not faulted, and the hit of 丙 in comment.php lies in a comment and does
    // not count.
    EXPECT_EQ(passed.exitStatus, 1) << passed.out;
    EXPECT_NE(passed.out.find("4危险-乙 {php < > page}=ZZ MAILER"), std::string::npos) << passed.out;
    EXPECT_NE(passed.out.find("faults that keep the database from being published: 1\n"), std::string::npos) << passed.out;
    EXPECT_NE(passed.out.find("(4危险-甲 {php}=MASS MAILER) is a bare word without boundaries"), std::string::npos) << passed.out;

    // The same call now stands in code. The message must say 1 benign file and not 2, since
    // comment.php still does not count.
    WriteFile(dir / "benign/code.php", "<?php system($_GET['c']);");
    const auto flagged = RunProgram("webward-sig", {"stats", "--check", dir / "db", dir / "threats", dir / "benign"});
    EXPECT_NE(flagged.out.find("(4危险-丙 {php}=SYSTEM($_GET[) flags 1 benign files, first code.php"), std::string::npos)
        << flagged.out;
}

TEST(WebwardSig, TheBuiltExampleDatabaseFlagsTheStandardTestFile) {
    // The build must have put scandata.dll beside the test program. The samples come from the
    // source tree, and only the third of them is a threat, which gives status 1.
    const std::string samples = std::string(WEBWARD_SOURCE_DIR) + "/examples/samples/";
    const auto result =
        RunProgram("webward-sig", {"check", ProgramDir() + "/scandata.dll", samples + "index.php",
                                   samples + "default.asp", samples + "standard-test-file.php"});
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_EQ(result.out, samples + "index.php\tclean\n" + samples + "default.asp\tclean\n" +
                              samples +
                              "standard-test-file.php\tthreat\t危险文件-测试文件\t"
                              "WEBWARD-STANDARD-TEST-FILE\n");
}

}  // namespace
}  // namespace webward
