#include "verdict/SignatureRoles.h"

#include <algorithm>
#include <array>

#include "engine/Normaliser.h"
#include "engine/ReferenceMatcher.h"

namespace webward {
namespace {

constexpr std::string_view kWordSuspicious = "\xBF\xC9\xD2\xC9";  // 可疑

// The longest run of letters and digits taken for a name; longer ones are encoded text
// ("ZXZhbChiYXNl...") unless "_" joins their parts.
constexpr std::size_t kLongestName = 16;

// How request input is read in the folded patterns of each language.
constexpr std::array<std::string_view, 17> kRequestInput = {
    "$_GET",         "$_POST",         "$_REQUEST",       "$_COOKIE", "$_FILES",        "$_SERVER[\"HTTP_",
    "$_SERVER['HTTP_", "$HTTP_RAW_POST", "GETALLHEADERS(", "PHP://INPUT", "REQUEST(",    "REQUEST.",
    "REQUEST[",      "GETPARAMETER(",  "GETINPUTSTREAM(", "GETHEADER(", "GETQUERYSTRING("};

bool ReadsRequest(std::string_view part) {
    return std::any_of(kRequestInput.begin(), kRequestInput.end(),
                       [&](std::string_view input) { return part.find(input) != std::string_view::npos; });
}

// The name a pattern spells, the syntax around it aside: "$x", "function x(", "case \"x\":", "'x'".
std::string_view WordCore(std::string_view word) {
    for (const std::string_view prefix : {"$", "FUNCTION ", "CASE"}) {
        if (word.starts_with(prefix)) word.remove_prefix(prefix.size());
    }
    if (word.ends_with(':')) word.remove_suffix(1);
    // A function's name, called: never a phrase ("a b(" is code).
    if (word.ends_with('(') && word.find(' ') == std::string_view::npos) word.remove_suffix(1);
    if (word.size() >= 2 && (word.front() == '"' || word.front() == '\'') && word.back() == word.front()) {
        word = word.substr(1, word.size() - 2);
    }
    return word;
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

std::string_view LevelName(TLevel level) {
    switch (level) {
        case TLevel::Quarantine: return "quarantine";
        case TLevel::Dangerous: return "dangerous";
        case TLevel::Suspicious: return "suspicious";
        case TLevel::Clean: break;
    }
    return "clean";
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
    // Input read by code is code ("execute request(" is no phrase).
    if (SubjectOf(signature) == TSubject::Name || signature.TwoPart || ReadsRequest(signature.Code)) return false;
    const std::string_view word = WordCore(signature.Code);
    // One word, or a phrase of them (the normal form keeps a single space between two words), or
    // a dotted name ("persits.upload.1").
    bool space = true;
    int spaces = 0;
    for (const char c : word) {
        if (c == ' ' || c == '.') {
            if (space) return false;
            space = true;
            // Three words or more are a sentence of the page, not a name that code shares.
            if (c == ' ' && ++spaces == 2) return false;
        } else if (IsWordByte(static_cast<unsigned char>(c))) {
            space = false;
        } else {
            return false;
        }
    }
    // One long run of letters and digits, with no "_" between parts of a name, is a fragment of
    // encoded text.
    if (spaces == 0 && word.size() > kLongestName && word.find_first_of("._") == std::string_view::npos) return false;
    return !word.empty() && !space;
}

bool TiesRequestInput(const TSignature& signature) {
    if (SubjectOf(signature) == TSubject::Name) return false;
    return ReadsRequest(signature.Code);
}

bool Independent(const TSignature& a, const TSignature& b) {
    // A word is its name: "case \"connect\":" is found inside "case \"disconnect\":".
    const auto holds = [](const TSignature& outer, const TSignature& inner) {
        if (inner.TwoPart) return outer.Code.find(inner.Part1) != std::string::npos || outer.Code.find(inner.Part2) != std::string::npos;
        const std::string_view name = IsBareWord(inner) ? WordCore(inner.Code) : std::string_view(inner.Code);
        return outer.Code.find(name) != std::string::npos;
    };
    return !holds(a, b) && !holds(b, a);
}

}  // namespace webward
