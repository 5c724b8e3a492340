/*
 * Decides which files and folders a scan leaves out, by pattern, age and size, and turns typed
 * sizes and durations into numbers. Number splits the digits from the suffix for both parsers,
 * which then scale the value and refuse one that would overflow. The tests of TSelection only read
 * its fields and the facts they are given, so they can be asked in any order.
 */
#include "scan/Selection.h"

#include <fnmatch.h>

#include <charconv>

namespace webward {
namespace {

bool HasWildcard(std::string_view text) { return text.find_first_of("*?[") != std::string_view::npos; }

// A decimal number and what follows it.
std::optional<std::pair<std::uint64_t, std::string_view>> Number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no sign or leading space and reports overflow as an error, so "-1", " 5"
    // and "" all give nothing.
    if (error != std::errc() || end == text.data()) return std::nullopt;
    return std::pair{value, text.substr(static_cast<std::size_t>(end - text.data()))};
}

std::string SizeText(std::uint64_t bytes) {
    // The largest unit that divides exactly wins: 10485760 gives "10 MB", 1572864 gives "1536 KB",
    // and 1000 stays "1000 bytes".
    for (const auto& [unit, size] : {std::pair{"G", 1ull << 30}, {"M", 1ull << 20}, {"K", 1ull << 10}}) {
        if (bytes >= size && bytes % size == 0) return std::to_string(bytes / size) + " " + unit + "B";
    }
    return std::to_string(bytes) + " bytes";
}

}  // namespace

bool IsExcludePattern(std::string_view text) { return HasWildcard(text) || text.find('/') == std::string_view::npos; }

bool TSelection::Excludes(std::string_view osPath, std::string_view osName) const {
    const std::string path(osPath), name(osName);
    for (const std::string& pattern : Patterns) {
        if (!HasWildcard(pattern)) {
            if (pattern == name) return true;
            continue;
        }
        if (fnmatch(pattern.c_str(), path.c_str(), 0) == 0) return true;
        if (pattern.find('/') == std::string::npos && fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return true;
    }
    return false;
}

bool TSelection::Unchanged(const struct stat& st) const {
    if (ChangedSince == 0) return false;
    const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
    // Both times must be older, because setting the modification time back still moves the change
    // time forward.
    return ns(st.st_ctim) < ChangedSince && ns(st.st_mtim) < ChangedSince;
}

std::optional<std::string> TSelection::Skips(const struct stat& st) const {
    if (MaxFileSize == 0 || static_cast<std::uint64_t>(st.st_size) <= MaxFileSize) return std::nullopt;
    return "larger than " + SizeText(MaxFileSize);
}

std::optional<std::uint64_t> ParseSize(std::string_view text) {
    const auto number = Number(text);
    if (!number) return std::nullopt;
    const auto [value, rest] = *number;
    const std::uint64_t unit = rest.empty() ? 1
                               : (rest == "K" || rest == "k") ? 1ull << 10
                               : (rest == "M" || rest == "m") ? 1ull << 20
                               : (rest == "G" || rest == "g") ? 1ull << 30
                                                              : 0;
    // Checked before multiplying, which would wrap: with G the largest value let through is
    // 17179869183.
    if (unit == 0 || value > UINT64_MAX / unit) return std::nullopt;
    return value * unit;
}

std::optional<std::int64_t> ParseDuration(std::string_view text) {
    const auto number = Number(text);
    if (!number) return std::nullopt;
    const auto [value, rest] = *number;
    const std::int64_t unit = (rest.empty() || rest == "d") ? 86400 : rest == "h" ? 3600 : rest == "m" ? 60 : rest == "s" ? 1 : 0;
    // The extra division leaves room to turn the seconds into nanoseconds, the unit of
    // ChangedSince; in days the limit is 106751.
    if (unit == 0 || value > static_cast<std::uint64_t>(INT64_MAX / unit / 1000000000)) return std::nullopt;
    return static_cast<std::int64_t>(value) * unit;
}

}  // namespace webward
