// The verdicts of files already judged clean, kept between scans in the data folder, so that a
// daily scan of an unchanged site reads only what changed.
//
// A file is known by its device, inode, size, modification and change times (nanoseconds) and
// its name: any write, rename, link or change of mode moves the change time, which no one but
// the kernel sets, so a changed file (even one whose modification time was put back) is read
// again; the name covers hard links, which share an inode but not a language. Callers use it only
// on file systems where the kernel keeps change times (KernelKeepsChangeTimes): a FUSE or network
// server could show an unchanged one for changed content. The kernel's clock
// moves in ticks of a few milliseconds, so a file changed within kSettle of the run is judged but
// not kept: a second change within the same tick could not be told apart. Only clean verdicts
// are kept. The cache holds the digest of what verdicts depend on besides the file (the
// database, the allow list, the options, this program's version): any change drops it whole. It
// is sealed with the data folder's quarantine key, so a cache edited by anyone without that key
// is not trusted, and it is bounded (kMaxEntries).
//
//   "WWVC1\n", context digest (32 bytes), count (8 bytes), count keys (48 bytes each, sorted),
//   HMAC-SHA-256 of all before it (32 bytes); integers little-endian
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/SiteTrust.h"
#include "platform/Result.h"

namespace webward {

struct TFileKey {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::uint64_t Size = 0;
    std::int64_t Modified = 0;  // nanoseconds since 1970
    std::int64_t Changed = 0;
    std::uint64_t Name = 0;     // a digest of the file's name

    auto operator<=>(const TFileKey&) const = default;
};

// The key of the file whose status is `st`, named `name`.
TFileKey KeyOf(const struct stat& st, std::string_view name);

// The key of the regular file `name` (GBK) in the folder open as `folder` (AT_FDCWD: `name` is a
// path), taken before it is read, without following a link; nothing for anything else, or where
// the kernel does not keep change times (KernelKeepsChangeTimes): there no cache may vouch for it.
std::optional<TFileKey> KeyBeforeReading(int folder, const std::string& name);

// The digest of what every verdict of a scan depends on besides the file, from the parts given
// (the database's digest, the allow list's, the options, the version): the cache's context.
std::string VerdictContext(const std::vector<std::string>& parts);

// The context of a scan with the database whose digest is `databaseDigest` (as it was read:
// TSignatureSet::Digest), the allow list `allowed` as the scan holds it and `options` (each a
// word of what changes verdicts), by this build of the program; nothing without a database
// digest (a set made in memory: no cache then).
std::optional<std::string> ScanContext(const std::string& databaseDigest, const TAllowList& allowed,
                                       const std::vector<std::string>& options);

class TVerdictCache {
public:
    static constexpr std::size_t kMaxEntries = 1000000;
    static constexpr std::int64_t kSettle = 2000000000;  // nanoseconds

    // The cache at `path` for `context`, sealed with `key`: empty when it is absent, damaged, not
    // sealed with that key or made for another context. Save writes it back there.
    TVerdictCache(std::string path, std::string key, std::string context);
    TVerdictCache(const TVerdictCache&) = delete;
    TVerdictCache& operator=(const TVerdictCache&) = delete;

    // Whether the file was judged clean under the same context. Thread-safe with Add.
    bool Clean(const TFileKey& file) const;
    // A file judged clean (or found clean in the cache) now. Thread-safe; a file changed within
    // kSettle of the cache's making, and files beyond kMaxEntries, are not kept.
    void Add(const TFileKey& file);
    // Writes the files added in this run (and only those: files gone since drop out) to its path,
    // sealed, in one step. The old cache stays whole on failure.
    TStatus Save() const;

private:
    static std::int64_t Now();

    const std::string path_;
    const std::string key_;
    const std::string context_;
    std::int64_t made_ = Now();    // nanoseconds since 1970
    std::vector<TFileKey> known_;  // sorted; never changed once read
    mutable std::mutex addedMutex_;
    std::vector<TFileKey> added_;  // under addedMutex_
};

}  // namespace webward
