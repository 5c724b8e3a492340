// The compiled matcher gives exactly the reference matcher's verdicts.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "engine/CompiledMatcher.h"
#include "engine/ReferenceMatcher.h"
#include "tests/TestSupport.h"

namespace webward {
namespace {

using test::Gbk;

// Short alphabets make matches and overlaps frequent: letters in both cases, the two-part mark's
// characters, a zero byte and the bytes of a GBK character whose second byte is a letter.
class TCaseMaker {
public:
    explicit TCaseMaker(unsigned seed) : random_(seed) {}

    std::string Text(std::size_t maxLength) {
        static const std::string kAlphabet("aAbB(*)\0\x81x\xCE\xA3 \n/_", 16);
        std::string text(Below(maxLength + 1), ' ');
        for (char& c : text) c = kAlphabet[Below(kAlphabet.size())];
        return text;
    }

    TSignatureList Signatures() {
        static const std::string kNames[] = {Gbk("危险文件-甲"), Gbk("危险-乙"), Gbk("可疑-丙")};
        TSignatureList codes;
        const std::size_t count = Below(9);
        for (std::size_t i = 0; i < count; ++i) {
            std::string pattern = Text(4);
            if (Below(3) == 0) {
                // A two-part pattern, often with parts that share bytes.
                std::string first = Text(3);
                std::string second = Below(2) && !first.empty() ? first.substr(first.size() - 1) + Text(2) : Text(3);
                pattern = first + "(*)" + second;
            }
            const char kind = "1334"[Below(4)];
            // Kind-4 patterns are mostly in normal form, as the database tools make them.
            if (kind == '4' && Below(4) != 0) pattern = NormaliseContent(pattern);
            codes.push_back(ParseSignature(std::string(1, kind) + kNames[Below(3)] + Attributes() + "=" + pattern));
        }
        return codes;
    }

    // Half the signatures carry attributes: a language, word boundaries, a short distance.
    std::string Attributes() {
        if (Below(2) == 0) return {};
        static const char* const kLanguages[] = {"", "php ", "asp ", "php jsp ", "any ", "cobol "};
        std::string text = std::string(" {") + kLanguages[Below(6)];
        if (Below(2)) text += "< ";
        if (Below(2)) text += "> ";
        if (Below(2)) text += "~" + std::to_string(Below(6)) + " ";
        return text + "}";
    }

    // A file name of PHP, classic ASP or no script language at all.
    std::string Name() {
        static const char* const kSuffixes[] = {".php", ".asp", ".txt"};
        return Text(5) + kSuffixes[Below(3)];
    }

    TMatchOptions Options() {
        return {Below(2) ? TMatchVariant::scan : TMatchVariant::protect, Below(2) == 0, Below(4) == 0};
    }

    std::size_t Below(std::size_t n) { return n == 0 ? 0 : random_() % n; }

private:
    std::mt19937 random_;
};

int IndexOf(const TSignature* match, const TSignatureList& codes) {
    return match ? static_cast<int>(match - codes.data()) : -1;
}

// Every test runs on each engine this build has; a list compiled for an engine must really run
// on it, or the test would quietly check the other one twice.
class CompiledMatcher : public testing::TestWithParam<TEngine> {
protected:
    std::unique_ptr<TCompiledSignatures> Compile(const TSignatureList& codes) {
        auto compiled = std::make_unique<TCompiledSignatures>(codes, GetParam());
        EXPECT_EQ(compiled->Engine(), GetParam());
        return compiled;
    }
};

TEST_P(CompiledMatcher, AgreesWithTheReferenceOnGeneratedCases) {
    TCaseMaker maker(20261213);
    int cases = 0, threats = 0;
    for (int list = 0; list < 4000; ++list) {
        const TSignatureList codes = maker.Signatures();
        const auto compiled = Compile(codes);
        TCompiledSignatures::TMatcher matcher(*compiled);
        for (int file = 0; file < 8; ++file) {
            const std::string name = maker.Below(10) == 0 ? std::string() : maker.Name();
            const std::size_t length = maker.Below(4) == 0 ? 300 : 40;  // past 64 bytes too
            const std::string content = maker.Below(6) == 0 ? std::string() : maker.Text(length);
            const TMatchOptions options = maker.Options();
            const int expected = IndexOf(MatchFile(name, content, codes, options), codes);
            const int actual = IndexOf(matcher.Match(name, content, options), codes);
            ASSERT_EQ(actual, expected) << "list " << list << " file " << file;
            ++cases;
            threats += expected >= 0;
        }
    }
    EXPECT_EQ(cases, 32000);
    EXPECT_GT(threats, 3000);  // the generator makes plenty of matches
}

TEST_P(CompiledMatcher, FindsEverySignatureTheReferenceFindsOneByOne) {
    test::TempDir dir;
    TCaseMaker maker(20261215);
    int found = 0;
    for (int list = 0; list < 300; ++list) {
        const TSignatureList codes = maker.Signatures();
        const auto compiled = Compile(codes);
        TCompiledSignatures::TMatcher matcher(*compiled);
        const std::string name = maker.Name();
        const std::string content = maker.Below(6) == 0 ? std::string() : maker.Text(300);
        test::WriteFile(dir / "f", content);
        const std::vector<std::size_t> expected = FindSignatures(name, content, codes);
        ASSERT_EQ(matcher.FoundSignatures(dir / "f", name), expected) << "list " << list;
        found += static_cast<int>(expected.size());
    }
    EXPECT_GT(found, 100);
}

TEST_P(CompiledMatcher, AgreesWithTheReferenceOnListsTooLargeForFullRows) {
    // Thousands of long patterns: most states are deep and kept in sparse form, where moves go
    // through trie edges and failure links.
    std::mt19937 random(20261214);
    const std::string alphabet = "abcdef_ (/*)$";
    auto text = [&](std::size_t length) {
        std::string out(length, ' ');
        for (char& c : out) c = alphabet[random() % alphabet.size()];
        return out;
    };
    TSignatureList codes;
    std::vector<std::string> patterns;
    for (int i = 0; i < 4000; ++i) {
        const char kind = "34"[random() % 2];
        std::string pattern = text(12 + random() % 14);
        if (kind == '4') pattern = NormaliseContent(pattern);
        if (random() % 4 == 0) pattern += "(*)" + text(3 + random() % 5);
        patterns.push_back(pattern);
        codes.push_back(ParseSignature(std::string(1, kind) + Gbk(random() % 3 ? "危险文件-甲" : "可疑-乙") + "=" + pattern));
    }
    const auto compiled = Compile(codes);
    TCompiledSignatures::TMatcher matcher(*compiled);
    int threats = 0;
    for (int file = 0; file < 60; ++file) {
        std::string content = text(2000);
        for (int k = 0; k < 3; ++k) {
            const std::string& planted = patterns[random() % patterns.size()];
            content.insert(random() % content.size(), planted.substr(0, planted.find("(*)")) + text(random() % 3));
        }
        for (const TMatchVariant variant : {TMatchVariant::scan, TMatchVariant::protect}) {
            for (const bool lowRisk : {false, true}) {
                const TMatchOptions options{variant, lowRisk, false};
                const int expected = IndexOf(MatchFile("f.php", content, codes, options), codes);
                ASSERT_EQ(IndexOf(matcher.Match("f.php", content, options), codes), expected) << file;
                threats += expected >= 0;
            }
        }
    }
    EXPECT_GT(threats, 60);
}

TEST_P(CompiledMatcher, OneBytePatternsAreFoundFarIntoTheContent) {
    // Vectorscan, tried first, lost these past the 64th byte.
    const TSignatureList codes = {ParseSignature(Gbk("3危险=X")), ParseSignature(Gbk("3危险=Q(*)Y"))};
    const auto compiled = Compile(codes);
    TCompiledSignatures::TMatcher matcher(*compiled);
    for (const std::size_t at : {0, 63, 64, 65, 1000, 100000}) {
        std::string content(at, '\0');
        EXPECT_EQ(matcher.Match("a", content + "x", {}), &codes[0]) << at;
        EXPECT_EQ(matcher.Match("a", content + "qy", {}), &codes[1]) << at;
    }
}

TEST_P(CompiledMatcher, PatternSetsFindEveryOccurrenceFarIntoTheContent) {
    // Vectorscan, tried first, found neither part here once 63 bytes came before them.
    const TSignatureList codes = {ParseSignature(Gbk("3危险=EVAL(*)L(")), ParseSignature(Gbk("1S=shell"))};
    const auto compiled = Compile(codes);
    TCompiledSignatures::TMatcher matcher(*compiled);
    for (const char fill : {'\x94', 'a', '\0'}) {
        for (const std::size_t length : {10, 63, 64, 94, 200, 5000}) {
            const std::string content = "xx" + std::string(length, fill) + " eval( abc yy DEF";
            EXPECT_EQ(matcher.Match("a.php", content, {}), &codes[0]) << length;
        }
    }
}

TEST_P(CompiledMatcher, FilesAreSearchedAcrossBlockBoundaries) {
    test::TempDir dir;
    const TSignatureList codes = {ParseSignature(Gbk("3危险=eval(")),
                                    ParseSignature(Gbk("3危险=abc(*)cde")),
                                    ParseSignature(Gbk("4危险=assert($_"))};
    const auto compiled = Compile(codes);
    TCompiledSignatures::TMatcher matcher(*compiled);
    const std::size_t block = 1 << 20;
    for (const std::size_t at : {block - 3, block - 1, block, 2 * block - 2}) {
        for (const std::string& needle : {std::string("EvAl("), std::string("xxABCDE"),
                                          std::string("assert /* y */ ( $_")}) {
            std::string content(3 * block, 'x');
            content.replace(at, needle.size(), needle);
            test::WriteFile(dir / "big.php", content);
            const int expected = IndexOf(MatchFile("big.php", content, codes, {}), codes);
            ASSERT_GE(expected, 0);
            EXPECT_EQ(IndexOf(matcher.MatchPath(dir / "big.php", "big.php", {}), codes), expected) << at;
        }
    }
    // A file that cannot be read counts as empty: only names can match it.
    EXPECT_EQ(matcher.MatchPath(dir / "missing.php", "missing.php", {}), nullptr);
}

// Where a signature applies, what its boundaries and distance allow: the reference and each
// engine against the expected verdict.
TEST_P(CompiledMatcher, LanguagesBoundariesAndDistancesDecideAsWritten) {
    struct TCase {
        const char* Signature;
        const char* Name;
        std::string Content;
        bool Threat;
    };
    const TCase cases[] = {
        // Languages: tried on files of the languages named, on every file with "any", on every
        // file when none is named; an unknown attribute keeps it from every file.
        {"4危险 {asp}=if request(", "page.asp", "<% if request(\"id\") %>", true},
        {"4危险 {asp}=if request(", "page.php", "<% if request(\"id\") %>", false},
        {"4危险 {asp aspx}=if request(", "page.aspx", "if request(", true},
        {"4危险 {php}=eval($_POST[", "x.PHTML", "eval($_POST[1]);", true},
        {"4危险 {php}=eval($_POST[", "x.txt", "eval($_POST[1]);", false},
        {"4危险 {php}=eval($_POST[", "x.php.txt", "eval($_POST[1]);", false},
        {"4危险 {php}=eval($_POST[", "", "eval($_POST[1]);", false},
        {"4危险 {any}=marker", "notes.txt", "marker", true},
        {"4危险=marker", "notes.txt", "marker", true},
        {"4危险 {php cobol}=marker", "x.php", "marker", true},
        {"4危险 {php @later}=marker", "x.php", "marker", false},
        {"1危险 {jsp}=spy", "spy.jsp", "", true},
        {"1危险 {jsp}=spy", "spy.php", "x", false},
        // Boundaries: only an end that is a word byte is bound, and only by a word byte beside it.
        {"4危险 {php < >}=soutput", "a.php", "function hasOutput() {}", false},
        {"4危险 {php < >}=soutput", "a.php", "$x = soutput();", true},
        {"4危险 {php < >}=soutput", "a.php", "soutput", true},
        {"4危险 {php < >}=soutput", "a.php", "soutputs(); soutput_x; xsoutput", false},
        {"4危险 {php < >}=soutput", "a.php", "soutputs(); soutput;", true},
        {"4危险 {php >}=jfolder", "a.php", "$objFolder", true},
        {"4危险 {php < >}=jfolder", "a.php", "$objFolder", false},
        {"4危险 {php < >}=jfolder", "a.php", "$jfolder", true},
        {"4危险 {php < >}=(cmd)", "a.php", "x(cmd)y", true},
        {"3危险 {php <}=shell", "a.php", "\xCE\xA3shell", false},
        {"4危险 {php >}=uname", "a.php", "uname /* c */ ()", true},
        {"4危险 {php >}=uname", "a.php", "uname -a", true},
        {"4危险 {php >}=uname", "a.php", "unamed", false},
        // Two parts: boundaries at the pattern's two ends; the distance from Part1's end to
        // Part2's start, Part2 starting on Part1's last byte at the earliest.
        {"4危险 {php < >}=new os(*)agent", "a.php", "new os($agent)", true},
        {"4危险 {php < >}=new os(*)agent", "a.php", "renew os($agent)", false},
        {"4危险 {php < >}=new os(*)agent", "a.php", "renew os(); new os($agents, $agent)", true},
        {"4危险 {php ~5}=ab(*)cd", "a.php", "ab12345cd", true},
        {"4危险 {php ~5}=ab(*)cd", "a.php", "ab123456cd", false},
        {"4危险 {php ~5}=ab(*)cd", "a.php", "ab123456cd ab1cd", true},
        {"4危险 {php ~5}=ab(*)cd", "a.php", "ab ab123456cd", false},
        {"4危险 {php ~5}=ab(*)cd", "a.php", "abxxxxxxxxab12cd", true},
        {"4危险 {php ~0}=ab(*)bc", "a.php", "abc", true},
        {"4危险 {php ~0}=ab(*)cd", "a.php", "abcd", true},
        {"4危险 {php ~0}=ab(*)cd", "a.php", "abxcd", false},
        {"4危险 {php ~1}=aa(*)aa", "a.php", "aaa", true},
        {"4危险 {php ~3 >}=ab(*)cd", "a.php", "ab cdx ab cd", true},
        {"4危险 {php ~3 >}=ab(*)cd", "a.php", "ab cdx abcdx", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Signature) + " on " + c.Name + ": " + c.Content);
        const TSignatureList codes = {ParseSignature(Gbk(c.Signature))};
        const auto compiled = Compile(codes);
        TCompiledSignatures::TMatcher matcher(*compiled);
        for (const TMatchVariant variant : {TMatchVariant::scan, TMatchVariant::protect}) {
            const TMatchOptions options{variant, true, false};
            EXPECT_EQ(MatchFile(c.Name, c.Content, codes, options) != nullptr, c.Threat);
            EXPECT_EQ(matcher.Match(c.Name, c.Content, options) != nullptr, c.Threat);
        }
    }
}

// Word boundaries and distances look at bytes of the block before, and an occurrence that ends
// a block waits for the next one (or the end of the file) to learn what follows it.
TEST_P(CompiledMatcher, ConditionsHoldAcrossBlockBoundaries) {
    test::TempDir dir;
    const TSignatureList codes = {ParseSignature(Gbk("3危险 {php < >}=eval")),
                                    ParseSignature(Gbk("4危险 {php < ~3}=abc(*)cde"))};
    const auto compiled = Compile(codes);
    TCompiledSignatures::TMatcher matcher(*compiled);
    const std::size_t block = 1 << 20;
    for (const std::size_t at : {block - 5, block - 4, block - 1, block, block + 1}) {
        for (const std::string& needle : {std::string(" eval "), std::string("xeval "), std::string(" evalx"),
                                          std::string(" eval"), std::string(" abc cde"), std::string(" abc  x  cde"),
                                          std::string("xabccde"), std::string(" abcxxxxcde")}) {
            for (const std::size_t size : {at + needle.size(), 3 * block}) {
                std::string content(size, '.');
                content.replace(at, needle.size(), needle);
                test::WriteFile(dir / "big.php", content);
                const int expected = IndexOf(MatchFile("big.php", content, codes, {}), codes);
                EXPECT_EQ(IndexOf(matcher.MatchPath(dir / "big.php", "big.php", {}), codes), expected)
                    << at << " " << needle << " " << size;
            }
        }
    }
}

TEST_P(CompiledMatcher, AFileLargerThanMemoryWouldAllowIsSearchedToItsEnd) {
    test::TempDir dir;
    const std::string path = dir / "huge.php";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const off_t size = off_t{2} << 30;  // 2 GiB, sparse
    const std::string tail = "<?php eval($_POST[1]);";
    const bool written = pwrite(fd, tail.data(), tail.size(), size - static_cast<off_t>(tail.size())) ==
                         static_cast<ssize_t>(tail.size());
    close(fd);
    if (!written) GTEST_SKIP() << "no room for a sparse 2 GiB file";
    const TSignatureList codes = {ParseSignature(Gbk("3危险文件-一句话=eval($_POST["))};
    const auto compiled = Compile(codes);
    TCompiledSignatures::TMatcher matcher(*compiled);
    EXPECT_EQ(matcher.MatchPath(path, "huge.php", {TMatchVariant::protect, false, false}), &codes[0]);
}

// A sparse file is searched by its data, a hole standing for the zeros it reads as: two parts
// apart match across it, and no hole glues text into a pattern.
TEST_P(CompiledMatcher, ASparseFileIsSearchedAsItReadsWithoutReadingItsHoles) {
    test::TempDir dir;
    const std::string path = dir / "sparse.php";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const std::string head = "<?php $a = 'ev";
    const std::string middle = "al($_POST[1]);'; system(";
    const off_t far = off_t{1} << 32;  // 4 GiB of hole
    const bool written = pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
                         pwrite(fd, middle.data(), middle.size(), far) == static_cast<ssize_t>(middle.size()) &&
                         ftruncate(fd, 2 * far) == 0;
    close(fd);
    if (!written) GTEST_SKIP() << "no room for a sparse file";
    const TSignatureList codes = {ParseSignature(Gbk("4危险文件-一句话=eval($_POST[")),
                                  ParseSignature(Gbk("3危险-两段=<?php(*)system("))};
    const auto compiled = Compile(codes);
    TCompiledSignatures::TMatcher matcher(*compiled);
    EXPECT_EQ(matcher.FoundSignatures(path, "sparse.php"), (std::vector<std::size_t>{1}));
}

TEST(HyperscanTrust, ADisagreementLeavesTheRestOfTheProcessToTheAutomaton) {
    if (!HyperscanBuiltIn()) GTEST_SKIP() << "built without Hyperscan";
    // In a child process, so the rest of this test run keeps Hyperscan.
    EXPECT_EXIT(
        {
            const TSignatureList codes = {ParseSignature(Gbk("3危险=eval("))};
            const bool before = TCompiledSignatures(codes).Engine() == TEngine::Hyperscan;
            DistrustHyperscan("a test said so");
            DistrustHyperscan("said once only");
            const TCompiledSignatures after(codes);
            TCompiledSignatures::TMatcher matcher(after);
            const bool found = matcher.Match("a.php", "<?php EVAL($x);", {}) == &codes[0];
            std::exit(before && after.Engine() == TEngine::Automaton && found ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^webward: Hyperscan is not used from now on, the built-in matcher is: a test said so\n$");
}

// Hyperscan's databases kept between runs are read instead of compiled only when the file was
// sealed with the key and built from the same patterns here; anything else (a byte changed, the
// file cut short, another key, another list) is compiled again and written anew, and the verdicts
// are the same either way.
TEST(KeptDatabase, IsReadOnlyWhenSealedAndBuiltFromTheSamePatterns) {
    if (!HyperscanBuiltIn()) GTEST_SKIP() << "built without Hyperscan";
    test::TempDir dir;
    const TKeptDatabase keep{dir / "scandata.compiled", std::string(32, 'k')};
    const TSignatureList codes = {ParseSignature(Gbk("3危险=eval(")), ParseSignature(Gbk("4危险文件=ASSERT($_POST[")),
                                  ParseSignature(Gbk("3可疑=BASE64_DECODE(*)GZINFLATE("))};
    const std::string content = "<?php assert($_POST['x']); base64_decode($a); gzinflate($b);";
    const auto verdict = [&](const TCompiledSignatures& compiled) {
        TCompiledSignatures::TMatcher matcher(compiled);
        return matcher.Match("a.php", content, {});
    };
    const TCompiledSignatures first(codes, TEngine::Hyperscan, &keep);
    if (first.Engine() != TEngine::Hyperscan) GTEST_SKIP() << "Hyperscan does not run here";
    EXPECT_FALSE(first.Kept());
    ASSERT_TRUE(std::filesystem::exists(keep.Path));
    EXPECT_EQ(std::filesystem::status(keep.Path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const TCompiledSignatures second(codes, TEngine::Hyperscan, &keep);
    EXPECT_TRUE(second.Kept());
    EXPECT_EQ(verdict(second), verdict(first));
    EXPECT_EQ(verdict(second), &codes[1]);

    const std::string good = test::ReadFile(keep.Path);
    const TKeptDatabase otherKey{keep.Path, std::string(32, 'o')};
    const TSignatureList otherCodes = {ParseSignature(Gbk("3危险=eval(")), ParseSignature(Gbk("3危险=system("))};
    const struct {
        const char* what;
        std::string bytes;
        const TKeptDatabase* keep;
        const TSignatureList* codes;
    } cases[] = {
        {"a byte changed", good.substr(0, good.size() / 2) + static_cast<char>(good[good.size() / 2] ^ 1) + good.substr(good.size() / 2 + 1),
         &keep, &codes},
        {"cut short", good.substr(0, good.size() - 40), &keep, &codes},
        {"another key", good, &otherKey, &codes},
        {"another list", good, &keep, &otherCodes},
        {"empty", "", &keep, &codes},
    };
    for (const auto& c : cases) {
        test::WriteFile(keep.Path, c.bytes);
        const TCompiledSignatures compiled(*c.codes, TEngine::Hyperscan, c.keep);
        EXPECT_FALSE(compiled.Kept()) << c.what;
        EXPECT_EQ(compiled.Engine(), TEngine::Hyperscan) << c.what;
        // Written anew, for the list and key of that run.
        EXPECT_TRUE(TCompiledSignatures(*c.codes, TEngine::Hyperscan, c.keep).Kept()) << c.what;
    }
    test::WriteFile(keep.Path, good);
    const TCompiledSignatures again(codes, TEngine::Hyperscan, &keep);
    EXPECT_TRUE(again.Kept());
    EXPECT_EQ(verdict(again), &codes[1]);
}

INSTANTIATE_TEST_SUITE_P(Engines, CompiledMatcher, testing::ValuesIn(EnginesBuiltIn()),
                         [](const testing::TestParamInfo<TEngine>& info) {
                             return info.param == TEngine::Hyperscan ? "Hyperscan" : "Automaton";
                         });

}  // namespace
}  // namespace webward
