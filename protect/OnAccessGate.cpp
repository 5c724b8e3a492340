#include "protect/OnAccessGate.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/FileSystem.h"

namespace webward {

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

TOnAccessGate::TOnAccessGate(TFd group, TFd wake) : group_(std::move(group)), wake_(std::move(wake)) {}

TOnAccessGate::~TOnAccessGate() {
    stop_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_.Get(), &one, sizeof one);
    queued_.notify_all();
    if (gate_.joinable()) gate_.join();
    if (judge_.joinable()) judge_.join();
    // Closing the group lets every open still waiting through, before the members go.
    group_.Reset();
}

TStatus TOnAccessGate::Guard(const std::string& osFolder) {
    const std::string folder = NearestExistingFolder(osFolder);
    // An open for execution is held too where the kernel knows it (5.0 and later).
    for (const std::uint64_t mask : {std::uint64_t{FAN_OPEN_PERM | FAN_OPEN_EXEC_PERM}, std::uint64_t{FAN_OPEN_PERM}}) {
        if (fanotify_mark(group_.Get(), FAN_MARK_ADD | FAN_MARK_MOUNT, mask, AT_FDCWD, folder.c_str()) == 0) {
            permissions_ |= mask;
            return {};
        }
        if (errno != EINVAL) break;
    }
    return Failure(folder + ": " + ErrorText(errno));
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
    // Without a mount or file-system flag the flush takes the marks of files: the ignore marks.
    fanotify_mark(group_.Get(), FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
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
        pollfd fds[2] = {{group_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
        if (poll(fds, 2, timeout) < 0 && errno != EINTR) break;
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
                char path[4096];
                const std::string link = "/proc/self/fd/" + std::to_string(event->fd);
                const ssize_t size = readlink(link.c_str(), path, sizeof path);
                pending->Path.assign(path, size > 0 ? static_cast<std::size_t>(size) : 0);
                answerNow = size <= 0 || !wants_(pending->Path);
                if (answerNow && size > 0) IgnoreUntilModified(event->fd);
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
            // Marked before it is read: a change while it is judged drops the mark again.
            IgnoreUntilModified(fd);
            struct stat st {};
            if (fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > limits_.LargestJudged) {
                // The worker judges it as it judges every change; the open does not wait for that.
                if (Answer(*pending, true)) unjudged_(TUnjudged::kLarge, pending->Path);
            } else {
                const bool refused = refuses_(pending->Path, "/proc/self/fd/" + std::to_string(fd));
                if (refused) {
                    fanotify_mark(group_.Get(), FAN_MARK_REMOVE | FAN_MARK_IGNORED_MASK, permissions_, fd, nullptr);
                }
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
