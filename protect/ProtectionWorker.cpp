#include "protect/ProtectionWorker.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "config/Settings.h"
#include "engine/ReferenceMatcher.h"
#include "platform/DataFolder.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"
#include "protect/Quarantine.h"
#include "scan/ScanJob.h"

namespace webward {

TProtectQueue ProtectQueue;

namespace {

// "隔离区", "log", "自动保护日志", "隔离文件: " and "  时间:" in GBK.
const std::string kQuarantineFolder = "\xB8\xF4\xC0\xEB\xC7\xF8";
const std::string kLogFolder = "log";
const std::string kLogPrefix = "\xD7\xD4\xB6\xAF\xB1\xA3\xBB\xA4\xC8\xD5\xD6\xBE";
const std::string kLineStart = "\xB8\xF4\xC0\xEB\xCE\xC4\xBC\xFE: ";
const std::string kLineTime = "  \xCA\xB1\xBC\xE4:";

std::string Stamp(std::time_t time, const char* format) {
    struct tm local {};
    localtime_r(&time, &local);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

}  // namespace

void TProtectQueue::Push(std::string path) {
    std::lock_guard lock(mutex_);
    paths_.push_back(std::move(path));
}

std::optional<std::string> TProtectQueue::Pop() {
    std::lock_guard lock(mutex_);
    if (paths_.empty()) return std::nullopt;
    std::string path = std::move(paths_.front());
    paths_.pop_front();
    return path;
}

bool TProtectQueue::Empty() const {
    std::lock_guard lock(mutex_);
    return paths_.empty();
}

void TProtectQueue::Clear() {
    std::lock_guard lock(mutex_);
    paths_.clear();
}

bool IsExcludedPath(const std::string& path, const std::vector<std::string>& excludePaths) {
    return std::any_of(excludePaths.begin(), excludePaths.end(), [&](const std::string& entry) {
        return !entry.empty() && path.find(entry) != std::string::npos;
    });
}

bool SuffixMatches(const std::string& upperName, const std::string& suffix,
                   const std::vector<std::string>& scanSuffixes) {
    for (const std::string& original : scanSuffixes) {
        const std::string entry = UpperCase(original);
        const std::size_t open = entry.find('(');
        const std::size_t close = open == std::string::npos ? open : entry.find(')', open + 1);
        if (close != std::string::npos && close > open + 1) {
            if (upperName.find(entry.substr(open + 1, close - open - 1)) != std::string::npos) {
                return true;
            }
        } else if (entry == suffix) {
            return true;
        }
    }
    return false;
}

void QueueChangedFile(TFileOperation operation, const std::string& fileName1,
                            const std::string& fileName2) {
    std::string path = operation == foRenamed ? fileName2 : fileName1;
    if (path.empty()) path = fileName2;
    const std::string name(BaseName(path));
    if (GetPathKind(path) != TPathKind::File) return;
    if (IsExcludedPath(path, ExcludePaths)) return;
    const bool everyFile = std::find(ScanSuffixes.begin(), ScanSuffixes.end(), kAllFiles) != ScanSuffixes.end();
    if (!everyFile && !SuffixMatches(UpperCase(name), SuffixOf(name), ScanSuffixes)) return;
    ProtectQueue.Push(std::move(path));
}

std::string QuarantineFolder() { return AppDir + "/" + kQuarantineFolder; }

std::string LogFileName(std::time_t time) { return kLogPrefix + Stamp(time, "%Y%m%d") + ".txt"; }

TProtectionWorker::TProtectionWorker(TClock clock)
    : clock_(std::move(clock)), logName_(LogFileName(clock_())) {}

TProtectionWorker::~TProtectionWorker() {
    RequestStop();
    Wait();
}

void TProtectionWorker::Configure(const TSignatureList& codes) {
    // Compiled before the lock is taken: the worker goes on with the old ones meanwhile.
    auto signatures = std::make_unique<TSignatures>(codes);
    std::lock_guard lock(signaturesMutex_);
    signatures_.swap(signatures);
    // New signatures are judged afresh: a burst under the old ones no longer holds.
    recentThreats_.clear();
    burstStopped_ = false;
}

void TProtectionWorker::SetAllowList(TAllowList allowed) {
    std::lock_guard lock(allowMutex_);
    allowed_ = std::move(allowed);
}

bool TProtectionWorker::MayMove(const std::string& path, const TSignature& match) {
    {
        std::lock_guard lock(allowMutex_);
        if (allowed_.Allows(path)) return false;
    }
    const std::string named = path + "  " + match.Name;
    if (packaged_.IsUnchanged(path)) {
        if (leftReport_) leftReport_(path, "packaged");
        LogEvent("threat in an unchanged packaged file, left in place: " + named);
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    recentThreats_.push_back(now);
    while (now - recentThreats_.front() > std::chrono::minutes(1)) recentThreats_.pop_front();
    if (!reportOnly_ && !burstStopped_ && burstLimit_ != 0 && recentThreats_.size() > burstLimit_) {
        burstStopped_ = true;
        const std::string message = "more than " + std::to_string(burstLimit_) +
                                    " threats within a minute: the signatures may be wrong, so protection now "
                                    "only reports threats and moves none until it is restarted or the signatures change";
        LogEvent(message);
        if (notice_) notice_(message);
    }
    if (reportOnly_ || burstStopped_) {
        if (leftReport_) leftReport_(path, "report only");
        LogEvent("threat reported, left in place: " + named);
        return false;
    }
    return true;
}

void TProtectionWorker::Start() { thread_ = std::thread([this] { Execute(); }); }

void TProtectionWorker::Wait() {
    if (thread_.joinable()) thread_.join();
}

void TProtectionWorker::Execute() {
    while (!stopRequested_) {
        std::this_thread::sleep_for(tick_);
        if (Paused || stopRequested_) continue;
        try {
            DrainQueue();
        } catch (const std::exception&) {
            // A failure ends this pass only; the paths still queued wait for the next one.
        }
    }
    Finished = true;
}

void TProtectionWorker::DrainQueue() {
    while (!stopRequested_) {
        const std::optional<std::string> path = ProtectQueue.Pop();
        if (!path) return;
        if (GetPathKind(*path) != TPathKind::File) continue;  // already handled, or gone
        const TMatchOptions options{TMatchVariant::protect, ScanLowRisk.load(), false};
        // The match points into the signatures: they stay until the file is handled.
        std::lock_guard lock(signaturesMutex_);
        const TSignature* match = signatures_ ? signatures_->matcher.MatchPath(*path, BaseName(*path), options) : nullptr;
        if (!match || !MayMove(*path, *match)) continue;
        const std::time_t now = clock_();
        const std::string copy = Quarantine(*path, now, *match);
        if (report_) report_(*path, copy);
        Log(*path, now);
    }
}

std::string TProtectionWorker::Quarantine(const std::string& path, std::time_t now, const TSignature& match) {
    const std::string folder = QuarantineFolder();
    if (!MakeDirectory(folder)) return {};
    // What a restore needs, taken before the copy: the copy itself is the quarantine's own.
    std::optional<TQuarantineRecord> record = DescribeFile(path);
    // Two threats of one name within a second keep both copies: the later ones get a counter.
    const std::string base = folder + "/" + std::string(BaseName(path)) + Stamp(now, "%Y%m%d%H%M%S");
    for (int counter = 0; counter < 10000; ++counter) {
        const std::string copy = counter == 0 ? base : base + "_" + std::to_string(counter);
        switch (CopyToNewFile(path, copy)) {
            case TCopyStatus::Ok:
                if (record) {
                    // The record goes beside the copy before the original goes; should it fail,
                    // the threat still goes, and the copy stays restorable with --to.
                    if (const std::optional<std::string> sha = FileSha256(copy)) {
                        record->Sha256 = *sha;
                        record->SignatureName = match.Name;
                        record->SignatureCode = match.Code;
                        record->QuarantineTime = now;
                        WriteFileAtomic(copy + std::string(kRecordSuffix), FormatRecord(*record));
                    }
                }
                // Only a complete copy on disk lets the original go.
                unlink(PathToOs(path).c_str());
                return copy;
            case TCopyStatus::Exists:
                continue;
            case TCopyStatus::Failed:
                return {};
        }
    }
    return {};
}

void TProtectionWorker::Log(const std::string& path, std::time_t now) {
    AppendLogLine(kLineStart + path + kLineTime + FormatLocalTime(now), now);
}

void TProtectionWorker::LogEvent(const std::string& text) {
    const std::time_t now = clock_();
    try {
        AppendLogLine(FormatLocalTime(now) + " " + text, now);
    } catch (const std::exception&) {
        // The day's log cannot be read: the line is left out of it, not the log overwritten.
    }
}

void TProtectionWorker::AppendLogLine(const std::string& line, std::time_t now) {
    // The worker logs quarantines, the main thread what happens to the watches.
    std::lock_guard lock(logMutex_);
    const std::string folder = AppDir + "/" + kLogFolder;
    MakeDirectory(folder);
    const std::string name = LogFileName(now);
    if (name != logName_) {
        logName_ = name;
        logLines_.clear();
    }
    const std::string file = folder + "/" + logName_;
    if (logLines_.empty() && GetPathKind(file) != TPathKind::Missing) {
        std::string existing;
        if (ReadFileContents(file, existing) != TReadStatus::Ok) {
            throw std::runtime_error("cannot read the day's log");
        }
        for (const std::string_view existingLine : SplitLines(existing)) logLines_.emplace_back(existingLine);
    }
    logLines_.push_back(line);
    std::string text;
    for (const std::string& kept : logLines_) text += kept + "\r\n";
    WriteFileAtomic(file, text);  // a failed write keeps the line for the next one
}

}  // namespace webward
