#include "protect/ProtectionService.h"

#include <algorithm>
#include <optional>

#include "platform/GbkText.h"

namespace webward {

TProtectionService::TProtectionService(TMainThreadCalls& mainThread, std::string dataDir,
                                       TProtectionWorker::TClock clock)
    : mainThread_(mainThread), worker_(std::move(dataDir), std::move(clock)) {}

TProtectionService::~TProtectionService() {
    StopWatching();
    worker_.RequestStop();
    worker_.Wait();
}

std::shared_ptr<const TSettings> TProtectionService::Settings() const {
    std::lock_guard lock(settingsMutex_);
    return settings_;
}

void TProtectionService::UseSettings(const TSettings& settings) {
    {
        std::lock_guard lock(settingsMutex_);
        settings_ = std::make_shared<const TSettings>(settings);
    }
    worker_.SetLowRisk(settings.ScanLowRisk);
    worker_.SetHeuristics(settings.ScanHeuristic);
}

void TProtectionService::Start(const TSettings& settings, TSignatureSetPtr signatures) {
    UseSettings(settings);
    const bool active = settings.WatchersActive();
    for (const std::string& dir : settings.ProtectPaths) watchers_.push_back(MakeWatcher(dir, active));
    worker_.Configure(std::move(signatures));
    worker_.SetBurstLimit(settings.MaxQuarantineBurst);
    worker_.Paused = false;
    worker_.Start();
    mounts_ = std::make_unique<TMountTable>();
    if (settings.WatchersActive()) walks_.emplace_back([this] { QueueExistingFiles(walkStopped_); });
}

void TProtectionService::StopWatching() {
    watchers_.clear();
    walkStopped_ = true;
    for (std::thread& walk : walks_) walk.join();
    walks_.clear();
}

void TProtectionService::CheckMounts() {
    if (!mounts_) return;
    const std::vector<std::string> changed = mounts_->Changes();
    if (changed.empty()) return;
    std::vector<std::string> rewatched;
    for (const auto& watcher : watchers_) {
        if (!watcher->Actived()) continue;
        const std::string folder = PathToOs(watcher->WatchedDir());
        if (std::none_of(changed.begin(), changed.end(), [&](const std::string& mount) { return MountTouches(mount, folder); })) {
            continue;
        }
        // A new start of the watch watches the folders as they are now, on whichever file system.
        watcher->SetActived(false);
        watcher->SetActived(true);
        rewatched.push_back(watcher->WatchedDir());
        Tell({TWatchStatus::kWatchedAgain, watcher->WatchedDir(),
              "protected folder " + watcher->WatchedDir() + " is watched again: a file system was mounted or "
              "unmounted there"});
    }
    if (rewatched.empty() || walkStopped_) return;
    // What the mount brought is judged too.
    walks_.emplace_back([this, rewatched, settings = Settings()] {
        for (const std::string& folder : rewatched) QueueFilesBelow(worker_.Queue(), *settings, folder, walkStopped_);
    });
}

std::unique_ptr<TDirectoryWatcher> TProtectionService::MakeWatcher(const std::string& dir, bool active) {
    auto watcher = std::make_unique<TDirectoryWatcher>(mainThread_);
    watcher->SetNotifyFilters({nfFileNameChange, nfDirNameChange, nfWriteChange});
    watcher->SetWatchedDir(dir);
    watcher->SetOnChange([this](TFileOperation operation, const std::string& name1, const std::string& name2) {
        QueueChangedFile(worker_.Queue(), *Settings(), operation, name1, name2);
    });
    // What happens to the watch itself (a folder missing, watched again, the kernel's watch
    // limit) goes to the day's protection log, and to whoever runs the service.
    watcher->SetOnStatus([this](const TWatchStatus& status) { Tell(status); });
    watcher->SetWatchSubTree(true);
    watcher->SetActived(active);
    return watcher;
}

void TProtectionService::Tell(const TWatchStatus& status) {
    if (onWatchStatus_) onWatchStatus_(status);
    worker_.LogEvent(status.Message);
}

void TProtectionService::Apply(const TSettings& settings) {
    UseSettings(settings);
    const std::vector<std::string>& paths = settings.ProtectPaths;
    for (const auto& watcher : watchers_) watcher->SetActived(false);
    std::vector<std::size_t> used;
    std::vector<std::string> pending;
    for (const std::string& path : paths) {
        const auto found = std::find_if(watchers_.begin(), watchers_.end(),
                                        [&](const auto& w) { return w->WatchedDir() == path; });
        if (found != watchers_.end()) {
            used.push_back(static_cast<std::size_t>(found - watchers_.begin()));
        } else {
            pending.push_back(path);
        }
    }
    bool reuse = true;
    for (const std::string& dir : pending) {
        std::optional<std::size_t> spare;
        for (std::size_t i = 0; reuse && !spare && i < watchers_.size(); ++i) {
            if (std::find(used.begin(), used.end(), i) == used.end()) spare = i;
        }
        if (spare) {
            watchers_[*spare]->SetWatchedDir(dir);
            used.push_back(*spare);
        } else {
            watchers_.push_back(MakeWatcher(dir, settings.RealtimeProtect));
            used.push_back(watchers_.size() - 1);
            reuse = false;
        }
    }
    if (!settings.WatchersActive()) return;
    for (const auto& watcher : watchers_) {
        if (std::find(paths.begin(), paths.end(), watcher->WatchedDir()) != paths.end()) watcher->SetActived(true);
    }
}

void TProtectionService::QueueExistingFiles(const std::atomic<bool>& stop) {
    const std::shared_ptr<const TSettings> settings = Settings();
    for (const std::string& path : settings->ProtectPaths) QueueFilesBelow(worker_.Queue(), *settings, path, stop);
}

}  // namespace webward
