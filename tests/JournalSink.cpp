/*
 * Stands in for the journal's datagram socket while a sink lives and turns each datagram into one
 * entry. The constructor takes a machine-wide file lock, makes the folders, binds the socket and
 * only then starts the receiving thread. That thread appends entries under the mutex, and readers
 * copy them out under the same mutex. The destructor ends the thread first and gives up the lock
 * last.
 */
#include "tests/JournalSink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace webward::test {

namespace {

constexpr const char* kSocket = "/run/systemd/journal/socket";

// The journal's native protocol: "NAME=value\n", or for a value with a line end (or any the
// sender chose) "NAME\n", its length as 64-bit little-endian, the bytes, "\n".
TJournalSink::TEntry Parse(std::string_view data) {
    TJournalSink::TEntry entry;
    while (!data.empty()) {
        const std::size_t end = data.find('\n');
        const std::size_t equals = data.find('=');
        // An equals sign counts only before the line end; a later one may belong to the bytes of a
        // length-prefixed value.
        if (equals != std::string_view::npos && (end == std::string_view::npos || equals < end)) {
            const std::size_t stop = end == std::string_view::npos ? data.size() : end;
            entry.emplace(std::string(data.substr(0, equals)), std::string(data.substr(equals + 1, stop - equals - 1)));
            // Without a final line end, stop + 1 lies past the data, and min keeps remove_prefix
            // within it.
            data.remove_prefix(std::min(data.size(), stop + 1));
            continue;
        }
        // A field that is cut off ends the parse, and the fields before it are kept.
        if (end == std::string_view::npos || data.size() < end + 1 + 8) break;
        std::uint64_t length = 0;
        // The lowest byte comes first, so the loop runs from the last byte down. "MESSAGE\n", a
        // length of 3 and "a\nb\n" give end 7, start 16 and 20 bytes consumed.
        for (int i = 7; i >= 0; --i) length = length << 8 | static_cast<unsigned char>(data[end + 1 + i]);
        const std::size_t start = end + 1 + 8;
        if (data.size() < start + length + 1) break;
        entry.emplace(std::string(data.substr(0, end)), std::string(data.substr(start, length)));
        data.remove_prefix(start + length + 1);
    }
    return entry;
}

}  // namespace

TJournalSink::TJournalSink() {
    lock_ = open("/tmp/webward-test-journal-sink.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // Blocks while another sink holds the lock; the kernel drops it when the holder's process
    // dies.
    if (lock_ < 0 || flock(lock_, LOCK_EX) != 0) {
        unavailable_ = "cannot take the sink's lock";
        return;
    }
    for (const char* folder : {"/run/systemd", "/run/systemd/journal"}) {
        if (mkdir(folder, 0755) == 0) {
            // Only folders made here are noted, the inner one in front, because rmdir refuses a
            // parent that still holds it.
            made_.insert(made_.begin(), folder);
        } else if (errno != EEXIST) {
            unavailable_ = std::string("cannot make ") + folder + ": " + std::strerror(errno);
            return;
        }
    }
    socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, kSocket);
    const auto* at = reinterpret_cast<const sockaddr*>(&address);
    // Connecting tells a live listener from a leftover file, which answers ECONNREFUSED; bind
    // would fail on both, since the path exists.
    if (connect(socket_, at, sizeof address) == 0) {
        unavailable_ = "a journal runs here";
        return;
    }
    if (errno == ECONNREFUSED) unlink(kSocket);  // left by a sink that was killed
    close(socket_);
    socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (bind(socket_, at, sizeof address) != 0) {
        unavailable_ = std::string("cannot listen on ") + kSocket + ": " + std::strerror(errno);
        return;
    }
    receiver_ = std::thread([this] { Receive(); });
}

TJournalSink::~TJournalSink() {
    stop_ = true;
    // The thread exists only after a successful bind, so a real journal's socket file is never
    // unlinked here. The unlink must come before rmdir.
    if (receiver_.joinable()) {
        receiver_.join();
        unlink(kSocket);
    }
    if (socket_ >= 0) close(socket_);
    for (const std::string& folder : made_) rmdir(folder.c_str());
    if (lock_ >= 0) close(lock_);
}

void TJournalSink::Receive() {
    std::vector<char> buffer(1 << 20);
    while (!stop_) {
        pollfd ready{socket_, POLLIN, 0};
        // The 50 ms limit lets the loop notice stop_ when nothing arrives.
        if (poll(&ready, 1, 50) <= 0) continue;
        const ssize_t got = recv(socket_, buffer.data(), buffer.size(), 0);
        if (got <= 0) continue;
        std::lock_guard lock(mutex_);
        entries_.push_back(Parse(std::string_view(buffer.data(), static_cast<std::size_t>(got))));
    }
}

std::vector<TJournalSink::TEntry> TJournalSink::Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<TJournalSink::TEntry> TJournalSink::WithId(const std::string& messageId) const {
    std::vector<TEntry> found;
    for (const TEntry& entry : Entries()) {
        if (Field(entry, "MESSAGE_ID") == messageId) found.push_back(entry);
    }
    return found;
}

bool TJournalSink::WaitFor(const std::string& messageId) const {
    for (int i = 0; i < 2000; ++i) {
        if (!WithId(messageId).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string Field(const TJournalSink::TEntry& entry, const std::string& name) {
    const std::size_t count = entry.count(name);
    if (count == 0) return "(none)";
    if (count > 1) return "(several)";
    return entry.find(name)->second;
}

}  // namespace webward::test
