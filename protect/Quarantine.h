// What a quarantine copy came from, so that a false positive can be undone. Each copy in the
// quarantine folder has a record beside it, COPY + ".record": a small text file, one field a
// line, written in one step before the original goes. Copies from before records existed stay
// usable; they simply have none.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/FileDigests.h"
#include "engine/SignatureDatabase.h"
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

// The quarantine folder of a data folder: "<dataDir>/隔离区".
std::string QuarantineFolder(const std::string& dataDir);

std::string FormatRecord(const TQuarantineRecord& record);
// Nothing when the text is not a complete, well-formed record: a damaged record is never trusted.
std::optional<TQuarantineRecord> ParseRecord(std::string_view text);

// The secret that seals the records of a data folder's quarantine: "quarantine.key" there, 32
// random bytes as hex, readable by its owner only, made the first time it is needed. Only the
// service and its owner can read it, so a record edited by anyone else no longer matches.
TResult<std::string> QuarantineKey(const std::string& dataDir);

// A record's text with its seal: a last line "hmac=" and the HMAC-SHA-256 of the text before it.
std::string SealRecord(const std::string& text, const std::string& key);
// True when the text ends with the seal that `key` gives the text before it.
bool RecordSealed(std::string_view text, const std::string& key);

// A record of the file at `path` whose status is `st`, with the facts a restore puts back (size,
// mode, owner, group, modification time).
TQuarantineRecord DescribeFile(const std::string& path, const struct stat& st);

// What moving a threat into the quarantine came to.
struct TQuarantineOutcome {
    enum { kMoved, kChanged, kFailed } Result;
    std::string Copy;   // when moved
    std::string Error;  // when failed
};

// The verdict on a copy just made, before the original goes: the signature (or finding) it is a
// threat by, or nothing when it is not the threat that was judged any more.
using TCopyVerdict = std::function<std::optional<TSignature>(const std::string& copy)>;

// Moves the threat at `path` (GBK text) into `dataDir`'s quarantine folder: a copy named after it
// and the time `now`, then its sealed record (`key`), both on disk before the original is removed,
// and only if the original is still the file that was copied and `judge` finds the copy a threat.
// Changed or gone meanwhile: kChanged, nothing left behind in the quarantine.
TQuarantineOutcome QuarantineFile(const std::string& dataDir, const std::string& key, const std::string& path,
                                  std::time_t now, const TCopyVerdict& judge);

struct TQuarantineEntry {
    std::string Copy;  // path of the copy, program text
    // kDamaged: a record that cannot be read, is incomplete, or does not carry this quarantine's
    // seal (edited, or written before records were sealed).
    enum { kRecorded, kNoRecord, kDamaged } State = kNoRecord;
    TQuarantineRecord Record;  // when kRecorded
};

// The copies in a quarantine folder, by name, their records checked with `key`.
std::vector<TQuarantineEntry> ListQuarantine(const std::string& folder, const std::string& key);

// Puts a copy back at its original path, or at `to` when given (an absolute path; required for a
// copy whose record is missing or not trusted), never over an existing file. The folders on the
// way are opened one by one without following a link, and made when missing. With a record
// sealed by `key`, the content must have its SHA-256 and gets back its modification time and mode
// (never a set-user or set-group bit), and its owner and group when that owner still owns the
// folder it goes into; without one, it is the restorer's, mode 0644. The copy and its record go
// once the file is safely back.
TStatus RestoreQuarantined(const std::string& copy, const std::string& to, const std::string& key);

// Removes a copy and its record: only a regular file directly in the quarantine `folder` that
// has a record beside it.
TStatus DeleteQuarantined(const std::string& folder, const std::string& copy);

}  // namespace webward
