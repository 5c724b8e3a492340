// MatchFile on an arbitrary signature list (raw content, normalised content and name
// signatures), name and content, both variants; the compiled matcher must agree every time, on
// our automaton and on Hyperscan where the build has it.
#include <cstdint>
#include <cstdlib>

#include "engine/CompiledMatcher.h"
#include "engine/ReferenceMatcher.h"
#include "fuzz/FuzzInput.h"

using namespace webward;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::TInput input(data, size);
    const TMatchOptions options{input.Flag() ? TMatchVariant::scan : TMatchVariant::protect, input.Flag(),
                                input.Flag()};
    const std::string_view name = input.Piece();
    const std::string_view content = input.Piece();
    TSignatureList codes;
    for (std::string_view line; !(line = input.Piece()).empty() || !input.Rest().empty();) {
        if (!line.empty()) codes.push_back(ParseSignature(line));
    }
    const TSignature* expected = MatchFile(name, content, codes, options);
    for (const TEngine engine : {TEngine::Automaton, TEngine::Hyperscan}) {
        const TCompiledSignatures compiled(codes, engine);
        TCompiledSignatures::TMatcher matcher(compiled);
        if (matcher.Match(name, content, options) != expected) std::abort();
    }
    return 0;
}
