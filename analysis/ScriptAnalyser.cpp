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
    ReadFileForm();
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

void TAnalyser::ReadFileForm() {
    application_ = jumps_ = false;
    for (const TTokenBlock& block : blocks_) {
        if (block.Dialect != TDialect::Php) continue;
        const std::vector<TToken>& tokens = block.Tokens;
        for (std::size_t i = 0; i < tokens.size() && !(application_ && jumps_); ++i) {
            const TToken& t = tokens[i];
            if (t.Kind != TTokenKind::Name) continue;
            if (EqualsNoCase(t.Text, "goto")) {
                jumps_ = jumps_ || (i + 1 < tokens.size() && tokens[i + 1].Kind == TTokenKind::Name);
                continue;
            }
            if (application_ || t.Text.size() < 7 || t.Text.size() > 12) continue;
            for (const std::string_view word : {"include", "require", "include_once", "require_once"}) {
                application_ = application_ || EqualsNoCase(t.Text, word);
            }
        }
    }
    if (!application_ && language_ != kLanguagePhp) application_ = PageIncludesOtherFiles();
}

bool TAnalyser::PageIncludesOtherFiles() const {
    // A page's directives: <!--#include ...-->, <jsp:include .../>, and <%@ include %>,
    // <%@ Register %> or a master page in <%@ Page %>.
    for (std::size_t at = source_.find('<'); at != std::string_view::npos; at = source_.find('<', at + 1)) {
        const std::string_view rest = source_.substr(at);
        if (StartsWithNoCase(rest, "<!--#include") || StartsWithNoCase(rest, "<jsp:include")) return true;
        if (!rest.starts_with("<%@")) continue;
        const std::string_view directive = rest.substr(0, std::min(rest.find("%>"), std::size_t{512}));
        const std::string lower = LowerText(directive);
        if (lower.find("include") != std::string::npos || lower.find("register") != std::string::npos ||
            lower.find("masterpagefile") != std::string::npos) {
            return true;
        }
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
