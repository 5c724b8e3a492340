#include "protect/ReadLeases.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/FileSystem.h"

namespace webward {

namespace {

// A real-time signal queues one notice per break, each naming its descriptor. When that queue is
// full the kernel sends SIGIO instead, naming none: then every lease is looked at.
int LeaseSignal() { return SIGRTMIN + 4; }

sigset_t Signals(int lease) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, lease);
    sigaddset(&set, SIGIO);
    return set;
}

}  // namespace

TReadLeases::TReadLeases(std::size_t capacity, std::function<void(int fd)> unmark)
    : capacity_(capacity), unmark_(std::move(unmark)), signal_(LeaseSignal()) {}

TReadLeases::~TReadLeases() { Clear(); }

TStatus TReadLeases::Listen() {
    const sigset_t set = Signals(signal_);
    if (const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) return Failure("signals: " + ErrorText(error));
    TFd fd(signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!fd.Ok()) return Failure("signalfd: " + ErrorText(errno));
    std::lock_guard lock(mutex_);
    signals_ = std::move(fd);
    listener_ = gettid();
    return {};
}

void TReadLeases::HandleBreaks() {
    bool overflowed = false;
    std::lock_guard lock(mutex_);
    signalfd_siginfo info{};
    while (read(signals_.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (static_cast<int>(info.ssi_signo) == signal_) {
            BreakLocked(info.ssi_fd);
        } else {
            overflowed = true;
        }
    }
    if (!overflowed) return;
    std::vector<int> breaking;
    for (const auto& [key, fd] : held_) {
        if (fcntl(fd.Get(), F_GETLEASE) != F_RDLCK) breaking.push_back(key);
    }
    for (const int key : breaking) BreakLocked(key);
}

void TReadLeases::BreakLocked(int key) {
    const auto found = held_.find(key);
    if (found == held_.end()) return;
    unmark_(key);
    fcntl(key, F_SETLEASE, F_UNLCK);
    held_.erase(found);
}

int TReadLeases::Take(int fd, const std::function<void(int)>& mark) {
    std::lock_guard lock(mutex_);
    if (!signals_.Ok()) return -1;
    // A descriptor of the lease's own: the event's goes when its open is answered.
    TFd lease(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!lease.Ok()) return -1;
    const f_owner_ex owner{F_OWNER_TID, listener_};
    if (fcntl(lease.Get(), F_SETSIG, signal_) != 0 || fcntl(lease.Get(), F_SETOWN_EX, &owner) != 0 ||
        fcntl(lease.Get(), F_SETLEASE, F_RDLCK) != 0) {
        return -1;
    }
    const int key = lease.Get();
    mark(fd);
    held_.emplace(key, std::move(lease));
    order_.push_back(key);
    while (held_.size() > capacity_ && !order_.empty()) {
        const int oldest = order_.front();
        order_.pop_front();
        BreakLocked(oldest);
    }
    // Keys of leases already broken stay behind in the order until they come up; a bound keeps
    // a run of breaks from growing it.
    if (order_.size() > 2 * capacity_ + 64) {
        std::erase_if(order_, [&](int k) { return !held_.contains(k); });
    }
    return key;
}

void TReadLeases::Drop(int key, int fd) {
    std::lock_guard lock(mutex_);
    if (key >= 0) {
        const auto found = held_.find(key);
        if (found != held_.end()) {
            fcntl(key, F_SETLEASE, F_UNLCK);
            held_.erase(found);
        }
    }
    unmark_(fd);
}

void TReadLeases::LetGoOfDeleted() {
    std::lock_guard lock(mutex_);
    for (auto it = held_.begin(); it != held_.end();) {
        // What the kernel has at hand: nothing here waits on a file system's server.
        struct statx st {};
        if (statx(it->second.Get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_NLINK, &st) == 0 && st.stx_nlink > 0) {
            ++it;
            continue;
        }
        fcntl(it->first, F_SETLEASE, F_UNLCK);
        it = held_.erase(it);
    }
}

void TReadLeases::Clear() {
    std::lock_guard lock(mutex_);
    for (const auto& [key, fd] : held_) fcntl(key, F_SETLEASE, F_UNLCK);
    held_.clear();
    order_.clear();
}

}  // namespace webward
