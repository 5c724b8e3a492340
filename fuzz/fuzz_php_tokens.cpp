// The PHP tokenizer on any bytes, as a file and as an evaluated string: it ends, stays within
// its token cap, and numbers every token with a line of the input.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "analysis/Tokens.h"

using namespace webward::analysis;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::uint32_t lines = static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    for (const bool inCode : {false, true}) {
        std::vector<TToken> tokens;
        TokenizePhp(text, inCode, 1, tokens);
        if (tokens.size() > kMaxTokens) std::abort();
        for (const TToken& token : tokens) {
            if (token.Line < 1 || token.Line > lines) std::abort();
        }
    }
    return 0;
}
