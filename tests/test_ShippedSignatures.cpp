// The shipped signature database against our own minimal samples, one technique each.
#include <gtest/gtest.h>

#include <sstream>

#include <filesystem>

#include "engine/CompiledMatcher.h"
#include "engine/ReferenceMatcher.h"
#include "engine/SignatureDatabase.h"
#include "platform/GbkText.h"
#include "tests/TestSupport.h"

namespace webward {
namespace {

// Ends in a slash because sample names are appended to it directly.
const std::string kSamples = std::string(WEBWARD_SOURCE_DIR) + "/tests/samples/";

TSignatureList Shipped() {
    TSignatureList codes;
    std::string date;
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and so
    // cannot be used in a function that returns one.
    EXPECT_EQ(LoadSignatureListFrom(test::ProgramDir() + "/scandata.dll", codes, date), kLoadOk);
    EXPECT_EQ(date.size(), 10u) << date;  // YYYY-MM-DD
    return codes;
}

// Signature names are GB18030 bytes, while expected.tsv and the failure messages are UTF-8. No
// match gives "clean", so the table has to use that very word.
std::string Verdict(const TSignature* match) {
    return match ? *Gb18030ToUtf8(match->Name) : "clean";
}

TEST(ShippedSignatures, LoadAndPutTheCertainOnesFirst) {
    const TSignatureList codes = Shipped();
    ASSERT_GT(codes.size(), 100u);
    EXPECT_EQ(codes[0].Code, "WEBWARD-STANDARD-TEST-FILE");
    const std::string certain = test::Gbk("危险文件");
    // Becomes true at the first name without this text and stays true. The order certain, certain,
    // other passes; certain, other, certain fails at the third record.
    bool pastCertain = false;
    for (const TSignature& code : codes) {
        const bool isCertain = code.Name.find(certain) != std::string::npos;
        EXPECT_FALSE(pastCertain && isCertain) << *Gb18030ToUtf8(code.Name) << " " << code.Code;
        pastCertain = pastCertain || !isCertain;
        EXPECT_FALSE(code.Code.empty());
        if (code.TwoPart) {
            EXPECT_FALSE(code.Part1.empty() || code.Part2.empty()) << code.Code;
        }
    }
}

// The samples are kept as .txt files; a site would hold them under their language's suffix,
// which decides the signatures they are tried with: php/x.txt is x.php, clean/asp-page.txt is
// asp-page.asp.
std::string NameOnSite(const std::string& sample) {
    const std::string folder = sample.substr(0, sample.find('/'));
    const std::string stem = std::filesystem::path(sample).stem().string();
    // Takes the suffix from the part of the stem before the first '-'. A clean sample without a
    // '-' would get its whole stem as suffix, as find gives npos.
    if (folder == "clean") return stem + "." + stem.substr(0, stem.find('-'));
    return folder == "php" || folder == "asp" || folder == "aspx" || folder == "jsp" ? stem + "." + folder : stem + ".txt";
}

TEST(ShippedSignatures, FindEachSampleAsExpected) {
    const TSignatureList codes = Shipped();
    std::istringstream expected(test::ReadFile(kSamples + "expected.tsv"));
    std::string line;
    int checked = 0;
    while (std::getline(expected, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string file, plain, lowRisk;
        // Three columns divided by tabs: the sample's path, the verdict of a plain scan, and the
        // verdict with low-risk signatures included.
        std::getline(fields, file, '\t');
        std::getline(fields, plain, '\t');
        std::getline(fields, lowRisk, '\t');
        SCOPED_TRACE(file);
        const std::string name = NameOnSite(file);
        const std::string content = test::ReadFile(kSamples + file);
        ASSERT_FALSE(content.empty());
        EXPECT_EQ(Verdict(MatchFile(name, content, codes, {TMatchVariant::scan, false, false})), plain);
        EXPECT_EQ(Verdict(MatchFile(name, content, codes, {TMatchVariant::scan, true, false})), lowRisk);
        // Real-time protection quarantines exactly the certain ones.
        const bool quarantined = MatchFile(name, content, codes, {TMatchVariant::protect, false, false});
        // A match pointer turned into a bool: any match under the protect variant means
        // quarantine, and it must agree with the name in the plain column.
        EXPECT_EQ(quarantined, plain.find("危险文件") != std::string::npos);
        ++checked;
    }
    // Keeps the test from passing when the list is missing or nearly empty and the loop has
    // checked little.
    EXPECT_GT(checked, 30);
}

TEST(ShippedSignatures, EveryEngineGivesTheReferenceVerdictOnEverySample) {
    const TSignatureList codes = Shipped();
    for (const TEngine engine : EnginesBuiltIn()) {
        // Hyperscan's self-test runs on the whole database here, and must pass.
        const TCompiledSignatures compiled(codes, engine);
        // Without this, a matcher that had settled on another engine would be compared under the
        // wrong name.
        ASSERT_EQ(compiled.Engine(), engine);
        TCompiledSignatures::TMatcher matcher(compiled);
        int checked = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(kSamples)) {
            // expected.tsv lies among the samples but is not one.
            if (!entry.is_regular_file() || entry.path().extension() == ".tsv") continue;
            const std::string path = entry.path().string();
            // Made relative to the sample folder, because NameOnSite reads the language from the
            // first path component.
            const std::string name = NameOnSite(entry.path().lexically_relative(kSamples).string());
            const std::string content = test::ReadFile(path);
            for (const TMatchOptions options : {TMatchOptions{TMatchVariant::scan, false, false},
                                                TMatchOptions{TMatchVariant::scan, true, false},
                                                TMatchOptions{TMatchVariant::protect, false, false}}) {
                const TSignature* expected = MatchFile(name, content, codes, options);
                // Compares pointers, so both matchers must choose the very same TSignature object;
                // another record with an equal name would fail. The content is read from path,
                // while name supplies the suffix.
                EXPECT_EQ(matcher.MatchPath(path, name, options), expected) << path;
            }
            ++checked;
        }
        EXPECT_GT(checked, 30);
    }
}

}  // namespace
}  // namespace webward
