#include "protect/ProtectionService.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "platform/FileSystem.h"
#include "platform/GbkText.h"

namespace webward {

namespace {

// A protected folder as the watches name it in their lines: with a final "/".
std::string Named(const std::string& folder) { return folder.ends_with('/') ? folder : folder + "/"; }

// A walk yields the processor to the judges: what changes now comes before what was there.
void Background() { setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10); }

// A folder (or its nearest existing ancestor) and every file system mounted below it.
std::vector<std::string> MountsOf(const std::string& osReal) {
    std::vector<std::string> points = MountPointsBelow(osReal);
    points.insert(points.begin(), osReal);
    return points;
}

// Holds the opens on the mounts of a folder, and marks the changes on their file systems when
// `changes` is given.
TStatus Mark(TOnAccessGate& gate, TFileSystemWatcher* changes, const std::string& osReal) {
    for (const std::string& point : MountsOf(osReal)) {
        if (TStatus guarded = gate.Guard(point); !guarded) return guarded;
        if (!changes) continue;
        if (TStatus watched = changes->Watch(point); !watched) return watched;
    }
    return {};
}

bool IsFolder(const std::string& osPath) {
    struct stat st {};
    return stat(osPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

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
    bool rulesChanged = false;
    {
        std::lock_guard lock(settingsMutex_);
        rulesChanged = settings.ScanLowRisk != settings_->ScanLowRisk || settings.ScanHeuristic != settings_->ScanHeuristic;
        settings_ = std::make_shared<const TSettings>(settings);
    }
    if (rulesChanged) cacheInUse_ = false;
    worker_.SetLowRisk(settings.ScanLowRisk);
    worker_.SetHeuristics(settings.ScanHeuristic);
    if (gate_) gate_->Forget();
    if (rulesChanged) Rejudge();
}

void TProtectionService::UseSignatures(TSignatureSetPtr signatures) {
    cacheInUse_ = false;
    worker_.Configure(std::move(signatures));
    if (gate_) gate_->Forget();
    Rejudge();
}

void TProtectionService::UseAllowList(TAllowList allowed) {
    worker_.SetAllowList(std::move(allowed));
    if (gate_) gate_->Forget();
    Rejudge();
}

void TProtectionService::Rejudge() {
    // Before the start the first walk judges everything anyway.
    if (!started_) return;
    const std::shared_ptr<const TSettings> settings = Settings();
    if (settings->WatchersActive()) Walk(settings->ProtectPaths, TFound::AlreadyThere);
}

void TProtectionService::Start(const TSettings& settings, TSignatureSetPtr signatures) {
    UseSettings(settings);
    const bool active = settings.WatchersActive();
    for (const std::string& dir : settings.ProtectPaths) watchers_.push_back(MakeWatcher(dir, active));
    StartWorker(settings, std::move(signatures));
}

void TProtectionService::UseVerdictCache(std::string path, std::string key) {
    cachePath_ = std::move(path);
    cacheKey_ = std::move(key);
}

void TProtectionService::StartWorker(const TSettings& settings, TSignatureSetPtr signatures) {
    if (!cachePath_.empty() && signatures) {
        std::vector<std::string> options = {settings.ScanLowRisk ? "low risk" : "", settings.ScanHeuristic ? "heuristics" : "",
                                            "protect"};
        options.insert(options.end(), settings.ScanSuffixes.begin(), settings.ScanSuffixes.end());
        // Only files with no finding at all are kept: the allow list decides nothing for them.
        if (const std::optional<std::string> context = ScanContext(signatures->Digest(), TAllowList{}, options)) {
            cache_ = std::make_unique<TVerdictCache>(cachePath_, cacheKey_, *context);
            cacheInUse_ = true;
            worker_.SetCleanReporter([this](const std::string& path) { OnClean(path); });
        }
    }
    // A file with a second name outside the sites can be written through it unseen by any watch
    // on the sites' folders: it is watched itself.
    worker_.SetSecondNameReporter([this](const std::string& path) {
        if (secondNames_.Watch(path) || !secondNames_.Full() || secondNamesFull_.exchange(true)) return;
        worker_.LogEvent("more than " + std::to_string(TInodeWatch::kMaxFiles) +
                         " files with a second name: writes through the other names of further ones are not watched");
    });
    worker_.Configure(std::move(signatures));
    worker_.SetBurstLimit(settings.MaxQuarantineBurst);
    worker_.Paused = false;
    worker_.Start();
    mounts_ = std::make_unique<TMountTable>();
    if (!settings.WatchersActive()) return;
    started_ = true;
    firstWalk_ = std::thread([this] {
        Background();
        QueueExistingFiles(walkStopped_);
    });
}

TStatus TProtectionService::StartOnAccess(const TSettings& settings, TSignatureSetPtr signatures,
                                          const TOnAccessLimits& limits) {
    std::vector<TFolder> folders;
    for (const std::string& path : settings.ProtectPaths) {
        const std::string os = PathToOs(std::string(WithoutFinalSlash(path)));
        folders.push_back({path, os, RealPathOf(os), IsFolder(os)});
    }
    // Changes come from file-system marks where every file system takes them (an older kernel,
    // or one such as NFS that gives no handles, does not): else from a watch per folder, while
    // the gate holds the opens all the same. All marks for changes are made before the gate
    // holds any open: a group torn down waits for the opens held by another.
    std::unique_ptr<TFileSystemWatcher> changes;
    if (TResult<std::unique_ptr<TFileSystemWatcher>> opened = TFileSystemWatcher::Open(); !opened) {
        changesFallback_ = opened.Error();
    } else {
        changes = std::move(*opened);
        for (const TFolder& folder : folders) {
            for (const std::string& point : MountsOf(folder.Real)) {
                if (TStatus watched = changes->Watch(point); !watched && changesFallback_.empty()) {
                    changesFallback_ = watched.Error();
                }
            }
        }
        if (!changesFallback_.empty()) changes.reset();
    }
    // The gate is made last and so goes first, here too.
    TResult<std::unique_ptr<TOnAccessGate>> gate = TOnAccessGate::Open(changes ? changes->Descriptor() : -1);
    if (!gate) return Failure(gate.Error());
    for (const TFolder& folder : folders) {
        if (TStatus guarded = Mark(**gate, nullptr, folder.Real); !guarded) return guarded;
    }
    UseSettings(settings);
    {
        std::lock_guard lock(foldersMutex_);
        folders_ = folders;
    }
    changes_ = std::move(changes);
    gate_ = std::move(*gate);
    onAccess_ = true;
    relocated_ = std::chrono::steady_clock::now();
    gate_->Start(
        [this](const std::string& osPath) {
            const std::optional<std::string> path = GatedPath(osPath);
            return path && ProtectionWants(*path, *Settings());
        },
        [this](const std::string& osPath, const std::string& reopen) {
            if (osPath.empty()) return worker_.RefusesUnnamed(reopen, Settings()->ScanSuffixes);
            const std::optional<std::string> path = GatedPath(osPath);
            return path && worker_.Refuses(reopen, *path);
        },
        [this](TOnAccessGate::TUnjudged why, const std::string& osPath) {
            worker_.UnjudgedOpen(why == TOnAccessGate::TUnjudged::kLate,
                                 osPath.empty() ? "a file whose path is longer than the kernel names"
                                                : GatedPath(osPath).value_or(PathFromOs(osPath)));
        },
        limits,
        [this](std::uint64_t device, std::uint64_t inode) {
            const std::optional<std::string> path = secondNames_.NameOf(device, inode);
            return path ? PathToOs(*path) : std::string();
        });
    if (changes_) {
        changes_->Start([this](TFileSystemWatcher::TChange change, const std::string& osPath) { Changed(change, osPath); });
        for (const TFolder& folder : folders) {
            if (!folder.Present) Tell(FolderMissing(Named(folder.Path)));
        }
    } else {
        for (const std::string& dir : settings.ProtectPaths) watchers_.push_back(MakeWatcher(dir, settings.WatchersActive()));
    }
    StartWorker(settings, std::move(signatures));
    return {};
}

std::size_t TProtectionService::FoldersWatched() const {
    if (changes_) {
        std::lock_guard lock(foldersMutex_);
        return static_cast<std::size_t>(
            std::count_if(folders_.begin(), folders_.end(), [](const TFolder& folder) { return folder.Present; }));
    }
    return static_cast<std::size_t>(
        std::count_if(watchers_.begin(), watchers_.end(), [](const auto& watcher) { return watcher->Actived(); }));
}

std::optional<std::string> TProtectionService::GatedPath(const std::string& osReal) const {
    if (std::optional<std::string> path = ProtectedPath(osReal)) return path;
    std::lock_guard lock(targetsMutex_);
    const auto found = linkTargets_.find(osReal);
    if (found == linkTargets_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> TProtectionService::ProtectedPath(const std::string& osReal) const {
    std::lock_guard lock(foldersMutex_);
    for (const TFolder& folder : folders_) {
        if (!IsAtOrBelow(osReal, folder.Real)) continue;
        const std::string_view base = WithoutFinalSlash(folder.Path);
        if (folder.Real == "/") return std::string(base == "/" ? "" : base) + PathFromOs(osReal);
        return std::string(base) + PathFromOs(osReal.substr(folder.Real.size()));
    }
    return std::nullopt;
}

void TProtectionService::Changed(TFileSystemWatcher::TChange change, const std::string& osReal) {
    using TChange = TFileSystemWatcher::TChange;
    if (change == TChange::kLost) {
        // The kernel dropped events: what the folders hold now is judged instead.
        std::vector<std::string> all;
        {
            std::lock_guard lock(foldersMutex_);
            for (const TFolder& folder : folders_) all.push_back(folder.Path);
        }
        Walk(all);
        return;
    }
    // An entry on the way to a protected folder came or went (a folder, or a symbolic link,
    // which arrives as a file): the folder may be somewhere else now.
    bool onTheWay = false;
    {
        std::lock_guard lock(foldersMutex_);
        for (const TFolder& folder : folders_) {
            onTheWay = onTheWay || IsAtOrBelow(folder.Written, osReal) || IsAtOrBelow(folder.Real, osReal);
        }
    }
    const std::vector<std::string> walked = onTheWay ? Relocate() : std::vector<std::string>{};
    const std::optional<std::string> path = ProtectedPath(osReal);
    if (!path) return;
    if (change == TChange::kFileChanged) {
        // A file moved or linked in keeps the mark it had where protection did not want it.
        if (gate_) gate_->Unignore(osReal);
        if (GetPathKind(*path) == TPathKind::Other) NoticeLink(*path);
        QueueChangedFile(worker_.Queue(), *Settings(), foAdded, *path, "");
    } else if (change == TChange::kFolderArrived && std::find(walked.begin(), walked.end(), *path) == walked.end()) {
        // A folder moved in brings its files along, with no event of their own, and their marks.
        if (gate_ && FolderHasEntries(PathFromOs(osReal))) gate_->Forget();
        Walk({*path});
    }
}

std::vector<std::string> TProtectionService::Relocate(const std::vector<std::string>& force) {
    // One look at a time; no lock that the gate's thread takes is held while marking, which
    // opens the folder and so waits for the gate.
    std::lock_guard relocating(relocateMutex_);
    std::vector<TFolder> folders;
    {
        std::lock_guard lock(foldersMutex_);
        folders = folders_;
    }
    std::vector<std::string> walked;
    std::vector<TWatchStatus> said;
    bool moved = false;
    for (TFolder& folder : folders) {
        const std::string real = RealPathOf(folder.Written);
        const bool present = IsFolder(folder.Written);
        const bool forced = std::find(force.begin(), force.end(), folder.Path) != force.end();
        if (real == folder.Real && present == folder.Present && !forced) continue;
        const bool came = present && (!folder.Present || real != folder.Real || forced);
        moved = true;
        const std::string named = Named(folder.Path);
        folder.Real = real;
        folder.Present = present;
        if (TStatus marked = Mark(*gate_, changes_.get(), real); !marked) {
            said.push_back({TWatchStatus::kWatchLimit, named,
                            "protected folder " + named + " cannot be watched where it is now: " + marked.Error()});
        } else if (!changes_) {
            // The watches say what became of the folder, and report what it holds.
            continue;
        } else if (came) {
            walked.push_back(folder.Path);
            said.push_back(FolderWatchedAgain(named));
        } else if (!present) {
            said.push_back(FolderMissing(named));
        }
    }
    if (moved) {
        std::lock_guard lock(foldersMutex_);
        folders_ = folders;
    }
    for (const TWatchStatus& status : said) Tell(status);
    Walk(walked);
    return walked;
}

void TProtectionService::Walk(const std::vector<std::string>& folders, TFound found) {
    if (folders.empty()) return;
    std::lock_guard lock(walksMutex_);
    if (walkStopped_) return;
    for (const std::string& folder : folders) {
        const std::pair<std::string, TFound> walk{folder, found};
        if (std::find(toWalk_.begin(), toWalk_.end(), walk) == toWalk_.end()) toWalk_.push_back(walk);
    }
    if (!walker_.joinable()) walker_ = std::thread([this] { Walker(); });
    walkQueued_.notify_one();
}

void TProtectionService::Walker() {
    Background();
    std::unique_lock lock(walksMutex_);
    for (;;) {
        walkQueued_.wait(lock, [&] { return walkStopped_ || !toWalk_.empty(); });
        if (walkStopped_) return;
        const auto [folder, found] = std::move(toWalk_.front());
        toWalk_.pop_front();
        lock.unlock();
        const bool linked = linked_.Within(RealPathOf(PathToOs(std::string(WithoutFinalSlash(folder)))));
        const TLinkFound onLink = [this](const std::string& link) { NoticeLink(link); };
        QueueFilesBelow(worker_.Queue(), *Settings(), folder, walkStopped_, found, linked ? TLinkFound{} : onLink);
        lock.lock();
    }
}

void TProtectionService::StopWatching() {
    {
        // Set under the lock: no walker starts after it.
        std::lock_guard lock(walksMutex_);
        walkStopped_ = true;
        walkQueued_.notify_all();
    }
    // No change is handed over (its handling may still use the gate); then opens wait no more;
    // then the marks go, which waits for any open still held.
    if (changes_) changes_->Stop();
    if (gate_ && !gate_->Stop(std::chrono::milliseconds(250))) {
        // A judge of the gate waits on a hung file system; it keeps the gate, and the process
        // ends without it (OnAccessHeld).
        static_cast<void>(gate_.release());
        onAccessHeld_ = true;
    }
    gate_.reset();
    changes_.reset();
    watchers_.clear();
    linkWatchers_.clear();
    if (firstWalk_.joinable()) firstWalk_.join();
    if (walker_.joinable()) walker_.join();
    SaveVerdictCache();
}

void TProtectionService::CheckMounts() {
    if (!mounts_) return;
    worker_.AddJudgeIfStuck();
    AdoptLinkedFolders();
    LookAtLinkedFiles();
    for (const std::string& path : secondNames_.Written()) QueueChangedFile(worker_.Queue(), *Settings(), foAdded, path, "");
    const std::vector<std::string> changed = mounts_->Changes();
    if (gate_) {
        // A mount over, on or below a folder, or a link on the way changed by something no mark
        // reports (another file system), moves it: it is marked where it is now and walked.
        std::vector<std::string> touched;
        std::vector<TFolder> folders;
        {
            std::lock_guard lock(foldersMutex_);
            folders = folders_;
        }
        for (const TFolder& folder : folders) {
            if (std::any_of(changed.begin(), changed.end(), [&](const std::string& mount) {
                    return MountTouches(mount, folder.Written) || MountTouches(mount, folder.Real);
                })) {
                touched.push_back(folder.Path);
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (!touched.empty() || now - relocated_ >= std::chrono::seconds(1)) {
            relocated_ = now;
            Relocate(touched);
            gate_->LetGoOfDeleted();
        }
        if (changes_) return;
    }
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
    // What the mount brought is judged too.
    Walk(rewatched);
}

std::unique_ptr<TDirectoryWatcher> TProtectionService::MakeWatcher(const std::string& dir, bool active) {
    auto watcher = std::make_unique<TDirectoryWatcher>(mainThread_);
    watcher->SetNotifyFilters({nfFileNameChange, nfDirNameChange, nfWriteChange});
    watcher->SetWatchedDir(dir);
    watcher->SetOnChange([this](TFileOperation operation, const std::string& name1, const std::string& name2) {
        const std::string& arrived = operation == foRenamed ? name2 : name1;
        if ((operation == foAdded || operation == foRenamed) && GetPathKind(arrived) == TPathKind::Other) NoticeLink(arrived);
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
    const TLinkFound onLink = [this](const std::string& link) { NoticeLink(link); };
    const TKnownClean known = [this](const std::string& path) { return KnownClean(path); };
    for (const std::string& path : settings->ProtectPaths) {
        QueueFilesBelow(worker_.Queue(), *settings, path, stop, TFound::AlreadyThere, onLink, known);
    }
}

bool TProtectionService::KnownClean(const std::string& path) {
    if (!cacheInUse_) return false;
    // A file with a second name is judged, so that it is watched as itself.
    if (HasSecondName(path)) return false;
    // Known by its status before the judge reads it: a change after moves the change time.
    const std::optional<TFileKey> key = KeyBeforeReading(AT_FDCWD, path);
    if (!key) return false;
    if (cache_->Clean(*key)) {
        cache_->Add(*key);
        return true;
    }
    std::lock_guard lock(walkedMutex_);
    if (walked_.size() < TVerdictCache::kMaxEntries) walked_[path] = *key;
    return false;
}

void TProtectionService::OnClean(const std::string& path) {
    if (!cacheInUse_) return;
    std::lock_guard lock(walkedMutex_);
    const auto found = walked_.find(path);
    if (found == walked_.end()) return;
    cache_->Add(found->second);
    walked_.erase(found);
}

void TProtectionService::SaveVerdictCache() {
    if (!cache_ || !cacheInUse_) return;
    const TStatus saved = cache_->Save();
    if (!saved) worker_.LogEvent("verdict cache not kept: " + saved.Error());
    cacheInUse_ = false;
}

std::vector<std::string> TProtectionService::ProtectedReals() const {
    std::vector<std::string> reals;
    if (onAccess_) {
        std::lock_guard lock(foldersMutex_);
        for (const TFolder& folder : folders_) reals.push_back(folder.Real);
    } else {
        for (const std::string& path : Settings()->ProtectPaths) {
            reals.push_back(RealPathOf(PathToOs(std::string(WithoutFinalSlash(path)))));
        }
    }
    return reals;
}

void TProtectionService::NoticeLink(const std::string& path) {
    const std::string os = PathToOs(path);
    // A link to a file outside the sites: no watch sees that file change, so it is looked at.
    if (IsLinkToFile(path)) {
        const std::string target = RealPathOf(os);
        const std::vector<std::string> reals = ProtectedReals();
        if (std::none_of(reals.begin(), reals.end(), [&](const std::string& real) { return IsAtOrBelow(target, real); })) {
            struct stat st {};
            bool kept = false;
            {
                std::lock_guard lock(linksMutex_);
                kept = stat(os.c_str(), &st) == 0 && (linkedFiles_.contains(path) || linkedFiles_.size() < kMaxLinkedFiles);
                if (kept) linkedFiles_[path] = KeyOf(st, path);
            }
            if (kept) {
                {
                    std::lock_guard lock(targetsMutex_);
                    std::erase_if(linkTargets_, [&](const auto& entry) { return entry.second == path; });
                    linkTargets_[target] = path;
                }
                // Opened before as a file protection did not want, it may carry that mark.
                if (gate_) gate_->Unignore(target);
            }
        }
        return;
    }
    // A link inside a folder reached through a link is not followed again.
    const std::string_view parent = WithoutFinalSlash(std::string_view(os).substr(0, os.rfind('/') + 1));
    if (linked_.Within(RealPathOf(std::string(parent)))) return;
    TLinkedFolders::TAdmission admission =
        linked_.Admit(os, ProtectedReals(), RealPathOf(PathToOs(std::string(WithoutFinalSlash(worker_.DataDir())))));
    if (admission.Message.empty()) return;
    std::lock_guard lock(linksMutex_);
    linksToAdopt_.push_back(std::move(admission));
}

void TProtectionService::LookAtLinkedFiles() {
    std::vector<std::string> changed;
    {
        std::lock_guard lock(linksMutex_);
        for (auto it = linkedFiles_.begin(); it != linkedFiles_.end();) {
            struct stat st {};
            if (stat(PathToOs(it->first).c_str(), &st) != 0 || !IsLinkToFile(it->first)) {
                std::lock_guard targets(targetsMutex_);
                std::erase_if(linkTargets_, [&](const auto& entry) { return entry.second == it->first; });
                it = linkedFiles_.erase(it);  // gone, or no link to a file any more: a change of its own
                continue;
            }
            const TFileKey now = KeyOf(st, it->first);
            if (now != it->second) {
                it->second = now;
                changed.push_back(it->first);
            }
            ++it;
        }
    }
    for (const std::string& path : changed) QueueChangedFile(worker_.Queue(), *Settings(), foAdded, path, "");
}

void TProtectionService::AdoptLinkedFolders() {
    std::vector<TLinkedFolders::TAdmission> adopted;
    {
        std::lock_guard lock(linksMutex_);
        adopted.swap(linksToAdopt_);
    }
    std::vector<std::string> walk;
    for (const TLinkedFolders::TAdmission& admission : adopted) {
        const std::string folder = PathFromOs(admission.Target) + "/";
        Tell({admission.Result == TLinkedFolders::TAdmission::kAdmitted ? TWatchStatus::kLinkFollowed : TWatchStatus::kLinkRefused,
              folder, admission.Message});
        if (admission.Result != TLinkedFolders::TAdmission::kAdmitted) continue;
        if (gate_) {
            // As Relocate marks: no lock the gate's thread takes is held meanwhile.
            std::lock_guard relocating(relocateMutex_);
            if (TStatus marked = Mark(*gate_, changes_.get(), admission.Target); !marked) {
                Tell({TWatchStatus::kWatchLimit, folder, "folder " + folder + " cannot be watched: " + marked.Error()});
                continue;
            }
            std::lock_guard lock(foldersMutex_);
            folders_.push_back({folder, admission.Target, admission.Target, true});
        }
        if (!changes_) linkWatchers_.push_back(MakeWatcher(folder, true));
        walk.push_back(folder);
    }
    Walk(walk);
}

}  // namespace webward
