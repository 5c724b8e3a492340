// The page tokenizer of ASP, ASP.NET and JSP (code blocks, directives, server scripts, JSP
// elements) with the Basic and C-like tokenizers behind it, on any bytes: it ends, stays within
// its token cap, and numbers every token with a line of the input (a Java unicode escape can
// only add line ends, never move a token past the input's last line plus those it adds).
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "analysis/Tokens.h"

using namespace webward;
using namespace webward::analysis;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::uint32_t lines = static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n')) + 1 +
                                static_cast<std::uint32_t>(size / 6);  // "\u000a" is six bytes
    for (const TLanguages language : {kLanguageAsp, kLanguageAspx, kLanguageJsp}) {
        std::size_t total = 0;
        for (const TTokenBlock& block : TokenizeFile(text, language)) {
            total += block.Tokens.size();
            for (const TToken& token : block.Tokens) {
                if (token.Line < 1 || token.Line > lines) std::abort();
            }
        }
        if (total > kMaxTokens + 64) std::abort();
    }
    for (const TDialect dialect : {TDialect::VBScript, TDialect::JScript, TDialect::CSharp, TDialect::Java}) {
        if (TokenizeCode(text, dialect, 1).size() > kMaxTokens) std::abort();
    }
    return 0;
}
