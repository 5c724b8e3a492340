// On-access protection with fanotify's permission events: an open of a file that protection
// wants waits until the file is judged, and a threat is refused (the opener gets EPERM). A file
// judged clean gets an ignore mark while it holds a read lease (see ReadLeases), so its opens
// cost nothing until someone opens it to write. Needs CAP_SYS_ADMIN and CAP_LEASE.
//
// The gate holds the opens of whole file systems, so an open through a bind mount of a protected
// folder, or through a second mount of its file system, waits like one through the folder. Such
// an open is named as the folder names the file (through the file's handle), and a file that
// protection does not want keeps its ignore mark only while it has no second name, which might
// lie in a site.
//
// The gate's thread reads the events and answers at once what needs no judging (opens by this
// process, which must never wait on itself, and files protection does not want); it never waits
// on a file system. Judges read the rest through the event's descriptor: one, and another each
// time every judge has been held by one open for a while (a read that does not answer), so that
// no file holds up the opens of others. An open not judged within the time given is allowed, and
// so is a file larger than the largest judged; both are told. If the process dies, the kernel
// lets every waiting open through.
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
#include <sys/types.h>
#include <thread>
#include <vector>

#include "platform/Descriptor.h"
#include "platform/Result.h"
#include "protect/ReadLeases.h"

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
    // opened. On the judge thread. `osPath` is empty for a file on a guarded file system whose
    // path is longer than the kernel names: it is asked about whatever it is.
    using TRefuses = std::function<bool(const std::string& osPath, const std::string& reopen)>;
    // Told of an open let through unjudged: not judged in time, or too large to judge.
    enum class TUnjudged { kLate, kLarge };
    using TOnUnjudged = std::function<void(TUnjudged why, const std::string& osPath)>;

    // The fanotify group; fails without the right or without kernel support. Its descriptor is
    // placed above `outlast`, the descriptor of another fanotify group of this process: see Open.
    static TResult<std::unique_ptr<TOnAccessGate>> Open(int outlast = -1);
    // Stops, waiting for every judge, unless Stop did, and closes the group: the kernel lets
    // waiting opens through.
    ~TOnAccessGate();
    // Stops the threads, waiting at most `limit` for the judges. False when a judge still waits
    // on a read that does not answer (a hung file system): the opens are let through all the
    // same, but the gate must then be left to that judge, never destroyed (the process ends
    // without it).
    [[nodiscard]] bool Stop(std::chrono::milliseconds limit);
    TOnAccessGate(const TOnAccessGate&) = delete;
    TOnAccessGate& operator=(const TOnAccessGate&) = delete;

    // Holds the opens on the file system that holds `osFolder`, or its nearest existing ancestor
    // while it is missing (on its mount alone where the kernel marks no file system). From any
    // thread, also after Start.
    TStatus Guard(const std::string& osFolder);
    // The path (OS bytes) under which a site holds the file `device`/`inode`, when that file has
    // a second name there; empty if none. On the gate thread: it must not open files.
    using TSiteName = std::function<std::string(std::uint64_t device, std::uint64_t inode)>;
    void Start(TWants wants, TRefuses refuses, TOnUnjudged unjudged, const TOnAccessLimits& limits,
               TSiteName siteName = {});
    // Every file is judged again at its next open: new signatures or a new allow list.
    void Forget();
    // The file at `osPath` is judged again at its next open: it has just arrived in a protected
    // folder, perhaps with the mark of a file protection did not want.
    void Unignore(const std::string& osPath);
    // Lets go of the clean files deleted since: every second or so, from any thread.
    void LetGoOfDeleted() { leases_.LetGoOfDeleted(); }

private:
    struct TPending;
    struct TGuarded;
    TOnAccessGate(TFd group, TFd wake);
    // The path of the open file `fd`, opened through another mount of a guarded folder's file
    // system, as the guarded folders name it: the same file under the folder's own mount. `path`
    // when there is no such name.
    std::string Named(int fd, const std::string& path);
    // Whether a guarded folder lies on the file system `device`, or on the mount `mount`.
    bool Guarded(dev_t device);
    bool GuardedMount(std::uint64_t mount);
    // Judges side by side: one more when every judge has been on one open for kStuckAfter, up to
    // kMaxJudges. Gate thread only (and Start).
    static constexpr std::chrono::milliseconds kStuckAfter{250};
    static constexpr std::size_t kMaxJudges = 16;
    void StartJudge();
    void AddJudgeIfStuck();
    void Gate();
    // `busySince`: steady-clock nanoseconds since the judge took its open; 0 while it waits.
    void Judge(std::atomic<std::int64_t>& busySince);
    // Answers once: the first answer counts, a later one is dropped (false).
    bool Answer(TPending& pending, bool allow);
    void IgnoreUntilModified(int fd);

    TFd group_;  // closed first of all, by the destructor
    const TFd wake_;
    std::atomic<std::uint64_t> permissions_ = 0;
    std::mutex guardedMutex_;
    std::vector<TGuarded> guarded_;  // under guardedMutex_
    TReadLeases leases_;
    TWants wants_;
    TRefuses refuses_;
    TSiteName siteName_;
    TOnUnjudged unjudged_;
    TOnAccessLimits limits_;
    std::atomic<bool> stop_ = false;
    bool stopped_ = false;
    std::atomic<unsigned> judgesRunning_ = 0;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<std::shared_ptr<TPending>> toJudge_;   // under mutex_
    std::vector<std::shared_ptr<TPending>> waiting_;  // gate thread only: for the deadline
    std::thread gate_;
    std::vector<std::thread> judges_;                                       // gate thread only
    std::vector<std::unique_ptr<std::atomic<std::int64_t>>> busySince_;    // one per judge
};

}  // namespace webward
