// Real-time protection as one service: a watcher per protected folder, the worker that judges
// and quarantines what they report, and the rule that switches the watchers. The desktop program
// and webward-protect both run it; the console changes it only through Apply.
//
// On access (webward-protect with CAP_SYS_ADMIN), fanotify takes the watchers' place: the gate
// holds each open of a wanted file until it is judged, and one file-system mark per file system
// reports the changes, however many folders the protected trees hold (where a file system gives
// no file handles, the watchers report the changes and the gate still holds the opens). The
// kernel names files by their real paths; the service maps them back to the protected folders as
// configured, following a folder given through a symbolic link when the link changes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "config/Settings.h"
#include "engine/SignatureSet.h"
#include "engine/SiteTrust.h"
#include "platform/MainThread.h"
#include "platform/Result.h"
#include "protect/DirectoryWatcher.h"
#include "protect/FileSystemWatcher.h"
#include "protect/InodeWatch.h"
#include "protect/LinkedFolders.h"
#include "protect/MountTable.h"
#include "protect/OnAccessGate.h"
#include "protect/ProtectionWorker.h"
#include "verdict/VerdictCache.h"

namespace webward {

class TProtectionService {
public:
    // Made, not started. The watchers hand their changes to `mainThread`, which must outlive the
    // service; the quarantine and the log go into the data folder `dataDir`.
    TProtectionService(TMainThreadCalls& mainThread, std::string dataDir,
                       TProtectionWorker::TClock clock = [] { return std::time(nullptr); });
    // The watchers go first; then the worker stops and is waited for.
    ~TProtectionService();
    TProtectionService(const TProtectionService&) = delete;
    TProtectionService& operator=(const TProtectionService&) = delete;

    // The worker, to set its reports, notice, allow list and report-only mode before Start.
    TProtectionWorker& Worker() { return worker_; }
    // Where lines about the watches themselves go (on the main thread), besides the day's log.
    // Before Start.
    void SetOnWatchStatus(TWatchStatusMethod status) { onWatchStatus_ = std::move(status); }

    // Keeps the verdicts of the first walk between starts in `path` (the data folder's
    // verdicts-protect.cache), sealed with `key`: a file judged clean at an earlier start and
    // unchanged since (VerdictCache.h) is not judged again by the walk; changes always are. The
    // cache goes unused once the signatures or the rules change. Before Start.
    void UseVerdictCache(std::string path, std::string key);
    // Starts the worker with `signatures` and a watcher on every protected folder of `settings`,
    // active while one of its three watcher switches is on; in the background, the files already
    // there are queued behind every change (QueueExistingFiles). Main thread.
    void Start(const TSettings& settings, TSignatureSetPtr signatures);
    // Starts as Start does, on access in place of the watchers. Fails, with nothing started,
    // without the right or the kernel's support.
    TStatus StartOnAccess(const TSettings& settings, TSignatureSetPtr signatures, const TOnAccessLimits& limits);
    bool OnAccess() const { return onAccess_; }
    // True once StopWatching left the on-access gate to a judge that waits on a hung file
    // system: the process must end without destroying what that judge uses.
    bool OnAccessHeld() const { return onAccessHeld_; }
    // On access, why changes come from a watch per folder instead of file-system marks; empty
    // when they come from the marks.
    const std::string& ChangesFallback() const { return changesFallback_; }
    // Protected folders watched now (on access: those that exist).
    std::size_t FoldersWatched() const;

    // Puts new settings in force, watchers included (not on access: its folders stay those of
    // the start): a watcher already on a protected folder
    // keeps it, spare watchers take the new folders in order, and only when none is left are new
    // ones made; none is destroyed, and those left over stay inactive. Main thread.
    void Apply(const TSettings& settings);
    // Puts new settings in force for what protection judges and how (file types, exclusions,
    // low risk); the watchers stay as they are until Apply. Main thread.
    void UseSettings(const TSettings& settings);
    // A newer database: the file being judged finishes with the old one. On access, every file
    // is judged again at its next open, as after UseSettings and UseAllowList. Once protection
    // runs, new signatures, a new allow list, or low risk or the analyser switched also judge
    // again, in the background at a low priority, every file already on disk, in either mode.
    void UseSignatures(TSignatureSetPtr signatures);
    void UseAllowList(TAllowList allowed);

    // Queues, behind every change, the wanted files already below the protected folders. Blocks
    // until done or `stop` is set; from any thread.
    void QueueExistingFiles(const std::atomic<bool>& stop);

    // Looks whether a file system was mounted or unmounted over, under or on a protected folder
    // since the last look; each such folder is watched again, said in the log, and what it now
    // holds is queued in the background. On access it also looks where each folder really is
    // now. Folders that links below the protected folders lead to (LinkedFolders.h) are watched
    // from here on, and a judge starts beside those held by reads that do not answer. Does not
    // block; the program calls it on the main thread every second or so.
    void CheckMounts();

    // The settings in force.
    std::shared_ptr<const TSettings> Settings() const;
    const std::vector<std::unique_ptr<TDirectoryWatcher>>& Watchers() const { return watchers_; }

    // Ends every watch and the first walk; the worker goes on with what is queued. Main thread.
    void StopWatching();
    void RequestStop() { worker_.RequestStop(); }
    bool Finished() const { return worker_.Finished; }

private:
    // A protected folder on access: as configured, and where the kernel says it is.
    struct TFolder {
        std::string Path;     // GBK, as in the settings
        std::string Written;  // OS bytes, without a final "/"
        std::string Real;     // OS bytes
        bool Present = false;
    };
    std::unique_ptr<TDirectoryWatcher> MakeWatcher(const std::string& dir, bool active);
    // The worker, the mount table and the first walk.
    void StartWorker(const TSettings& settings, TSignatureSetPtr signatures);
    // What happened to a watch: to whoever runs the service, and to the day's log.
    void Tell(const TWatchStatus& status);
    // The path (GBK) below a protected folder of a real path the kernel gave, if it is one.
    std::optional<std::string> ProtectedPath(const std::string& osReal) const;
    // The same for an open the gate holds, which also names a file outside the sites that a link
    // in a site leads to: by the link, under whose name the site serves it.
    std::optional<std::string> GatedPath(const std::string& osReal) const;
    // What the file-system marks report, on their thread.
    void Changed(TFileSystemWatcher::TChange change, const std::string& osReal);
    // Looks again where each protected folder is; a folder that came or moved is marked, said,
    // and walked (`force`: also those a mount touched). The walked folders.
    std::vector<std::string> Relocate(const std::vector<std::string>& force = {});
    // Queues what folders hold in the background: one walker thread takes them in turn. Those
    // that arrived are changes (JustArrived); a re-judging queues files behind every change.
    void Walk(const std::vector<std::string>& folders, TFound found = TFound::JustArrived);
    void Walker();
    // Judges every file of the protected folders again under the rules now in force.
    void Rejudge();
    // A symbolic link (GBK path) found below a protected folder: the folder it leads to, when
    // taken, is watched at the next CheckMounts. Any thread.
    void NoticeLink(const std::string& path);
    // The protected folders as the kernel names them.
    std::vector<std::string> ProtectedReals() const;
    // Watches, marks and walks the folders NoticeLink took. Main thread.
    void AdoptLinkedFolders();
    // Queues each link to a file outside the sites whose file changed since it was last seen.
    void LookAtLinkedFiles();
    // The first walk's view of the verdict cache: true (and kept) for a file known clean; else
    // its key is held for OnClean. Any thread.
    bool KnownClean(const std::string& path);
    void OnClean(const std::string& path);
    void SaveVerdictCache();

    TMainThreadCalls& mainThread_;
    TProtectionWorker worker_;
    TWatchStatusMethod onWatchStatus_;
    mutable std::mutex settingsMutex_;
    std::shared_ptr<const TSettings> settings_ = std::make_shared<const TSettings>();
    std::vector<std::unique_ptr<TDirectoryWatcher>> watchers_;
    TLinkedFolders linked_;
    std::string cachePath_;
    std::string cacheKey_;
    std::unique_ptr<TVerdictCache> cache_;
    std::atomic<bool> cacheInUse_ = false;  // false once the rules it was made under changed
    std::mutex walkedMutex_;
    std::unordered_map<std::string, TFileKey> walked_;  // files the first walk queued; under walkedMutex_
    std::mutex linksMutex_;
    std::vector<TLinkedFolders::TAdmission> linksToAdopt_;  // under linksMutex_
    // Links (GBK) to files outside the sites, with the key of their file when last seen; at most
    // kMaxLinkedFiles. Under linksMutex_.
    static constexpr std::size_t kMaxLinkedFiles = 256;
    std::unordered_map<std::string, TFileKey> linkedFiles_;
    // The real paths (OS bytes) of the files those links lead to, each with its link. The gate's
    // thread reads it: nothing is opened or looked at while its lock is held.
    mutable std::mutex targetsMutex_;
    std::unordered_map<std::string, std::string> linkTargets_;  // under targetsMutex_
    std::vector<std::unique_ptr<TDirectoryWatcher>> linkWatchers_;  // the folders links lead to
    TInodeWatch secondNames_;  // the sites' files with a second name, each watched as a file
    std::atomic<bool> secondNamesFull_ = false;  // said once
    std::unique_ptr<TMountTable> mounts_;
    // Declared in this order so that the gate goes first (see StartOnAccess).
    std::unique_ptr<TFileSystemWatcher> changes_;
    std::unique_ptr<TOnAccessGate> gate_;
    bool onAccess_ = false;
    bool onAccessHeld_ = false;
    std::string changesFallback_;
    std::mutex relocateMutex_;
    mutable std::mutex foldersMutex_;
    std::vector<TFolder> folders_;  // on access; under foldersMutex_
    std::chrono::steady_clock::time_point relocated_;
    std::atomic<bool> walkStopped_ = false;
    std::thread firstWalk_;
    std::mutex walksMutex_;
    std::condition_variable walkQueued_;
    std::deque<std::pair<std::string, TFound>> toWalk_;  // folders to walk; under walksMutex_
    std::atomic<bool> started_ = false;                   // the worker runs and its first walk began
    std::thread walker_;              // under walksMutex_
};

}  // namespace webward
