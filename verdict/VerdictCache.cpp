/*
 * Reduces a file's status and name to a fixed-size key and keeps a sorted list of such keys in one
 * sealed file. The constructor loads the previous run's list into known_, where Clean searches
 * without a lock because nothing changes it afterwards. Add collects into the separate added_
 * under a mutex, and Save writes added_ alone. A file that Clean recognises must therefore be
 * passed to Add again to stay in the next list.
 */
#include "verdict/VerdictCache.h"

#include <fcntl.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/Descriptor.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"
#include "platform/ProgramIdentity.h"

namespace webward {

namespace {

constexpr std::string_view kMagic = "WWVC1\n";
constexpr std::size_t kDigestBytes = 32;
// Six numbers of 8 bytes. A field added to TFileKey changes this size, the reading order in the
// constructor and the writing order in Save together.
constexpr std::size_t kKeyBytes = 48;

void PutNumber(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Needs at least 8 bytes in `in`, which it does not check. The cast to unsigned char keeps a byte
// such as 0xFF from widening to a negative number and setting all the higher bits.
std::uint64_t GetNumber(std::string_view in) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
    return value;
}

// Reads crypto_auth_hmacsha256_KEYBYTES bytes from `key` whatever its length, so both callers
// check the key's size first.
std::string Mac(std::string_view text, const std::string& key) {
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                           reinterpret_cast<const unsigned char*>(key.data()));
    return std::string(reinterpret_cast<const char*>(mac), sizeof mac);
}

std::int64_t Nanoseconds(const timespec& time) { return std::int64_t{time.tv_sec} * 1000000000 + time.tv_nsec; }

}  // namespace

TFileKey KeyOf(const struct stat& st, std::string_view name) {
    unsigned char digest[8];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(name.data()), name.size(), nullptr, 0);
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size),
            Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim), GetNumber(std::string_view(reinterpret_cast<const char*>(digest), 8))};
}

// O_PATH opens the file without needing permission to read it. Together with O_NOFOLLOW it yields
// a link itself, which S_ISREG then turns away. Since the status is taken before the content is
// read, a write during the reading leaves the file with a later change time than the key holds.
std::optional<TFileKey> KeyBeforeReading(int folder, const std::string& name) {
    const TFd file(openat(folder, PathToOs(name).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!file.Ok() || fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode) || !KernelKeepsChangeTimes(file.Get())) {
        return std::nullopt;
    }
    return KeyOf(st, BaseName(name));
}

// The parts {"ab", "c"} and {"a", "bc"} join to the same text, but their lengths 2, 1 and 1, 2
// keep the digests apart. An empty result, when the library cannot start, fails the size checks in
// the constructor and in Save, so no cache is used.
std::string VerdictContext(const std::vector<std::string>& parts) {
    // Picks the fastest implementations for this processor; the results are the same either way.
    if (sodium_init() < 0) return {};
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, kDigestBytes);
    for (const std::string& part : parts) {
        // Each part with its length, so that no two lists of parts give the same bytes.
        std::string length;
        PutNumber(length, part.size());
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(length.data()), length.size());
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(part.data()), part.size());
    }
    std::string digest(kDigestBytes, '\0');
    crypto_generichash_final(&state, reinterpret_cast<unsigned char*>(digest.data()), digest.size());
    return digest;
}

std::optional<std::string> ScanContext(const std::string& databaseDigest, const TAllowList& allowed,
                                       const std::vector<std::string>& options) {
    if (databaseDigest.empty()) return std::nullopt;
    // What the list allows is the set of digests it holds, whatever the paths beside them say.
    std::vector<std::string> hashes;
    for (const TAllowedFile& entry : allowed.Entries()) hashes.push_back(entry.Sha256);
    // Sorting makes the order of the allow list's entries irrelevant. The options are not sorted:
    // the same words in another order give another context.
    std::sort(hashes.begin(), hashes.end());
    std::string allowedText;
    for (const std::string& hash : hashes) allowedText += hash + "\n";
    std::vector<std::string> parts = {ProgramBuildId(), databaseDigest, allowedText};
    parts.insert(parts.end(), options.begin(), options.end());
    return VerdictContext(parts);
}

TVerdictCache::TVerdictCache(std::string path, std::string key, std::string context)
    : path_(std::move(path)), key_(std::move(key)), context_(std::move(context)) {
    std::string bytes;
    if (context_.size() != kDigestBytes || key_.size() != crypto_auth_hmacsha256_KEYBYTES ||
        !ReadWhole(path_, bytes)) {
        return;
    }
    // 6 + 32 + 8 = 46 bytes, so a file without entries has 78 with its seal.
    const std::size_t head = kMagic.size() + kDigestBytes + 8;
    if (bytes.size() < head + crypto_auth_hmacsha256_BYTES || !std::string_view(bytes).starts_with(kMagic)) return;
    const std::string_view body = std::string_view(bytes).substr(0, bytes.size() - crypto_auth_hmacsha256_BYTES);
    const std::string_view seal = std::string_view(bytes).substr(body.size());
    if (sodium_memcmp(Mac(body, key_).data(), seal.data(), crypto_auth_hmacsha256_BYTES) != 0) return;
    if (body.substr(kMagic.size(), kDigestBytes) != context_) return;
    const std::uint64_t count = GetNumber(body.substr(kMagic.size() + kDigestBytes, 8));
    // The bound on count comes first so that the multiplication cannot overflow. Two entries need
    // a body of 46 + 96 = 142 bytes.
    if (count > kMaxEntries || body.size() != head + count * kKeyBytes) return;
    known_.reserve(count);
    for (std::size_t at = head; at < body.size(); at += kKeyBytes) {
        const std::string_view entry = body.substr(at, kKeyBytes);
        known_.push_back({GetNumber(entry.substr(0, 8)), GetNumber(entry.substr(8, 8)), GetNumber(entry.substr(16, 8)),
                          static_cast<std::int64_t>(GetNumber(entry.substr(24, 8))),
                          static_cast<std::int64_t>(GetNumber(entry.substr(32, 8))), GetNumber(entry.substr(40, 8))});
    }
    // Written sorted; a cache that is not is not this program's.
    if (!std::is_sorted(known_.begin(), known_.end())) known_.clear();
}

bool TVerdictCache::Clean(const TFileKey& file) const {
    return std::binary_search(known_.begin(), known_.end(), file);
}

std::int64_t TVerdictCache::Now() {
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return Nanoseconds(now);
}

void TVerdictCache::Add(const TFileKey& file) {
    // With made_ at 10 s, a file changed at exactly 8 s is kept and one changed a nanosecond later
    // is not. Measuring from made_ rather than from the time of the call also keeps out files
    // changed during the run.
    if (file.Changed > made_ - kSettle || file.Modified > made_ - kSettle) return;
    std::lock_guard lock(addedMutex_);
    // Duplicates count towards the limit here, since they are removed only in Save.
    if (added_.size() < kMaxEntries) added_.push_back(file);
}

TStatus TVerdictCache::Save() const {
    if (key_.size() != crypto_auth_hmacsha256_KEYBYTES || context_.size() != kDigestBytes) {
        return Failure("no key for the verdict cache");
    }
    std::vector<TFileKey> files;
    {
        // Copying under the lock lets Add go on during the sorting and writing; files added after
        // the copy are not in this save.
        std::lock_guard lock(addedMutex_);
        files = added_;
    }
    // std::unique removes only neighbouring equals, and the constructor discards a list that is
    // not sorted.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    std::string bytes(kMagic);
    bytes += context_;
    PutNumber(bytes, files.size());
    bytes.reserve(bytes.size() + files.size() * kKeyBytes + crypto_auth_hmacsha256_BYTES);
    for (const TFileKey& file : files) {
        PutNumber(bytes, file.Device);
        PutNumber(bytes, file.Inode);
        PutNumber(bytes, file.Size);
        PutNumber(bytes, static_cast<std::uint64_t>(file.Modified));
        PutNumber(bytes, static_cast<std::uint64_t>(file.Changed));
        PutNumber(bytes, file.Name);
    }
    // Must stay the last addition, as the constructor takes the final 32 bytes as the seal of
    // everything before them.
    bytes += Mac(bytes, key_);
    // Readable by its owner only, like the quarantine's records.
    return WriteFileAtomic(path_, bytes, 0600);
}

}  // namespace webward
