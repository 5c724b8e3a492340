// The user settings, and Config.xml where they are kept.
//
// Config.xml is GBK XML with Chinese element names, written from a fixed line template (CR LF
// after every line) and read with a DOM reader that accepts any root name and the sections in any
// order. The settings are a value: each program keeps its own and hands copies to the parts it
// drives (the scan job, protection), and hands a new copy when the console changes them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Result.h"

namespace webward {

// Threats a minute that real-time protection moves before it only reports, unless Config.xml or
// the command line says otherwise; 0 never stops it.
inline constexpr unsigned kDefaultQuarantineBurst = 20;
inline constexpr unsigned kMaxQuarantineBurstSetting = 1000000;

// A burst limit as Config.xml or the command line writes it: decimal digits only, for a number
// from 0 to kMaxQuarantineBurstSetting; nothing for anything else.
std::optional<unsigned> ParseBurstLimit(std::string_view text);

// All settings, as read from or written to the file.
struct TSettings {
    bool ScanAutoProtect = false;
    bool ScanLowRisk = false;
    bool ScanHeuristic = false;
    bool ExcludeEnabled = false;
    std::vector<std::string> ExcludePaths;
    bool AutoUpdate = false;
    bool RealtimeProtect = false;
    std::vector<std::string> ProtectPaths;
    std::vector<std::string> ScanSuffixes;
    std::string ManualSuffixes;
    unsigned MaxQuarantineBurst = kDefaultQuarantineBurst;
    // Where webward-protect writes its metrics for monitoring (GBK path); none when empty.
    std::string MetricsFile;
    // A program run for each threat protection finds (GBK path, no arguments: it gets the
    // threat's facts); none when empty.
    std::string OnThreat;

    bool operator==(const TSettings&) const = default;

    // The rule of the three switches that protection watches under: any of them on.
    bool WatchersActive() const { return ScanAutoProtect || RealtimeProtect || ScanHeuristic; }
};

// The bytes of Config.xml for the given settings. Paths are written without leading and trailing
// blanks; "&", "<", ">" and characters that GBK cannot hold are written as XML references, so
// that the reader gets every text back.
std::string FormatConfig(const TSettings& settings);

// Reads the bytes of a Config.xml over `base`: the six switches are those of the file (off when
// absent), the burst limit, the metrics file and the program run on a threat are the file's (the
// default and none when absent), and the lists and ManualSuffixes are those of the sections present, the others
// `base`'s. A failure carries the reader's error text.
TResult<TSettings> ParseConfig(std::string_view bytes, const TSettings& base);

// Replaces every full-width comma "，" (GBK A3 AC) by ",". Characters are stepped over whole
// (one byte, two bytes, or four bytes of GB18030), so the comma is never matched across a
// character boundary; nothing else changes.
std::string ReplaceFullWidthCommas(std::string_view text);

// The settings of the data folder's Config.xml, read over `base`. A missing file gives `base` and
// is no failure; a file that cannot be read or parsed fails (the desktop program shows the reason
// in the "错误" box) and the caller keeps `base`.
TResult<TSettings> ReadConfig(const std::string& dataDir, const TSettings& base);

// The settings of a first run: the four script types ticked (ASP, PHP, ASPX, JSP) and the
// heuristic analyser on, so that a first scan finds something without a visit to the console.
TSettings FirstRunSettings();

// Writes FirstRunSettings to the data folder's Config.xml when it has none; an existing file,
// whatever it holds, is never replaced.
TStatus SeedConfig(const std::string& dataDir);

// Writes the settings to the data folder's Config.xml through a temporary file, so a failed write
// leaves the old file whole.
TStatus WriteConfig(const std::string& dataDir, const TSettings& settings);

}  // namespace webward
