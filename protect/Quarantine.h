// What a quarantine copy came from, so that a false positive can be undone. Each copy in the
// quarantine folder has a record beside it, COPY + ".record": a small text file, one field a
// line, written in one step before the original goes. Copies from before records existed stay
// usable; they simply have none.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/FileDigests.h"

#include "platform/Result.h"

namespace webward {

struct TQuarantineRecord {
    std::string Path;  // the original, program text (its bytes on disk through PathToOs)
    std::uint64_t Size = 0;
    std::string Sha256;  // of the content, lower-case hex
    std::uint32_t Mode = 0;
    std::uint32_t Owner = 0;
    std::uint32_t Group = 0;
    std::int64_t ModifiedSeconds = 0;
    std::int64_t ModifiedNanoseconds = 0;
    std::string SignatureName;  // GBK, as in the database
    std::string SignatureCode;
    std::int64_t QuarantineTime = 0;

    bool operator==(const TQuarantineRecord&) const = default;
};

inline constexpr std::string_view kRecordSuffix = ".record";

std::string FormatRecord(const TQuarantineRecord& record);
// Nothing when the text is not a complete, well-formed record: a damaged record is never trusted.
std::optional<TQuarantineRecord> ParseRecord(std::string_view text);

// A record of the file at `path` whose status is `st`, with the facts a restore puts back (size,
// mode, owner, group, modification time).
TQuarantineRecord DescribeFile(const std::string& path, const struct stat& st);

struct TQuarantineEntry {
    std::string Copy;  // path of the copy, program text
    enum { kRecorded, kNoRecord, kDamaged } State = kNoRecord;
    TQuarantineRecord Record;  // when kRecorded
};

// The copies in a quarantine folder, by name.
std::vector<TQuarantineEntry> ListQuarantine(const std::string& folder);

// Puts a copy back at its original path, or at `to` when given (required for a copy without a
// record), with its mode, owner, group and modification time, after checking its SHA-256
// against the record; never over an existing file, never with a set-user or set-group bit. The copy and its record go once the file is
// safely back.
TStatus RestoreQuarantined(const std::string& copy, const std::string& to);

// Removes a copy and its record: only a regular file directly in the quarantine `folder` that
// has a record beside it.
TStatus DeleteQuarantined(const std::string& folder, const std::string& copy);

}  // namespace webward
