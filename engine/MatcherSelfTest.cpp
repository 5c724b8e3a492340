// The known-answer self-test of a Hyperscan database: the facts it finds (which signatures occur
// in a content) are compared with the reference's, first for small fixed lists that exercise the
// library's edges (once per process), then for the database itself. The inputs sit where vector
// searches go wrong: matches in the last partial 64-byte block, one-byte patterns far into the
// data, a match cut in two by a block boundary, and the two inputs on which Vectorscan 5.4 lost
// matches.
#include <algorithm>

#include "engine/CompiledMatcher.h"
#include "platform/GbkText.h"

namespace webward {

namespace {

struct TKnownCase {
    std::vector<const char*> Signatures;
    std::string Content;
};

std::vector<TKnownCase> KnownCases() {
    std::vector<TKnownCase> cases = {
        // Lost by Vectorscan's AVX-512 search: a part and a name signature, after 98 high bytes.
        {{"3N=EVAL(*)L(", "1S=shell", "4X=ABC(*)DEF"}, "xx" + std::string(98, '\x94') + " eval( abc yy DEF"},
        // A lone one-byte pattern past the 64th byte.
        {{"3X=X"}, std::string(65, '\0') + "8xCbchell"},
    };
    for (const std::size_t at : {0, 63, 64, 65, 1000, 70000}) {
        cases.push_back({{"3A=X", "3B=Q(*)Y", "4C=Z"}, std::string(at, '\0') + "x" + std::string(at % 7, '\0') + "qy z"});
    }
    // A match ending on the last byte of a partial 64-byte block, for one and for two patterns.
    for (const std::size_t blocks : {0, 1, 3}) {
        for (const std::size_t tail : {6, 31, 63}) {
            const std::string content = std::string(64 * blocks + tail - 5, 'a') + "EvAl(";
            cases.push_back({{"3A=EVAL("}, content});
            cases.push_back({{"3A=EVAL(", "4B=<?PHP"}, content});
        }
    }
    for (const char fill : {'\x94', 'a', '\0'}) {
        for (const std::size_t length : {10, 63, 64, 94, 200, 5000}) {
            cases.push_back({{"3N=EVAL(*)L("}, "xx" + std::string(length, fill) + " eval( abc yy DEF"});
        }
    }
    return cases;
}

// Where a content is cut into two blocks: within its last 64 bytes, so that a match spans the cut.
std::size_t CutOf(std::string_view content) { return content.size() - std::min<std::size_t>(content.size(), 37); }

}  // namespace

std::optional<std::size_t> TCompiledSignatures::Disagreement(TMatcher& matcher, std::string_view content,
                                                             std::size_t cut,
                                                             const std::vector<std::size_t>& indices) const {
    matcher.Reset();
    matcher.Feed(content.substr(0, cut));
    matcher.Feed(content.substr(cut));
    matcher.FinishContent();
    if (matcher.searchFailed_) return indices.empty() ? 0 : indices.front();
    const std::string upper = UpperCase(content);
    const std::string normal = NormaliseContent(content);
    for (const std::size_t index : indices) {
        const TSignature& code = codes_[index];
        const TSubject subject = SubjectOf(code);
        if (subject == TSubject::Name) continue;
        const bool expected = SignatureMatches(code, subject == TSubject::Content ? upper : normal);
        if (SignatureFound(index, matcher) != expected) return index;
    }
    return std::nullopt;
}

std::string TCompiledSignatures::LibrarySelfTest() {
    for (const TKnownCase& known : KnownCases()) {
        TSignatureList codes;
        for (const char* line : known.Signatures) codes.push_back(ParseSignature(line));
        const TCompiledSignatures compiled(codes, TEngine::Hyperscan, TUnchecked{});
        if (compiled.engine_ != TEngine::Hyperscan) return "Hyperscan refused a fixed test list";
        TMatcher matcher(compiled);
        std::vector<std::size_t> all(codes.size());
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
        for (const std::size_t cut : {known.Content.size(), CutOf(known.Content)}) {
            if (const auto wrong = compiled.Disagreement(matcher, known.Content, cut, all)) {
                return "wrong on a fixed test of " + std::to_string(known.Content.size()) + " bytes, pattern " +
                       codes[*wrong].Code;
            }
        }
    }
    return {};
}

std::string TCompiledSignatures::SelfTest() const {
    if (!hyperscan_) return {};
    static const std::string library = LibrarySelfTest();
    if (!library.empty()) return library;

    TMatcher matcher(*this);
    std::vector<std::size_t> content;
    for (std::size_t i = 0; i < codes_.size(); ++i) {
        if (SubjectOf(codes_[i]) != TSubject::Name) content.push_back(i);
    }
    // The short fixed inputs go through this database, every signature checked.
    for (const TKnownCase& known : KnownCases()) {
        if (known.Content.size() > 300) continue;
        if (const auto wrong = Disagreement(matcher, known.Content, CutOf(known.Content), content)) {
            return "wrong on a fixed test, signature " + std::to_string(*wrong + 1);
        }
    }
    // Inputs made of the list's own patterns: some spread over the list and the shortest ones
    // (which vector searches treat specially), each ending in a partial 64-byte block and
    // standing far into the data.
    std::vector<std::size_t> probes;
    const std::size_t step = std::max<std::size_t>(1, content.size() / 24);
    for (std::size_t k = 0; k < content.size(); k += step) probes.push_back(content[k]);
    std::vector<std::size_t> byLength = content;
    std::partial_sort(byLength.begin(), byLength.begin() + std::min<std::size_t>(8, byLength.size()), byLength.end(),
                      [&](std::size_t a, std::size_t b) { return codes_[a].Code.size() < codes_[b].Code.size(); });
    probes.insert(probes.end(), byLength.begin(), byLength.begin() + std::min<std::size_t>(8, byLength.size()));
    for (const std::size_t index : probes) {
        const TSignature& code = codes_[index];
        const std::string text = code.TwoPart ? code.Part1 + code.Part2 : code.Code;
        const std::size_t before = 64 * (text.size() / 64 + 2) + 1 + index % 63 - text.size();
        for (const std::string& probe : {std::string(before, '#') + text, std::string(4100, '#') + text + std::string(30, '#')}) {
            if (const auto wrong = Disagreement(matcher, probe, CutOf(probe), {index})) {
                return "wrong on a test made of signature " + std::to_string(*wrong + 1);
            }
        }
    }
    return {};
}

}  // namespace webward
