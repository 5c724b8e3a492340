/*
 * Tests one file held in memory against the signatures one by one, in list order. SubjectOf picks
 * the text a signature looks at, TSubjects prepares that text when first asked for, and
 * SignatureMatches does the search. MatchFile returns the signature that decides, under either the
 * scan or the protection rules, while FindSignatures collects all matches without regard to risk
 * words.
 */
#include "engine/Unit_func_Matcher.h"

#include <optional>

#include "engine/Unit_func_Normalise.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"

namespace webward {

namespace {

// The upper-cased name, content and normalised content of one file, each made at most once.
class TSubjects {
public:
    // Only views are kept, so the name and the content must outlive this object.
    TSubjects(std::string_view name, std::string_view content) : name_(name), content_(content) {}

    // Asked before Upper to learn whether there is anything to search, which avoids converting the
    // content for nothing. With nameOnly a content signature gets an empty view, and the scan loop
    // then skips it.
    std::string_view Raw(const TFeatureCode& signature, bool nameOnly) const {
        if (SubjectOf(signature) == TSubject::Name) return name_;
        return nameOnly ? std::string_view() : content_;
    }

    // The views returned point into the optional members: they stay valid as long as the object
    // does, since a member once filled is not replaced.
    std::string_view Upper(const TFeatureCode& signature) {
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

// Any kind other than "3" and "4", an unknown one included, is tested against the file name.
TSubject SubjectOf(const TFeatureCode& signature) {
    if (signature.Kind == "3") return TSubject::Content;
    if (signature.Kind == "4") return TSubject::NormalContent;
    return TSubject::Name;
}

std::string ReadWholeFile(const std::string& path) {
    std::string contents;
    if (ReadFileContents(path, contents) != TReadStatus::Ok) contents.clear();
    return contents;
}

bool SignatureMatches(const TFeatureCode& signature, std::string_view upperSubject) {
    if (!signature.TwoPart) {
        return !signature.Code.empty() && upperSubject.find(signature.Code) != std::string_view::npos;
    }
    if (signature.Part1.empty() || signature.Part2.empty()) return false;
    const std::size_t first = upperSubject.find(signature.Part1);
    if (first == std::string_view::npos) return false;
    // The search for Part2 starts on the last byte of Part1, so the two may share that byte. With
    // "AB" and "BC" in "ABC", Part1 is found at 0, the remainder starts at 0 + 2 - 1 = 1, and "BC"
    // matches.
    const std::string_view remainder = upperSubject.substr(first + signature.Part1.size() - 1);
    return remainder.find(signature.Part2) != std::string_view::npos;
}

const TFeatureCode* MatchFile(std::string_view fileName, std::string_view content,
                              const TFeatureCodeList& signatures, const TMatchOptions& options) {
    TSubjects subjects(fileName, content);
    if (options.Variant == TMatchVariant::scan) {
        // Without LowRisk a signature lacking the risk word is passed over before it is tested, so
        // it cannot hide a later one. The pointer returned points into the caller's list.
        for (const TFeatureCode& signature : signatures) {
            if (!options.LowRisk &&
                signature.Name.find(kRiskWordScan) == std::string::npos) {
                continue;
            }
            if (subjects.Raw(signature, options.NameOnly).empty()) continue;
            if (SignatureMatches(signature, subjects.Upper(signature))) return &signature;
        }
        return nullptr;
    }
    for (const TFeatureCode& signature : signatures) {
        // An empty subject ends the whole test: later signatures, name ones too, are not tried.
        if (subjects.Raw(signature, false).empty()) return nullptr;
        // Here the first match settles the result, whatever its risk. If signature 0 matches
        // without the risk word and signature 1 matches with it, the answer without LowRisk is
        // null, where the scan loop, given its own risk word, would return signature 1.
        if (!SignatureMatches(signature, subjects.Upper(signature))) continue;
        const bool threat =
            options.LowRisk || signature.Name.find(kRiskWordProtect) != std::string::npos;
        return threat ? &signature : nullptr;
    }
    return nullptr;
}

std::vector<std::size_t> FindSignatures(std::string_view fileName, std::string_view content,
                                        const TFeatureCodeList& signatures) {
    TSubjects subjects(fileName, content);
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < signatures.size(); ++i) {
        const TFeatureCode& signature = signatures[i];
        if (subjects.Raw(signature, false).empty()) continue;
        if (SignatureMatches(signature, subjects.Upper(signature))) found.push_back(i);
    }
    return found;
}

}  // namespace webward
