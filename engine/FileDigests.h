// Digests of a file's content: SHA-256 (quarantine records, the allow list) and MD5 (what dpkg
// records of the files it installs).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace webward {

// The lower-case hex SHA-256 of the regular file at `path` (GBK text; a link is not followed),
// or nothing when it cannot be read.
std::optional<std::string> FileSha256(const std::string& path);

// The lower-case hex SHA-256 of bytes in memory.
std::string Sha256(std::string_view bytes);

// The lower-case hex MD5 of the regular file at `path`, or nothing when it cannot be read.
std::optional<std::string> FileMd5(const std::string& path);

}  // namespace webward
