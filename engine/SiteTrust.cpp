/*
 * Answers two questions about a file: is its content on the allow list, and is it still what a
 * Debian package installed. TAllowList keeps the entries in file order beside a set of their
 * digests, and the two must change together because lookups use the set while saving uses the
 * entries. For packages, TPackagedFiles first looks for the path's hash in a sorted index, and a
 * hit goes on to IsUnchangedPackagedFile, which finds the recorded MD5 and compares it with the
 * file's own.
 */
#include "engine/SiteTrust.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>

#include "engine/FileDigests.h"
#include "engine/SignatureDatabase.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"

namespace webward {

namespace {

bool IsSha256(std::string_view text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

}  // namespace

std::string AllowListFile(const std::string& dataDir) { return dataDir + "/allowlist.txt"; }

TStatus TAllowList::Load(const std::string& file) {
    entries_.clear();
    hashes_.clear();
    otherLines_.clear();
    std::string text;
    const TResult<TReadStatus> read = ReadFileContents(file, text);
    if (!read) return Failure(read.Error());
    switch (*read) {
        case TReadStatus::Ok: break;
        case TReadStatus::Missing: return {};
        default: return Failure(PathToOs(file) + ": cannot be read");
    }
    ignored_.clear();
    std::size_t number = 0;
    for (const std::string_view line : SplitLines(text)) {
        // Counts blank lines too, so the number reported matches the one a text editor shows.
        ++number;
        // As sha256sum writes it, in text or binary mode ("  " or " *"), the digest in either case.
        if (line.size() < 66 || !IsSha256(line.substr(0, 64)) || (line.substr(64, 2) != "  " && line.substr(64, 2) != " *")) {
            if (line.empty()) continue;
            otherLines_.emplace_back(line);
            if (!line.starts_with('#')) ignored_.push_back("line " + std::to_string(number) + ": " + std::string(line.substr(0, 80)));
            continue;
        }
        std::string sha(line.substr(0, 64));
        // The set compares digests as exact text, so both letter cases must be stored as one.
        for (char& c : sha) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The path starts after 64 digits and two separator characters; a line of exactly 66 bytes
        // gives an empty path.
        entries_.push_back({std::move(sha), std::string(line.substr(66))});
        // The digest is taken from the entry because `sha` has been moved from.
        hashes_.insert(entries_.back().Sha256);
    }
    return {};
}

bool TAllowList::Save(const std::string& file) const {
    std::string text;
    // Kept lines go out ahead of the entries, so a comment that stood between two entries moves to
    // the top.
    for (const std::string& line : otherLines_) text += line + "\n";
    for (const TAllowedFile& entry : entries_) text += entry.Sha256 + "  " + entry.Path + "\n";
    return WriteFileAtomic(file, text).Ok();
}

bool TAllowList::Allows(const std::string& path) const {
    // With nothing allowed, the file need not be read and hashed.
    if (hashes_.empty()) return false;
    const std::optional<std::string> sha = FileSha256(path);
    return sha && Contains(*sha);
}

bool TAllowList::Add(const std::string& path) {
    const std::optional<std::string> sha = FileSha256(path);
    if (!sha) return false;
    // Content already allowed under another path adds no second entry and still counts as success.
    if (!Contains(*sha)) {
        entries_.push_back({*sha, path});
        hashes_.insert(*sha);
    }
    return true;
}

std::size_t TAllowList::Remove(const std::string& what) {
    const std::size_t before = entries_.size();
    std::erase_if(entries_, [&](const TAllowedFile& entry) { return entry.Sha256 == what || entry.Path == what; });
    // Rebuilt rather than erased one by one: two entries may share a digest, and removing one by
    // its path must leave the digest allowed for the other.
    hashes_.clear();
    for (const TAllowedFile& entry : entries_) hashes_.insert(entry.Sha256);
    return before - entries_.size();
}

std::string DpkgAdminDir() {
    const char* dir = std::getenv("DPKG_ADMINDIR");
    // A variable set to empty text counts as unset.
    return dir && *dir ? PathFromOs(dir) : std::string("/var/lib/dpkg");
}

bool IsUnchangedPackagedFile(const std::string& path, const std::string& dpkgDir) {
    if (path.empty() || path.front() != '/') return false;
    // md5sums lines: "MD5  PATH", the path without its leading slash.
    const std::string wanted = "  " + path.substr(1);
    const std::string infoDir = PathToOs(dpkgDir + "/info");
    DIR* dir = opendir(infoDir.c_str());
    if (!dir) return false;
    std::optional<std::string> recorded;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.ends_with(".md5sums")) continue;
        std::string text;
        if (!ReadWhole(PathFromOs(infoDir + "/" + std::string(name)), text)) continue;
        // The path may also turn up inside a longer one, so a hit counts when exactly 32
        // characters precede it on its line and the line ends after it. For "/usr/bin/a" the text
        // "  usr/bin/a" is also found in a line for "usr/bin/ab", where the end check rejects it
        // and the search moves on by one byte.
        for (std::size_t at = text.find(wanted); at != std::string::npos; at = text.find(wanted, at + 1)) {
            const std::size_t end = at + wanted.size();
            if (at < 32 || (at > 32 && text[at - 33] != '\n') || (end < text.size() && text[end] != '\n')) continue;
            recorded = text.substr(at - 32, 32);
            break;
        }
        if (recorded) break;
    }
    closedir(dir);
    if (!recorded) return false;
    // The file itself is hashed last, once a package is known to list it.
    const std::optional<std::string> actual = FileMd5(path);
    return actual && *actual == *recorded;
}

bool TPackagedFiles::IsUnchanged(const std::string& path) {
    if (path.empty() || path.front() != '/' || !Index()) return false;
    const std::string_view listed = std::string_view(path).substr(1);
    // Two paths may share a hash, so a hit is no answer yet; the full search below compares the
    // path itself. A miss is final for the lists as indexed.
    if (!std::binary_search(paths_.begin(), paths_.end(), std::hash<std::string_view>{}(listed))) return false;
    return IsUnchangedPackagedFile(path, dpkgDir_);
}

bool TPackagedFiles::Index() {
    const std::string infoDir = PathToOs(dpkgDir_ + "/info");
    struct stat st {};
    if (stat(infoDir.c_str(), &st) != 0) return false;
    // Seconds and nanoseconds in one number: 2 s and 5 ns give 2000000005.
    const std::int64_t changed = std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    // Tests for a difference, not for a later time, so a folder whose time went backwards is
    // indexed again too. Before the first run `indexedAt_` is empty and differs from every time.
    if (indexedAt_ != changed) {
        paths_.clear();
        if (DIR* dir = opendir(infoDir.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                const std::string_view name = entry->d_name;
                if (!name.ends_with(".md5sums")) continue;
                std::string text;
                if (!ReadWhole(PathFromOs(infoDir + "/" + std::string(name)), text)) continue;
                for (const std::string_view line : SplitLines(text)) {
                    // The path follows 32 digest characters and two separators, without its
                    // leading slash, which is the form IsUnchanged hashes.
                    if (line.size() > 34) paths_.push_back(std::hash<std::string_view>{}(line.substr(34)));
                }
            }
            closedir(dir);
        }
        // The binary search in IsUnchanged needs this order.
        std::sort(paths_.begin(), paths_.end());
        indexedAt_ = changed;
    }
    return true;
}

}  // namespace webward
