// Signed signature updates: Ed25519 detached signatures (libsodium) over a database's bytes, as
// they are after any gzip decoding. A mirror serves the signature beside the database, at the
// same path with ".sig" added: the 64 signature bytes, nothing else.
//
// Keys travel as text: the base64 of the 32-byte public key (a ".pub" file) or of the 64-byte
// secret key (a ".key" file, kept by whoever publishes databases).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webward {

struct TKeyPair {
    std::string Public;  // base64 text
    std::string Secret;  // base64 text
};

TKeyPair GenerateKeyPair();

// Bytes as standard base64 text (with padding), the form keys travel in.
std::string Base64(std::string_view bytes);

// The detached signature (64 bytes) of `data` with a secret key in base64 text; nothing when
// the key is malformed.
std::optional<std::string> SignDetached(std::string_view data, std::string_view secretKey);

// True when `signature` (64 bytes) is a signature of `data` by one of the public keys (base64
// text); malformed keys and signatures verify nothing.
bool VerifyDetached(std::string_view data, std::string_view signature, const std::vector<std::string>& publicKeys);

// The public keys an update trusts: those set at build time and the ".pub" files in the
// "trusted-keys" folders of the data folder and of the program's folder, where a package puts
// its keys (program text).
std::vector<std::string> TrustedKeys(const std::string& dataFolder, const std::string& programFolder);

}  // namespace webward
