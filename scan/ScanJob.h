// The manual scan: one job on its own thread walks directory trees, tests every file whose suffix
// is wanted, and records each examined file in the results it was given, announcing progress and
// threats to the main window by posted messages.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/CompiledMatcher.h"
#include "engine/SignatureDatabase.h"
#include "engine/SignatureSet.h"
#include "engine/SiteTrust.h"
#include "platform/FileSystem.h"
#include "platform/WindowMessages.h"
#include "scan/Selection.h"
#include "verdict/Verdict.h"
#include "verdict/VerdictCache.h"

namespace webward {

// One examined file of a scan, threat or not.
struct TScanRecord {
    std::string FileName;  // without the folder
    std::string FileDir;   // as the walk reached it, ending in "/"
    std::string FileTime;  // last modification, local time, "YYYY-MM-DD HH:mm:ss"
    std::uint32_t FileSize = 0;  // low 32 bits of the size in bytes
    bool Threat = false;
    std::string CodeName;  // Name of the matching signature
    std::string Code;      // Code of the matching signature
    // Why the file (or, with FileName empty, the folder FileDir) could not be read; empty when
    // it was.
    std::string Unreadable;
    TLevel Level = TLevel::Clean;  // what the verdict counts a threat at
    bool Heuristic = false;        // the analyser's finding decided, not a signature
    std::string Skipped = {};      // why a headless scan passed over the file unread ("larger than 10 MB")
    std::string Action = {};       // what a headless scan did with the threat ("quarantined"), if anything
    std::string Copy = {};         // the quarantine copy, when it moved the threat there
    bool FromCache = false;        // judged clean by an earlier scan and unchanged since: not read
    std::uint32_t Line = 0;        // of the hit that decided, when asked for and known (from 1)

    bool operator==(const TScanRecord&) const = default;
};

// The records of the current scan. The job appends while the main thread reads; records are only
// removed by Clear, before a new job starts, so an index stays valid for the whole scan.
class TScanResults {
public:
    // Appends and returns the index of the new record.
    std::size_t Append(TScanRecord record);
    TScanRecord At(std::size_t index) const;
    std::size_t Count() const;
    std::vector<TScanRecord> Snapshot() const;
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<TScanRecord> records_;
};

// Entries of the suffix list with a meaning of their own.
inline constexpr std::string_view kAllFiles = "*.*";   // every file, every signature
inline constexpr std::string_view kNamesOnly = "*..*";  // every file, file-name signatures only

// Every server-side script type a web server runs, as a suffix list: what the command-line tools
// examine unless told otherwise.
inline constexpr std::string_view kServerScriptSuffixes =
    "PHP,PHP3,PHP4,PHP5,PHP6,PHP7,PHP8,PHTML,PHT,PHPS,INC,"  // PHP
    "ASP,ASA,CER,CDX,"                                        // classic ASP
    "ASPX,ASHX,ASMX,ASCX,ASAX,SVC,CSHTML,"                    // ASP.NET
    "JSP,JSPX,JSPF";                                          // JSP

// The suffix of a file name: from its last dot, trimmed, upper-cased, without the dot; empty
// when the name has no dot.
std::string SuffixOf(std::string_view name);

// A suffix list as typed in the other-suffixes field: split at ",", each item trimmed and
// upper-cased (empty items kept: they make files without a dot count).
std::vector<std::string> ParseSuffixList(std::string_view text);

// The walk of one tree, folder by folder through open descriptors: subfolders before a folder's
// own files, folders whose name starts with a dot entered too (web servers serve .well-known/ and
// others) unless `skipHidden`, folders in `excludeDirs` (ending in "/", letter case ignored) left out, and only regular files handed on (no links, FIFOs, sockets or devices).
// `onFile` receives each file's candidate record, its name and folder set, with the open folder
// that holds it; `onUnreadable` each folder that could not be opened or listed, as a record
// with FileDir and Unreadable set. Ends early once `stop` is set. With `selection`, folders
// whose name or path it excludes are left out too; a pseudo file system is never entered. With
// `followLinks`, a symbolic link to a folder or a regular file is followed, once per target,
// never back into a folder the walk is inside, and no link inside a link's target is followed.
using TOnWalkFile = std::function<void(const TScanRecord&, const std::shared_ptr<const TFolder>&)>;
void WalkTree(const std::string& root, const std::vector<std::string>& excludeDirs, const std::atomic<bool>& stop,
              const TOnWalkFile& onFile, const std::function<void(const TScanRecord&)>& onUnreadable,
              bool skipHidden = false, const TSelection* selection = nullptr, bool followLinks = false);

// Marks `record` a threat as `verdict` says, unless the site allows the file.
void RecordVerdict(const TVerdict& verdict, TScanRecord& record);

// Judges the file of a walk's candidate record and completes the record: the verdict, or why
// the file could not be read, and its FileTime and FileSize (from the open file, else from a
// stat; left empty when it is no longer a regular file). A file `trust` allows is no threat.
// `line`: a threat's record also gets the line of the hit that decided, when the file was read whole.
void SearchCandidate(TVerdictJudge& judge, const TFolder& folder, const TVerdictOptions& options, TScanRecord& record,
                     const TSiteTrustCheck& trust = {}, bool line = false);

// True when a file of that name passes the suffix list ("*.*" and "*..*" let every file pass).
bool SuffixWanted(std::string_view fileName, const std::vector<std::string>& suffixes);

class TScanJob {
public:
    // Created not running; messages go to `window` and records to `results`, which must both
    // outlive the job's thread.
    TScanJob(TMessageTarget& window, TScanResults& results);
    // Stops the thread and waits for it.
    ~TScanJob();
    TScanJob(const TScanJob&) = delete;
    TScanJob& operator=(const TScanJob&) = delete;

    // Hands over private copies of the inputs. Once, before Start.
    void Configure(const std::vector<std::string>& excludeDirs,
                   const std::vector<std::string>& roots, const std::vector<std::string>& suffixes,
                   TSignatureSetPtr signatures);
    // Whether low-risk signatures count; before Start or while running (the console's switch).
    void SetLowRisk(bool lowRisk) { lowRisk_ = lowRisk; }
    // Whether files no signature flagged go through the heuristic analyser; the same.
    void SetHeuristics(bool heuristics) { heuristics_ = heuristics; }

    // The pause before the first root and the one before each file read. They keep a manual
    // scan gentle on a production server; the headless scan sets them to zero.
    void SetPauses(std::chrono::milliseconds beforeStart, std::chrono::milliseconds beforeFile);
    // Files with an allowed SHA-256 are never threats. Before Start.
    void SetAllowList(TAllowList allowed) { allowed_ = std::move(allowed); }
    // Files `cache` knows clean are not read, and every file found clean goes into it, while low
    // risk and the analyser stay as they are now. Before Start; the caller keeps it and saves it.
    void SetCache(TVerdictCache* cache) {
        cache_ = cache;
        cacheLowRisk_ = lowRisk_;
        cacheHeuristics_ = heuristics_;
    }

    void Start();
    void RequestStop() { stopRequested_ = true; }
    // Blocks until the thread has ended.
    void Wait();

    bool Finished() const { return finished_; }
    std::int32_t ScannedCount() const { return scannedCount_; }
    std::int32_t ThreatCount() const { return threatCount_; }
    // Folders and files that could not be read; their records are in the results (a folder's
    // with FileName empty). The files among them count as scanned too.
    std::int32_t UnreadableCount() const { return unreadableCount_; }

private:
    void Execute();
    void WalkDir(const std::string& dir);
    void CheckFile(const TScanRecord& candidate, const TFolder& folder);
    void RecordUnreadable(TScanRecord record);
    bool Stopping() const { return stopRequested_; }

    TMessageTarget& window_;
    TScanResults& results_;
    std::thread thread_;
    std::atomic<bool> finished_ = false;
    std::atomic<bool> stopRequested_ = false;
    std::vector<std::string> excludeDirs_;
    std::vector<std::string> roots_;
    std::vector<std::string> suffixes_;
    TSignatureSetPtr signatures_;
    std::atomic<bool> lowRisk_ = false;
    std::atomic<bool> heuristics_ = false;
    TAllowList allowed_;
    std::unique_ptr<TVerdictJudge> judge_;
    std::atomic<std::int32_t> scannedCount_ = 0;
    std::atomic<std::int32_t> threatCount_ = 0;
    std::atomic<std::int32_t> unreadableCount_ = 0;
    std::chrono::milliseconds pauseBeforeStart_{100};
    std::chrono::milliseconds pauseBeforeFile_{10};
    TVerdictCache* cache_ = nullptr;  // files known clean (SetCache), under these switches:
    bool cacheLowRisk_ = false;
    bool cacheHeuristics_ = false;
};

}  // namespace webward
