/*
 * Turns a finished verdict into indented text, one step per line. ExplainVerdict writes the
 * headline first, then the allow-list and package notes, then a block for each signature hit, and
 * last the analyser's line. Nothing is judged again: levels and reasons are read from the verdict,
 * and only the place of a match is searched for anew, in the judge's code view or in the raw
 * content. LineAt turns that place into a numbered line.
 */
#include "verdict/VerdictExplanation.h"

#include <algorithm>

#include "analysis/Heuristics.h"
#include "engine/Normaliser.h"
#include "engine/ReferenceMatcher.h"
#include "platform/GbkText.h"

namespace webward {
namespace {

// The longest part of a matched line shown.
constexpr std::size_t kShownLine = 160;

std::string_view LevelText(TLevel level) {
    switch (level) {
        case TLevel::Quarantine: return "dangerous file (quarantined by protection)";
        case TLevel::Dangerous: return "dangerous (counted by a scan)";
        case TLevel::Suspicious: return "suspicious (counted with low risk on)";
        case TLevel::Clean: break;
    }
    return "clean";
}

std::string_view LoweredText(TLowered why) {
    switch (why) {
        case TLowered::OutsideCode: return "it matched only outside the server's code (a comment, markup or a browser's script)";
        case TLowered::AcrossCodeEdge: return "it matched only where text beside the code joins the code (markup before an open tag)";
        case TLowered::WordAlone: return "a word alone: no second signature of its family and no analyser finding confirm it";
        case TLowered::FlowUnconfirmed: return "request input beside a call: the analyser does not show the input reaching it";
        case TLowered::No: break;
    }
    return {};
}

// "line N: <the line's bytes>" for the line of `content` that holds byte `at`.
std::string LineAt(std::string_view content, std::size_t at) {
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    // With `at` 0, `at - 1` would wrap and search the whole content. On the first line rfind gives
    // npos, and adding 1 makes it 0.
    const std::size_t begin = at == 0 ? 0 : content.rfind('\n', at - 1) + 1;
    std::size_t end = content.find('\n', at);
    if (end == std::string_view::npos) end = content.size();
    std::string text(content.substr(begin, std::min(end - begin, kShownLine)));
    std::erase_if(text, [](char c) { return c == '\r'; });
    // The cast keeps GBK bytes from 0x80 up from comparing as negative and being blanked.
    std::replace_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 && c != '\t'; }, ' ');
    return "line " + std::to_string(line) + ": " + text;
}

}  // namespace

std::string ExplainVerdict(const TVerdict& verdict, const TVerdictJudge& judge, std::string_view name, std::string_view content,
                           const analysis::TAnalysis* analysis) {
    std::string text;
    if (verdict.Deciding) {
        text = verdict.Shown.Name + ": " + std::string(LevelText(verdict.Level)) + "\n";
    } else {
        text = "clean\n";
    }
    if (verdict.Allowed) text += "  the allow list holds its SHA-256: never a threat\n";
    if (verdict.Packaged) text += "  an unchanged file of an installed package: never moved\n";
    for (const THit& hit : verdict.Hits) {
        // Skipped before `Signature` is dereferenced below.
        if (hit.Heuristic) continue;
        const TSignature& code = *hit.Signature;
        text += "signature " + code.Kind + code.Name + AttributeText(code) + "=" + code.Code + "\n";
        if (SubjectOf(code) == TSubject::Name) {
            text += "  the file name " + std::string(name) + "\n";
        } else {
            // Shown where it counted: in the code when it matched there.
            const bool inCode = hit.Why != TLowered::OutsideCode && verdict.CodeViewRead;
            // The offset found here is used on `content` even when it comes from the code view, so
            // both must keep the same byte positions.
            const std::optional<std::size_t> end = MatchEnd(code, inCode ? std::string_view(judge.CodeView()) : content);
            // The end is one past the match; its last byte picks the line, so a match over several
            // lines shows the last one.
            if (end) text += "  " + LineAt(content, *end - 1) + "\n";
        }
        if (hit.Why != TLowered::No) {
            const std::string counts = hit.Level == TLevel::Clean ? "does not count" : "counts at " + std::string(LevelWord(hit.Level));
            text += "  " + counts + ", not " + std::string(LevelWord(hit.Named)) + ": " + std::string(LoweredText(hit.Why)) + "\n";
        }
    }
    // The verdict's own analysis wins over the caller's; with neither, no analyser line is
    // written.
    const analysis::TAnalysis* read = verdict.Analysis ? &*verdict.Analysis : analysis;
    if (read) {
        const TLanguages language = LanguageOfName(name);
        text += "analyser: " + ExplainAnalysis(*read, language) + "\n";
    }
    // Every step ends in a newline and the headline is always there, so this drops just the final
    // one.
    text.pop_back();
    return text;
}

}  // namespace webward
