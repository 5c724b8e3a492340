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
    if (language_ == kLanguageAspx) {
        TServerControls controls = ReadServerControls(content);
        postedControls_ = std::move(controls.Posted);
        uploadControls_ = std::move(controls.Uploads);
    }
    std::size_t tokens = 0;
    for (TTokenBlock& block : TokenizeFile(content, language_)) {
        tokens += block.Tokens.size();
        code_.push_back(ReadBlock(std::move(block.Tokens), block.Dialect));
        application_ = application_ || code_.back()->IncludesFiles;
        jumps_ = jumps_ || code_.back()->Jumps;
    }
    if (!application_ && language_ != kLanguagePhp) application_ = PageIncludesOtherFiles();
    if (tokens >= kMaxTokens) analysis.Complete = false;
    return Evaluation(std::move(analysis), tokens);
}

TAnalysis TAnalyser::RunForm(std::vector<std::unique_ptr<TCodeBlock>> blocks) {
    std::size_t size = 0;
    for (std::unique_ptr<TCodeBlock>& block : blocks) {
        size += block->Nodes.size() + block->Statements.size();
        application_ = application_ || block->IncludesFiles;
        jumps_ = jumps_ || block->Jumps;
        code_.push_back(std::move(block));
    }
    return Evaluation(TAnalysis{}, size);
}

TAnalysis TAnalyser::Evaluation(TAnalysis analysis, std::size_t size) {
    stepLimit_ = (size + 64) * kStepsPerToken;
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::unique_ptr<TCodeBlock>& block : code_) {
            Reset();
            RunBlock(*block);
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
    else analysis.Stopped = std::move(stopped_);
    std::stable_sort(analysis.Stopped.begin(), analysis.Stopped.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return analysis;
}

bool TAnalyser::PageIncludesOtherFiles() const {
    // A page's directives: <!--#include ...--> (blanks may stand before the "#"), <jsp:include .../>,
    // and <%@ include %>, <%@ Register %> or a master page in <%@ Page %>.
    for (std::size_t at = source_.find('<'); at != std::string_view::npos; at = source_.find('<', at + 1)) {
        const std::string_view rest = source_.substr(at);
        if (StartsWithNoCase(rest, "<jsp:include")) return true;
        if (rest.starts_with("<!--")) {
            std::string_view directive = rest.substr(4);
            while (!directive.empty() && IsBlank(static_cast<unsigned char>(directive.front()))) directive.remove_prefix(1);
            if (StartsWithNoCase(directive, "#include")) return true;
        }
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

TAnalysis AnalyseForm(std::vector<std::unique_ptr<TCodeBlock>> blocks, TLanguages language) {
    return detail::TAnalyser(language).RunForm(std::move(blocks));
}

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
