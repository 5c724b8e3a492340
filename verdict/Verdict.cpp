#include "verdict/Verdict.h"

#include <fcntl.h>

#include <algorithm>

#include "analysis/CodeView.h"
#include "analysis/Heuristics.h"
#include "engine/Normaliser.h"
#include "engine/ReferenceMatcher.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"

namespace webward {
namespace {

TLevel LevelOfRisk(analysis::TRisk risk) {
    switch (risk) {
        case analysis::TRisk::Certain: return TLevel::Quarantine;
        case analysis::TRisk::Dangerous: return TLevel::Dangerous;
        case analysis::TRisk::Suspicious: return TLevel::Suspicious;
        case analysis::TRisk::None: break;
    }
    return TLevel::Clean;
}

// The analyser's finding confirms a hit when it reaches "危险" or more.
bool Confirms(const analysis::TAnalysis* analysis) {
    return analysis && analysis->Finding && LevelOfRisk(analysis->Finding->Risk) >= TLevel::Dangerous;
}

// The analyser shows request input reaching a sink: what a signature of input beside a call
// needs, however low the analyser rates the sink itself (an include an installer might make).
bool ShowsInputFlow(const analysis::TAnalysis* analysis) {
    return Confirms(analysis) || (analysis && analysis->Finding && analysis->Finding->Input);
}

}  // namespace

bool Counts(TLevel level, const TVerdictOptions& options) {
    if (level == TLevel::Clean) return false;
    if (options.LowRisk) return true;
    return level >= (options.Variant == TMatchVariant::scan ? TLevel::Dangerous : TLevel::Quarantine);
}

TVerdictJudge::TVerdictJudge(const TCompiledSignatures& compiled, const TSignatureList& codes)
    : compiled_(compiled), codes_(codes), matcher_(compiled) {}

const TVerdict& TVerdictJudge::JudgeInFolder(int folder, const std::string& path, std::string_view name,
                                             const TVerdictOptions& options, const TSiteTrustCheck& trust,
                                             TSearchedFile* searched) {
    std::vector<std::size_t> found = matcher_.FoundInFolder(folder, std::string(name), path, name, searched);
    return Decide(path, name, std::move(found), matcher_.WholeContent(), options, trust);
}

const TVerdict& TVerdictJudge::JudgePath(const std::string& path, std::string_view name, const TVerdictOptions& options,
                                         const TSiteTrustCheck& trust, TSearchedFile* searched) {
    const TReachedPath at(PathToOs(path));
    std::vector<std::size_t> found = matcher_.FoundInFolder(at.Folder(), PathFromOs(at.Rest()), path, name, searched);
    return Decide(path, name, std::move(found), matcher_.WholeContent(), options, trust);
}

const TVerdict& TVerdictJudge::JudgeContent(const std::string& path, std::string_view name, std::string_view content,
                                            const TVerdictOptions& options, const TSiteTrustCheck& trust) {
    return Decide(path, name, matcher_.FoundInContent(name, content), content, options, trust);
}

namespace {

// The subject a content signature reads in `text`.
std::string Subject(const TSignature& signature, std::string_view text) {
    return SubjectOf(signature) == TSubject::NormalContent ? NormaliseContent(text) : UpperCase(text);
}

}  // namespace

std::optional<std::size_t> MatchEnd(const TSignature& signature, std::string_view text) {
    // A prefix holds every match of a shorter one, so the search halves.
    if (!SignatureMatches(signature, Subject(signature, text))) return std::nullopt;
    std::size_t low = 1, high = text.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (SignatureMatches(signature, Subject(signature, text.substr(0, middle)))) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    return high;
}

std::uint32_t TVerdictJudge::DecidingLine(const TVerdict& verdict) const {
    if (!verdict.Deciding) return 0;
    const THit& hit = verdict.Hits[*verdict.Deciding];
    if (hit.Heuristic) return verdict.Analysis && verdict.Analysis->Finding ? verdict.Analysis->Finding->Line : 0;
    if (content_.empty() || SubjectOf(*hit.Signature) == TSubject::Name) return 0;
    // The code view keeps every byte where it was, lines included.
    const bool inCode = hit.Why != TLowered::OutsideCode && verdict.CodeViewRead;
    const std::optional<std::size_t> end = MatchEnd(*hit.Signature, inCode ? std::string_view(codeView_) : content_);
    if (!end || *end == 0) return 0;
    return static_cast<std::uint32_t>(1 + std::count(content_.begin(), content_.begin() + static_cast<std::ptrdiff_t>(*end - 1), '\n'));
}

bool TVerdictJudge::FoundInCode(std::size_t index) const {
    return std::binary_search(inCode_.begin(), inCode_.end(), index);
}

bool TVerdictJudge::InCode(const THit& hit) const {
    const TSignature& code = *hit.Signature;
    if (hit.Why == TLowered::OutsideCode) return false;
    if (!verdict_.CodeViewRead || SubjectOf(code) == TSubject::Name || code.PageText) return true;
    return FoundInCode(static_cast<std::size_t>(hit.Signature - codes_.data()));
}

const analysis::TAnalysis* TVerdictJudge::Analyse(std::string_view content, TLanguages language, analysis::TReading reading) {
    if (language == 0 || content.size() > analysis::kMaxAnalysedBytes) return nullptr;
    // A reading after the quick look is not the whole reading a confirmation asks for.
    if (!verdict_.Analysis || (reading == analysis::TReading::Whole && !readWhole_)) {
        verdict_.Analysis = analysis::AnalyseScript(content, language, reading);
        readWhole_ = reading == analysis::TReading::Whole;
    }
    return &*verdict_.Analysis;
}

const TVerdict& TVerdictJudge::Decide(const std::string& path, std::string_view name, std::vector<std::size_t> found,
                                      std::optional<std::string_view> content, const TVerdictOptions& options,
                                      const TSiteTrustCheck& trust) {
    verdict_ = TVerdict{};
    readWhole_ = false;
    content_ = content.value_or(std::string_view());
    codeView_.clear();
    inCode_.clear();
    const TLanguages language = LanguageOfName(name);
    // A file that could not be read whole (larger than a read block) keeps its hits as they are:
    // doubt never lowers a hit.
    if (content && content->empty()) content.reset();

    bool needsCode = false;
    for (const std::size_t index : found) {
        const TSignature& code = codes_[index];
        const bool named = SubjectOf(code) == TSubject::Name;
        if (!named && options.NameOnly) continue;
        const TLevel level = LevelOfName(code.Name);
        verdict_.Hits.push_back({&code, level, level, TLowered::No, false});
        needsCode = needsCode || (!named && ((level >= TLevel::Dangerous && (!code.PageText || IsBareWord(code))) ||
                                             (options.LowRisk && !code.PageText)));
    }

    // Hits held against the code: read only for a file with a hit that would count. A hit
    // outside the code counts "可疑"; one found neither in the code nor in the text beside it
    // only joins the two (markup glued to an open tag) and does not count.
    if (needsCode && content && analysis::HasCodeView(language)) {
        if (std::optional<std::string> view = analysis::CodeView(*content, language)) {
            codeView_ = std::move(*view);
            inCode_ = matcher_.FoundInContent(name, codeView_);
            verdict_.CodeViewRead = true;
            std::optional<std::vector<std::size_t>> inText;
            for (THit& hit : verdict_.Hits) {
                if (InCode(hit)) continue;
                if (!inText) inText = matcher_.FoundInContent(name, analysis::TextView(*content, codeView_));
                if (!std::binary_search(inText->begin(), inText->end(), static_cast<std::size_t>(hit.Signature - codes_.data()))) {
                    hit.Level = TLevel::Clean;
                    hit.Why = TLowered::AcrossCodeEdge;
                } else if (hit.Level >= TLevel::Dangerous) {
                    hit.Level = TLevel::Suspicious;
                    hit.Why = TLowered::OutsideCode;
                }
            }
        }
    }

    // A word, or input beside a call, proves its level only with a second piece of evidence;
    // alone it counts a level lower.
    for (THit& hit : verdict_.Hits) {
        if (hit.Level < TLevel::Dangerous) continue;
        const TSignature& code = *hit.Signature;
        const TLevel lower = hit.Level == TLevel::Quarantine ? TLevel::Dangerous : TLevel::Suspicious;
        if (IsBareWord(code)) {
            const std::string family = FamilyOf(code.Name);
            const bool confirmed = std::any_of(verdict_.Hits.begin(), verdict_.Hits.end(), [&](const THit& other) {
                return &other != &hit && !other.Heuristic && InCode(other) && Independent(*other.Signature, code) &&
                       (FamilyOf(other.Signature->Name) == family || other.Named >= TLevel::Dangerous);
            });
            if (!confirmed && !(content && Confirms(Analyse(*content, language, analysis::TReading::Whole)))) {
                hit.Level = lower;
                hit.Why = TLowered::WordAlone;
            }
        } else if (TiesRequestInput(code) && content && analysis::HasCodeView(language) && (code.Languages & language) != 0) {
            // Only a signature written for a language the analyser reads, in a file of it:
            // elsewhere the hit stands as it is.
            if (!ShowsInputFlow(Analyse(*content, language, analysis::TReading::Whole))) {
                hit.Level = lower;
                hit.Why = TLowered::FlowUnconfirmed;
            }
        }
    }

    TLevel best = TLevel::Clean;
    for (std::size_t i = 0; i < verdict_.Hits.size(); ++i) {
        if (verdict_.Hits[i].Level > best) {
            best = verdict_.Hits[i].Level;
            verdict_.Deciding = i;
        }
    }
    // The analyser's own finding, for a file no signature makes a certain threat.
    if (options.Heuristics && !options.NameOnly && content && best < TLevel::Quarantine) {
        if (const analysis::TAnalysis* analysis = Analyse(*content, language, analysis::TReading::AfterQuickLook);
            analysis && analysis->Finding) {
            finding_ = FindingSignature(*analysis->Finding, language);
            const TLevel level = LevelOfRisk(analysis->Finding->Risk);
            verdict_.Hits.push_back({&finding_, level, level, TLowered::No, true});
            if (level > best) {
                best = level;
                verdict_.Deciding = verdict_.Hits.size() - 1;
            }
        }
    }
    verdict_.Level = best;
    if (verdict_.Deciding) {
        const THit& hit = verdict_.Hits[*verdict_.Deciding];
        verdict_.Shown = *hit.Signature;
        if (hit.Level != hit.Named) verdict_.Shown.Name = NameAtLevel(hit.Signature->Name, hit.Level);
    }
    verdict_.Threat = Counts(best, options);
    if (verdict_.Threat && !path.empty()) {
        verdict_.Allowed = trust.Allowed && trust.Allowed(path);
        verdict_.Packaged = !verdict_.Allowed && trust.Packaged && trust.Packaged(path);
    }
    return verdict_;
}

}  // namespace webward
