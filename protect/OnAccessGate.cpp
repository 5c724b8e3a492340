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
    stop_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_.Get(), &one, sizeof one);
    queued_.notify_all();
    if (gate_.joinable()) gate_.join();
    if (judge_.joinable()) judge_.join();
    leases_.Clear();
    // Closing the group lets every open still waiting through, before the members go.
    group_.Reset();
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

std::string TOnAccessGate::Named(int fd, std::uint64_t mount, const std::string& path) {
    std::lock_guard lock(guardedMutex_);
    struct statx st {};
    bool elsewhere = true;
    for (const TGuarded& guarded : guarded_) elsewhere = elsewhere && guarded.Mount != mount;
    if (!elsewhere || statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &st) != 0) return path;
    alignas(file_handle) char buffer[sizeof(file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<file_handle*>(buffer);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int handleMount = 0;
    if (name_to_handle_at(fd, "", handle, &handleMount, AT_EMPTY_PATH) != 0) return path;
    const dev_t device = makedev(st.stx_dev_major, st.stx_dev_minor);
    for (const TGuarded& guarded : guarded_) {
        if (guarded.Device != device) continue;
        // Opens of folders and O_PATH opens ask no permission: the gate never waits on itself.
        const TFd mountFd(open(guarded.Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const TFd same(open_by_handle_at(mountFd.Get(), handle, O_PATH | O_CLOEXEC));
        if (!same.Ok()) continue;
        // A name outside what the folder's mount shows is no name there.
        std::string named = PathOfDescriptor(same.Get());
        if (!named.empty() && named.front() == '/') return named;
    }
    return path;
}

void TOnAccessGate::Start(TWants wants, TRefuses refuses, TOnUnjudged unjudged, const TOnAccessLimits& limits) {
    wants_ = std::move(wants);
    refuses_ = std::move(refuses);
    unjudged_ = std::move(unjudged);
    limits_ = limits;
    judge_ = std::thread([this] { Judge(); });
    gate_ = std::thread([this] { Gate(); });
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
                struct statx st {};
                const bool known = statx(event->fd, "", AT_EMPTY_PATH, STATX_NLINK | STATX_MNT_ID, &st) == 0;
                pending->Path = PathOfDescriptor(event->fd);
                if (known && !pending->Path.empty()) pending->Path = Named(event->fd, st.stx_mnt_id, pending->Path);
                // A file the kernel cannot name (its path is longer than it says) may lie deep in
                // a site: it is judged as one, unnamed.
                const bool unnamed = pending->Path.empty() && known && Guarded(makedev(st.stx_dev_major, st.stx_dev_minor));
                answerNow = !unnamed && (pending->Path.empty() || !wants_(pending->Path));
                // Another name of the file may lie in a site: then its opens are all looked at.
                if (answerNow && !pending->Path.empty() && known && st.stx_nlink == 1) IgnoreUntilModified(event->fd);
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

void TOnAccessGate::Judge() {
    for (;;) {
        std::shared_ptr<TPending> pending;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [&] { return stop_ || !toJudge_.empty(); });
            if (toJudge_.empty()) return;
            pending = std::move(toJudge_.front());
            toJudge_.pop_front();
        }
        if (!pending->Answered) {
            const int fd = pending->File.Get();
            // Marked before it is read, and only under a lease: a change while it is judged, or a
            // writer's open, drops the mark again.
            const int lease = leases_.Take(fd, [this](int file) { IgnoreUntilModified(file); });
            struct stat st {};
            if (fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > limits_.LargestJudged) {
                // The worker judges it as it judges every change; the open does not wait for that.
                if (Answer(*pending, true)) unjudged_(TUnjudged::kLarge, pending->Path);
            } else {
                const bool refused = refuses_(pending->Path, "/proc/self/fd/" + std::to_string(fd));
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
