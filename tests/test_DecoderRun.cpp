// A file's own PHP function run on constant text: what decoders are written with runs exactly,
// and anything else (another call, output, a loop without end) gives nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "analysis/DecoderRun.h"
#include "analysis/Tokens.h"

namespace webward::analysis {
namespace {

// Turns a PHP function body into tokens and runs it with `args` for `params`. The budget is taken
// by value, so what RunDecoder spends here is lost at the return and each call starts afresh.
std::optional<std::string> RunBody(const std::string& body, const std::vector<std::string>& params,
                               const std::vector<std::string>& args, std::size_t budget = kMaxDecoderSteps) {
    std::vector<TToken> tokens;
    TokenizePhp(body, true, 1, tokens);
    TFunctionBody function;
    function.Params = params;
    function.Owned = std::move(tokens);
    // Owned must hold the tokens before Tokens is taken from it; the other way round Tokens would
    // be made from an empty list.
    function.Tokens = function.Owned;
    return RunDecoder(function, args, budget);
}

// A shift decoder with an escape for two letters, as obfuscators write them.
const char* const kShift =
    "$o = ''; $i = 0; $n = strlen($s);\n"
    "while ($i < $n) {\n"
    "  if ($s[$i] == ' ') { $o .= ' '; }\n"
    "  else if ($s[$i] == '!') { $o .= chr((ord($s[$i + 1]) - ord('A')) * 16 + (ord($s[$i + 2]) - ord('a'))); $i += 2; }\n"
    "  else { $o .= chr(ord($s[$i]) + 1); }\n"
    "  $i++;\n"
    "}\n"
    "return $o;";

TEST(DecoderRun, RunsWhatDecodersAreWrittenWith) {
    struct TCase {
        const char* What;
        const char* Body;
        std::vector<std::string> Args;
        std::optional<std::string> Result;
    };
    // In the first case plain letters move up by one, so "rxrsdl" gives "system". "!Ci" is (2 *
    // 16) + 8 = 40, an opening bracket; "!Cc" is 34, a double quote; "!Cj" is 41. The escape skips
    // two characters itself and the shared $i++ the third. In the loop case odd numbers are
    // skipped and 8 ends it, leaving "0246".
    const TCase cases[] = {
        {"a shift with an escape", kShift, {"rxrsdl!Ci!Ccw!Cc!Cj:"}, "system(\"x\");"},
        {"a for loop backwards, with substr and a negative offset", "$r = ''; for ($k = strlen($s) - 1; $k >= 0; $k--) { $r .= substr($s, $k, 1); } return $r . $s[-1];",
         {"abc"}, "cbac"},
        {"break and continue", "$r = ''; for ($k = 0; $k < 10; ++$k) { if ($k % 2 == 1) continue; if ($k > 6) break; $r .= $k; } return $r;",
         {"x"}, "0246"},
        {"elseif, a ternary and a cast", "if ($s === '1') { return 'one'; } elseif ((int)$s > 5) { return $s > 8 ? 'big' : 'mid'; } else { return 'small'; }",
         {"7"}, "mid"},
        {"two parameters joined", "return $s . '-' . $b;", {"x", "y"}, "x-y"},
        {"numbers in octal and hex, as PHP reads them", "return chr(0101) . chr(0x42) . chr(67);", {"x"}, "ABC"},
        {"a call that may do more than compute", "return file_get_contents($s);", {"/etc/passwd"}, std::nullopt},
        {"output", "echo $s; return $s;", {"x"}, std::nullopt},
        {"a number returned, not text", "return strlen($s);", {"abc"}, std::nullopt},
        {"no return", "$x = $s;", {"abc"}, std::nullopt},
        {"a division that leaves a fraction", "return 'a' . (7 / 2);", {"x"}, std::nullopt},
    };
    // Both names are always declared though most cases pass one argument, so a parameter without a
    // value must not stop a body that never reads it.
    for (const TCase& c : cases) EXPECT_EQ(RunBody(c.Body, {"$s", "$b"}, c.Args), c.Result) << c.What;
}

TEST(DecoderRun, EndsWithNothingWhenItsStepsRunOut) {
    EXPECT_EQ(RunBody("while (1) { $i++; } return 'x';", {"$s"}, {"a"}, 1000), std::nullopt);
    // The budget is shared: once spent, a later run gets nothing either.
    std::vector<TToken> tokens;
    TokenizePhp("while (1) { $i++; } return 'x';", true, 1, tokens);
    TFunctionBody forever;
    forever.Owned = std::move(tokens);
    forever.Tokens = forever.Owned;
    std::size_t left = 500;
    // The run takes `left` by reference and spends all 500 steps of it.
    EXPECT_EQ(RunDecoder(forever, {}, left), std::nullopt);
    EXPECT_EQ(left, 0u);
    // Without a step to spend even a body that would finish gives nothing; the next line runs the
    // same one with the default budget.
    EXPECT_EQ(RunBody(kShift, {"$s"}, {"abc"}, 0), std::nullopt);
    EXPECT_EQ(RunBody(kShift, {"$s"}, {"abc"}), "bcd");
}

}  // namespace
}  // namespace webward::analysis
