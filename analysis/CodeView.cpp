/*
 * Blanks out or walls off the parts of a server-side page that are not code, and makes the
 * opposite view from the result. CodeView has the tokenizer record comment and markup spans, then
 * overwrites them in a copy of the same length. TextView compares that copy with the content byte
 * by byte, so both must come from the same file.
 */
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
    // The call is made for the spans it records; its tokens are not used.
    TokenizeFile(content, language, &notCode);
    std::string view(content);
    for (const TNotCode::TSpan& span : notCode.Spans()) {
        // A comment is a gap between tokens, as the normal form reads it; markup is a wall.
        std::fill(view.begin() + static_cast<std::ptrdiff_t>(span.Begin), view.begin() + static_cast<std::ptrdiff_t>(span.End),
                  span.Kind == TNotCodeKind::Comment ? ' ' : kNotCodeByte);
    }
    return view;
}

std::string TextView(std::string_view content, std::string_view codeView) {
    std::string text(content);
    for (std::size_t i = 0; i < text.size() && i < codeView.size(); ++i) {
        const char c = content[i];
        if (codeView[i] == c && c != ' ' && c != '\t' && c != '\r' && c != '\n') text[i] = kNotCodeByte;
    }
    return text;
}

}  // namespace webward::analysis
