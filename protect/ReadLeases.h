// The clean files the on-access gate lets open without asking, each held with a read lease.
//
// An ignore mark lets a file's opens through unjudged until the file is modified, but a write
// through a shared writable mapping never says so: a file judged clean could then serve what a
// mapping wrote into it. A read lease is what the kernel offers instead: it is granted only while
// nobody has the file open for writing (a shared writable mapping holds it so until it is
// unmapped), and an open for writing or a truncation breaks it before the writer gets the file.
// So a file keeps its mark only while it holds a lease; the break removes the mark, then lets the
// writer go, and the file's next opens are judged again, with no mark while a writer holds it.
//
// The kernel tells of a break with a signal sent to one thread, the listener's, which blocks it
// and reads it through a signalfd; no other thread of the process ever sees it. A file on a file
// system whose content the kernel does not hold (FUSE, network file systems), or that grants no
// lease, keeps no mark: each open is judged.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <sys/types.h>
#include <unordered_map>

#include "platform/Descriptor.h"
#include "platform/Result.h"

namespace webward {

class TReadLeases {
public:
    // `unmark(fd)` removes the ignore mark of the file open at `fd`. At most `capacity` leases
    // are held (each a descriptor): past that, the oldest lets go of its mark and lease.
    TReadLeases(std::size_t capacity, std::function<void(int fd)> unmark);
    ~TReadLeases();
    TReadLeases(const TReadLeases&) = delete;
    TReadLeases& operator=(const TReadLeases&) = delete;

    // Makes the calling thread the one that hears the breaks: blocks their signals there and
    // opens the descriptor to poll. Until it succeeds no lease is taken.
    TStatus Listen();
    // The descriptor that becomes readable when a lease is broken; negative before Listen.
    int Descriptor() const { return signals_.Get(); }
    // On the listening thread, when Descriptor is readable: each broken lease loses its mark and
    // then lets its writer go.
    void HandleBreaks();

    // Takes a lease on the file open read-only at `fd` and, holding it, calls `mark(fd)`. The
    // lease's key, or -1 when someone may be writing the file (or leases are not to be had): then
    // `mark` is never called.
    int Take(int fd, const std::function<void(int)>& mark);
    // Lets go of the lease `key` (-1: none) and removes the mark of the file open at `fd`: the
    // file was not clean after all.
    void Drop(int key, int fd);
    // Lets go of every lease; the caller removes the marks itself.
    void Clear();
    // Lets go of the leases of files deleted under every name: a descriptor held keeps a deleted
    // file's blocks from being freed.
    void LetGoOfDeleted();

private:
    // Under mutex_: removes the mark, then lets the writer go.
    void BreakLocked(int key);

    const std::size_t capacity_;
    const std::function<void(int)> unmark_;
    const int signal_;
    TFd signals_;
    pid_t listener_ = 0;
    std::mutex mutex_;
    std::unordered_map<int, TFd> held_;  // under mutex_: by key, a descriptor of the file's own
    std::deque<int> order_;              // under mutex_: keys oldest first, some no longer held
};

}  // namespace webward
