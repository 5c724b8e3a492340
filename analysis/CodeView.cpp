#include "analysis/CodeView.h"

#include <algorithm>

#include "analysis/Tokens.h"

namespace webward::analysis {

bool HasCodeView(TLanguages language) {
    return language == kLanguagePhp || language == kLanguageAsp || language == kLanguageAspx || language == kLanguageJsp;
}

std::optional<std::string> CodeView(std::string_view content, TLanguages language) {
    if (!HasCodeView(language)) return std::nullopt;
    TNotCode notCode(content);
    TokenizeFile(content, language, &notCode);
    std::string view(content);
    for (const auto& [begin, end] : notCode.Spans()) {
        std::fill(view.begin() + static_cast<std::ptrdiff_t>(begin), view.begin() + static_cast<std::ptrdiff_t>(end), kNotCodeByte);
    }
    return view;
}

}  // namespace webward::analysis
