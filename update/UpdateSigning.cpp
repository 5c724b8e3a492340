/*
 * Makes and checks Ed25519 signatures with libsodium and gathers the public keys an update may be
 * signed with. UpdateFromMirror takes the list from TrustedKeys and hands it to VerifyDetached
 * with the decoded body and the downloaded signature. Keys travel as base64 text and are decoded
 * by FromBase64 where they are used.
 */
#include "update/UpdateSigning.h"

#include <sodium.h>

#include <stdexcept>

#include "engine/SignatureDatabase.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"

namespace webward {

namespace {

void Initialise() {
    // Thread-safe and idempotent; it fails only when the system has no source of randomness.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
}

// The bytes of a base64 text (blanks around it ignored), only when exactly `length` long.
std::optional<std::string> FromBase64(std::string_view text, std::size_t length) {
    text = Trim(text);
    std::string bytes(length, '\0');
    std::size_t decoded = 0;
    const char* end = nullptr;
    // The buffer has exactly the expected size, so a longer key makes the decoder fail and a
    // shorter one shows in `decoded`. Given an end pointer, the decoder stops at a foreign
    // character without an error, so `end` has to be compared too.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &decoded, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        decoded != length || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

std::string Base64(std::string_view bytes) {
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts a closing NUL, cut off here: 32 bytes need a buffer of 45 and give
    // 44 characters.
    text.resize(text.find('\0'));
    return text;
}

TKeyPair GenerateKeyPair() {
    Initialise();
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);
    TKeyPair pair{Base64(std::string_view(reinterpret_cast<const char*>(publicKey), sizeof publicKey)),
                  Base64(std::string_view(reinterpret_cast<const char*>(secretKey), sizeof secretKey))};
    // Unlike a plain memset, this wipe is not optimised away. The base64 copy in `pair` remains
    // with the caller.
    sodium_memzero(secretKey, sizeof secretKey);
    return pair;
}

std::optional<std::string> SignDetached(std::string_view data, std::string_view secretKey) {
    Initialise();
    std::optional<std::string> secret = FromBase64(secretKey, crypto_sign_SECRETKEYBYTES);
    if (!secret) return std::nullopt;
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         reinterpret_cast<const unsigned char*>(secret->data()));
    sodium_memzero(secret->data(), secret->size());
    return signature;
}

bool VerifyDetached(std::string_view data, std::string_view signature, const std::vector<std::string>& publicKeys) {
    Initialise();
    // The verify call takes no signature length and reads 64 bytes, so the size is settled first;
    // an added line end makes 65 and is refused.
    if (signature.size() != crypto_sign_BYTES) return false;
    for (const std::string& text : publicKeys) {
        // A malformed key is passed over and the next one tried; one match is enough.
        const std::optional<std::string> key = FromBase64(text, crypto_sign_PUBLICKEYBYTES);
        if (key && crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                               reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                               reinterpret_cast<const unsigned char*>(key->data())) == 0) {
            return true;
        }
    }
    return false;
}

// Keys are not decoded here, so a malformed one still makes the list non-empty. UpdateFromMirror
// then demands a signature, which such a key cannot confirm.
std::vector<std::string> TrustedKeys(const std::string& dataFolder, const std::string& programFolder) {
    std::vector<std::string> keys;
    for (const std::string_view key : SplitText(WEBWARD_TRUSTED_KEYS, ',')) {
        if (!Trim(key).empty()) keys.emplace_back(Trim(key));
    }
    std::vector<std::string> folders{dataFolder + "/trusted-keys"};
    if (programFolder != dataFolder) folders.push_back(programFolder + "/trusted-keys");
    for (const std::string& folder : folders) {
        for (const TDirEntry& entry : ListDirectory(folder)) {
            if ((entry.Attributes & faArchive) == 0 || !entry.Name.ends_with(".pub")) continue;
            std::string text;
            if (ReadWhole(folder + "/" + entry.Name, text)) keys.emplace_back(Trim(text));
        }
    }
    return keys;
}

}  // namespace webward
