#include "protect/OnAccessGate.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>

#include "platform/FileSystem.h"

namespace webward {

namespace {

// Leases held at most: each holds a descriptor, so a share of what the process may open.
std::size_t LeaseCapacity() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 16384;
    return std::clamp<std::size_t>(limit.rlim_cur / 4, 64, 16384);
}

}  // namespace

// A guarded folder, its file system and its mount: files opened through another mount are named
// again through it. Opened only then: a descriptor held would keep a folder deleted from seeming
// gone to a watch on it.
struct TOnAccessGate::TGuarded {
    std::string Folder;
    dev_t Device;
    std::uint64_t Mount;
};

struct TOnAccessGate::TPending {
    // The event's descriptor, and its number apart: the gate may answer by the number while the
    // judge closes the descriptor.
    int Fd;
    TFd File;
    std::string Path;
    std::uint64_t Links = 0;  // the file's count of names, 0 when unknown
    // Opened through a mount no folder is guarded on: named again by the judge, whose thread
    // may wait on a file system as the gate's must not.
    std::optional<std::uint64_t> NameThrough;
    std::chrono::steady_clock::time_point Deadline;
    std::atomic<bool> Answered = false;
};

TResult<std::unique_ptr<TOnAccessGate>> TOnAccessGate::Open(int outlast) {
    TFd group(fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE | O_CLOEXEC));
    if (!group.Ok()) return Failure("fanotify: " + ErrorText(errno));
    // Tearing down any fanotify group waits for the opens still held by permission events, so
    // this group must let them go first, also when the process is killed: the kernel then
    // releases descriptors from the highest down.
    if (group.Get() < outlast) {
        TFd moved(fcntl(group.Get(), F_DUPFD_CLOEXEC, outlast + 1));
        if (!moved.Ok()) return Failure("fanotify: " + ErrorText(errno));
        group = std::move(moved);
    }
    TFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.Ok()) return Failure("eventfd: " + ErrorText(errno));
    return std::unique_ptr<TOnAccessGate>(new TOnAccessGate(std::move(group), std::move(wake)));
}

TOnAccessGate::TOnAccessGate(TFd group, TFd wake)
    : group_(std::move(group)),
      wake_(std::move(wake)),
      leases_(LeaseCapacity(), [this](int fd) {
          fanotify_mark(group_.Get(), FAN_MARK_REMOVE | FAN_MARK_IGNORED_MASK, permissions_, fd, nullptr);
      }) {}

TOnAccessGate::~TOnAccessGate() {
    if (!stopped_) static_cast<void>(Stop(std::chrono::milliseconds::max()));
    leases_.Clear();
    // Closing the group lets every open still waiting through, before the members go.
    group_.Reset();
}

bool TOnAccessGate::Stop(std::chrono::milliseconds limit) {
    stopped_ = true;
    stop_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_.Get(), &one, sizeof one);
    queued_.notify_all();
    if (gate_.joinable()) gate_.join();
    // Only the gate's thread starts judges; it has ended.
    const auto end = limit == std::chrono::milliseconds::max() ? std::chrono::steady_clock::time_point::max()
                                                               : std::chrono::steady_clock::now() + limit;
    while (judgesRunning_ > 0 && std::chrono::steady_clock::now() < end) {
        queued_.notify_all();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (judgesRunning_ == 0) {
        for (std::thread& judge : judges_) judge.join();
        return true;
    }
    // A judge waits on a read that does not answer. The group goes all the same, so that the
    // kernel lets every open through, and its number now names /dev/null: whatever that judge
    // writes or marks when its read returns reaches no other file that took the number.
    const TFd null(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null.Ok()) dup3(null.Get(), group_.Get(), O_CLOEXEC);
    for (std::thread& judge : judges_) judge.detach();
    return false;
}

TStatus TOnAccessGate::Guard(const std::string& osFolder) {
    const std::string folder = NearestExistingFolder(osFolder);
    TFd fd(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct statx st {};
    if (!fd.Ok() || statx(fd.Get(), "", AT_EMPTY_PATH, STATX_MNT_ID, &st) != 0) return Failure(folder + ": " + ErrorText(errno));
    // An open for execution is held too where the kernel knows it (5.0 and later); a whole file
    // system where it marks one (4.20 and later).
    bool marked = false;
    for (const unsigned int where : {FAN_MARK_FILESYSTEM, FAN_MARK_MOUNT}) {
        for (const std::uint64_t mask : {std::uint64_t{FAN_OPEN_PERM | FAN_OPEN_EXEC_PERM}, std::uint64_t{FAN_OPEN_PERM}}) {
            marked = fanotify_mark(group_.Get(), FAN_MARK_ADD | where, mask, AT_FDCWD, folder.c_str()) == 0;
            if (marked) {
                permissions_ |= mask;
                break;
            }
            if (errno != EINVAL) return Failure(folder + ": " + ErrorText(errno));
        }
        if (marked) break;
    }
    if (!marked) return Failure(folder + ": " + ErrorText(errno));
    std::lock_guard lock(guardedMutex_);
    for (const TGuarded& known : guarded_) {
        if (known.Folder == folder) return {};
    }
    guarded_.push_back({folder, makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_mnt_id});
    return {};
}

bool TOnAccessGate::Guarded(dev_t device) {
    std::lock_guard lock(guardedMutex_);
    return std::any_of(guarded_.begin(), guarded_.end(), [&](const TGuarded& guarded) { return guarded.Device == device; });
}

bool TOnAccessGate::GuardedMount(std::uint64_t mount) {
    std::lock_guard lock(guardedMutex_);
    return std::any_of(guarded_.begin(), guarded_.end(), [&](const TGuarded& guarded) { return guarded.Mount == mount; });
}

std::string TOnAccessGate::Named(int fd, const std::string& path) {
    // A copy: the gate's thread takes the lock for each event, and what follows may wait on a
    // file system.
    std::vector<TGuarded> guarded;
    {
        std::lock_guard lock(guardedMutex_);
        guarded = guarded_;
    }
    struct statx st {};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &st) != 0) return path;
    alignas(file_handle) char buffer[sizeof(file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<file_handle*>(buffer);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int handleMount = 0;
    if (name_to_handle_at(fd, "", handle, &handleMount, AT_EMPTY_PATH) != 0) return path;
    const dev_t device = makedev(st.stx_dev_major, st.stx_dev_minor);
    for (const TGuarded& folder : guarded) {
        if (folder.Device != device) continue;
        // Opens of folders and O_PATH opens ask no permission, so they never wait on the gate.
        const TFd mountFd(open(folder.Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const TFd same(open_by_handle_at(mountFd.Get(), handle, O_PATH | O_CLOEXEC));
        if (!same.Ok()) continue;
        // A name outside what the folder's mount shows is no name there.
        std::string named = PathOfDescriptor(same.Get());
        if (!named.empty() && named.front() == '/') return named;
    }
    return path;
}

void TOnAccessGate::Start(TWants wants, TRefuses refuses, TOnUnjudged unjudged, const TOnAccessLimits& limits,
                          TSiteName siteName) {
    wants_ = std::move(wants);
    refuses_ = std::move(refuses);
    siteName_ = std::move(siteName);
    unjudged_ = std::move(unjudged);
    limits_ = limits;
    StartJudge();
    gate_ = std::thread([this] { Gate(); });
}

void TOnAccessGate::StartJudge() {
    busySince_.push_back(std::make_unique<std::atomic<std::int64_t>>(0));
    std::atomic<std::int64_t>* busy = busySince_.back().get();
    ++judgesRunning_;
    judges_.emplace_back([this, busy] {
        Judge(*busy);
        --judgesRunning_;
    });
}

void TOnAccessGate::AddJudgeIfStuck() {
    if (judges_.size() >= kMaxJudges) return;
    {
        std::lock_guard lock(mutex_);
        if (toJudge_.empty()) return;
    }
    // Every judge on one open for longer than kStuckAfter: a read that does not answer (a hung
    // or hostile file system) holds that judge only, and the opens behind it get another.
    const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    const std::int64_t stuck = std::chrono::nanoseconds(kStuckAfter).count();
    for (const auto& busy : busySince_) {
        const std::int64_t since = busy->load();
        if (since == 0 || now - since < stuck) return;
    }
    StartJudge();
}

void TOnAccessGate::Forget() {
    leases_.Clear();
    // Without a mount or file-system flag the flush takes the marks of files: the ignore marks.
    fanotify_mark(group_.Get(), FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
}

void TOnAccessGate::Unignore(const std::string& osPath) {
    fanotify_mark(group_.Get(), FAN_MARK_REMOVE | FAN_MARK_IGNORED_MASK, permissions_, AT_FDCWD, osPath.c_str());
}

void TOnAccessGate::IgnoreUntilModified(int fd) {
    fanotify_mark(group_.Get(), FAN_MARK_ADD | FAN_MARK_IGNORED_MASK, permissions_, fd, nullptr);
}

bool TOnAccessGate::Answer(TPending& pending, bool allow) {
    if (pending.Answered.exchange(true)) return false;
    const fanotify_response response{pending.Fd, static_cast<__u32>(allow ? FAN_ALLOW : FAN_DENY)};
    [[maybe_unused]] const ssize_t written = write(group_.Get(), &response, sizeof response);
    return true;
}

void TOnAccessGate::Gate() {
    alignas(fanotify_event_metadata) char buffer[8192];
    const pid_t self = getpid();
    // Breaks of leases come to this thread; without them no file keeps a mark of being clean.
    [[maybe_unused]] const TStatus listening = leases_.Listen();
    while (!stop_) {
        // Sleeps until an event, a stop, or the first deadline of an open being judged.
        int timeout = -1;
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(waiting_, [&](const std::shared_ptr<TPending>& pending) {
            if (pending->Answered) return true;
            if (pending->Deadline > now) return false;
            if (Answer(*pending, true)) unjudged_(TUnjudged::kLate, pending->Path);
            return true;
        });
        for (const auto& pending : waiting_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(pending->Deadline - now).count() + 1;
            timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
        }
        // While opens wait, often enough to see a judge held by a read.
        AddJudgeIfStuck();
        if (!waiting_.empty()) {
            const int check = static_cast<int>(kStuckAfter.count());
            timeout = timeout < 0 ? check : std::min(timeout, check);
        }
        pollfd fds[3] = {{group_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}, {leases_.Descriptor(), POLLIN, 0}};
        if (poll(fds, 3, timeout) < 0 && errno != EINTR) break;
        if (fds[2].revents & POLLIN) leases_.HandleBreaks();
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = read(wake_.Get(), &count, sizeof count);
        }
        if ((fds[0].revents & POLLIN) == 0) continue;
        const ssize_t length = read(group_.Get(), buffer, sizeof buffer);
        if (length <= 0) continue;
        auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
        for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            if (event->vers != FANOTIFY_METADATA_VERSION || event->fd < 0) continue;
            auto pending = std::make_shared<TPending>();
            pending->Fd = event->fd;
            pending->File.Reset(event->fd);
            // This process's own opens (the judge reading, the worker quarantining) never wait.
            bool answerNow = event->pid == self;
            if (!answerNow) {
                // What the kernel has at hand, never asked of the file system: a FUSE server could
                // take its time to answer.
                struct statx st {};
                const bool known = statx(event->fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC,
                                         STATX_NLINK | STATX_INO | STATX_MNT_ID, &st) == 0;
                pending->Path = PathOfDescriptor(event->fd);
                pending->Links = known ? st.stx_nlink : 0;
                if (known && !pending->Path.empty() && !GuardedMount(st.stx_mnt_id)) {
                    pending->NameThrough = st.stx_mnt_id;
                } else {
                    // A file the kernel cannot name (its path is longer than it says) may lie deep
                    // in a site: it is judged as one, unnamed.
                    const bool unnamed =
                        pending->Path.empty() && known && Guarded(makedev(st.stx_dev_major, st.stx_dev_minor));
                    answerNow = !unnamed && (pending->Path.empty() || !wants_(pending->Path));
                    // A second name of a site's file, outside the sites: judged as the site's.
                    if (answerNow && pending->Links > 1 && siteName_) {
                        const std::string site = siteName_(makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino);
                        if (!site.empty() && wants_(site)) {
                            pending->Path = site;
                            answerNow = false;
                        }
                    }
                    // Another name of the file may lie in a site: then its opens are all looked at.
                    if (answerNow && !pending->Path.empty() && pending->Links == 1) IgnoreUntilModified(event->fd);
                }
            }
            if (answerNow) {
                Answer(*pending, true);
                continue;  // closes its descriptor: nothing else holds the event
            }
            pending->Deadline = std::chrono::steady_clock::now() + limits_.AnswerWithin;
            waiting_.push_back(pending);
            std::lock_guard lock(mutex_);
            toJudge_.push_back(std::move(pending));
            queued_.notify_one();
        }
    }
}

void TOnAccessGate::Judge(std::atomic<std::int64_t>& busySince) {
    for (;;) {
        std::shared_ptr<TPending> pending;
        {
            std::unique_lock lock(mutex_);
            busySince = 0;
            queued_.wait(lock, [&] { return stop_ || !toJudge_.empty(); });
            if (toJudge_.empty()) return;
            pending = std::move(toJudge_.front());
            toJudge_.pop_front();
            busySince = std::chrono::steady_clock::now().time_since_epoch().count();
        }
        // The gate's thread answers late opens by the path it gave; the judge names its own.
        std::string path = pending->Path;
        if (!pending->Answered && pending->NameThrough) {
            path = Named(pending->File.Get(), path);
            if (!wants_(path)) {
                if (pending->Links == 1) IgnoreUntilModified(pending->File.Get());
                Answer(*pending, true);
            }
        }
        if (!pending->Answered) {
            const int fd = pending->File.Get();
            // Marked before it is read, and only under a lease: a change while it is judged, or a
            // writer's open, drops the mark again. Only where the kernel holds the content: a FUSE
            // or network server can change a file without anyone opening it here.
            const int lease = KernelKeepsChangeTimes(fd) ? leases_.Take(fd, [this](int file) { IgnoreUntilModified(file); }) : -1;
            struct stat st {};
            if (fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > limits_.LargestJudged) {
                // The worker judges it as it judges every change; the open does not wait for that.
                if (Answer(*pending, true)) unjudged_(TUnjudged::kLarge, path);
            } else {
                const bool refused = refuses_(path, "/proc/self/fd/" + std::to_string(fd));
                if (refused) leases_.Drop(lease, fd);
                Answer(*pending, !refused);
            }
        }
        pending->File.Reset();
        // The gate drops it from its deadlines; wake it so that it does.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wake_.Get(), &one, sizeof one);
    }
}

}  // namespace webward
