// What a headless scan passes over beyond its suffixes and excluded folders, as a daily job asks:
// names and globs left out (node_modules, */cache/*), files larger than a size, files not changed
// within a time.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webward {

struct TSelection {
    // Names (no "/" and no wildcard: any folder or file of that name) and globs (fnmatch(3), "*"
    // crossing "/" too, against the whole path, and against the name when the glob has no "/"),
    // as OS bytes.
    std::vector<std::string> Patterns;
    std::uint64_t MaxFileSize = 0;  // larger files are skipped and said; 0: no limit
    std::int64_t ChangedSince = 0;  // real time (ns): a file whose change and modification times
                                    // are both older is left out; 0: every file
    bool OneFileSystem = false;     // folders on another file system than their root's are left out

    bool Empty() const { return Patterns.empty() && MaxFileSize == 0 && ChangedSince == 0 && !OneFileSystem; }
    // True when the folder or file at `osPath` (no final "/"), named `osName`, is left out.
    bool Excludes(std::string_view osPath, std::string_view osName) const;
    // True when a file of these facts was not changed within the time asked.
    bool Unchanged(const struct stat& st) const;
    // Why a file of these facts is skipped ("larger than 10 MB"), or nothing.
    std::optional<std::string> Skips(const struct stat& st) const;
};

// True for a pattern that --exclude takes as a name or glob rather than as a folder's path.
bool IsExcludePattern(std::string_view text);

// "10M", "512K", "2G", "1000" (bytes; K, M, G binary), or nothing when it is no size.
std::optional<std::uint64_t> ParseSize(std::string_view text);
// "7d", "12h", "30m", "45s", or a number of days, in seconds; nothing when it is no duration.
std::optional<std::int64_t> ParseDuration(std::string_view text);

}  // namespace webward
