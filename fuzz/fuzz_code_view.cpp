// The code and text views of a file in each language the analyser reads, on any bytes: they end,
// keep the file's length, change a byte only into a blank (a comment) or the wall byte, and
// every byte stands as it was in one of the two.
#include <cstdint>
#include <cstdlib>

#include "analysis/CodeView.h"

using namespace webward;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const TLanguages language : {kLanguagePhp, kLanguageAsp, kLanguageAspx, kLanguageJsp}) {
        const std::optional<std::string> view = analysis::CodeView(text, language);
        if (!view) std::abort();
        const std::string textView = analysis::TextView(text, *view);
        if (view->size() != text.size() || textView.size() != text.size()) std::abort();
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char code = (*view)[i];
            const char other = textView[i];
            if (code != text[i] && code != ' ' && code != analysis::kNotCodeByte) std::abort();
            if (other != text[i] && other != analysis::kNotCodeByte) std::abort();
            if (code != text[i] && other != text[i]) std::abort();
        }
    }
    if (analysis::CodeView(text, 0)) std::abort();
    return 0;
}
