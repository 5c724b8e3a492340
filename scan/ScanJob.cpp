/*
 * Walks directory trees through open folder descriptors, judges the files whose suffix is wanted
 * and turns the outcome into records. TScanJob does this on its own thread: Execute builds the
 * judge and walks root by root, WalkTree calls back into CheckFile for files and RecordUnreadable
 * for folders, and both append to the shared results under their lock. A threat's message is
 * posted after its record is stored, so the index it carries can be read at once. WalkTree and
 * SearchCandidate hold no job state and take everything as arguments.
 */
#include "scan/ScanJob.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <set>

#include "config/Settings.h"
#include "engine/ReferenceMatcher.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"

namespace webward {

// The index is taken under the same lock as the insertion, so no other Append can slip in between
// and shift it.
std::size_t TScanResults::Append(TScanRecord record) {
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
    return records_.size() - 1;
}

// Returns a copy, because a reference could dangle when a later Append makes the vector grow. An
// index past the end throws std::out_of_range.
TScanRecord TScanResults::At(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return records_.at(index);
}

std::size_t TScanResults::Count() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

std::vector<TScanRecord> TScanResults::Snapshot() const {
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

// Compares exactly, which is enough for the marker entries, as they contain no letters.
bool Contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

bool ContainsIgnoringCase(const std::vector<std::string>& list, std::string_view item) {
    const std::string folded = UpperCase(item);
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& entry) { return UpperCase(entry) == folded; });
}

}  // namespace

// "shell.php.JPG" gives "JPG", ".htaccess" gives "HTACCESS", and "name." gives the same empty
// result as a name without a dot.
std::string SuffixOf(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return UpperCase(Trim(name.substr(dot + 1)));
}

TScanJob::TScanJob(TMessageTarget& window, TScanResults& results) : window_(window), results_(results) {}

// The request must come before the wait, or the destructor would block until the whole scan is
// done. Members the thread uses are destroyed only after the join.
TScanJob::~TScanJob() {
    RequestStop();
    Wait();
}

// Assigns without a lock while Execute reads these members on the job's thread, hence the call
// before Start. Execute empties them again when it ends.
void TScanJob::Configure(const std::vector<std::string>& excludeDirs,
                                const std::vector<std::string>& roots,
                                const std::vector<std::string>& suffixes,
                                TSignatureSetPtr signatures) {
    excludeDirs_ = excludeDirs;
    roots_ = roots;
    suffixes_ = suffixes;
    signatures_ = std::move(signatures);
}

void TScanJob::SetPauses(std::chrono::milliseconds beforeStart,
                                std::chrono::milliseconds beforeFile) {
    pauseBeforeStart_ = beforeStart;
    pauseBeforeFile_ = beforeFile;
}

// thread_ must not be joinable here: assigning over a thread that was not joined terminates the
// program.
void TScanJob::Start() { thread_ = std::thread([this] { Execute(); }); }

void TScanJob::Wait() {
    if (thread_.joinable()) thread_.join();
}

// A job stopped before it began, or one without signatures, goes straight to the cleanup and still
// posts WM_SCAN_FINISHED.
void TScanJob::Execute() {
    if (!Stopping() && signatures_) {
        // Compiled here, off the main thread, when no one has compiled this set before.
        judge_ = std::make_unique<TVerdictJudge>(signatures_->Compiled(), signatures_->List());
        // The sleep cannot be interrupted; a stop requested meanwhile is noticed at the check
        // before the first root.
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
    excludeDirs_.clear();
    roots_.clear();
    suffixes_.clear();
    // The judge was built from the signature set's compiled form and list, so it is released
    // before the set.
    judge_.reset();
    signatures_.reset();
    // Set before the message is posted, so a receiver that asks Finished() on its arrival gets
    // true.
    finished_ = true;
    window_.Post(WM_SCAN_FINISHED, 0, 0);
}

namespace {

// The record of a folder that could not be opened or listed.
TScanRecord UnreadableFolder(const std::string& dir, int error) {
    TScanRecord record;
    record.FileDir = dir;
    record.Unreadable = ErrorText(error);
    return record;
}

// Where a walk that follows links stands: the folders it is inside (a link back to one of them
// is a loop), the targets it has walked already, and whether it is inside a link's target, where
// no link is followed again.
struct TLinkWalk {
    // Device and inode are kept as a pair because an inode number is unique only within one file
    // system. Entries are removed when the walk leaves the folder.
    std::set<std::pair<dev_t, ino_t>> Inside;
    // Only targets of links go in here, and they stay until the walk of this root ends.
    std::set<std::pair<dev_t, ino_t>> Walked;
    bool InTarget = false;
};

// True when `inner` lies on another file system than `outer`: a mount point (a folder followed
// through a link that leads elsewhere counts too).
bool OtherFileSystem(const TFolder& outer, const TFolder& inner) {
    // When either fstat fails the answer is false, and the folder is entered like one on the same
    // file system.
    struct stat a {}, b {};
    return fstat(outer.Fd(), &a) == 0 && fstat(inner.Fd(), &b) == 0 && a.st_dev != b.st_dev;
}

std::pair<dev_t, ino_t> IdentityOf(int fd) {
    struct stat st {};
    fstat(fd, &st);
    return {st.st_dev, st.st_ino};
}

// Recurses once per folder level. `dir` must end in "/", since names are appended to it directly,
// and `links` is null when links are not followed. The parent stays open during the recursion
// because subfolders are opened relative to it.
void WalkFolder(const std::shared_ptr<const TFolder>& folder, const std::string& dir,
                const std::vector<std::string>& excludeDirs, const std::atomic<bool>& stop, const TOnWalkFile& onFile,
                const std::function<void(const TScanRecord&)>& onUnreadable, bool skipHidden, const TSelection* selection,
                TLinkWalk* links) {
    // Subfolders first (the folders links lead to with them), then the folder's own files.
    const TFolderListing listing = folder->List();
    // A listing error is reported without returning, so the names that were obtained are still
    // walked.
    if (listing.Error != 0) onUnreadable(UnreadableFolder(dir, listing.Error));
    std::vector<std::pair<std::string, TFollow>> subfolders;
    for (const std::string& name : listing.Subfolders) subfolders.emplace_back(name, TFollow::Never);
    std::vector<std::string> linkedFiles;
    if (links && !links->InTarget) {
        for (const std::string& name : listing.Links) {
            struct stat target {};
            // Without AT_SYMLINK_NOFOLLOW the call describes the link's target. A dangling link
            // fails here and is passed over without a record.
            if (fstatat(folder->Fd(), PathToOs(name).c_str(), &target, 0) != 0) continue;
            if (S_ISDIR(target.st_mode)) subfolders.emplace_back(name, TFollow::Link);
            if (S_ISREG(target.st_mode)) linkedFiles.push_back(name);
        }
    }
    for (const auto& [name, follow] : subfolders) {
        if (stop) return;
        // Applies to folders and to links leading to folders; files whose name starts with a dot
        // are still handed on.
        if (skipHidden && name.front() == '.') continue;
        // The trailing slash makes the path comparable with the exclusion entries: "/srv/www/" and
        // "cache" give "/srv/www/cache/". The selection gets the same path without the slash.
        const std::string path = dir + name + "/";
        if (ContainsIgnoringCase(excludeDirs, path)) continue;
        if (selection && selection->Excludes(PathToOs(dir + name), PathToOs(name))) continue;
        auto subfolder = std::make_shared<const TFolder>(folder.get(), name, follow);
        if (!subfolder->Ok()) {
            // Gone since the listing is no error; anything else hides what is inside.
            if (subfolder->Error() != ENOENT) onUnreadable(UnreadableFolder(path, subfolder->Error()));
            continue;
        }
        if (IsPseudoFileSystem(subfolder->Fd())) continue;
        // Each folder is compared with its parent; as every step down is checked, the walk stays
        // on the root's file system.
        if (selection && selection->OneFileSystem && OtherFileSystem(*folder, *subfolder)) continue;
        if (!links) {
            WalkFolder(subfolder, path, excludeDirs, stop, onFile, onUnreadable, skipHidden, selection, nullptr);
            continue;
        }
        const std::pair<dev_t, ino_t> identity = IdentityOf(subfolder->Fd());
        // With a link in /a/b that leads to /a, the identity of /a is already in the set and the
        // link is skipped. Testing before the insertion also matters for the erase below, which
        // would otherwise remove the entry of the outer folder.
        if (links->Inside.count(identity) != 0) continue;  // a loop
        if (follow == TFollow::Link && !links->Walked.insert(identity).second) continue;
        // Restored after the recursion, so links beside a finished target are followed again,
        // while everything below the target sees the flag set.
        const bool wasInTarget = links->InTarget;
        links->InTarget = wasInTarget || follow == TFollow::Link;
        links->Inside.insert(identity);
        WalkFolder(subfolder, path, excludeDirs, stop, onFile, onUnreadable, skipHidden, selection, links);
        links->Inside.erase(identity);
        links->InTarget = wasInTarget;
    }
    // The cast gives both pointers one type, as the braced list requires. Linked files come after
    // the folder's own.
    for (const std::vector<std::string>* names : {&listing.Files, static_cast<const std::vector<std::string>*>(&linkedFiles)}) {
        for (const std::string& name : *names) {
            if (stop) return;
            TScanRecord candidate;
            candidate.FileName = name;
            candidate.FileDir = dir;
            // Passing the shared pointer lets a receiver keep the folder open after the walk has
            // moved on.
            onFile(candidate, folder);
        }
    }
}

}  // namespace

void WalkTree(const std::string& root, const std::vector<std::string>& excludeDirs, const std::atomic<bool>& stop,
              const TOnWalkFile& onFile, const std::function<void(const TScanRecord&)>& onUnreadable, bool skipHidden,
              const TSelection* selection, bool followLinks) {
    if (stop) return;
    std::string dir = root;
    // "/srv/www" becomes "/srv/www/", and an empty root becomes "/".
    if (!dir.ends_with('/')) dir.push_back('/');
    if (ContainsIgnoringCase(excludeDirs, dir)) return;
    auto folder = std::make_shared<const TFolder>(nullptr, dir);
    if (!folder->Ok()) {
        // A root that does not exist holds nothing to miss.
        if (folder->Error() != ENOENT) onUnreadable(UnreadableFolder(dir, folder->Error()));
        return;
    }
    TLinkWalk links;
    // The root counts as entered from the start, so a link back to it is recognised as a loop. The
    // state is local, so separate roots do not share walked targets.
    if (followLinks) links.Inside.insert(IdentityOf(folder->Fd()));
    WalkFolder(folder, dir, excludeDirs, stop, onFile, onUnreadable, skipHidden, selection, followLinks ? &links : nullptr);
}

void RecordVerdict(const TVerdict& verdict, TScanRecord& record) {
    if (!verdict.Threat || verdict.Allowed) return;
    record.Threat = true;
    record.CodeName = verdict.Shown.Name;
    record.Code = verdict.Shown.Code;
    record.Level = verdict.Level;
    // Without a deciding hit there is no index to look up, and the flag stays false.
    record.Heuristic = verdict.Deciding && verdict.Hits[*verdict.Deciding].Heuristic;
}

void SearchCandidate(TVerdictJudge& judge, const TFolder& folder, const TVerdictOptions& options, TScanRecord& record,
                     const TSiteTrustCheck& trust, bool line) {
    TSearchedFile searched;
    const TVerdict& verdict =
        judge.JudgeInFolder(folder.Fd(), record.FileDir + record.FileName, record.FileName, options, trust, &searched);
    // The verdict is recorded whether or not reading failed, so a record can be a threat and
    // unreadable at once.
    RecordVerdict(verdict, record);
    if (line && record.Threat) record.Line = judge.DecidingLine(verdict);
    if (searched.Error != 0) record.Unreadable = ErrorText(searched.Error);
    std::optional<TFileStat> stat = searched.Stat;
    if (!stat) stat = StatFile(record.FileDir + record.FileName);
    if (!stat) return;
    record.FileTime = FormatLocalTime(stat->ModifiedTime);
    // A size of 4294967301 bytes is stored as 5.
    record.FileSize = static_cast<std::uint32_t>(stat->Size);
}

bool SuffixWanted(std::string_view fileName, const std::vector<std::string>& suffixes) {
    return Contains(suffixes, kAllFiles) || Contains(suffixes, kNamesOnly) ||
           ContainsIgnoringCase(suffixes, SuffixOf(fileName));
}

void TScanJob::WalkDir(const std::string& dir) {
    // The stop flag is passed by reference, so a request made during the walk takes effect. The
    // defaults apply to the rest: hidden folders are entered and links are not followed.
    WalkTree(
        dir, excludeDirs_, stopRequested_,
        [this](const TScanRecord& candidate, const std::shared_ptr<const TFolder>& folder) { CheckFile(candidate, *folder); },
        [this](const TScanRecord& record) { RecordUnreadable(record); });
}

void TScanJob::RecordUnreadable(TScanRecord record) {
    ++unreadableCount_;
    results_.Append(std::move(record));
    window_.Post(WM_SCAN_PROGRESS, 0, 0);
}

void TScanJob::CheckFile(const TScanRecord& candidate, const TFolder& folder) {
    if (!SuffixWanted(candidate.FileName, suffixes_)) return;
    const bool nameOnly = Contains(suffixes_, kNamesOnly);
    // Files with an unwanted suffix return before this pause. At the default 10 ms, 6000 wanted
    // files add about a minute.
    std::this_thread::sleep_for(pauseBeforeFile_);

    TScanRecord record = candidate;
    ++scannedCount_;
    window_.Post(WM_SCAN_PROGRESS, 0, 0);

    // The file is read and searched in blocks, for every signature at once. One that could not
    // be read is counted apart, and may still be a threat by its name.
    const TSiteTrustCheck trust{[this](const std::string& path) { return allowed_.Allows(path); }, {}};
    // The cache holds verdicts under the switches the scan started with.
    TVerdictCache* const cache = cache_ && lowRisk_ == cacheLowRisk_ && heuristics_ == cacheHeuristics_ ? cache_ : nullptr;
    const std::optional<TFileKey> key = cache ? KeyBeforeReading(folder.Fd(), record.FileName) : std::nullopt;
    // Without a key the file is read and not cached. A cached file skips SearchCandidate, so its
    // record keeps an empty FileTime and a FileSize of 0.
    record.FromCache = key && cache->Clean(*key);
    if (!record.FromCache) {
        SearchCandidate(*judge_, folder, {TMatchVariant::scan, lowRisk_.load(), nameOnly, heuristics_.load()}, record, trust);
    }
    // Threats and unreadable files stay out of the cache, so a later scan examines them again.
    if (key && !record.Threat && record.Unreadable.empty()) cache->Add(*key);
    if (!record.Unreadable.empty()) {
        ++unreadableCount_;
        window_.Post(WM_SCAN_PROGRESS, 0, 0);
    }
    // Saved first, because the record is moved into the results on the next line.
    const bool threat = record.Threat;
    const std::size_t index = results_.Append(std::move(record));
    if (threat) {
        ++threatCount_;
        window_.Post(WM_SCAN_FOUND, index, 0);
    }
}

}  // namespace webward
