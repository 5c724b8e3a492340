/*
 * Walks the configured folders on a thread of its own, searches each file whose suffix is wanted
 * and reports to a window by posted messages. Configure and SetPauses come before Start, since the
 * thread reads their values without a lock and Execute empties the configuration when it ends.
 * WalkTree finds the files and CheckFile judges them, appending a record to the global
 * ScanResults. That list is guarded by its own mutex, so other threads can read it while the scan
 * runs.
 */
#include "engine/Unit_ThreadScanFile.h"

#include <algorithm>
#include <exception>

#include "engine/Unit_func_Matcher.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"
#include "settings/Unit_func_Settings.h"

namespace webward {

TScanResults ScanResults;

// The index is taken under the same lock as the insertion, so another Append cannot come between.
// It stays good until Clear, as records are only ever added at the end.
std::size_t TScanResults::Append(TFileData record) {
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
    return records_.size() - 1;
}

// Returns a copy, because a reference could dangle once a later Append moves the vector's storage.
// An index left over from before a Clear can make at() throw std::out_of_range.
TFileData TScanResults::At(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return records_.at(index);
}

std::size_t TScanResults::Count() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

std::vector<TFileData> TScanResults::Snapshot() const {
    std::lock_guard lock(mutex_);
    return records_;
}

void TScanResults::Clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

std::vector<std::string> ParseSuffixList(std::string_view text) {
    std::vector<std::string> suffixes = SplitText(text, ',');
    for (std::string& suffix : suffixes) suffix = UpperCase(Trim(suffix));
    return suffixes;
}

namespace {

bool Contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

bool ContainsIgnoringCase(const std::vector<std::string>& list, std::string_view item) {
    const std::string folded = UpperCase(item);
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& entry) { return UpperCase(entry) == folded; });
}

}  // namespace

// The text after the last dot, so "a.tar.gz" gives "GZ". A name without a dot, or ending in one,
// gives an empty string.
std::string SuffixOf(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return UpperCase(Trim(name.substr(dot + 1)));
}

TScanFileThread::TScanFileThread(TMessageTarget& window) : window_(window) {}

TScanFileThread::~TScanFileThread() {
    // The thread uses this object's members, and destroying a std::thread that is still joinable
    // ends the program, so it is stopped and joined first.
    RequestStop();
    Wait();
}

void TScanFileThread::Configure(const std::vector<std::string>& excludeDirs,
                                const std::vector<std::string>& roots,
                                const std::vector<std::string>& suffixes,
                                const TFeatureCodeList& codes) {
    excludeDirs_ = excludeDirs;
    roots_ = roots;
    suffixes_ = suffixes;
    codes_ = codes;
    // Compiled from the member copy, not from the caller's list, which may be gone before the scan
    // ends.
    compiled_ = std::make_unique<TCompiledSignatures>(codes_);
    matcher_ = std::make_unique<TCompiledSignatures::TMatcher>(*compiled_);
}

void TScanFileThread::SetPauses(std::chrono::milliseconds beforeStart,
                                std::chrono::milliseconds beforeFile) {
    pauseBeforeStart_ = beforeStart;
    pauseBeforeFile_ = beforeFile;
}

// A second Start needs a Wait before it: assigning to a std::thread that is still joinable calls
// std::terminate.
void TScanFileThread::Start() { thread_ = std::thread([this] { Execute(); }); }

void TScanFileThread::Wait() {
    if (thread_.joinable()) thread_.join();
}

void TScanFileThread::Execute() {
    if (!Stopping()) {
        std::this_thread::sleep_for(pauseBeforeStart_);
        for (const std::string& root : roots_) {
            if (Stopping()) break;
            try {
                WalkDir(root);
            } catch (const std::exception&) {
                // A failure inside one tree (out of memory, say) abandons that root only.
            }
        }
    }
    // Reached after a stop as well as after a full scan. The matcher goes before the compiled
    // signatures it was made from, and those before their list; shrink_to_fit asks for the list's
    // memory back, which clear alone keeps.
    excludeDirs_.clear();
    roots_.clear();
    suffixes_.clear();
    matcher_.reset();
    compiled_.reset();
    codes_.clear();
    codes_.shrink_to_fit();
    // Set before the message is posted, so that whoever handles WM_SCAN_FINISHED already finds the
    // flag true.
    finished_ = true;
    window_.Post(WM_SCAN_FINISHED, 0, 0);
}

void WalkTree(std::string dir, const std::vector<std::string>& excludeDirs,
              const std::atomic<bool>& stop, const std::function<void(const TFileData&)>& onFile) {
    if (stop) return;
    if (!dir.ends_with('/')) dir.push_back('/');
    // The folder ends in a slash by now, so an excluded folder has to be listed with its slash
    // too: "/srv/cache/" matches and "/srv/cache" does not. A match leaves out the whole subtree.
    if (ContainsIgnoringCase(excludeDirs, dir)) return;

    // Subfolders first (hidden ones are never entered), then the folder's own regular files.
    const TFolderListing listing = ListFolder(dir);
    for (const std::string& name : listing.Subfolders) {
        if (stop) return;
        WalkTree(dir + name, excludeDirs, stop, onFile);
    }
    for (const std::string& name : listing.Files) {
        if (stop) return;
        TFileData candidate;
        candidate.FileName = name;
        candidate.FileDir = dir;
        onFile(candidate);
    }
}

void SetFileFacts(TFileData& record, const std::optional<TFileStat>& searched) {
    // Facts gathered during the search are reused, which saves a second stat. When there are none
    // to be had, time and size stay as they were.
    const std::optional<TFileStat> stat = searched ? searched : StatFile(record.FileDir + record.FileName);
    if (!stat) return;
    record.FileTime = FormatLocalTime(stat->ModifiedTime);
    record.FileSize = static_cast<std::uint32_t>(stat->Size);
}

bool SuffixWanted(std::string_view fileName, const std::vector<std::string>& suffixes) {
    return Contains(suffixes, kAllFiles) || Contains(suffixes, kNamesOnly) ||
           ContainsIgnoringCase(suffixes, SuffixOf(fileName));
}

void TScanFileThread::WalkDir(const std::string& dir) {
    WalkTree(dir, excludeDirs_, stopRequested_, [this](const TFileData& candidate) { CheckFile(candidate); });
}

void TScanFileThread::CheckFile(const TFileData& candidate) {
    if (!SuffixWanted(candidate.FileName, suffixes_)) return;
    const bool nameOnly = Contains(suffixes_, kNamesOnly);
    std::this_thread::sleep_for(pauseBeforeFile_);

    TFileData record = candidate;
    ++scannedCount_;
    window_.Post(WM_SCAN_PROGRESS, 0, 0);

    // The file is read and searched in blocks, for every signature at once.
    const TMatchOptions options{TMatchVariant::scan, ScanLowRisk.load(), nameOnly};
    std::optional<TFileStat> stat;
    if (const TFeatureCode* match =
            matcher_->MatchPath(record.FileDir + record.FileName, record.FileName, options, &stat)) {
        record.Threat = true;
        record.CodeName = match->Name;
        record.Code = match->Code;
    }
    SetFileFacts(record, stat);
    // Kept aside because the record is moved from on the next line. Files without a threat are
    // recorded too, but only a threat has its index posted.
    const bool threat = record.Threat;
    const std::size_t index = ScanResults.Append(std::move(record));
    if (threat) {
        ++threatCount_;
        window_.Post(WM_SCAN_FOUND, index, 0);
    }
}

}  // namespace webward
