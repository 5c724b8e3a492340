// Every normaliser this processor runs, on arbitrary bytes fed in pieces cut where the input
// says: each gives exactly what the portable one gives for the whole text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/Normaliser.h"

using namespace webward;

namespace {

std::string Normalise(TNormaliserKind kind, std::string_view text, std::size_t cut) {
    std::string out(text.size() + 4, '\0');
    TNormaliser normaliser(kind);
    char* end = normaliser.Feed(text.substr(0, cut), out.data());
    end = normaliser.Feed(text.substr(cut), end);
    end = normaliser.Finish(end);
    out.resize(static_cast<std::size_t>(end - out.data()));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first two bytes place the cut; the rest is the text.
    const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::size_t cut = (data[0] | data[1] << 8) % (text.size() + 1);
    const std::string expected = Normalise(TNormaliserKind::Portable, text, text.size());
    for (const TNormaliserKind kind : SupportedNormalisers()) {
        if (Normalise(kind, text, cut) != expected) std::abort();
        if (Normalise(kind, text, text.size()) != expected) std::abort();
    }
    return 0;
}
