#include "verdict/SignatureRoles.h"

#include <algorithm>
#include <array>

#include "engine/Normaliser.h"
#include "engine/ReferenceMatcher.h"

namespace webward {
namespace {

constexpr std::string_view kWordSuspicious = "\xBF\xC9\xD2\xC9";  // 可疑

// How request input is read in the folded patterns of each language.
constexpr std::array<std::string_view, 17> kRequestInput = {
    "$_GET",         "$_POST",         "$_REQUEST",       "$_COOKIE", "$_FILES",        "$_SERVER[\"HTTP_",
    "$_SERVER['HTTP_", "$HTTP_RAW_POST", "GETALLHEADERS(", "PHP://INPUT", "REQUEST(",    "REQUEST.",
    "REQUEST[",      "GETPARAMETER(",  "GETINPUTSTREAM(", "GETHEADER(", "GETQUERYSTRING("};

bool ReadsRequest(std::string_view part) {
    return std::any_of(kRequestInput.begin(), kRequestInput.end(),
                       [&](std::string_view input) { return part.find(input) != std::string_view::npos; });
}

}  // namespace

TLevel LevelOfName(std::string_view name) {
    if (name.find(kRiskWordProtect) != std::string_view::npos) return TLevel::Quarantine;
    if (name.find(kRiskWordScan) != std::string_view::npos) return TLevel::Dangerous;
    return TLevel::Suspicious;
}

std::string_view LevelWord(TLevel level) {
    switch (level) {
        case TLevel::Quarantine: return kRiskWordProtect;
        case TLevel::Dangerous: return kRiskWordScan;
        case TLevel::Suspicious: return kWordSuspicious;
        case TLevel::Clean: break;
    }
    return {};
}

std::string NameAtLevel(std::string_view name, TLevel level) {
    std::string renamed(name);
    const std::string_view word = LevelOfName(name) == TLevel::Quarantine ? kRiskWordProtect : kRiskWordScan;
    const std::size_t at = renamed.find(word);
    if (at == std::string::npos) return renamed;
    renamed.replace(at, word.size(), LevelWord(level));
    return renamed;
}

std::string FamilyOf(std::string_view name) {
    for (const std::string_view word : {kRiskWordProtect, kRiskWordScan, kWordSuspicious}) {
        if (name.starts_with(word)) {
            name.remove_prefix(word.size());
            break;
        }
    }
    if (name.starts_with('-')) name.remove_prefix(1);
    return std::string(name);
}

bool IsBareWord(const TSignature& signature) {
    if (SubjectOf(signature) == TSubject::Name || signature.TwoPart) return false;
    std::string_view word = signature.Code;
    if (word.starts_with('$')) word.remove_prefix(1);
    if (word.ends_with('(')) word.remove_suffix(1);
    return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return IsWordByte(static_cast<unsigned char>(c)); });
}

bool TiesRequestInput(const TSignature& signature) {
    if (SubjectOf(signature) == TSubject::Name) return false;
    return ReadsRequest(signature.Code);
}

bool Independent(const TSignature& a, const TSignature& b) {
    const auto holds = [](const TSignature& outer, const TSignature& inner) {
        if (inner.TwoPart) return outer.Code.find(inner.Part1) != std::string::npos || outer.Code.find(inner.Part2) != std::string::npos;
        return outer.Code.find(inner.Code) != std::string::npos;
    };
    return !holds(a, b) && !holds(b, a);
}

}  // namespace webward
