/*
 * Finds the running program's folder through the /proc/self/exe link, falling back to "." when the
 * link cannot be read.
 */
#include "platform/Paths.h"

#include <filesystem>
#include <system_error>

#include "platform/GbkText.h"

namespace webward {

std::string AppDir;

std::string ExecutableDirectory() {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return ".";
    return PathFromOs(exe.parent_path().string());
}

}  // namespace webward
