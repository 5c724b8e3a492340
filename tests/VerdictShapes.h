// The four shapes of false alarm, each beside its twin in code, and the signatures they meet:
// what every caller of the verdict must judge alike.
#pragma once

#include "engine/SignatureDatabase.h"
#include "tests/TestSupport.h"
#include "verdict/SignatureRoles.h"

namespace webward::test {

// The signatures the shapes meet, as a database's text lines (UTF-8).
inline const char* const kShapeSignatures[] = {
    "4危险文件-PHP大马-caidao {php < >}=caidao",
    "4危险文件-PHP大马-caidao {php}=@eval(base64_decode($_POST[",
    "4危险文件-ASP大马 {asp < >}=execCmd",
    "4危险-PHP提权 {php}=select\"<?php",
    "4危险文件-ASPX大马 {aspx}=></param>///<param name=",
    "4危险文件-PHP上传 {php}=copy($_FILES[(*)$_POST[",
    "4危险文件-PHP一句话 {php <}=eval($_POST[",
    "4危险文件-PHP一句话 {php <}=include($_GET[",
    "4危险文件-ASP一句话 {asp <}=execute request(",
    "4危险文件-PHP大马 {php page}=my shell title",
    "4危险文件-PHP大马 {php page}=zz shell",
};

inline TSignatureList Signatures() {
    TSignatureList codes;
    for (const char* line : kShapeSignatures) codes.push_back(ParseSignature(Gbk(line)));
    return codes;
}

struct TShape {
    const char* What;
    const char* Name;
    const char* Content;
    TLevel Level;
};

// The four shapes of false alarm, each beside its twin in code.
inline const TShape kShapes[] = {
    // 1. Family words and identifiers.
    {"a family word in code alone", "seed.php", "<?php $images = ['caidao.gif', 'logo.png'];", TLevel::Dangerous},
    {"a family word with its family's code", "c.php", "<?php // caidao\n$k = 'caidao'; @eval(base64_decode($_POST['z']));", TLevel::Quarantine},
    {"a word in a browser's script", "page.asp", "<% x = 1 %><script>function execCmd(c) { return c; }</script>", TLevel::Suspicious},
    {"a word in server code with no evidence", "shell.asp", "<% Sub execCmd(c)\nEnd Sub %>", TLevel::Dangerous},
    // 2. The normal form gluing markup and code.
    {"markup glued to an opening tag", "list.php", "<div class=\"x-select\" <?php echo $id; ?>>", TLevel::Clean},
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
    {"a file the request names, included", "inc.php", "<?php include($_GET['p']);", TLevel::Quarantine},
    // 4. Text that is not code.
    {"a documentation comment", "doc.php", "<?php\n/**\n * Never write eval($_POST['x']);\n */\nfunction f() {}", TLevel::Suspicious},
    {"a line comment", "old.php", "<?php\n// eval($_POST['x']);\n# eval($_POST['x']);\necho 1;", TLevel::Suspicious},
    {"inline HTML of a PHP page", "help.php", "<p>Do not type eval($_POST['x']) here</p><?php echo 1;", TLevel::Suspicious},
    {"the one-liner itself", "one.php", "<?php eval($_POST['x']);", TLevel::Quarantine},
    {"a VBScript comment", "x.asp", "<% ' execute request(\"x\")\nResponse.Write 1 %>", TLevel::Suspicious},
    {"the ASP one-liner", "x.asp", "<% execute request(\"x\") %>", TLevel::Quarantine},
    // A signature about the page's text counts in markup: a sentence of the page alone, a name of
    // one or two words only with code to confirm it.
    {"a page's sentence", "t.php", "<title>My Shell Title</title><?php echo 1;", TLevel::Quarantine},
    {"a two-word banner alone", "b.php", "<b>Zz Shell</b><?php echo 1;", TLevel::Dangerous},
    {"a two-word banner over a one-liner", "b.php", "<b>Zz Shell</b><?php eval($_POST['x']);", TLevel::Quarantine},
};

}  // namespace webward::test
