// The verdict: signature hits held against the code they matched, words and input beside a call
// confirmed by a second piece of evidence, the analyser's finding as a hit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/CompiledMatcher.h"
#include "engine/SignatureDatabase.h"
#include "tests/TestSupport.h"
#include "verdict/Verdict.h"
#include "verdict/VerdictExplanation.h"

namespace webward {
namespace {

using test::Gbk;

TSignatureList Signatures() {
    TSignatureList codes;
    for (const char* line : {
             "4危险文件-PHP大马-caidao {php < >}=caidao",
             "4危险文件-PHP大马-caidao {php}=@eval(base64_decode($_POST[",
             "4危险文件-ASP大马 {asp < >}=execCmd",
             "4危险-PHP提权 {php}=select\"<?php",
             "4危险文件-ASPX大马 {aspx}=></param>///<param name=",
             "4危险文件-PHP上传 {php}=copy($_FILES[(*)$_POST[",
             "4危险文件-PHP一句话 {php <}=eval($_POST[",
             "4危险文件-ASP一句话 {asp <}=execute request(",
             "4危险文件-PHP大马 {php page}=my shell title",
         }) {
        codes.push_back(ParseSignature(Gbk(line)));
    }
    return codes;
}

struct TShape {
    const char* What;
    const char* Name;
    const char* Content;
    TLevel Level;
};

// The four shapes of false alarm, each beside its twin in code.
const TShape kShapes[] = {
    // 1. Family words and identifiers.
    {"a family word in code alone", "seed.php", "<?php $images = ['caidao.gif', 'logo.png'];", TLevel::Dangerous},
    {"a family word with its family's code", "c.php", "<?php // caidao\n$k = 'caidao'; @eval(base64_decode($_POST['z']));", TLevel::Quarantine},
    {"a word in a browser's script", "page.asp", "<% x = 1 %><script>function execCmd(c) { return c; }</script>", TLevel::Suspicious},
    {"a word in server code with no evidence", "shell.asp", "<% Sub execCmd(c)\nEnd Sub %>", TLevel::Dangerous},
    // 2. The normal form gluing markup and code.
    {"markup glued to an opening tag", "list.php", "<div class=\"x-select\" <?php echo $id; ?>>", TLevel::Suspicious},
    {"the same text inside code", "q.php", "<?php $q = 'x-select\"<?php';", TLevel::Dangerous},
    {"documentation lines of C#", "Tool.aspx",
     "<%@ Page Language=\"C#\" %>\n<script runat=\"server\">\n/// <param name=\"a\"></param>\n/// <param name=\"b\"></param>\nvoid F(int a, int b) {}\n</script>",
     TLevel::Suspicious},
    {"the same text in a C# string", "Tool.aspx",
     "<%@ Page Language=\"C#\" %>\n<script runat=\"server\">\nstring s = \"a></param>///<param name=b\";\n</script>", TLevel::Quarantine},
    // 3. Request input beside a harmless call.
    {"an upload to a fixed name beside a field", "up.php",
     "<?php copy($_FILES['f']['tmp_name'], '/tmp/upload.bin'); $title = $_POST['title'];", TLevel::Dangerous},
    {"an upload to a name the request gives", "up.php", "<?php copy($_FILES['f']['tmp_name'], $_POST['to']);", TLevel::Quarantine},
    // 4. Text that is not code.
    {"a documentation comment", "doc.php", "<?php\n/**\n * Never write eval($_POST['x']);\n */\nfunction f() {}", TLevel::Suspicious},
    {"a line comment", "old.php", "<?php\n// eval($_POST['x']);\n# eval($_POST['x']);\necho 1;", TLevel::Suspicious},
    {"inline HTML of a PHP page", "help.php", "<p>Do not type eval($_POST['x']) here</p><?php echo 1;", TLevel::Suspicious},
    {"the one-liner itself", "one.php", "<?php eval($_POST['x']);", TLevel::Quarantine},
    {"a VBScript comment", "x.asp", "<% ' execute request(\"x\")\nResponse.Write 1 %>", TLevel::Suspicious},
    {"the ASP one-liner", "x.asp", "<% execute request(\"x\") %>", TLevel::Quarantine},
    // A signature about the page's text counts in markup.
    {"a page title", "t.php", "<title>My Shell Title</title><?php echo 1;", TLevel::Quarantine},
};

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
