// The one owner of a file descriptor.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace webward {

// Holds a file descriptor, or none (a negative one), and closes it when it goes out of scope or
// takes another. Moves hand the descriptor on, leaving none behind; Release hands it over to a
// caller or a library that closes it from then on.
//
// A close keeps errno as it was: callers read errno after a failed call while their owners go
// out of scope. A close is never retried, not even after EINTR: on Linux the descriptor is gone
// either way, and its number may already belong to a file another thread has just opened.
class TFd {
public:
    TFd() noexcept = default;
    explicit TFd(int fd) noexcept : fd_(fd) {}
    ~TFd() { Close(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    TFd(TFd&& other) noexcept : fd_(other.Release()) {}
    TFd& operator=(TFd&& other) noexcept {
        Reset(other.Release());
        return *this;
    }

    int Get() const noexcept { return fd_; }
    bool Ok() const noexcept { return fd_ >= 0; }
    // The descriptor, which this owner no longer closes.
    int Release() noexcept { return std::exchange(fd_, -1); }
    // Closes the descriptor held and holds `fd` instead.
    void Reset(int fd = -1) noexcept {
        Close();
        fd_ = fd;
    }

private:
    void Close() noexcept {
        if (fd_ < 0) return;
        const int error = errno;
        close(fd_);
        errno = error;
    }

    int fd_ = -1;
};

}  // namespace webward
