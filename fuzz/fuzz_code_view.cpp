// The code view of a file in each language the analyser reads, on any bytes: it ends, keeps the
// file's length, and changes a byte only into a blank (a comment) or the markup byte.
#include <cstdint>
#include <cstdlib>

#include "analysis/CodeView.h"

using namespace webward;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const TLanguages language : {kLanguagePhp, kLanguageAsp, kLanguageAspx, kLanguageJsp}) {
        const std::optional<std::string> view = analysis::CodeView(text, language);
        if (!view || view->size() != text.size()) std::abort();
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = (*view)[i];
            if (c != text[i] && c != ' ' && c != analysis::kNotCodeByte) std::abort();
        }
    }
    if (analysis::CodeView(text, 0)) std::abort();
    return 0;
}
