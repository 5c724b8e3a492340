// The public entry of the analyser and its driver, which reads a file's blocks (Analyser.h).
#include "analysis/ScriptAnalyser.h"

#include <algorithm>

#include "analysis/Analyser.h"
#include "analysis/QuickLook.h"
#include "analysis/ServerControls.h"

namespace webward::analysis {
namespace detail {

TAnalysis TAnalyser::Run(std::string_view content) {
    TAnalysis analysis;
    if (content.size() > kMaxAnalysedBytes) {
        content = content.substr(0, kMaxAnalysedBytes);
        analysis.Complete = false;
    }
    source_ = content;
    blocks_ = TokenizeFile(content, language_);
    if (language_ == kLanguageAspx) postedControls_ = PostedControls(content);
    application_ = IncludesOtherFiles();
    jumps_ = Jumps();
    std::size_t tokens = 0;
    for (const TTokenBlock& block : blocks_) tokens += block.Tokens.size();
    if (tokens >= kMaxTokens) analysis.Complete = false;
    stepLimit_ = (tokens + 64) * kStepsPerToken;
    for (int pass = 0; pass < 2; ++pass) {
        for (const TTokenBlock& block : blocks_) {
            dialect_ = block.Dialect;
            Reset();
            RunTokens(block.Tokens);
            if (Certain()) break;
        }
        // A second reading lets calls made before a function's definition use what was learnt.
        if (Certain() || !(CalledBeforeDefinition() || (fieldMissed_ && taintedField_) || jumps_)) break;
        calledUnknown_.clear();
        fieldMissed_ = false;
    }
    ReportCapabilities();
    if (steps_ >= stepLimit_) analysis.Complete = false;
    if (best_) analysis.Finding = std::move(best_);
    else analysis.Furthest = std::move(furthest_);
    return analysis;
}

bool TAnalyser::Jumps() const {
    for (const TTokenBlock& block : blocks_) {
        if (block.Dialect != TDialect::Php) continue;
        for (std::size_t i = 0; i + 1 < block.Tokens.size(); ++i) {
            const TToken& t = block.Tokens[i];
            if (t.Kind == TTokenKind::Name && LowerText(t.Text) == "goto" && block.Tokens[i + 1].Kind == TTokenKind::Name) return true;
        }
    }
    return false;
}

bool TAnalyser::IncludesOtherFiles() const {
    for (const TTokenBlock& block : blocks_) {
        if (block.Dialect != TDialect::Php) continue;
        for (const TToken& t : block.Tokens) {
            if (t.Kind != TTokenKind::Name || t.Text.size() < 7 || t.Text.size() > 12) continue;
            const std::string word = LowerText(t.Text);
            if (word == "include" || word == "require" || word == "include_once" || word == "require_once") return true;
        }
    }
    static constexpr std::string_view kDirectives[] = {"<!--#include", "<%@include", "<%@ include", "<jsp:include",
                                                       "<%@ register", "<%@register", "masterpagefile="};
    for (const std::string_view directive : kDirectives) {
        const auto at = std::search(source_.begin(), source_.end(), directive.begin(), directive.end(),
                                    [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
        if (at != source_.end()) return true;
    }
    return false;
}

}  // namespace detail

TAnalysis AnalyseScript(std::string_view content, TLanguages language, TReading reading) {
    if (language != kLanguagePhp && language != kLanguageAsp && language != kLanguageAspx && language != kLanguageJsp) return {};
    // Every finding needs request input, a call that runs code, or text decoded to hide it: a
    // file with no trace of any of them is left unread, which is most of an application.
    if (reading == TReading::AfterQuickLook && !MayHoldAFlow(content, language)) {
        TAnalysis analysis;
        analysis.Complete = content.size() <= kMaxAnalysedBytes;
        return analysis;
    }
    return detail::TAnalyser(language).Run(content);
}

}  // namespace webward::analysis
