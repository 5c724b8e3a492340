// The user settings, and Config.xml where they are kept.
//
// Config.xml is GBK XML with Chinese element names, written from a fixed line template (CR LF
// after every line) and read with a DOM reader that accepts any root name and the sections in any
// order. The settings are process-wide and belong to the main thread, except ScanLowRisk, which
// the scan job and the protection worker read while the console may change it.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webward {

extern bool ScanAutoProtect;
extern std::atomic<bool> ScanLowRisk;
extern bool ScanHeuristic;
extern bool ExcludeEnabled;
extern std::vector<std::string> ExcludePaths;
extern bool AutoUpdate;
extern bool RealtimeProtect;
extern std::vector<std::string> ProtectPaths;
extern std::vector<std::string> ScanSuffixes;
extern std::string ManualSuffixes;
extern unsigned MaxQuarantineBurst;

// Threats a minute that real-time protection moves before it only reports, unless Config.xml or
// the command line says otherwise; 0 never stops it.
inline constexpr unsigned kDefaultQuarantineBurst = 20;
inline constexpr unsigned kMaxQuarantineBurstSetting = 1000000;

// A burst limit as Config.xml or the command line writes it: decimal digits only, for a number
// from 0 to kMaxQuarantineBurstSetting; nothing for anything else.
std::optional<unsigned> ParseBurstLimit(std::string_view text);

// A copy of all settings, as read from or written to the file.
struct TConfig {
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

    bool operator==(const TConfig&) const = default;
};

TConfig CurrentConfig();
void ApplyConfig(const TConfig& config);

// The bytes of Config.xml for the given settings. Paths are written without leading and trailing
// blanks; "&", "<", ">" and characters that GBK cannot hold are written as XML references, so
// that the reader gets every text back.
std::string FormatConfig(const TConfig& config);

// Reads the bytes of a Config.xml over `config`. On success the six switches are those of the
// file (off when absent), the burst limit is the file's (the default when absent), and the lists
// and ManualSuffixes are those of the sections present.
// On failure returns false with the reader's error text (UTF-8) and leaves `config` untouched.
bool ParseConfig(std::string_view bytes, TConfig& config, std::string& error);

// Replaces every full-width comma "，" (GBK A3 AC) by ",". Characters are stepped over whole
// (one byte, two bytes, or four bytes of GB18030), so the comma is never matched across a
// character boundary; nothing else changes.
std::string ReplaceFullWidthCommas(std::string_view text);

// Receives the error text (GBK) of a Config.xml that cannot be read; the desktop program shows it
// in the "错误" box.
using TConfigErrorReporter = std::function<void(const std::string& errorText)>;

// Fills the settings from AppDir + "/Config.xml". A missing file changes nothing and says
// nothing; a file that cannot be read or parsed is reported and changes nothing.
void ReadConfig(const TConfigErrorReporter& report);

// Writes all settings to AppDir + "/Config.xml" through a temporary file, so a failed write
// leaves the old file whole. False when the file could not be written.
bool WriteConfig();

}  // namespace webward
