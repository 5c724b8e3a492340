// On-access protection with fanotify's permission events: an open of a file that protection
// wants waits until the file is judged, and a threat is refused (the opener gets EPERM). A file
// judged clean gets an ignore mark, which the kernel drops when the file is next modified, so
// its opens cost nothing until then. Needs CAP_SYS_ADMIN.
//
// Two threads: the gate reads the events and answers at once what needs no judging (opens by
// this process, which must never wait on itself, and files protection does not want); the judge
// reads the rest through the event's descriptor. An open not judged within the time given is
// allowed, and so is a file larger than the largest judged; both are told. If the process dies,
// the kernel lets every waiting open through.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Descriptor.h"
#include "platform/Result.h"

namespace webward {

// How long an open may wait, and how large a file is judged before it opens.
struct TOnAccessLimits {
    std::chrono::milliseconds AnswerWithin{2000};
    std::uint64_t LargestJudged = std::uint64_t{32} << 20;
};

class TOnAccessGate {
public:
    // Whether protection wants the file (its path as the kernel gives it, OS bytes). On the gate
    // thread: it must not open files.
    using TWants = std::function<bool(const std::string& osPath)>;
    // Whether the open is refused: `reopen` is a path that opens the very file the opener
    // opened. On the judge thread.
    using TRefuses = std::function<bool(const std::string& osPath, const std::string& reopen)>;
    // Told of an open let through unjudged: not judged in time, or too large to judge.
    enum class TUnjudged { kLate, kLarge };
    using TOnUnjudged = std::function<void(TUnjudged why, const std::string& osPath)>;

    // The fanotify group; fails without the right or without kernel support. Its descriptor is
    // placed above `outlast`, the descriptor of another fanotify group of this process: see Open.
    static TResult<std::unique_ptr<TOnAccessGate>> Open(int outlast = -1);
    // Stops both threads and closes the group: the kernel lets waiting opens through.
    ~TOnAccessGate();
    TOnAccessGate(const TOnAccessGate&) = delete;
    TOnAccessGate& operator=(const TOnAccessGate&) = delete;

    // Holds the opens on the mount that holds `osFolder`, or its nearest existing ancestor while
    // it is missing. From any thread, also after Start.
    TStatus Guard(const std::string& osFolder);
    void Start(TWants wants, TRefuses refuses, TOnUnjudged unjudged, const TOnAccessLimits& limits);
    // Every file is judged again at its next open: new signatures or a new allow list.
    void Forget();

private:
    struct TPending;
    TOnAccessGate(TFd group, TFd wake);
    void Gate();
    void Judge();
    // Answers once: the first answer counts, a later one is dropped (false).
    bool Answer(TPending& pending, bool allow);
    void IgnoreUntilModified(int fd);

    TFd group_;  // closed first of all, by the destructor
    const TFd wake_;
    std::atomic<std::uint64_t> permissions_ = 0;
    TWants wants_;
    TRefuses refuses_;
    TOnUnjudged unjudged_;
    TOnAccessLimits limits_;
    std::atomic<bool> stop_ = false;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::shared_ptr<TPending>> toJudge_;   // under mutex_
    std::vector<std::shared_ptr<TPending>> waiting_;  // gate thread only: for the deadline
    std::thread gate_;
    std::thread judge_;
};

}  // namespace webward
