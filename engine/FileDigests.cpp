/*
 * Hashes bytes in memory or the content of a regular file and returns the digest as hex text. Both
 * file digests run the same read loop and differ only in the hash state their lambda updates, so a
 * large file needs no more than one 64 KiB buffer. The digest is finished only after the loop has
 * reached the end of the file, so a read error partway gives no value rather than the hash of a
 * prefix.
 */
#include "engine/FileDigests.h"

#include <fcntl.h>
#include <nettle/md5.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/Descriptor.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"

namespace webward {

namespace {

// Feeds the regular file at `path` to `update` block by block; false when it cannot be read.
bool ReadBlocks(const std::string& path, const std::function<void(const unsigned char*, std::size_t)>& update) {
    const TReachedPath at(PathToOs(path));
    // O_NONBLOCK keeps the open of a FIFO with no writer from hanging before the type check below
    // can turn it away.
    const TFd fd(openat(at.Folder(), at.Rest(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.Ok()) return false;
    struct stat st {};
    bool ok = fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode);
    std::vector<unsigned char> buffer(1 << 16);
    while (ok) {
        const ssize_t got = read(fd.Get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // Zero is the end of the file and the one good way out; an empty file ends here at
            // once, with `update` never called.
            ok = got == 0;
            break;
        }
        update(buffer.data(), static_cast<std::size_t>(got));
    }
    return ok;
}

}  // namespace

std::string Sha256(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return HexText(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::optional<std::string> FileSha256(const std::string& path) {
    if (sodium_init() < 0) return std::nullopt;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    if (!ReadBlocks(path, [&](const unsigned char* data, std::size_t size) { crypto_hash_sha256_update(&state, data, size); })) {
        return std::nullopt;
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return HexText(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::optional<std::string> FileMd5(const std::string& path) {
    md5_ctx state;
    md5_init(&state);
    // Nettle takes the length before the data, the reverse of the order the lambda receives.
    if (!ReadBlocks(path, [&](const unsigned char* data, std::size_t size) { md5_update(&state, size, data); })) {
        return std::nullopt;
    }
    unsigned char digest[MD5_DIGEST_SIZE];
    md5_digest(&state, sizeof digest, digest);
    return HexText(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace webward
