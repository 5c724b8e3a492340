#include "protect/Quarantine.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <map>

#include "engine/SignatureDatabase.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"

namespace webward {

namespace {

constexpr std::string_view kHeader = "webward-quarantine-record 1";

std::string Hex(std::string_view bytes) {
    std::string hex(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    hex.pop_back();
    return hex;
}

// The bytes of a hex text; nothing unless all of it is hex digits in pairs.
std::optional<std::string> FromHex(std::string_view hex) {
    std::string bytes(hex.size() / 2, '\0');
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_hex2bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), hex.data(), hex.size(), nullptr,
                       &length, &end) != 0 ||
        end != hex.data() + hex.size() || length * 2 != hex.size()) {
        return std::nullopt;
    }
    return bytes;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number& value, int base = 10) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

std::string FormatRecord(const TQuarantineRecord& record) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(record.Mode));
    return std::string(kHeader) + "\n" + "path=" + Hex(PathToOs(record.Path)) + "\n" +
           "size=" + std::to_string(record.Size) + "\n" + "sha256=" + record.Sha256 + "\n" + "mode=" + mode + "\n" +
           "owner=" + std::to_string(record.Owner) + "\n" + "group=" + std::to_string(record.Group) + "\n" +
           "mtime=" + std::to_string(record.ModifiedSeconds) + "." + std::to_string(record.ModifiedNanoseconds) + "\n" +
           "name=" + Hex(record.SignatureName) + "\n" + "code=" + Hex(record.SignatureCode) + "\n" +
           "time=" + std::to_string(record.QuarantineTime) + "\n";
}

std::optional<TQuarantineRecord> ParseRecord(std::string_view text) {
    const std::vector<std::string_view> lines = SplitLines(text);
    if (lines.empty() || lines[0] != kHeader) return std::nullopt;
    std::map<std::string, std::string, std::less<>> fields;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t equals = lines[i].find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        fields.emplace(std::string(lines[i].substr(0, equals)), std::string(lines[i].substr(equals + 1)));
    }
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

TQuarantineRecord DescribeFile(const std::string& path, const struct stat& st) {
    TQuarantineRecord record;
    record.Path = path;
    record.Size = static_cast<std::uint64_t>(st.st_size);
    record.Mode = st.st_mode & 07777;
    record.Owner = st.st_uid;
    record.Group = st.st_gid;
    record.ModifiedSeconds = st.st_mtim.tv_sec;
    record.ModifiedNanoseconds = st.st_mtim.tv_nsec;
    return record;
}

std::vector<TQuarantineEntry> ListQuarantine(const std::string& folder) {
    std::vector<TQuarantineEntry> entries;
    for (const TDirEntry& entry : ListDirectory(folder)) {
        if ((entry.Attributes & faArchive) == 0 || entry.Name.ends_with(kRecordSuffix)) continue;
        TQuarantineEntry item;
        item.Copy = folder + "/" + entry.Name;
        std::string text;
        const TReadStatus status = ReadFileContents(item.Copy + std::string(kRecordSuffix), text);
        if (status == TReadStatus::Ok) {
            const std::optional<TQuarantineRecord> record = ParseRecord(text);
            item.State = record ? TQuarantineEntry::kRecorded : TQuarantineEntry::kDamaged;
            if (record) item.Record = *record;
        } else if (status != TReadStatus::Missing) {
            item.State = TQuarantineEntry::kDamaged;
        }
        entries.push_back(std::move(item));
    }
    std::sort(entries.begin(), entries.end(),
              [](const TQuarantineEntry& a, const TQuarantineEntry& b) { return a.Copy < b.Copy; });
    return entries;
}

TStatus RestoreQuarantined(const std::string& copy, const std::string& to) {
    std::string text;
    const TReadStatus status = ReadFileContents(copy + std::string(kRecordSuffix), text);
    std::optional<TQuarantineRecord> record;
    if (status == TReadStatus::Ok) {
        record = ParseRecord(text);
        if (!record) return Failure("its record is damaged and not trusted");
        const std::optional<std::string> sha = FileSha256(copy);
        if (!sha) return Failure("the copy cannot be read");
        if (*sha != record->Sha256) return Failure("the copy does not match its record (SHA-256)");
    } else if (to.empty()) {
        return Failure("it has no record: give the place to restore it with --to");
    }
    const std::string target = to.empty() ? record->Path : to;
    // Never over an existing file (nor through a link planted at the target: a new file only).
    switch (CopyToNewFile(copy, target)) {
        case TCopyStatus::Ok:
            break;
        case TCopyStatus::Exists:
            return Failure(PathToOs(target) + " exists: not overwritten");
        case TCopyStatus::Changed:
            return Failure("the copy changed while it was put back");
        case TCopyStatus::Failed:
            return Failure("cannot copy to " + PathToOs(target));
    }
    // Its facts are put back through a descriptor that follows no link planted meanwhile.
    const FdCloser out{open(PathToOs(target).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC)};
    bool ok = out.fd >= 0;
    if (ok && record) {
        // The owner needs the right to give files away; without it the file stays the caller's.
        if (fchown(out.fd, record->Owner, record->Group) != 0 && errno != EPERM) ok = false;
        const timespec times[2] = {{0, UTIME_OMIT}, {record->ModifiedSeconds, record->ModifiedNanoseconds}};
        ok = ok && futimens(out.fd, times) == 0;
    }
    // Never a set-user or set-group file, whatever the record says.
    ok = ok && fchmod(out.fd, record ? record->Mode & 0777 : 0644) == 0 && fsync(out.fd) == 0;
    if (!ok) {
        unlink(PathToOs(target).c_str());
        return Failure("cannot set the facts of " + PathToOs(target));
    }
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
    const bool inFolder = slash != std::string::npos && !name.empty() && !name.ends_with(kRecordSuffix) &&
                          real(copy.substr(0, slash)) == real(folder) && !error;
    struct stat st {};
    if (!inFolder || lstat(PathToOs(copy).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return Failure("not a copy in the quarantine folder " + PathToOs(folder));
    }
    if (lstat(PathToOs(copy + std::string(kRecordSuffix)).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return Failure("it has no record: not a copy this quarantine made");
    }
    if (unlink(PathToOs(copy).c_str()) != 0) return Failure(ErrorText(errno));
    unlink(PathToOs(copy + std::string(kRecordSuffix)).c_str());
    return {};
}

}  // namespace webward
