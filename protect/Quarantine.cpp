#include "protect/Quarantine.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>

#include "engine/SignatureDatabase.h"
#include "platform/Descriptor.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"

namespace webward {

namespace {

// ParseRecord compares the first line with this exactly, so changing it makes records already on
// disk unreadable.
constexpr std::string_view kHeader = "webward-quarantine-record 1";

// The bytes of a hex text; nothing unless all of it is hex digits in pairs.
std::optional<std::string> FromHex(std::string_view hex) {
    std::string bytes(hex.size() / 2, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    // sodium_hex2bin stops at the first character that is not a hex digit, so success alone proves
    // little: the end pointer must have reached the end of the text, and the length must account
    // for each digit. An empty text gives empty bytes, not a failure.
    if (sodium_hex2bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), hex.data(), hex.size(), nullptr,
                       &length, &end) != 0 ||
        end != hex.data() + hex.size() || length * 2 != hex.size()) {
        return std::nullopt;
    }
    return bytes;
}

// Takes the whole text or fails: "12x" is refused because parsing ends before the x, and a number
// too large for the type of `value` is refused rather than cut down.
template <typename Number>
bool ParseNumber(std::string_view text, Number& value, int base = 10) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

std::string FormatRecord(const TQuarantineRecord& record) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(record.Mode));
    return std::string(kHeader) + "\n" + "path=" + HexText(PathToOs(record.Path)) + "\n" +
           "size=" + std::to_string(record.Size) + "\n" + "sha256=" + record.Sha256 + "\n" + "mode=" + mode + "\n" +
           "owner=" + std::to_string(record.Owner) + "\n" + "group=" + std::to_string(record.Group) + "\n" +
           "mtime=" + std::to_string(record.ModifiedSeconds) + "." + std::to_string(record.ModifiedNanoseconds) + "\n" +
           "name=" + HexText(record.SignatureName) + "\n" + "code=" + HexText(record.SignatureCode) + "\n" +
           "time=" + std::to_string(record.QuarantineTime) + "\n";
}

// Checks form only; whether the text is genuine is for RecordSealed to say first. Unknown fields
// are accepted, which is needed because a sealed record still carries its hmac line when it gets
// here.
std::optional<TQuarantineRecord> ParseRecord(std::string_view text) {
    const std::vector<std::string_view> lines = SplitLines(text);
    if (lines.empty() || lines[0] != kHeader) return std::nullopt;
    std::map<std::string, std::string, std::less<>> fields;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t equals = lines[i].find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        // emplace keeps the first value when a key occurs twice.
        fields.emplace(std::string(lines[i].substr(0, equals)), std::string(lines[i].substr(equals + 1)));
    }
    // With each key known to be present, the lookups below find real values instead of inserting
    // empty ones.
    for (const char* key : {"path", "size", "sha256", "mode", "owner", "group", "mtime", "name", "code", "time"}) {
        if (!fields.count(key)) return std::nullopt;
    }
    TQuarantineRecord record;
    const std::optional<std::string> path = FromHex(fields["path"]);
    const std::optional<std::string> name = FromHex(fields["name"]);
    const std::optional<std::string> code = FromHex(fields["code"]);
    const std::string& mtime = fields["mtime"];
    const std::size_t dot = mtime.find('.');
    const std::string& sha = fields["sha256"];
    // Signature name and code may be empty, the path may not. The digest must be 64 lower-case
    // digits because RestoreQuarantined compares it as text with the output of Hex.
    if (!path || path->empty() || !name || !code || dot == std::string::npos || sha.size() != 64 ||
        sha.find_first_not_of("0123456789abcdef") != std::string::npos || !ParseNumber(fields["size"], record.Size) ||
        !ParseNumber(fields["mode"], record.Mode, 8) || !ParseNumber(fields["owner"], record.Owner) ||
        !ParseNumber(fields["group"], record.Group) ||
        !ParseNumber(std::string_view(mtime).substr(0, dot), record.ModifiedSeconds) ||
        !ParseNumber(std::string_view(mtime).substr(dot + 1), record.ModifiedNanoseconds) ||
        !ParseNumber(fields["time"], record.QuarantineTime)) {
        return std::nullopt;
    }
    record.Path = PathFromOs(*path);
    record.Sha256 = sha;
    record.SignatureName = *name;
    record.SignatureCode = *code;
    return record;
}

// Leaves the digest, signature and quarantine time for the caller to fill in; without a digest the
// formatted record would not parse again.
TQuarantineRecord DescribeFile(const std::string& path, const struct stat& st) {
    TQuarantineRecord record;
    record.Path = path;
    record.Size = static_cast<std::uint64_t>(st.st_size);
    // Drops the file type and keeps the permission and special bits: 0100644 becomes 0644.
    record.Mode = st.st_mode & 07777;
    record.Owner = st.st_uid;
    record.Group = st.st_gid;
    record.ModifiedSeconds = st.st_mtim.tv_sec;
    record.ModifiedNanoseconds = st.st_mtim.tv_nsec;
    return record;
}

TResult<std::string> QuarantineKey(const std::string& dataDir) {
    const std::string file = dataDir + "/quarantine.key";
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string text;
        const TResult<TReadStatus> read = ReadFileContents(file, text);
        if (!read) return Failure(read.Error());
        if (*read == TReadStatus::Ok) {
            const std::optional<std::string> key = FromHex(Trim(text));
            if (!key || key->size() != crypto_auth_hmacsha256_KEYBYTES) {
                return Failure(PathToOs(file) + ": not a quarantine key");
            }
            return *key;
        }
        if (*read != TReadStatus::Missing) return Failure(PathToOs(file) + ": cannot be read");
        if (sodium_init() < 0) return Failure("no random source for a quarantine key");
        std::string key(crypto_auth_hmacsha256_KEYBYTES, '\0');
        randombytes_buf(key.data(), key.size());
        // Another process may make it at the same moment: then its key is read on the next pass.
        if (const TResult<TCopyStatus> written = WriteNewFile(file, HexText(key) + "\n", 0600); !written) {
            return Failure(written.Error());
        }
    }
    return Failure(PathToOs(file) + ": cannot be read");
}

namespace {

constexpr std::string_view kSealField = "hmac=";

std::string Seal(std::string_view text, const std::string& key) {
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                           reinterpret_cast<const unsigned char*>(key.data()));
    return HexText(std::string_view(reinterpret_cast<const char*>(mac), sizeof mac));
}

}  // namespace

// `text` must end with a line break. Otherwise the seal would join the last field's line and
// RecordSealed would not find it.
std::string SealRecord(const std::string& text, const std::string& key) {
    return text + std::string(kSealField) + Seal(text, key) + "\n";
}

bool RecordSealed(std::string_view text, const std::string& key) {
    if (key.size() != crypto_auth_hmacsha256_KEYBYTES || !text.ends_with('\n')) return false;
    // Searches from before the final line break to find where the last line starts. For
    // "a=1\nhmac=...\n" the break is at 3, so the seal line starts at 4 and the first 4 bytes,
    // break included, are what was sealed.
    const std::size_t start = text.rfind('\n', text.size() - 2);
    const std::size_t line = start == std::string_view::npos ? 0 : start + 1;
    const std::string_view last = text.substr(line, text.size() - 1 - line);
    if (!last.starts_with(kSealField)) return false;
    const std::string expected = Seal(text.substr(0, line), key);
    const std::string_view given = last.substr(kSealField.size());
    // sodium_memcmp compares a fixed number of bytes in constant time, so the lengths have to
    // agree first.
    return given.size() == expected.size() && sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
}

namespace {

// The record of a copy when it is there, complete and sealed by `key`; `state` says which.
std::optional<TQuarantineRecord> TrustedRecord(const std::string& copy, const std::string& key, int& state) {
    std::string text;
    const TResult<TReadStatus> read = ReadFileContents(copy + std::string(kRecordSuffix), text);
    if (read && *read == TReadStatus::Missing) {
        state = TQuarantineEntry::kNoRecord;
        return std::nullopt;
    }
    std::optional<TQuarantineRecord> record;
    if (read && *read == TReadStatus::Ok && RecordSealed(text, key)) record = ParseRecord(text);
    state = record ? TQuarantineEntry::kRecorded : TQuarantineEntry::kDamaged;
    return record;
}

// "隔离区" in GBK.
const std::string kQuarantineFolderName = "\xB8\xF4\xC0\xEB\xC7\xF8";

// A copy's name: the original's and the time, as the quarantine has always named them. A name too
// long for that (with a counter and the record's suffix, past what a file name may hold) keeps as
// much of its start as fits, whole characters only, and a digest of the whole name that tells two
// such names apart; the record holds the original path either way.
std::string CopyName(std::string_view name, const std::string& stamp) {
    // Room for a counter ("_9999"), the record's suffix, and the suffix of the temporary file the
    // record is written to first (".XXXXXX").
    constexpr std::size_t kLongestCopyName = NAME_MAX - 5 - kRecordSuffix.size() - 7;
    if (PathToOs(std::string(name)).size() + stamp.size() <= kLongestCopyName) return std::string(name) + stamp;
    std::uint32_t digest = 2166136261u;  // FNV-1a
    for (const char c : name) digest = (digest ^ static_cast<unsigned char>(c)) * 16777619u;
    char tail[16];
    std::snprintf(tail, sizeof tail, "~%08x", digest);
    std::size_t keep = 0;
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t next = at + (static_cast<unsigned char>(name[at]) >= 0x81 && at + 1 < name.size() ? 2 : 1);
        if (PathToOs(std::string(name.substr(0, next))).size() + std::strlen(tail) + stamp.size() > kLongestCopyName) break;
        keep = at = next;
    }
    return std::string(name.substr(0, keep)) + tail + stamp;
}

}  // namespace

TQuarantineOutcome QuarantineFile(const std::string& dataDir, const std::string& key, const std::string& path,
                                  std::time_t now, const TCopyVerdict& judge) {
    const std::string folder = QuarantineFolder(dataDir);
    if (!MakeDirectory(folder)) return {TQuarantineOutcome::kFailed, {}, "cannot create " + folder};
    // Two threats of one name within a second keep both copies: the later ones get a counter.
    const std::string base = folder + "/" + CopyName(BaseName(path), FormatLocalTime(now, "%Y%m%d%H%M%S"));
    // A symbolic link in a site serves the file it leads to under its own name: what is kept is
    // that file's content, and what goes is the link alone, never the file it leads to.
    struct stat link {};
    const TReachedPath at(PathToOs(path));
    const bool isLink = fstatat(at.Folder(), at.Rest(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode);
    std::string copy;
    struct stat copied {};
    for (int counter = 0; copy.empty(); ++counter) {
        if (counter == 10000) return {TQuarantineOutcome::kFailed, {}, "no free name in the quarantine folder"};
        const std::string name = counter == 0 ? base : base + "_" + std::to_string(counter);
        const TResult<TCopyStatus> made = CopyToNewFile(path, name, &copied, isLink ? TFollow::Link : TFollow::Never);
        if (!made) return {TQuarantineOutcome::kFailed, {}, made.Error()};
        switch (*made) {
            case TCopyStatus::Ok: copy = name; break;
            case TCopyStatus::Exists: break;
            case TCopyStatus::Changed: return {TQuarantineOutcome::kChanged, {}, {}};
        }
    }
    const auto discard = [&](TQuarantineOutcome outcome) {
        unlink(PathToOs(copy + std::string(kRecordSuffix)).c_str());
        unlink(PathToOs(copy).c_str());
        return outcome;
    };
    // The copy is what would be removed: it must be the threat itself, not a file that took the
    // name between the verdict and the copy.
    const std::optional<TSignature> threat = judge(copy);
    if (!threat) return discard({TQuarantineOutcome::kChanged, {}, {}});
    const TSignature* match = &*threat;
    const std::optional<std::string> sha = FileSha256(copy);
    if (!sha) return discard({TQuarantineOutcome::kFailed, {}, "cannot read the copy"});
    TQuarantineRecord record = DescribeFile(path, copied);
    record.Sha256 = *sha;
    record.SignatureName = match->Name;
    record.SignatureCode = match->Code;
    record.QuarantineTime = now;
    // Copy and record are both on disk before the original goes: never half a quarantine.
    // Readable by the quarantine's owner only, like the copy; a stale record of that name goes.
    const std::string recordFile = copy + std::string(kRecordSuffix);
    const std::string sealed = SealRecord(FormatRecord(record), key);
    TResult<TCopyStatus> written = WriteNewFile(recordFile, sealed, 0600);
    if (written && *written == TCopyStatus::Exists && unlink(PathToOs(recordFile).c_str()) == 0) {
        written = WriteNewFile(recordFile, sealed, 0600);
    }
    if (!written || *written != TCopyStatus::Ok || !SyncFolder(folder)) {
        return discard({TQuarantineOutcome::kFailed, {}, "cannot write the record of the copy"});
    }
    const TResult<TRemoveStatus> removed = RemoveIfUnchanged(path, isLink ? link : copied);
    if (!removed) return discard({TQuarantineOutcome::kFailed, {}, removed.Error()});
    if (*removed == TRemoveStatus::Removed) return {TQuarantineOutcome::kMoved, copy, {}};
    return discard({TQuarantineOutcome::kChanged, {}, {}});  // changed meanwhile, or gone
}

std::string QuarantineFolder(const std::string& dataDir) { return dataDir + "/" + kQuarantineFolderName; }

std::vector<TQuarantineEntry> ListQuarantine(const std::string& folder, const std::string& key) {
    std::vector<TQuarantineEntry> entries;
    for (const TDirEntry& entry : ListDirectory(folder)) {
        // Records are reached through their copies, so a record left without its copy does not
        // show up.
        if ((entry.Attributes & faArchive) == 0 || entry.Name.ends_with(kRecordSuffix)) continue;
        TQuarantineEntry item;
        item.Copy = folder + "/" + entry.Name;
        int state = TQuarantineEntry::kNoRecord;
        if (const std::optional<TQuarantineRecord> record = TrustedRecord(item.Copy, key, state)) item.Record = *record;
        item.State = static_cast<decltype(item.State)>(state);
        entries.push_back(std::move(item));
    }
    std::sort(entries.begin(), entries.end(),
              [](const TQuarantineEntry& a, const TQuarantineEntry& b) { return a.Copy < b.Copy; });
    return entries;
}

TStatus RestoreQuarantined(const std::string& copy, const std::string& to, const std::string& key) {
    int state = TQuarantineEntry::kNoRecord;
    const std::optional<TQuarantineRecord> record = TrustedRecord(copy, key, state);
    if (!record && to.empty()) {
        return Failure(state == TQuarantineEntry::kDamaged
                           ? "its record is damaged or was changed, and is not trusted: give the place with --to"
                           : "it has no record: give the place to restore it with --to");
    }
    const std::string target = to.empty() ? record->Path : to;
    const std::string osTarget = PathToOs(target);
    const std::size_t slash = osTarget.rfind('/');
    if (!osTarget.starts_with('/') || slash + 1 == osTarget.size()) {
        return Failure(osTarget + ": not an absolute path of a file");
    }
    const std::string name = osTarget.substr(slash + 1);
    TResult<TFd> opened = OpenFolderNoFollow(PathFromOs(slash == 0 ? "/" : osTarget.substr(0, slash)), true);
    if (!opened) return Failure("not restored into " + opened.Error());
    const TFd folder = *std::move(opened);
    // A FIFO or a device put in the copy's place must not hang the restore: opened without
    // waiting, and taken only as a regular file.
    const TFd in(open(PathToOs(copy).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in.Ok()) return Failure("the copy cannot be read");
    struct stat copied {};
    if (fstat(in.Get(), &copied) != 0 || !S_ISREG(copied.st_mode)) return Failure("the copy is not a regular file");
    // Never over an existing file, nor through a link planted at the name: a new file only.
    const TFd out(openat(folder.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.Ok()) {
        return Failure(errno == EEXIST ? osTarget + " exists: not overwritten" : "cannot create " + osTarget + ": " + ErrorText(errno));
    }
    const auto undo = [&](std::string why) {
        unlinkat(folder.Get(), name.c_str(), 0);
        return Failure(std::move(why));
    };
    // The content is checked as it is written, so what is checked is what is put back.
    if (sodium_init() < 0) return undo("no SHA-256");
    crypto_hash_sha256_state sha;
    crypto_hash_sha256_init(&sha);
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = read(in.Get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return undo("the copy cannot be read");
        if (got == 0) break;
        crypto_hash_sha256_update(&sha, reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<std::size_t>(got));
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(out.Get(), buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return undo("cannot write " + osTarget + ": " + ErrorText(errno));
            done += put;
        }
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&sha, digest);
    if (record && HexText(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)) != record->Sha256) {
        return undo("the copy does not match its record (SHA-256)");
    }
    bool ok = true;
    if (record) {
        // The recorded owner gets the file back only where it still owns the folder: a record
        // must not hand a file to someone in a folder that is not theirs.
        struct stat folderStat {};
        if (fstat(folder.Get(), &folderStat) == 0 && folderStat.st_uid == record->Owner &&
            fchown(out.Get(), record->Owner, record->Group) != 0 && errno != EPERM) {
            ok = false;
        }
        const timespec times[2] = {{0, UTIME_OMIT}, {record->ModifiedSeconds, record->ModifiedNanoseconds}};
        ok = ok && futimens(out.Get(), times) == 0;
    }
    // Never a set-user or set-group file, whatever the record says.
    ok = ok && fchmod(out.Get(), record ? record->Mode & 0777 : 0644) == 0 && fsync(out.Get()) == 0 &&
         fsync(folder.Get()) == 0;
    if (!ok) return undo("cannot set the facts of " + osTarget);
    // Back on disk: the quarantine lets the copy go.
    unlink(PathToOs(copy).c_str());
    unlink(PathToOs(copy + std::string(kRecordSuffix)).c_str());
    return {};
}

TStatus DeleteQuarantined(const std::string& folder, const std::string& copy) {
    // Only a copy of this quarantine, with its record beside it: never any other file named here.
    const std::size_t slash = copy.rfind('/');
    const std::string name = slash == std::string::npos ? copy : copy.substr(slash + 1);
    std::error_code error;
    const auto real = [&](const std::string& path) {
        return std::filesystem::weakly_canonical(PathToOs(path), error);
    };
    // Both folders are resolved before they are compared, so a relative spelling or a link to the
    // same folder still matches.
    const bool inFolder = slash != std::string::npos && !name.empty() && !name.ends_with(kRecordSuffix) &&
                          real(copy.substr(0, slash)) == real(folder) && !error;
    // lstat does not follow links, so a link lying in the folder is refused rather than taken for
    // the file it points to.
    struct stat st {};
    if (!inFolder || lstat(PathToOs(copy).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return Failure("not a copy in the quarantine folder " + PathToOs(folder));
    }
    // Only the record's presence is tested, not its seal, so a copy listed as kDamaged can still
    // be deleted while one listed as kNoRecord cannot.
    if (lstat(PathToOs(copy + std::string(kRecordSuffix)).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return Failure("it has no record: not a copy this quarantine made");
    }
    // The copy goes first: if that fails, its record is still there and the copy can be restored
    // or deleted later.
    if (unlink(PathToOs(copy).c_str()) != 0) return Failure(ErrorText(errno));
    unlink(PathToOs(copy + std::string(kRecordSuffix)).c_str());
    return {};
}

}  // namespace webward
