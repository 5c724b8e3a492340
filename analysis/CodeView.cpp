#include "analysis/CodeView.h"

#include <algorithm>

#include "analysis/Tokens.h"

namespace webward::analysis {

bool HasCodeView(TLanguages language) {
    return language == kLanguagePhp || language == kLanguageAsp || language == kLanguageAspx || language == kLanguageJsp;
}

std::optional<TCodeViews> CodeViews(std::string_view content, TLanguages language) {
    if (!HasCodeView(language)) return std::nullopt;
    TNotCode notCode(content);
    TokenizeFile(content, language, &notCode);
    std::vector<TNotCode::TSpan> spans = notCode.Spans();
    std::sort(spans.begin(), spans.end(), [](const TNotCode::TSpan& a, const TNotCode::TSpan& b) { return a.Begin < b.Begin; });
    TCodeViews views{std::string(content), std::string(content)};
    const auto wallCode = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            const char c = content[i];
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') views.Text[i] = kNotCodeByte;
        }
    };
    std::size_t codeFrom = 0;
    for (const TNotCode::TSpan& span : spans) {
        // A comment is a gap between tokens, as the normal form reads it; markup is a wall.
        std::fill(views.Code.begin() + static_cast<std::ptrdiff_t>(span.Begin), views.Code.begin() + static_cast<std::ptrdiff_t>(span.End),
                  span.Kind == TNotCodeKind::Comment ? ' ' : kNotCodeByte);
        if (span.Begin > codeFrom) wallCode(codeFrom, span.Begin);
        codeFrom = std::max(codeFrom, span.End);
    }
    wallCode(codeFrom, content.size());
    return views;
}

}  // namespace webward::analysis
