#include "engine/Unit_func_Normalise.h"

namespace webward {

const std::array<TNormaliser::TClass, 256> TNormaliser::kClassOf = [] {
    std::array<TClass, 256> classes{};
    for (unsigned c = 0; c < 256; ++c) {
        const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '_' || c >= 0x80;
        classes[c] = word ? kWord : kOther;
    }
    for (const unsigned char blank : {' ', '\t', '\n', '\v', '\f', '\r'}) classes[blank] = kBlank;
    classes['/'] = kSlash;
    classes['*'] = kStar;
    return classes;
}();

std::string NormaliseContent(std::string_view content) {
    std::string normal;
    normal.reserve(content.size());
    TNormaliser normaliser;
    const auto append = [&normal](char c) { normal.push_back(c); };
    normaliser.Feed(content, append);
    normaliser.Finish(append);
    return normal;
}

bool IsNormalForm(std::string_view text) { return NormaliseContent(text) == text; }

}  // namespace webward
