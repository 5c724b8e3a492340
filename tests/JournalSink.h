// Where no journal runs (a build machine, a container), a stand-in that listens on the journal's
// socket and keeps the entries that libsystemd's sd_journal_send delivers, so that a test reads
// back the fields a tool sent exactly as journald would receive them.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace webward::test {

class TJournalSink {
public:
    using TEntry = std::multimap<std::string, std::string>;  // field name, value bytes

    // Listens on /run/systemd/journal/socket when nothing else does. One sink at a time on the
    // machine: a second waits for the first to go.
    TJournalSink();
    ~TJournalSink();
    TJournalSink(const TJournalSink&) = delete;
    TJournalSink& operator=(const TJournalSink&) = delete;

    // Empty when it listens; else why it cannot (a journal runs here, or the socket cannot be
    // made without root).
    const std::string& Unavailable() const { return unavailable_; }

    std::vector<TEntry> Entries() const;
    // The entries with this MESSAGE_ID.
    std::vector<TEntry> WithId(const std::string& messageId) const;
    // Waits up to twenty seconds (a slow sanitizer build on a busy machine) for an entry with
    // this MESSAGE_ID; true when one came.
    bool WaitFor(const std::string& messageId) const;

private:
    void Receive();

    std::string unavailable_;
    int lock_ = -1;
    int socket_ = -1;
    std::vector<std::string> made_;  // folders it made, removed at the end, deepest first
    std::atomic<bool> stop_ = false;
    std::thread receiver_;
    mutable std::mutex mutex_;
    std::vector<TEntry> entries_;
};

// The one value of a field of an entry, or "(none)" / "(several)".
std::string Field(const TJournalSink::TEntry& entry, const std::string& name);

}  // namespace webward::test
