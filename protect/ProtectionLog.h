// The day's protection log: one line per quarantine, per threat left in place, and per event of
// protection itself, in a file per local day.
//
//   DATA/log/自动保护日志YYYYMMDD.txt   GBK, CR LF, a line appended whole per event
//     "隔离文件: <path>  时间:YYYY-MM-DD HH:mm:ss"               a threat moved
//     "隔离失败: <path>  原因:<why>  时间:YYYY-MM-DD HH:mm:ss"   a threat that stays in place
//     "YYYY-MM-DD HH:mm:ss <text>"                                anything else
#pragma once

#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace webward {

// "自动保护日志YYYYMMDD.txt" (GBK) for the local day of `time`.
std::string LogFileName(std::time_t time);

class TProtectionLog {
public:
    using TClock = std::function<std::time_t()>;
    // Told (GBK text) each time the log cannot be written: the line waits for the next one.
    using TNotWritten = std::function<void(const std::string& message)>;

    // Lines go into DATA/log of the data folder `dataDir`, dated by `clock` (local time).
    TProtectionLog(std::string dataDir, TClock clock);
    void SetNotWritten(TNotWritten notWritten) { notWritten_ = std::move(notWritten); }

    // A threat moved into the quarantine at `now`.
    void Quarantined(const std::string& path, std::time_t now);
    // A threat that stays in place at `now`, and why.
    void NotQuarantined(const std::string& path, const std::string& why, std::time_t now);
    // A line about protection itself, after the local time now. From any thread.
    void Event(const std::string& text);

private:
    void Append(const std::string& line, std::time_t now);

    const std::string dataDir_;
    const TClock clock_;
    TNotWritten notWritten_;
    std::mutex mutex_;
    std::deque<std::pair<std::string, std::string>> unwritten_;  // under mutex_: log file name, line
};

}  // namespace webward
