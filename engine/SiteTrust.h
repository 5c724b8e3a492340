// What a site trusts whatever the signatures say: files its administrator allowed, by SHA-256,
// and files that an installed Debian package put there and that are unchanged since.
//
// The allow list is a text file in the data folder, one file a line as sha256sum writes it
// ("SHA256  PATH", or "SHA256 *PATH" in binary mode, the digest in either case; the path only
// says where the file was when it was allowed). A file with an allowed SHA-256 is never flagged,
// wherever it lies. Other lines (a comment, a damaged line) allow nothing and are written back
// as they were; the damaged ones are named by Ignored, for the programs to say so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/Result.h"

namespace webward {

// "allowlist.txt" in the data folder `dataDir` (GBK text).
std::string AllowListFile(const std::string& dataDir);

struct TAllowedFile {
    std::string Sha256;
    std::string Path;  // as written when it was allowed, GBK text
};

class TAllowList {
public:
    // Reads the list; a missing file is an empty list. Fails when it exists but cannot be read.
    TStatus Load(const std::string& file);
    // Writes the list in one step.
    bool Save(const std::string& file) const;

    bool Empty() const { return entries_.empty(); }
    bool Contains(const std::string& sha256) const { return hashes_.count(sha256) != 0; }
    // True when the regular file at `path` has an allowed SHA-256 (only then read).
    bool Allows(const std::string& path) const;
    const std::vector<TAllowedFile>& Entries() const { return entries_; }
    // The lines that allow nothing and are no comment ("#"), as "line N: TEXT" (GBK text).
    const std::vector<std::string>& Ignored() const { return ignored_; }

    // Adds the file at `path` (its SHA-256 and path); false when it cannot be read.
    bool Add(const std::string& path);
    // Removes every entry whose SHA-256 or path is `what`; how many went.
    std::size_t Remove(const std::string& what);

private:
    std::vector<TAllowedFile> entries_;
    std::unordered_set<std::string> hashes_;
    std::vector<std::string> otherLines_;
    std::vector<std::string> ignored_;
};

// The dpkg database: $DPKG_ADMINDIR when set (as dpkg itself reads it), else /var/lib/dpkg.
std::string DpkgAdminDir();

// True when the file at `path` (absolute, GBK text) is listed in an installed package's md5sums
// under `dpkgDir`/info and still has the checksum recorded there: a file the system installed,
// not one a visitor wrote. A changed packaged file is not unchanged, and is judged as any other.
// Reads every md5sums file: TPackagedFiles asks it only about files a package lists.
bool IsUnchangedPackagedFile(const std::string& path, const std::string& dpkgDir);

// The same question for a long-running service. The md5sums files of a system run to tens of
// megabytes: they are read once into an index of path hashes (8 bytes a file), read again only
// when dpkg has changed its info folder, and searched in full only for a file the index holds.
class TPackagedFiles {
public:
    explicit TPackagedFiles(std::string dpkgDir) : dpkgDir_(std::move(dpkgDir)) {}
    bool IsUnchanged(const std::string& path);
    // Reads dpkg's lists into the index when they changed since it was made (every package's
    // files: a tenth of a second on a full server), so that the first threat does not wait for
    // it. False when there are no lists.
    bool Index();

private:
    std::string dpkgDir_;
    std::optional<std::int64_t> indexedAt_;  // the info folder's change time (ns) when indexed
    std::vector<std::uint64_t> paths_;       // sorted hashes of every listed path
};

}  // namespace webward
