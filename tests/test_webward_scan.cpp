#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <climits>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "cli/ScanOutput.h"
#include "engine/CompiledMatcher.h"
#include "engine/Normaliser.h"
#include "engine/ReferenceMatcher.h"
#include "engine/SignatureDatabase.h"
#include "scan/ScanJob.h"
#include "tests/TestSupport.h"

namespace webward {
namespace {

using test::Gbk;
using test::RunProgram;
using test::TempDir;
using test::WriteFile;

class WebwardScan : public ::testing::Test {
protected:
    void SetUp() override {
        std::string db = TextToBits("2026-12-13") + "\r\n1\r\n";
        for (const char* line : {"3危险文件-一句话=eval($_POST[", "3可疑-编码=base64_decode(",
                                 "1危险-文件名=shell"}) {
            db += TextToBits(Gbk(line)) + "\r\n";
        }
        WriteFile(dir_ / "db", db);
        WriteFile(dir_ / "site/index.php", "<?php echo 1; ?>");
        WriteFile(dir_ / "site/up/one.php", "<?php @eval($_POST['x']); ?>");
        WriteFile(dir_ / "site/up/notes.txt", "<?php @eval($_POST['x']); ?>");
        WriteFile(dir_ / "site/lib/encoded.php", "<?php base64_decode($s); ?>");
        WriteFile(dir_ / "site/shell.asp", "");
        // A data folder of the test's own: the scan keeps its verdict cache there.
        std::filesystem::create_directory(dir_ / "data");
        setenv("WEBWARD_HOME", (dir_ / "data").c_str(), 1);
    }
    void TearDown() override { unsetenv("WEBWARD_HOME"); }

    // The database goes in front, so the caller's last argument stays last on the command line.
    // The error test needs this: a lone "--suffixes" must have nothing after it that could be
    // taken as its value.
    test::RunResult Scan(std::vector<std::string> args) {
        args.insert(args.begin(), {"--signatures", dir_ / "db"});
        return RunProgram("webward-scan", args);
    }

    // The slash operator binds tighter than the plus, so the folder is joined to "site/" first and
    // the relative part is then appended as plain text.
    std::string Site(const std::string& relative) const { return dir_ / "site/" + relative; }

    TempDir dir_;
};

TEST_F(WebwardScan, PrintsEachThreatInWalkOrderAndExitsOne) {
    // The content of the subfolder up comes before shell.asp, although "shell" sorts before "up":
    // subfolders are walked before a folder's own files.
    const auto result = Scan({dir_ / "site"});
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_EQ(result.out, Site("up/one.php") + "\t危险文件-一句话\tEVAL($_POST[\n" +
                              Site("shell.asp") + "\t危险-文件名\tSHELL\n");
    EXPECT_NE(result.err.find("4 files examined, 2 threats"), std::string::npos) << result.err;
}

// Each case is one command line with its full expected output, so a threat too many fails as well
// as one too few. They cover both ways of giving a value, spaces and an empty item in the suffix
// list, an exclusion written with "./" and a closing slash, an exclusion that does not exist, and
// two folders given at once. The second case ends with 0 because encoded.php matches just the
// low-risk signature.
TEST_F(WebwardScan, OptionsChooseFilesAndSignatures) {
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {{"--suffixes", "txt", dir_ / "site"}, 1, Site("up/notes.txt") + "\t危险文件-一句话\tEVAL($_POST[\n"},
        {{"--suffixes= php , ", dir_ / "site/lib"}, 0, ""},
        {{"--low-risk", dir_ / "site/lib"}, 1, Site("lib/encoded.php") + "\t可疑-编码\tBASE64_DECODE(\n"},
        {{"--suffixes", "*..*", dir_ / "site"}, 1, Site("shell.asp") + "\t危险-文件名\tSHELL\n"},
        {{"--exclude", dir_ / "site/./up/", "--exclude=" + dir_ / "nowhere", dir_ / "site/"}, 1,
         Site("shell.asp") + "\t危险-文件名\tSHELL\n"},
        {{dir_ / "site/lib", dir_ / "site/up"}, 1, Site("up/one.php") + "\t危险文件-一句话\tEVAL($_POST[\n"},
    };
    for (const auto& c : cases) {
        const auto result = Scan(c.args);
        EXPECT_EQ(result.exitStatus, c.status) << c.args[0] << result.err;
        EXPECT_EQ(result.out, c.out) << c.args[0];
    }
}

TEST_F(WebwardScan, RelativePathsAreScannedAsAbsoluteOnes) {
    // Run from the temporary folder through a relative path and a relative exclusion.
    const std::string cwd = std::filesystem::current_path();
    // The working folder belongs to the whole process and is inherited by the program started
    // next. It is put back straight after the run, before the check, so that later tests do not
    // start from this folder.
    std::filesystem::current_path(dir_.Path());
    const auto result = Scan({"--exclude", "site/up", "site"});
    std::filesystem::current_path(cwd);
    // The expected path is the full one, so the program must resolve both relative arguments
    // against its working folder: "site" to print it, and "site/up" to leave out one.php.
    EXPECT_EQ(result.out, Site("shell.asp") + "\t危险-文件名\tSHELL\n");
}

TEST_F(WebwardScan, AnyNumberOfJobsOnEitherEngineKeepsTheWalkOrderAndTheReferenceVerdicts) {
    // Enough files for many batches, threats spread over them, and folders of one file.
    for (int folder = 0; folder < 20; ++folder) {
        // The remainder is taken before the multiplication, so folders hold 15, 55 or 95 numbered
        // files in turn. Every fourth file is a threat, which gives 4, 14 or 24 in a folder. Over
        // 20 folders that is 7*4 + 7*14 + 6*24 = 270, and the 20 files named shell.php bring it to
        // 290.
        for (int file = 0; file < 15 + folder % 3 * 40; ++file) {
            const std::string path = "many/f" + std::to_string(folder) + "/sub/" + std::to_string(file) + ".php";
            WriteFile(dir_ / path, file % 4 == 0 ? "<?php eval($_POST[1]); ?>" : "<?php echo 1; ?>");
        }
        WriteFile(dir_ / ("many/f" + std::to_string(folder) + "/shell.php"), "<?php echo 1; ?>");
    }
    // The expected output: the shared walk's order, the reference's verdicts.
    TSignatureList codes;
    std::string date;
    ASSERT_EQ(LoadSignatureListFrom(dir_ / "db", codes, date), kLoadOk);
    std::string expected;
    int files = 0, threats = 0;
    const std::atomic<bool> never = false;
    WalkTree(dir_ / "many", {}, never, [&](const TScanRecord& candidate, const std::shared_ptr<const TFolder>&) {
        ++files;
        // The walk hands over a constant record, so a copy takes the verdict fields that
        // ThreatLine prints. FileDir already ends with a slash, which is why it is joined to
        // FileName without one.
        TScanRecord record = candidate;
        if (const TSignature* match = MatchFile(record.FileName, ReadWholeFile(record.FileDir + record.FileName),
                                                  codes, {TMatchVariant::scan, false, false})) {
            record.Threat = true;
            record.CodeName = match->Name;
            record.Code = match->Code;
            expected += ThreatLine(record) + "\n";
            ++threats;
        }
    }, [](const TScanRecord& record) { ADD_FAILURE() << record.FileDir; });
    // Guards the test itself: with few or no threats, the comparisons below could succeed without
    // showing anything about order between jobs.
    ASSERT_GT(threats, 200);
    const std::string summary = std::to_string(files) + " files examined, " + std::to_string(threats) + " threats";
    // The whole output is compared as one string, so a batch printed out of turn by a faster job
    // fails even if each verdict is right. The summary is compared too, since a skipped harmless
    // file would leave no trace in the output.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--jobs", "1"}, {"--jobs=3"}, {"--jobs", "2", "--engine", "automaton"}, {"--engine=hyperscan"}}) {
        std::vector<std::string> all = args;
        all.push_back(dir_ / "many");
        const auto result = Scan(all);
        EXPECT_EQ(result.exitStatus, 1) << args[0];
        EXPECT_EQ(result.out, expected) << args[0];
        EXPECT_NE(result.err.find(summary), std::string::npos) << result.err;
    }
}

TEST_F(WebwardScan, WhatCannotBeReadIsNamedAndNeverPassesForClean) {
    WriteFile(dir_ / "locked/closed/inside.php", "<?php eval($_POST[1]); ?>");
    WriteFile(dir_ / "locked/sealed.php", "<?php echo 1; ?>");
    WriteFile(dir_ / "locked/open.php", "<?php echo 1; ?>");
    // Mode 0 on a folder hides what is in it, so inside.php is never seen and the folder itself is
    // reported as one unreadable item. Mode 0 on a file still lets it be listed, but not opened.
    chmod((dir_ / "locked/closed").c_str(), 0);
    chmod((dir_ / "locked/sealed.php").c_str(), 0);
    chmod(dir_.Path().c_str(), 0755);
    // Permissions bind a normal user only: run as root, the scan runs as nobody, from a copy
    // that nobody may run wherever the build is. Nobody must be able to reach the folder.
    if (getuid() == 0) {
        // Reaching a path takes the execute permission on every folder above it. The temporary
        // folder was just given 0755, so the climb starts at its parent. With one closed folder on
        // the way, the program could not even be started as nobody, and the test would fail for a
        // reason unrelated to scanning.
        for (std::filesystem::path up = std::filesystem::path(dir_.Path()).parent_path(); up != up.root_path();
             up = up.parent_path()) {
            if ((std::filesystem::status(up).permissions() & std::filesystem::perms::others_exec) ==
                std::filesystem::perms::none) {
                GTEST_SKIP() << up << " is closed to other users";
            }
        }
    }
    // The copy has no database beside it, which is why scanAs names one explicitly.
    std::filesystem::copy_file(test::ProgramDir() + "/webward-scan", dir_ / "webward-scan");
    // Builds the command line from the back to the front. As root, it becomes setpriv, its three
    // options, the copied program, and then the program's own arguments. As a normal user, the
    // program's path is taken from the front of the list and then removed, because it is passed
    // separately; the path must be read before it is erased.
    auto scanAs = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {dir_ / "webward-scan", "--signatures", dir_ / "db"});
        if (getuid() == 0) args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups"});
        const std::string program = getuid() == 0 ? "/usr/bin/setpriv" : args.front();
        if (getuid() != 0) args.erase(args.begin());
        test::TBackgroundProgram scan(program, args);
        const int status = scan.Wait();
        return test::RunResult{status, scan.Out(), scan.Err()};
    };
    const auto result = scanAs({dir_ / "locked"});
    // No threat was found, but part of the tree was not seen, so the status must be 2 and not 0.
    // The one file examined is open.php; the closed folder and the sealed file make up the two
    // that could not be read.
    EXPECT_EQ(result.exitStatus, 2) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(dir_ / "locked/closed/\tunreadable\tPermission denied\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(dir_ / "locked/sealed.php\tunreadable\tPermission denied\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("1 files examined, 0 threats, 2 could not be read"), std::string::npos) << result.err;

    const auto json = scanAs({"--json", dir_ / "locked"});
    EXPECT_EQ(json.exitStatus, 2);
    // Cut off at the summary, which holds a running time that differs between runs. Unlike the
    // plain form, which names unreadable items on standard error, JSON puts them on standard
    // output as objects with an error field.
    EXPECT_EQ(json.out.substr(0, json.out.find("{\"summary\"")),
              "{\"path\":\"" + dir_ / "locked/closed/" + "\",\"error\":\"Permission denied\"}\n{\"path\":\"" +
                  dir_ / "locked/sealed.php" + "\",\"error\":\"Permission denied\"}\n");
    EXPECT_NE(json.out.find(",\"examined\":1,\"threats\":0,\"unreadable\":2,"), std::string::npos) << json.out;

    // A threat found still decides the exit status.
    WriteFile(dir_ / "locked/found.php", "<?php eval($_POST[1]); ?>");
    EXPECT_EQ(scanAs({dir_ / "locked"}).exitStatus, 1);
    // Opened again so that a normal user can delete what is inside. The sealed file needs no such
    // step, because deleting a file depends on the permissions of its folder.
    chmod((dir_ / "locked/closed").c_str(), 0755);
}

TEST_F(WebwardScan, FoldersNestedPastThePathLimitAreWalked) {
    // 40 levels of 120-byte names: paths of some 4,900 bytes, past what the system takes.
    const std::string level(120, 'd');
    // Each level is made and opened relative to the descriptor of the one above, because a call
    // given the full path would fail once it is too long. All descriptors stay open for the
    // removal at the end: index 0 is the temporary folder, 1 is "deep", and 2 to 41 are the nested
    // levels.
    std::vector<int> folders = {open(dir_.Path().c_str(), O_RDONLY | O_DIRECTORY)};
    std::string expected = dir_ / "deep/";
    mkdirat(folders.back(), "deep", 0755);
    folders.push_back(openat(folders.back(), "deep", O_RDONLY | O_DIRECTORY));
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(mkdirat(folders.back(), level.c_str(), 0755), 0);
        folders.push_back(openat(folders.back(), level.c_str(), O_RDONLY | O_DIRECTORY));
        expected += level + "/";
    }
    const std::string shell = "<?php eval($_POST[1]); ?>";
    const int file = openat(folders.back(), "bottom.php", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(file, shell.data(), shell.size()), static_cast<ssize_t>(shell.size()));
    close(file);
    // Makes sure the tree really goes past the limit: the levels alone take 40 * 121 = 4,840 bytes
    // with their slashes.
    ASSERT_GT(expected.size(), std::size_t{PATH_MAX});

    const auto result = Scan({dir_ / "deep"});
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_EQ(result.out, expected + "bottom.php\t危险文件-一句话\tEVAL($_POST[\n");

    // Removed from the bottom up, through the same descriptors.
    unlinkat(folders.back(), "bottom.php", 0);
    // A folder must be empty before it can be removed, so the deepest goes first. Each is removed
    // by name through its parent's descriptor, and index 1 is the one with a different name.
    for (std::size_t i = folders.size() - 1; i > 0; --i) {
        close(folders[i]);
        unlinkat(folders[i - 1], i == 1 ? "deep" : level.c_str(), AT_REMOVEDIR);
    }
    close(folders[0]);
}

TEST_F(WebwardScan, ANameThatIsNotUtf8IsPrintedByteForByte) {
    // "木马" in GBK, as old Windows archives leave names on Chinese hosts.
    const std::string name = "\xC4\xBE\xC2\xED.php";
    WriteFile(dir_ / ("gbk/" + name), "<?php eval($_POST[1]); ?>");
    const auto plain = Scan({dir_ / "gbk"});
    EXPECT_EQ(plain.out, dir_ / ("gbk/" + name) + "\t危险文件-一句话\tEVAL($_POST[\n");
    const auto json = Scan({"--json", dir_ / "gbk"});
    const std::string bytes = dir_ / ("gbk/" + name);
    ASSERT_NE(json.out.find("\"path_bytes\":\""), std::string::npos) << json.out;
    // The base64 of the exact path, checked by decoding it back.
    const std::size_t at = json.out.find("\"path_bytes\":\"") + 14;
    const std::string encoded = json.out.substr(at, json.out.find('"', at) - at);
    std::string decoded;
    std::uint32_t bits = 0;
    int count = 0;
    // Each character adds 6 bits, and a byte is taken from the top of the pending bits as soon as
    // there are 8. For a path that starts with a slash, "L3" gives 11 and 55: 11 * 64 + 55 = 759
    // with 12 bits pending, and shifting right by 4 gives 47, the slash, with 4 bits left over.
    // Older bits above the byte are dropped by the cast to char, and the bits left at the padding
    // are discarded.
    for (const char c : encoded) {
        if (c == '=') break;
        bits = bits << 6 | static_cast<std::uint32_t>(std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/").find(c));
        if ((count += 6) >= 8) decoded += static_cast<char>(bits >> (count -= 8));
    }
    EXPECT_EQ(decoded, bytes);
}

TEST_F(WebwardScan, ADatabaseThatFindsNothingIsAnErrorAndDamagedLinesAreTold) {
    std::string random(4096, '\0');
    // A fixed formula instead of a random source, so a failure can be repeated with the same
    // bytes.
    for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 7919 + 13) % 251);
    WriteFile(dir_ / "random.bin", random);
    // Well formed, but with no signature after its two opening lines. Accepting it would let a
    // scan report nothing found without having looked for anything.
    WriteFile(dir_ / "dateonly", TextToBits("2026-12-13") + "\r\n1\r\n");
    for (const char* db : {"random.bin", "dateonly"}) {
        const auto result = RunProgram("webward-scan", {"--signatures", dir_ / db, dir_ / "site"});
        EXPECT_EQ(result.exitStatus, 2) << db;
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(dir_ / db + ": not a signature database"), std::string::npos) << result.err;
        const auto check = RunProgram("webward-sig", {"check", dir_ / db, dir_ / "site/index.php"});
        EXPECT_EQ(check.exitStatus, 2) << db;
    }
    // Damaged lines in a good database: the scan goes on and says how many.
    WriteFile(dir_ / "damaged", test::ReadFile(dir_ / "db") + "0101x\r\n10\r\n");
    const auto damaged = RunProgram("webward-scan", {"--signatures", dir_ / "damaged", dir_ / "site"});
    EXPECT_EQ(damaged.exitStatus, 1);
    EXPECT_NE(damaged.err.find("2 lines of " + dir_ / "damaged could not be read"), std::string::npos) << damaged.err;
}

TEST_F(WebwardScan, JsonGivesOneObjectPerThreatAndEndsWithTheSummary) {
    WriteFile(dir_ / "json/a\"b.php", "<?php eval($_POST[1]); ?>");
    WriteFile(dir_ / "json/clean.php", "<?php echo 1; ?>");
    const auto result = Scan({"--json", dir_ / "json"});
    EXPECT_EQ(result.exitStatus, 1);
    const std::string prefix = "{\"path\":\"" + dir_ / "json/a\\\"b.php" +
                               "\",\"name\":\"危险文件-一句话\",\"code\":\"EVAL($_POST[\",\"level\":\"quarantine\","
                               "\"source\":\"signature\",\"size\":25,\"mtime\":\"";
    ASSERT_EQ(result.out.substr(0, prefix.size()), prefix);
    const std::size_t firstEnd = result.out.find('\n');
    EXPECT_EQ(firstEnd, prefix.size() + 19 + 2);  // the time, then "}
    EXPECT_EQ(result.out.substr(firstEnd - 2, 3), "\"}\n");
    // The last line says what the whole scan came to, in a schema of a known version.
    const std::string summary = result.out.substr(firstEnd + 1);
    const std::string start = "{\"summary\":{\"schema\":2,\"examined\":2,\"threats\":1,\"unreadable\":0,\"seconds\":";
    EXPECT_EQ(summary.substr(0, start.size()), start) << summary;
    EXPECT_NE(summary.find(",\"database_date\":\""), std::string::npos) << summary;
    EXPECT_NE(summary.find(HyperscanBuiltIn() ? ",\"engine\":\"hyperscan\"" : ",\"engine\":\"automaton\""),
              std::string::npos) << summary;
    EXPECT_TRUE(summary.ends_with(",\"heuristics\":true,\"skipped\":0,\"cached\":0}}\n")) << summary;
    EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 1);
    const auto without = Scan({"--json", "--no-heuristic", dir_ / "site"});
    EXPECT_TRUE(without.out.ends_with(",\"heuristics\":false,\"skipped\":0,\"cached\":0}}\n")) << without.out;
}

// A back door that no signature names: found by the analyser unless it is switched off, and
// explained on request.
TEST_F(WebwardScan, TheHeuristicAnalyserFindsWhatNoSignatureNames) {
    WriteFile(Site("up/hidden.php"), "<?php\n$f = 'sys' . 'tem';\n$f($_GET['c']);\n");
    const auto found = Scan({dir_ / "site"});
    EXPECT_EQ(found.exitStatus, 1);
    EXPECT_NE(found.out.find(Site("up/hidden.php") + "\t危险文件-启发式-PHP动态调用\t$f(...) calls \"system\" with request input (line 3)"),
              std::string::npos)
        << found.out;
    const auto signaturesOnly = Scan({"--no-heuristic", dir_ / "site"});
    EXPECT_EQ(signaturesOnly.out.find("hidden.php"), std::string::npos) << signaturesOnly.out;

    const auto explained = Scan({"--explain", Site("up/hidden.php")});
    EXPECT_EQ(explained.exitStatus, 1) << explained.err;
    EXPECT_EQ(explained.out, "危险文件-启发式-PHP动态调用: dangerous file (quarantined by protection)\n"
                             "analyser: 危险文件-启发式-PHP动态调用: dangerous file (quarantined by protection)\n"
                             "  line 2: $f = \"system\"\n"
                             "  line 3: $f(...) calls \"system\" with request input\n");
    const auto clean = Scan({"--explain", Site("index.php")});
    EXPECT_EQ(clean.exitStatus, 0);
    EXPECT_EQ(clean.out, "clean\nanalyser: nothing found\n");
    EXPECT_EQ(Scan({"--explain", Site("index.php"), dir_ / "site"}).exitStatus, 2);
    // A file of no script language has no code to read: its signature hit stands.
    const auto text = Scan({"--explain", Site("up/notes.txt")});
    EXPECT_EQ(text.exitStatus, 1);
    EXPECT_EQ(text.out, "危险文件-一句话: dangerous file (quarantined by protection)\n"
                        "signature 3危险文件-一句话=EVAL($_POST[\n"
                        "  line 1: <?php @eval($_POST['x']); ?>\n");
}

TEST_F(WebwardScan, ErrorsExitTwoWithAMessageAndNothingOnStandardOutput) {
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--fast", dir_ / "site"}, "not expected: --fast"},
        {{"--quiet=yes", dir_ / "site"}, "quiet was given a disallowed flag override"},
        {{"--suffixes"}, "--suffixes: 1 required TEXT missing"},
        {{dir_ / "site", "--jobs", "0"}, "--jobs: Value 0 not in range 1 to 256"},
        {{"--engine", "grep", dir_ / "site"}, "--engine: grep not in {hyperscan,automaton}"},
        {{}, "PATH is required"},
        {{dir_ / "site", dir_ / "missing"}, dir_ / "missing: no such file or folder"},
        {{"--name", "a.php", dir_ / "site"}, "--name takes one file (or -) alone"},
        {{"-", "-"}, "- may be given once"},
        {{"--files-from", dir_ / "no-list"}, "no-list: cannot be read"},
    };
    for (const auto& c : cases) {
        const auto result = Scan(c.args);
        EXPECT_EQ(result.exitStatus, 2) << c.message;
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    const auto noDb = RunProgram("webward-scan", {"--signatures", dir_ / "none", dir_ / "site"});
    EXPECT_EQ(noDb.exitStatus, 2);
    EXPECT_NE(noDb.err.find("none: no such signature file"), std::string::npos) << noDb.err;
}

// An upload hook's scan: files and folders in any mix, a list of them, or one file's content on
// standard input, judged by the name given; a name cannot forge a line of the output.
TEST_F(WebwardScan, ScansFilesFoldersListsAndStandardInputAndEscapesNames) {
    WriteFile(dir_ / "up/phpA1b2", "<?php eval($_POST['x']); ?>");
    WriteFile(dir_ / "up/odd\nname\t.php", "<?php eval($_POST['y']); ?>");
    // A file named is examined whatever its suffix; --name gives the language.
    const auto named = Scan({"--name", "avatar.php", dir_ / "up/phpA1b2"});
    EXPECT_EQ(named.exitStatus, 1) << named.err;
    EXPECT_EQ(named.out, dir_ / "up/phpA1b2" + "\t危险文件-一句话\tEVAL($_POST[\n");
    const auto mixed = Scan({Site("index.php"), dir_ / "up"});
    EXPECT_EQ(mixed.exitStatus, 1);
    EXPECT_EQ(mixed.out, dir_ / "up/odd\\x0Aname\\x09.php" + "\t危险文件-一句话\tEVAL($_POST[\n") << mixed.out;
    EXPECT_NE(mixed.err.find("2 files examined, 1 threats"), std::string::npos) << mixed.err;

    WriteFile(dir_ / "content", "<?php eval($_POST['z']); ?>");
    const auto piped = RunProgram("webward-scan", {"--signatures", dir_ / "db", "--json", "--name", "x.php", "-"},
                                  test::TSpawnOptions::WithInput(dir_ / "content"));
    EXPECT_EQ(piped.exitStatus, 1) << piped.err;
    EXPECT_EQ(piped.out.rfind("{\"path\":\"-\",\"name\":\"危险文件-一句话\",\"code\":\"EVAL($_POST[\",\"level\":\"quarantine\","
                              "\"source\":\"signature\"", 0), 0u) << piped.out;

    WriteFile(dir_ / "list", Site("index.php") + std::string(1, '\0') + dir_ / "up/odd\nname\t.php" + std::string(1, '\0'));
    const auto listed = Scan({"--files-from", dir_ / "list", "-0"});
    EXPECT_EQ(listed.exitStatus, 1) << listed.err;
    EXPECT_EQ(listed.out, dir_ / "up/odd\\x0Aname\\x09.php" + "\t危险文件-一句话\tEVAL($_POST[\n");
}

// What a daily job selects: names and globs left out, files too large skipped and said, files
// not changed lately left out.
TEST_F(WebwardScan, SelectsByNameGlobSizeAndChangeTime) {
    const std::string shell = "<?php eval($_POST['x']); ?>";
    WriteFile(dir_ / "sel/node_modules/a/x.php", shell);
    WriteFile(dir_ / "sel/app/cache/y.php", shell);
    WriteFile(dir_ / "sel/app/z.min.php", shell);
    WriteFile(dir_ / "sel/app/big.php", shell + std::string(2048, ' '));
    WriteFile(dir_ / "sel/app/old.php", shell);
    WriteFile(dir_ / "sel/app/new.php", shell);
    const auto all = Scan({dir_ / "sel"});
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 6) << all.out;

    const auto chosen = Scan({"--exclude", "node_modules", "--exclude", "*/cache/*", "--exclude", "*.min.php",
                              "--max-filesize", "1K", dir_ / "sel"});
    EXPECT_EQ(chosen.exitStatus, 1) << chosen.err;
    EXPECT_EQ(chosen.out, dir_ / "sel/app/new.php\t危险文件-一句话\tEVAL($_POST[\n" + dir_ / "sel/app/old.php\t危险文件-一句话\tEVAL($_POST[\n")
        << chosen.out;
    EXPECT_NE(chosen.err.find(dir_ / "sel/app/big.php\tskipped\tlarger than 1 KB\n"), std::string::npos) << chosen.err;
    EXPECT_NE(chosen.err.find("2 files examined, 2 threats, 1 skipped"), std::string::npos) << chosen.err;
    // A back door padded past the limit is named, and the scan is not clean for it.
    WriteFile(dir_ / "pad/big.php", shell + std::string(2048, ' '));
    const auto padded = Scan({"--max-filesize", "1K", dir_ / "pad"});
    EXPECT_EQ(padded.exitStatus, 2) << padded.err;
    EXPECT_NE(padded.err.find("big.php\tskipped\tlarger than 1 KB"), std::string::npos) << padded.err;

    // Every file here was changed a moment ago: all are within a week.
    const auto recent = Scan({"--changed-within", "7d", dir_ / "sel/app"});
    EXPECT_EQ(std::count(recent.out.begin(), recent.out.end(), '\n'), 5) << recent.out;
    for (const char* bad : {"--max-filesize=ten", "--changed-within=soon"}) EXPECT_EQ(Scan({bad, dir_ / "sel"}).exitStatus, 2) << bad;
}

// --on-threat runs a program of the administrator's for each threat, the facts as an argument
// vector and in the environment: a name with a line feed, a tab and a quote arrives unharmed, and
// no part of it is read by a shell.
TEST_F(WebwardScan, OnThreatRunsAProgramWithTheFactsUnharmed) {
    const std::string odd = dir_ / "hook/a\n'b\t$(touch x).php";
    WriteFile(odd, "<?php eval($_POST['x']); ?>");
    const std::string hook = dir_ / "hook.sh";
    WriteFile(hook, "#!/bin/sh\nprintf '%s\\0' \"$@\" > " + dir_ / "args" + "\nprintf '%s\\0' \"$WEBWARD_PATH\" \"$WEBWARD_LEVEL\" "
                    "\"$WEBWARD_ACTION\" > " + dir_ / "env" + "\n");
    ASSERT_EQ(chmod(hook.c_str(), 0700), 0);
    const auto result = Scan({"--quiet", "--on-threat", hook, dir_ / "hook"});
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    const std::string expected = odd + '\0' + "quarantine" + '\0' + "危险文件-一句话" + '\0' + "found" + '\0';
    EXPECT_EQ(test::ReadFile(dir_ / "args"), expected);
    EXPECT_EQ(test::ReadFile(dir_ / "env"), odd + '\0' + "quarantine" + '\0' + "found" + '\0');
    EXPECT_FALSE(std::filesystem::exists(dir_ / "hook/x"));
    EXPECT_FALSE(std::filesystem::exists("x"));

    const auto missing = Scan({"--quiet", "--on-threat", dir_ / "no-such-program", dir_ / "hook"});
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_NE(missing.err.find("cannot be started"), std::string::npos) << missing.err;
}

// A back door reached through a link out of the site is found when links are followed: once,
// without looping back into the site, and without following links inside the link's target.
TEST_F(WebwardScan, FollowsLinksOutOfTheSiteWhenAsked) {
    const std::string shell = "<?php eval($_POST['x']); ?>";
    WriteFile(dir_ / "outside/x.php", shell);
    WriteFile(dir_ / "further/y.php", shell);
    WriteFile(dir_ / "alone.php", shell);
    std::filesystem::create_directories(dir_ / "linked");
    std::filesystem::create_directory_symlink(dir_ / "outside", dir_ / "linked/lnk");
    std::filesystem::create_directory_symlink(dir_ / "outside", dir_ / "linked/again");
    std::filesystem::create_directory_symlink(dir_ / "linked", dir_ / "linked/loop");
    std::filesystem::create_directory_symlink(dir_ / "further", dir_ / "outside/deeper");
    std::filesystem::create_symlink(dir_ / "alone.php", dir_ / "linked/file.php");
    EXPECT_EQ(Scan({dir_ / "linked"}).exitStatus, 0);
    const auto followed = Scan({"--follow-links", dir_ / "linked"});
    EXPECT_EQ(followed.exitStatus, 1) << followed.err;
    const std::string out = followed.out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;  // one of lnk/ and again/, and file.php
    EXPECT_TRUE(out.find("/x.php\t") != std::string::npos) << out;
    EXPECT_NE(out.find(dir_ / "linked/file.php\t"), std::string::npos) << out;
    EXPECT_EQ(out.find("y.php"), std::string::npos) << out;
}

// A site may hold a bind mount of the kernel's own file systems: the walk never enters one; it crosses
// into other file systems of files unless told to keep to its roots'.
TEST_F(WebwardScan, NeverEntersAPseudoFileSystemAndKeepsToItsRootsWhenAsked) {
    const std::string proc = dir_ / "site/proc";
    std::filesystem::create_directories(proc);
    if (geteuid() != 0 || mount("proc", proc.c_str(), "proc", 0, nullptr) != 0) GTEST_SKIP() << "mounting proc needs root";
    const auto result = Scan({"--suffixes", "*.*", dir_ / "site"});
    // A file system of files is crossed, unless the scan keeps to its roots' (-x).
    const std::string mounted = dir_ / "site/tmpfs";
    std::filesystem::create_directories(mounted);
    const bool tmpfs = mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=1m") == 0;
    if (tmpfs) WriteFile(mounted + "/z.php", "<?php eval($_POST['x']); ?>");
    const auto crossed = Scan({dir_ / "site"});
    const auto kept = Scan({"-x", dir_ / "site"});
    if (tmpfs) umount2(mounted.c_str(), MNT_DETACH);
    umount2(proc.c_str(), MNT_DETACH);
    if (tmpfs) {
        EXPECT_NE(crossed.out.find(mounted + "/z.php\t"), std::string::npos) << crossed.out;
        EXPECT_EQ(kept.out.find(mounted), std::string::npos) << kept.out;
        EXPECT_NE(kept.out.find(Site("up/one.php")), std::string::npos) << kept.out;
    }
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_EQ(result.out.find(proc), std::string::npos) << result.out.substr(0, 2000);
    EXPECT_EQ(result.err.find(proc), std::string::npos) << result.err.substr(0, 2000);
}

TEST_F(WebwardScan, WithoutSuffixesEveryServerSideScriptTypeIsExamined) {
    TempDir site;
    const std::vector<std::string> scripts = {
        "a.php",  "a.php3", "a.php4", "a.php5", "a.php6", "a.php7", "a.PHP8", "a.phtml", "a.pht",
        "a.phps", "a.inc",  "a.asp",  "a.asa",  "a.cer",  "a.cdx",  "a.aspx", "a.ashx",  "a.asmx",
        "a.ascx", "a.asax", "a.svc",  "a.cshtml", "a.jsp", "a.jspx", "a.jspf"};
    // Code in every page language: the PHP block is markup to a page, the page's block markup to PHP.
    for (const std::string& name : scripts) WriteFile(site / name, "<?php @eval($_POST['x']); ?><% eval($_POST['x']) %>");
    for (const char* name : {"a.txt", "a.html", "a.js", "a.php.bak", "php"}) {
        WriteFile(site / name, "<?php @eval($_POST['x']); ?>");
    }
    const auto result = Scan({site.Path()});
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    std::vector<std::string> found;
    for (std::size_t start = 0; start < result.out.size();) {
        const std::size_t end = result.out.find('\n', start);
        const std::string line = result.out.substr(start, end - start);
        found.push_back(std::filesystem::path(line.substr(0, line.find('\t'))).filename().string());
        start = end + 1;
    }
    std::vector<std::string> expected = scripts;
    std::sort(found.begin(), found.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    EXPECT_NE(result.err.find(std::to_string(scripts.size()) + " files examined"), std::string::npos) << result.err;
}

// Every option a tool's --help (or a command's) names is in its man page.
TEST(WebwardTools, EveryOptionOfTheHelpIsInTheManPage) {
    const std::vector<std::pair<const char*, std::vector<std::string>>> tools = {
        {"webward-scan", {}},
        {"webward-update", {}},
        {"webward-protect", {"quarantine", "restore", "delete", "allow", "disallow", "allowed"}},
        {"webward-sig", {"decode", "encode", "check", "assemble", "stats", "keygen", "sign"}}};
    for (const auto& [program, commands] : tools) {
        std::string manual = test::ReadFile(std::string(WEBWARD_SOURCE_DIR) + "/packaging/man/" + program + ".1");
        std::erase(manual, '\\');  // roff writes "\-\-name"
        std::vector<std::vector<std::string>> helps = {{"--help"}};
        for (const std::string& command : commands) helps.push_back({command, "--help"});
        for (const auto& args : helps) {
            const std::string help = RunProgram(program, args).out;
            for (std::size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
                if (at > 0 && help[at - 1] != ' ' && help[at - 1] != ',' && help[at - 1] != '\n' && help[at - 1] != '!') continue;
                std::size_t end = at + 2;
                while (end < help.size() && (std::isalnum(static_cast<unsigned char>(help[end])) || help[end] == '-')) ++end;
                const std::string option = help.substr(at, end - at);
                if (option.size() <= 2) continue;
                EXPECT_NE(manual.find(option), std::string::npos) << program << " " << option << " is not in its man page";
            }
        }
    }
}

TEST(WebwardTools, EveryProgramAnswersVersionAndHelp) {
    for (const char* program : {"webward-scan", "webward-sig", "webward-protect", "webward-update"}) {
        const auto version = RunProgram(program, {"--version"});
        EXPECT_EQ(version.exitStatus, 0) << program << version.err;
        EXPECT_TRUE(version.out.starts_with(std::string(program) + " ")) << version.out;
        // The built database beside the program, its date and size, and the engine.
        EXPECT_NE(version.out.find("signatures: 20"), std::string::npos) << version.out;
        EXPECT_NE(version.out.find(" signatures in " + test::ProgramDir() + "/scandata.dll"), std::string::npos)
            << version.out;
        EXPECT_NE(version.out.find(HyperscanBuiltIn() ? "engine: Hyperscan" : "engine: the built-in automaton"),
                  std::string::npos) << version.out;
        EXPECT_NE(version.out.find(std::string("normal form: ") + NormaliserName(BestNormaliser()) + " "),
                  std::string::npos) << version.out;
        EXPECT_NE(version.out.find("data folder: " + test::ProgramDir() + "\n"), std::string::npos) << version.out;
        // The service says whether it can hold opens here.
        EXPECT_EQ(version.out.find("on-access (--mode fanotify): ") != std::string::npos,
                  std::string_view(program) == "webward-protect") << version.out;
        const auto help = RunProgram(program, {"--help"});
        EXPECT_EQ(help.exitStatus, 0) << program;
        EXPECT_TRUE(help.out.starts_with("usage: " + std::string(program))) << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
        EXPECT_EQ(help.out.find("on-access (--mode fanotify): ") != std::string::npos,
                  std::string_view(program) == "webward-protect") << help.out;
        EXPECT_EQ(help.err, "");
    }
}

// Options in any order: --help and --version are answered wherever they stand, even after
// another option or a mistake, and nothing else is done.
TEST(WebwardTools, AnswerHelpAnywhereOnTheLine) {
    const struct {
        const char* program;
        std::vector<std::string> args;
        const char* usage;
    } cases[] = {
        {"webward-scan", {"--json", "--help"}, "usage: webward-scan"},
        {"webward-scan", {"/nowhere", "--jobs", "3", "--help"}, "usage: webward-scan"},
        {"webward-sig", {"check", "--help"}, "usage: webward-sig check"},
        {"webward-protect", {"--json", "--help"}, "usage: webward-protect"},
        {"webward-protect", {"restore", "--help"}, "usage: webward-protect restore"},
        {"webward-update", {"--timeout", "5", "--help"}, "usage: webward-update"},
    };
    // The folder /nowhere in one case would otherwise be an error; status 0 and an empty standard
    // error show that help is answered before paths are checked. A subcommand must print its own
    // usage, not that of the whole program.
    for (const auto& c : cases) {
        const auto result = RunProgram(c.program, c.args);
        EXPECT_EQ(result.exitStatus, 0) << c.program << result.err;
        EXPECT_TRUE(result.out.starts_with(c.usage)) << result.out;
        EXPECT_EQ(result.err, "");
    }
    const auto version = RunProgram("webward-scan", {"--quiet", "--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_TRUE(version.out.starts_with("webward-scan ")) << version.out;
}

TEST(WebwardScanDefaults, UsesTheDatabaseBesideTheProgram) {
    const std::string samples = std::string(WEBWARD_SOURCE_DIR) + "/examples/samples";
    const auto result = RunProgram("webward-scan", {"--quiet", "--no-cache", samples});
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_EQ(result.out, samples + "/standard-test-file.php\t危险文件-测试文件\tWEBWARD-STANDARD-TEST-FILE\n");
}

}  // namespace
}  // namespace webward

namespace webward {
namespace {

// The verdict cache: files judged clean by a scan, unchanged since, are not read by the next;
// a file rewritten with its modification time put back is read again, and a new database, a new
// allow list, --no-cache or a damaged cache make every file read.
TEST_F(WebwardScan, TheVerdictCacheSkipsOnlyWhatIsUnchanged) {
    {
        const TFolder site(nullptr, dir_ / "site");
        if (!KernelKeepsChangeTimes(site.Fd())) GTEST_SKIP() << "the temporary folder's file system keeps no change times of its own";
    }
    // Files changed within the kernel clock's last ticks are never kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    const auto cached = [&](const std::vector<std::string>& args, int threats) {
        std::vector<std::string> all = {"--json"};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(dir_ / "site");
        const auto result = Scan(all);
        EXPECT_EQ(result.exitStatus, 1) << result.err;
        EXPECT_NE(result.out.find("\"threats\":" + std::to_string(threats) + ","), std::string::npos) << result.out;
        const std::size_t at = result.out.find("\"cached\":");
        return at == std::string::npos ? -1 : std::stoi(result.out.substr(at + 9));
    };
    EXPECT_EQ(cached({}, 2), 0);
    EXPECT_EQ(cached({}, 2), 2);  // index.php and lib/encoded.php
    EXPECT_EQ(cached({"--no-cache"}, 2), 0);

    const std::string page = Site("index.php");
    struct stat st {};
    ASSERT_EQ(stat(page.c_str(), &st), 0);
    WriteFile(page, "<?php eval($_POST[1]); ?>");
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, page.c_str(), times, 0), 0);
    EXPECT_EQ(cached({}, 3), 1);

    // Damaged: nothing in it is trusted, and the scan goes on.
    std::string bytes = test::ReadFile(dir_ / "data/verdicts.cache");
    ASSERT_FALSE(bytes.empty());
    bytes[bytes.size() / 2] ^= 0x01;
    WriteFile(dir_ / "data/verdicts.cache", bytes);
    EXPECT_EQ(cached({}, 3), 0);
    EXPECT_EQ(cached({}, 3), 1);
    // Another database, or other options, is another cache.
    WriteFile(dir_ / "db", test::ReadFile(dir_ / "db") + TextToBits(Gbk("3可疑-新=new_thing(")) + "\r\n");
    EXPECT_EQ(cached({}, 3), 0);
    EXPECT_EQ(cached({"--no-heuristic"}, 3), 0);
}

}  // namespace
}  // namespace webward

namespace webward {
namespace {

// A file named alone is read as a walk reads it: a file too large to hold whole gets the same
// verdict either way (its hits are not held against code it was not read as).
TEST_F(WebwardScan, AFileNamedAloneGetsTheVerdictOfItsFolder) {
    std::string large = "<?php // eval($_POST['x']);\n";
    large += std::string(3 << 20, ' ');
    large += "\necho 1; ?>";
    WriteFile(dir_ / "large/big.php", large);
    const auto walked = Scan({"--quiet", "--no-cache", dir_ / "large"});
    const auto named = Scan({"--quiet", "--no-cache", dir_ / "large/big.php"});
    EXPECT_EQ(walked.exitStatus, named.exitStatus) << walked.err << named.err;
    EXPECT_EQ(walked.out, named.out);
    EXPECT_FALSE(walked.out.empty());
}

}  // namespace
}  // namespace webward
