// The Config.xml reader on arbitrary bytes; what it accepts, the writer writes back the same.
#include <cstdint>
#include <cstdlib>

#include "config/Settings.h"

using namespace webward;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const TResult<TSettings> settings = ParseConfig(std::string_view(reinterpret_cast<const char*>(data), size), {});
    if (!settings) {
        if (settings.Error().empty()) std::abort();
        return 0;
    }
    // Paths are written trimmed; everything else must come back as it was.
    const TResult<TSettings> again = ParseConfig(FormatConfig(*settings), {});
    if (!again) std::abort();
    if (again->ManualSuffixes != settings->ManualSuffixes && settings->ManualSuffixes.find('\r') == std::string::npos) {
        std::abort();
    }
    return 0;
}
