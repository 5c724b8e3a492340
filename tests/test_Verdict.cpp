// The verdict: signature hits held against the code they matched, words and input beside a call
// confirmed by a second piece of evidence, the analyser's finding as a hit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/CompiledMatcher.h"
#include "engine/SignatureDatabase.h"
#include "tests/TestSupport.h"
#include "tests/VerdictShapes.h"
#include "verdict/Verdict.h"
#include "verdict/VerdictExplanation.h"

namespace webward {
namespace {

using test::Gbk;
using test::kShapes;
using test::Signatures;
using test::TShape;

class Verdict : public testing::TestWithParam<TEngine> {};

TEST_P(Verdict, AHitCountsWhereItMatchedCodeAndWordsAndFlowsNeedEvidence) {
    const TSignatureList codes = Signatures();
    const TCompiledSignatures compiled(codes, GetParam());
    TVerdictJudge judge(compiled, codes);
    for (const TShape& shape : kShapes) {
        const TVerdict& verdict = judge.JudgeContent({}, shape.Name, shape.Content, {TMatchVariant::protect, false, false, false});
        EXPECT_EQ(static_cast<int>(verdict.Level), static_cast<int>(shape.Level)) << shape.What << "\n"
                                                                                    << ExplainVerdict(verdict, judge, shape.Name, shape.Content);
        EXPECT_EQ(verdict.Threat, shape.Level == TLevel::Quarantine) << shape.What;
    }
}

TEST_P(Verdict, ALoweredHitIsShownAtItsLevelAndExplained) {
    const TSignatureList codes = Signatures();
    const TCompiledSignatures compiled(codes, GetParam());
    TVerdictJudge judge(compiled, codes);
    const std::string content = "<?php\n// eval($_POST['x']);\necho 1;";
    const TVerdict& verdict = judge.JudgeContent({}, "old.php", content, {TMatchVariant::scan, true, false, false});
    EXPECT_TRUE(verdict.Threat);
    EXPECT_EQ(verdict.Shown.Name, Gbk("可疑-PHP一句话"));
    const std::string explained = ExplainVerdict(verdict, judge, "old.php", content);
    EXPECT_NE(explained.find("line 2: // eval($_POST['x']);"), std::string::npos) << explained;
    EXPECT_NE(explained.find("it matched only outside the server's code"), std::string::npos) << explained;
    // A match that only joins markup to code is listed, and counts nothing even with low risk on.
    const std::string glued = "<div class=\"x-select\" <?php echo $id; ?>>";
    const TVerdict& gluedVerdict = judge.JudgeContent({}, "list.php", glued, {TMatchVariant::scan, true, false, false});
    EXPECT_FALSE(gluedVerdict.Threat);
    const std::string gluedExplained = ExplainVerdict(gluedVerdict, judge, "list.php", glued);
    EXPECT_NE(gluedExplained.find(Gbk("does not count, not 危险: it matched only where text beside the code joins the code")),
              std::string::npos) << gluedExplained;
    // A trusted threat is marked, never hidden.
    const TSiteTrustCheck trust{[](const std::string&) { return true; }, {}};
    EXPECT_TRUE(judge.JudgeContent("/site/one.php", "one.php", "<?php eval($_POST['x']);", {TMatchVariant::protect}, trust).Allowed);
}

INSTANTIATE_TEST_SUITE_P(Engines, Verdict, testing::ValuesIn(EnginesBuiltIn()),
                         [](const testing::TestParamInfo<TEngine>& info) {
                             return info.param == TEngine::Hyperscan ? std::string("Hyperscan") : std::string("Automaton");
                         });

TEST(VerdictAnalyser, FindingsReadAsSignatures) {
    const TSignatureList none;
    const TCompiledSignatures compiled(none);
    TVerdictJudge judge(compiled, none);
    const std::string shell = "<?php\n$c = $_POST['c'];\neval($c);\n";
    const TVerdict& found = judge.JudgeContent({}, "x.php", shell, {TMatchVariant::protect, false, false, true});
    ASSERT_TRUE(found.Threat);
    // "危险文件-启发式-PHP代码执行" in GBK, and evidence with the lines of sink and source.
    EXPECT_EQ(found.Shown.Name, "\xCE\xA3\xCF\xD5\xCE\xC4\xBC\xFE-\xC6\xF4\xB7\xA2\xCA\xBD-PHP\xB4\xFA\xC2\xEB\xD6\xB4\xD0\xD0");
    EXPECT_NE(found.Shown.Code.find("(line 3)"), std::string::npos) << found.Shown.Code;
    EXPECT_NE(found.Shown.Code.find("$_POST"), std::string::npos) << found.Shown.Code;
    // A suspicious finding counts only with low risk on; other file types are not read; the
    // analyser is off unless asked.
    const std::string suspicious = "<?php system('ping ' . $_GET['h']);";
    EXPECT_FALSE(judge.JudgeContent({}, "x.php", suspicious, {TMatchVariant::scan, false, false, true}).Threat);
    EXPECT_TRUE(judge.JudgeContent({}, "x.php", suspicious, {TMatchVariant::scan, true, false, true}).Threat);
    EXPECT_FALSE(judge.JudgeContent({}, "x.txt", shell, {TMatchVariant::scan, true, false, true}).Threat);
    EXPECT_FALSE(judge.JudgeContent({}, "x.php", shell, {TMatchVariant::protect, false, false, false}).Threat);
}

}  // namespace
}  // namespace webward
