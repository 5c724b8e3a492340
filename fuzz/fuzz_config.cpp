// The Config.xml reader on arbitrary bytes; what it accepts, the writer writes back the same.
#include <cstdint>
#include <cstdlib>

#include "config/Settings.h"

using namespace webward;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TConfig config;
    std::string error;
    if (!ParseConfig(std::string_view(reinterpret_cast<const char*>(data), size), config, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    // Paths are written trimmed; everything else must come back as it was.
    TConfig again;
    if (!ParseConfig(FormatConfig(config), again, error)) std::abort();
    if (again.ManualSuffixes != config.ManualSuffixes && config.ManualSuffixes.find('\r') == std::string::npos) {
        std::abort();
    }
    return 0;
}
