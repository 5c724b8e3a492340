#include "engine/Unit_func_Matcher.h"

#include <optional>

#include "platform/FileSystem.h"
#include "platform/GbkText.h"

namespace webward {

namespace {

bool IsContentSignature(const TFeatureCode& signature) { return signature.Kind == "3"; }

// The upper-cased name and content of one file, each folded at most once.
class TSubjects {
public:
    TSubjects(std::string_view name, std::string_view content) : name_(name), content_(content) {}

    std::string_view Raw(const TFeatureCode& signature, bool nameOnly) const {
        if (!IsContentSignature(signature)) return name_;
        return nameOnly ? std::string_view() : content_;
    }

    std::string_view Upper(const TFeatureCode& signature) {
        std::optional<std::string>& folded = IsContentSignature(signature) ? upperContent_
                                                                           : upperName_;
        if (!folded) folded = UpperCase(IsContentSignature(signature) ? content_ : name_);
        return *folded;
    }

private:
    std::string_view name_;
    std::string_view content_;
    std::optional<std::string> upperName_;
    std::optional<std::string> upperContent_;
};

}  // namespace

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
    const std::string_view remainder = upperSubject.substr(first + signature.Part1.size() - 1);
    return remainder.find(signature.Part2) != std::string_view::npos;
}

const TFeatureCode* MatchFile(std::string_view fileName, std::string_view content,
                              const TFeatureCodeList& signatures, const TMatchOptions& options) {
    TSubjects subjects(fileName, content);
    if (options.Variant == TMatchVariant::scan) {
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
        if (!SignatureMatches(signature, subjects.Upper(signature))) continue;
        const bool threat =
            options.LowRisk || signature.Name.find(kRiskWordProtect) != std::string::npos;
        return threat ? &signature : nullptr;
    }
    return nullptr;
}

}  // namespace webward
