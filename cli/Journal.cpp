/*
 * Sends events to the systemd journal as entries with fields, or prints them as text lines. The
 * constructor works out once which standard streams are the journal; Emit then tries Send if
 * either is, and prints the line where the entry does not stand in for it.
 */
#include "cli/Journal.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <systemd/sd-journal.h>

#include <cstdlib>
#include <cstring>

namespace webward {

namespace {

// Whether the descriptor is the stream "DEVICE:INODE" names.
bool IsStream(int fd, unsigned long long device, unsigned long long inode) {
    struct stat st {};
    return fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == device &&
           static_cast<unsigned long long>(st.st_ino) == inode;
}

}  // namespace

TEventOutput::TEventOutput(std::string identifier) : identifier_(std::move(identifier)) {
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0, inode = 0;
    // For example, "8:12345" gives device 8 and inode 12345; without two numbers the flags stay
    // false and Emit only prints.
    if (!stream || std::sscanf(stream, "%llu:%llu", &device, &inode) != 2 || inode == 0) return;
    outIsJournal_ = IsStream(STDOUT_FILENO, device, inode);
    errIsJournal_ = IsStream(STDERR_FILENO, device, inode);
    journal_ = outIsJournal_ || errIsJournal_;
}

bool TEventOutput::Send(const TEvent& event) const {
    std::vector<std::string> fields;
    fields.reserve(event.Fields.size() + 4);
    fields.push_back("MESSAGE=" + event.Message);
    fields.push_back(std::string("MESSAGE_ID=") + event.MessageId);
    fields.push_back("PRIORITY=" + std::to_string(event.Priority));
    fields.push_back("SYSLOG_IDENTIFIER=" + identifier_);
    for (const auto& [name, value] : event.Fields) fields.push_back(name + "=" + value);
    // sd_journal_sendv sends each value as bytes; the journal keeps one that is not UTF-8 as
    // its binary form.
    std::vector<iovec> parts;
    parts.reserve(fields.size());
    // Each iovec points into a string held by fields, so fields must stay unchanged until the send
    // returns.
    for (std::string& field : fields) parts.push_back({field.data(), field.size()});
    return sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) >= 0;
}

void TEventOutput::Emit(std::FILE* stream, const TEvent& event) const {
    const bool sent = journal_ && Send(event);
    // With standard error in the journal and standard output in a file, an event for stdout gives
    // both the entry and a line in the file.
    if (sent && (stream == stdout ? outIsJournal_ : stream == stderr && errIsJournal_)) return;
    std::fprintf(stream, "%s\n", event.Line.c_str());
    std::fflush(stream);
}

}  // namespace webward
