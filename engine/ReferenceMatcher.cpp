#include "engine/ReferenceMatcher.h"

#include <optional>

#include "engine/Normaliser.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"

namespace webward {

namespace {

// The upper-cased name, content and normalised content of one file, each made at most once.
class TSubjects {
public:
    // Holds views, not copies, so the name and content must outlive the object.
    TSubjects(std::string_view name, std::string_view content) : name_(name), content_(content) {}

    // Gives the unconverted subject, used for the empty test before Upper spends time on a
    // conversion. With nameOnly, content signatures see an empty text and the scan passes over
    // them.
    std::string_view Raw(const TSignature& signature, bool nameOnly) const {
        if (SubjectOf(signature) == TSubject::Name) return name_;
        return nameOnly ? std::string_view() : content_;
    }

    // The returned view points into a stored string that is filled once and not changed again, so
    // it stays valid for the life of this object.
    std::string_view Upper(const TSignature& signature) {
        switch (SubjectOf(signature)) {
            case TSubject::Name:
                if (!upperName_) upperName_ = UpperCase(name_);
                return *upperName_;
            case TSubject::Content:
                if (!upperContent_) upperContent_ = UpperCase(content_);
                return *upperContent_;
            case TSubject::NormalContent:
                if (!normalContent_) normalContent_ = NormaliseContent(content_);
                return *normalContent_;
        }
        return {};
    }

private:
    std::string_view name_;
    std::string_view content_;
    std::optional<std::string> upperName_;
    std::optional<std::string> upperContent_;
    std::optional<std::string> normalContent_;
};

}  // namespace

TSubject SubjectOf(const TSignature& signature) {
    if (signature.Kind == "3") return TSubject::Content;
    if (signature.Kind == "4") return TSubject::NormalContent;
    return TSubject::Name;
}

std::string ReadWholeFile(const std::string& path) {
    std::string contents;
    if (!ReadWhole(path, contents)) contents.clear();
    return contents;
}

namespace {

// True when an occurrence of `text` at `at` in the subject keeps the signature's word boundaries:
// `start` and `end` say which of its ends are bound.
bool Bounded(std::string_view subject, std::size_t at, std::size_t length, bool start, bool end) {
    // The tests on `at` and on the size keep the index inside the subject; its two ends count as
    // boundaries.
    if (start && at > 0 && IsWordByte(static_cast<unsigned char>(subject[at - 1]))) return false;
    if (end && at + length < subject.size() && IsWordByte(static_cast<unsigned char>(subject[at + length]))) return false;
    return true;
}

// The first occurrence of `text` at or after `from` that keeps the boundaries, or npos.
std::size_t FindBounded(std::string_view subject, std::string_view text, std::size_t from, bool start, bool end) {
    // Moves on by one byte, not by the length of `text`, so an occurrence overlapping a rejected
    // one is still tried.
    for (std::size_t at = subject.find(text, from); at != std::string_view::npos; at = subject.find(text, at + 1)) {
        if (Bounded(subject, at, text.size(), start, end)) return at;
    }
    return std::string_view::npos;
}

}  // namespace

bool SignatureMatches(const TSignature& signature, std::string_view upperSubject) {
    if (!signature.TwoPart) {
        return !signature.Code.empty() &&
               FindBounded(upperSubject, signature.Code, 0, signature.WordStart, signature.WordEnd) !=
                   std::string_view::npos;
    }
    const std::string_view part1 = signature.Part1, part2 = signature.Part2;
    // Besides finding nothing, an empty Part1 at position 0 would make end1 - 1 below wrap around.
    if (part1.empty() || part2.empty()) return false;
    // Part2 may start on the last byte of Part1. Without a distance the first Part1 leaves the
    // most room; with one, each Part1 is tried with the first Part2 that starts from its end.
    for (std::size_t first = FindBounded(upperSubject, part1, 0, signature.WordStart, false);
         first != std::string_view::npos; first = FindBounded(upperSubject, part1, first + 1, signature.WordStart, false)) {
        const std::size_t end1 = first + part1.size();
        // Part1 "AB" and Part2 "BC" match in "ABC": end1 is 2, the search starts at 1 and finds
        // Part2 there.
        const std::size_t second = FindBounded(upperSubject, part2, end1 - 1, false, signature.WordEnd);
        // A later Part1 ends further right and would search a smaller remainder, so it cannot
        // succeed either.
        if (second == std::string_view::npos) return false;
        // Written as a sum because `second` may be end1 - 1, where second - end1 would wrap. With
        // end1 10 and a distance of 5, a Part2 at 15 passes and one at 16 does not.
        if (signature.MaxDistance == kAnyDistance || second <= end1 + signature.MaxDistance) return true;
    }
    return false;
}

// The result points into `signatures`, so it is usable only while that list lives unchanged.
const TSignature* MatchFile(std::string_view fileName, std::string_view content,
                              const TSignatureList& signatures, const TMatchOptions& options) {
    TSubjects subjects(fileName, content);
    const TLanguages language = LanguageOfName(fileName);
    if (options.Variant == TMatchVariant::scan) {
        for (const TSignature& signature : signatures) {
            if (!LanguageApplies(signature.Languages, language)) continue;
            // The wording is tested before the search, so a signature without it cannot end the
            // scan; a later one may still decide.
            if (!options.LowRisk &&
                signature.Name.find(kRiskWordScan) == std::string::npos) {
                continue;
            }
            if (subjects.Raw(signature, options.NameOnly).empty()) continue;
            if (SignatureMatches(signature, subjects.Upper(signature))) return &signature;
        }
        return nullptr;
    }
    for (const TSignature& signature : signatures) {
        if (!LanguageApplies(signature.Languages, language)) continue;
        // An empty subject ends the whole test: later signatures, name ones too, are not tried.
        if (subjects.Raw(signature, false).empty()) return nullptr;
        if (!SignatureMatches(signature, subjects.Upper(signature))) continue;
        // Here the first match ends the test whatever its wording: a matching signature that does
        // not count hides the later ones, unlike in the scan above.
        return RiskCounts(signature.Name, options) ? &signature : nullptr;
    }
    return nullptr;
}

bool RiskCounts(std::string_view signatureName, const TMatchOptions& options) {
    // The scan word is the beginning of the protection word, so a name that counts for protection
    // counts for the scan too.
    const std::string_view word = options.Variant == TMatchVariant::scan ? kRiskWordScan : kRiskWordProtect;
    return options.LowRisk || signatureName.find(word) != std::string_view::npos;
}

std::vector<std::size_t> FindSignatures(std::string_view fileName, std::string_view content,
                                        const TSignatureList& signatures) {
    TSubjects subjects(fileName, content);
    const TLanguages language = LanguageOfName(fileName);
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < signatures.size(); ++i) {
        const TSignature& signature = signatures[i];
        if (!LanguageApplies(signature.Languages, language)) continue;
        // An empty subject passes over this signature alone, so name signatures after it are still
        // tried.
        if (subjects.Raw(signature, false).empty()) continue;
        if (SignatureMatches(signature, subjects.Upper(signature))) found.push_back(i);
    }
    return found;
}

}  // namespace webward
