// One verdict on one file, for every caller: the desktop scan, webward-scan, webward-sig check
// and real-time protection. The file is read once; its bytes give every finding with the level
// it counts at and why:
//
//   bytes --matcher--> signature hits at the level their names say
//         --code view (analysis/CodeView.h)--> a content hit outside the server's code counts
//           "可疑" (unless its signature is about the page's text: {page}); one that only joins
//           text to code does not count
//         --a word (a name, a phrase of two, a dotted name) alone--> a level lower, unless a
//           second, independent signature in code (of its family, its name with the risk wording
//           aside, at any level; or of any family at "危险" or above) or the analyser (at "危险"
//           or above) confirms it
//         --request input beside a call--> a level lower, unless the analyser, reading the whole
//           file, shows request input reaching a sink
//         --the analyser (heuristics on, or asked to confirm)--> its finding as a hit
//         --the most serious hit decides (list order between equals, signatures first)
//   and what the site trusts whatever the signatures say: the allow list, unchanged packaged files.
//
// The burst guard and the quarantine stay protection's; how a level counts for a caller is
// Counts() below.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/ScriptAnalyser.h"
#include "engine/CompiledMatcher.h"
#include "engine/SignatureDatabase.h"
#include "verdict/SignatureRoles.h"

namespace webward {

// Why a hit counts lower than its signature's name says.
enum class TLowered : std::uint8_t {
    No,
    OutsideCode,      // matched only in comments, markup or a browser's script
    AcrossCodeEdge,   // matched only where the normal form joins text to code: no hit
    WordAlone,        // a bare word with no second piece of evidence
    FlowUnconfirmed,  // request input beside a call, never shown to reach it
};

struct THit {
    const TSignature* Signature = nullptr;  // into the signature list, or the verdict's finding
    TLevel Named = TLevel::Clean;           // what its name says
    TLevel Level = TLevel::Clean;           // what it counts at
    TLowered Why = TLowered::No;
    bool Heuristic = false;  // the analyser's finding, not a signature
};

// What the site trusts whatever the signatures say; either may be empty (nothing trusted). Each is
// asked only about a file that would otherwise count.
struct TSiteTrustCheck {
    std::function<bool(const std::string& path)> Allowed;   // the allow list
    std::function<bool(const std::string& path)> Packaged;  // an unchanged packaged file
};

struct TVerdictOptions {
    TMatchVariant Variant = TMatchVariant::scan;
    bool LowRisk = false;     // "可疑" counts too
    bool NameOnly = false;    // file-name signatures only (the suffix list holds "*..*")
    bool Heuristics = false;  // the analyser's own findings count
};

struct TVerdict {
    std::vector<THit> Hits;  // signature hits in list order, then the analyser's finding
    std::optional<std::size_t> Deciding;  // the hit that decides, when there is one
    TLevel Level = TLevel::Clean;         // the deciding hit's level
    bool Threat = false;      // it counts for the caller (Counts), trust aside
    bool Allowed = false;     // a threat whose SHA-256 the allow list holds
    bool Packaged = false;    // a threat in an unchanged packaged file
    bool CodeViewRead = false;  // the hits were held against the file's code
    std::optional<analysis::TAnalysis> Analysis;  // when the analyser read the file
    // The deciding hit as the results, the log and the quarantine records show it: its name at
    // the level it counts at, its pattern.
    TSignature Shown;
};

// Where a content signature's match ends in `text` (one past its last byte): the shortest start of
// the text that holds a match; nothing when it does not match.
std::optional<std::size_t> MatchEnd(const TSignature& signature, std::string_view text);

// True when a file at `level` is a threat for the caller: a scan counts "危险" and above,
// protection "危险文件"; with low risk on, both count everything.
bool Counts(TLevel level, const TVerdictOptions& options);

// The verdicts of one thread; a verdict stays valid until the next call.
class TVerdictJudge {
public:
    // `compiled` (and the list it was compiled from) must outlive the judge.
    explicit TVerdictJudge(const TCompiledSignatures& compiled, const TSignatureList& codes);

    // Reads and judges the file `name` in the folder open as `folder` (also at `path`, GBK text);
    // `searched` receives what opening it learnt. A file that cannot be read counts as empty.
    const TVerdict& JudgeInFolder(int folder, const std::string& path, std::string_view name, const TVerdictOptions& options,
                                  const TSiteTrustCheck& trust = {}, TSearchedFile* searched = nullptr);
    // The same for the file at `path`, named `name`.
    const TVerdict& JudgePath(const std::string& path, std::string_view name, const TVerdictOptions& options,
                              const TSiteTrustCheck& trust = {}, TSearchedFile* searched = nullptr);
    // The same for a content held in memory, of a file at `path` (for the trust checks; may be
    // empty) named `name`.
    const TVerdict& JudgeContent(const std::string& path, std::string_view name, std::string_view content,
                                 const TVerdictOptions& options, const TSiteTrustCheck& trust = {});

    // The code view of the content judged last, when the verdict read one.
    const std::string& CodeView() const { return codeView_; }
    // The line (from 1) where the hit that decided the verdict given last stands, when the judge
    // still holds the content (a file read whole, or content given): the analyser's sink, or the
    // end of the signature's match, in the code when it matched there. 0 when not known.
    std::uint32_t DecidingLine(const TVerdict& verdict) const;
    // Whether the signature of index `index` was found in that code view.
    bool FoundInCode(std::size_t index) const;

private:
    // The verdict on the hits `found`, of a content that is `content` when it is whole in memory.
    const TVerdict& Decide(const std::string& path, std::string_view name, std::vector<std::size_t> found,
                           std::optional<std::string_view> content, const TVerdictOptions& options,
                           const TSiteTrustCheck& trust);
    // Whether a signature hit stands in code, as far as the verdict read the code.
    bool InCode(const THit& hit) const;
    // The analyser's reading of the content: once per verdict, and once more when a confirmation
    // needs the whole file after a reading the quick look cut short.
    const analysis::TAnalysis* Analyse(std::string_view content, TLanguages language, analysis::TReading reading);

    const TCompiledSignatures& compiled_;
    const TSignatureList& codes_;
    TCompiledSignatures::TMatcher matcher_;
    TVerdict verdict_;
    TSignature finding_;
    std::string codeView_;
    std::vector<std::size_t> inCode_;  // sorted indices found in the code view
    std::string_view content_;         // of the verdict given last, while the judge holds it
    bool readWhole_ = false;           // the verdict's analysis read the whole file
};

}  // namespace webward
