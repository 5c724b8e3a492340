// The content matcher: decides whether one file is a threat by testing its name or its content
// against an ordered signature list; the first signature that matches decides.
//
// This is the plain reading of the matching rules, one substring search per signature. It is
// kept simple on purpose: faster engines are checked against it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/SignatureDatabase.h"

namespace webward {

// "危险" and "危险文件" in GBK: the risk wording of a signature's Name.
inline constexpr std::string_view kRiskWordScan = "\xCE\xA3\xCF\xD5";
inline constexpr std::string_view kRiskWordProtect = "\xCE\xA3\xCF\xD5\xCE\xC4\xBC\xFE";

// Which caller matches: the manual scan or the protection worker. They differ in where the
// risk wording is tested and in what an empty subject does.
enum class TMatchVariant { scan, protect };

// What a signature is tested against, by its Kind: "3" the raw content, "4" the content's
// normalised view (Normaliser.h), anything else the file name.
enum class TSubject { Name, Content, NormalContent };
TSubject SubjectOf(const TSignature& signature);

struct TMatchOptions {
    TMatchVariant Variant = TMatchVariant::scan;
    bool LowRisk = false;   // the low-risk setting (低风险)
    bool NameOnly = false;  // scan only: the suffix list holds "*..*"
};

// Reads a file whole. Any failure (missing, not a regular file, unreadable, too large for the
// memory at hand) gives the empty text and is not reported.
std::string ReadWholeFile(const std::string& path);

// True when the signature's pattern is found in the subject, which must already be upper-cased.
// A two-part pattern needs Part2 after Part1, starting on Part1's last byte at the earliest and,
// with a distance, at most that many bytes after Part1's end. A bound start (end) counts only
// occurrences of the pattern (of Part1; of Part2) with no word byte just before (after) them.
// An empty pattern or part is never found.
bool SignatureMatches(const TSignature& signature, std::string_view upperSubject);

// True when a match of a signature of this name is a threat for the caller: any match with low
// risk on; otherwise the scan needs "危险" in the name, protection "危险文件".
bool RiskCounts(std::string_view signatureName, const TMatchOptions& options);

// Tests a file (its name without the folder, and its whole content) against the signatures that
// apply to its language (LanguageOfName). A content signature's subject counts as empty when
// the content is, in both views.
// Returns the deciding signature, an element of `signatures`, or nullptr when the file is clean.
const TSignature* MatchFile(std::string_view fileName, std::string_view content,
                              const TSignatureList& signatures, const TMatchOptions& options);

// The index of every signature found in a file (its name, or its whole content), risk wording
// and list order aside: what MatchFile would find if each signature stood alone.
std::vector<std::size_t> FindSignatures(std::string_view fileName, std::string_view content,
                                        const TSignatureList& signatures);

}  // namespace webward
