// Real-time protection as one service: a watcher per protected folder, the worker that judges
// and quarantines what they report, and the rule that switches the watchers. The desktop program
// and webward-protect both run it; the console changes it only through Apply.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/Settings.h"
#include "engine/SignatureSet.h"
#include "engine/SiteTrust.h"
#include "platform/MainThread.h"
#include "protect/DirectoryWatcher.h"
#include "protect/MountTable.h"
#include "protect/ProtectionWorker.h"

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

    // Starts the worker with `signatures` and a watcher on every protected folder of `settings`,
    // active while one of its three watcher switches is on; in the background, the files already
    // there are queued behind every change (QueueExistingFiles). Main thread.
    void Start(const TSettings& settings, TSignatureSetPtr signatures);

    // Puts new settings in force, watchers included: a watcher already on a protected folder
    // keeps it, spare watchers take the new folders in order, and only when none is left are new
    // ones made; none is destroyed, and those left over stay inactive. Main thread.
    void Apply(const TSettings& settings);
    // Puts new settings in force for what protection judges and how (file types, exclusions,
    // low risk); the watchers stay as they are until Apply. Main thread.
    void UseSettings(const TSettings& settings);
    // A newer database: the file being judged finishes with the old one.
    void UseSignatures(TSignatureSetPtr signatures) { worker_.Configure(std::move(signatures)); }
    void UseAllowList(TAllowList allowed) { worker_.SetAllowList(std::move(allowed)); }

    // Queues, behind every change, the wanted files already below the protected folders. Blocks
    // until done or `stop` is set; from any thread.
    void QueueExistingFiles(const std::atomic<bool>& stop);

    // Looks whether a file system was mounted or unmounted over, under or on a protected folder
    // since the last look; each such folder is watched again, said in the log, and what it now
    // holds is queued in the background. Does not block; the program calls it on the main
    // thread every second or so.
    void CheckMounts();

    // The settings in force.
    std::shared_ptr<const TSettings> Settings() const;
    const std::vector<std::unique_ptr<TDirectoryWatcher>>& Watchers() const { return watchers_; }

    // Ends every watch and the first walk; the worker goes on with what is queued. Main thread.
    void StopWatching();
    void RequestStop() { worker_.RequestStop(); }
    bool Finished() const { return worker_.Finished; }

private:
    std::unique_ptr<TDirectoryWatcher> MakeWatcher(const std::string& dir, bool active);
    // What happened to a watch: to whoever runs the service, and to the day's log.
    void Tell(const TWatchStatus& status);

    TMainThreadCalls& mainThread_;
    TProtectionWorker worker_;
    TWatchStatusMethod onWatchStatus_;
    mutable std::mutex settingsMutex_;
    std::shared_ptr<const TSettings> settings_ = std::make_shared<const TSettings>();
    std::vector<std::unique_ptr<TDirectoryWatcher>> watchers_;
    std::unique_ptr<TMountTable> mounts_;
    std::atomic<bool> walkStopped_ = false;
    std::vector<std::thread> walks_;  // the first walk, and walks of folders a mount changed
};

}  // namespace webward
