// A PHP function of the file run on constant text: how an obfuscator's own decoder (a loop of
// ord, chr and arithmetic over a string) gives back the code it hides, which folding alone never
// reads. Only what such decoders are written with runs: variables, string offsets, numbers and
// strings, the arithmetic, comparison and logical operators, ".=" and the other assignments,
// "if", "while", "for" and "return", and a few pure built-ins (strlen, ord, chr, substr,
// strrev, intval, abs). Anything else (another call, an array, output, a global) ends the run
// with nothing, as does running out of steps or an output larger than kMaxDecodedText.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/Tokens.h"

namespace webward::analysis {

// A function's parameters (as written, "$name") and the tokens of its body, braces excluded: a
// view of the file's tokens, or of its own copy of them (Owned) when those do not last.
struct TFunctionBody {
    std::vector<std::string> Params;
    std::span<const TToken> Tokens;
    std::vector<TToken> Owned;
};

// Steps the runs of one file may take together: a decoder's loop over a hundred kilobytes, in a
// few tens of milliseconds.
inline constexpr std::size_t kMaxDecoderSteps = 2'000'000;

// What the function returns for `args`, when it runs to a return of text; each step taken comes
// off `budget`, and a run that finds it spent ends with nothing.
std::optional<std::string> RunDecoder(const TFunctionBody& body, const std::vector<std::string>& args, std::size_t& budget);

}  // namespace webward::analysis
