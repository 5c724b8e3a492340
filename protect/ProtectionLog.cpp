#include "protect/ProtectionLog.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/Descriptor.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"

namespace webward {

namespace {

// "log", "自动保护日志", "隔离文件: ", "隔离失败: ", "  原因:" and "  时间:" in GBK.
const std::string kLogFolder = "log";
const std::string kLogPrefix = "\xD7\xD4\xB6\xAF\xB1\xA3\xBB\xA4\xC8\xD5\xD6\xBE";
const std::string kLineStart = "\xB8\xF4\xC0\xEB\xCE\xC4\xBC\xFE: ";
const std::string kFailedLineStart = "\xB8\xF4\xC0\xEB\xCA\xA7\xB0\xDC: ";
const std::string kReasonText = "  \xD4\xAD\xD2\xF2:";
const std::string kLineTime = "  \xCA\xB1\xBC\xE4:";

}  // namespace

std::string LogFileName(std::time_t time) { return kLogPrefix + FormatLocalTime(time, "%Y%m%d") + ".txt"; }

TProtectionLog::TProtectionLog(std::string dataDir, TClock clock) : dataDir_(std::move(dataDir)), clock_(std::move(clock)) {}

void TProtectionLog::Quarantined(const std::string& path, std::time_t now) {
    Append(kLineStart + path + kLineTime + FormatLocalTime(now), now);
}

void TProtectionLog::NotQuarantined(const std::string& path, const std::string& why, std::time_t now) {
    Append(kFailedLineStart + path + kReasonText + why + kLineTime + FormatLocalTime(now), now);
}

void TProtectionLog::Event(const std::string& text) {
    const std::time_t now = clock_();
    Append(FormatLocalTime(now) + " " + text, now);
}

void TProtectionLog::Append(const std::string& line, std::time_t now) {
    // The judges log quarantines, the main thread what happens to the watches.
    std::lock_guard lock(mutex_);
    // One event, one line, readable as GBK whatever the file names hold.
    unwritten_.push_back({LogFileName(now), EscapeLineGbk(line) + "\r\n"});
    const std::string folder = dataDir_ + "/" + kLogFolder;
    // A folder that cannot be made fails the open below, which says so.
    static_cast<void>(MakeDirectory(folder));
    // Each line is appended whole; lines that could not be written wait, in order, for the next.
    while (!unwritten_.empty()) {
        const auto& [name, text] = unwritten_.front();
        const std::string file = folder + "/" + name;
        bool written = false;
        {
            const TFd fd(open(PathToOs(file).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
            written = fd.Ok() && write(fd.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
        }
        if (!written) {
            if (notWritten_) notWritten_("cannot write the protection log " + PathToOs(file));
            return;
        }
        unwritten_.pop_front();
    }
}

}  // namespace webward
