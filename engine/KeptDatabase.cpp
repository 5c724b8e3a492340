/*
 * Writes compiled databases to a sealed file and gives them back only for the same inputs. The
 * file holds a fixed first line, a line with the hex digest of what was compiled, the serialized
 * databases and an HMAC over all of these. LoadKept checks the seal first, then the two lines, and
 * only then passes the rest to Deserialize; a failure at any step gives null.
 */
#include "engine/KeptDatabase.h"

#include <sodium.h>

#include <string_view>

#include "engine/HyperscanBackend.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"

namespace webward::hyperscan {

namespace {

// Any change to this text stops files already kept from matching, so a file in another layout is
// not read as this one.
constexpr std::string_view kMagic = "webward compiled literals 1\n";

// What the databases were built from: the literals of both views (each with its length, id and
// flag, so that no two lists give the same bytes), the library and the processor.
std::string Built(const std::vector<TLiteral>& raw, const std::vector<TLiteral>& normal) {
    crypto_generichash_state state;
    unsigned char digest[32];
    crypto_generichash_init(&state, nullptr, 0, sizeof digest);
    // The length in front keeps neighbours apart: "ab" and "c" go in as 2:ab1:c, "a" and "bc" as
    // 1:a2:bc, where the bare bytes would be the same.
    const auto add = [&](std::string_view bytes) {
        const std::string length = std::to_string(bytes.size()) + ":";
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(length.data()), length.size());
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    };
    add(BuildIdentity());
    for (const std::vector<TLiteral>* literals : {&raw, &normal}) {
        // The count marks where the raw list ends; without it, moving the last raw literal to the
        // front of the normal list would give the same digest.
        add(std::to_string(literals->size()));
        for (const TLiteral& literal : *literals) {
            add(literal.Text);
            add(std::to_string(literal.Id) + (literal.SeenIsEnough ? "+" : "-"));
        }
    }
    crypto_generichash_final(&state, digest, sizeof digest);
    return HexText(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)) + "\n";
}

// The MAC is raw bytes, not hex. HMAC reads a fixed number of key bytes whatever the string's
// size, so the caller must check the key's length first, as Keep does.
std::string Seal(std::string_view text, const std::string& key) {
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                           reinterpret_cast<const unsigned char*>(key.data()));
    return std::string(reinterpret_cast<const char*>(mac), sizeof mac);
}

}  // namespace

std::shared_ptr<TDatabases> LoadKept(const TKeptDatabase& keep, const std::vector<TLiteral>& raw,
                                     const std::vector<TLiteral>& normal) {
    if (keep.Key.size() != crypto_auth_hmacsha256_KEYBYTES || sodium_init() < 0) return nullptr;
    std::string bytes;
    if (!ReadWhole(keep.Path, bytes) || bytes.size() < crypto_auth_hmacsha256_BYTES) return nullptr;
    // Both views point into `bytes`. With a 32-byte MAC, a file of 1000 bytes splits into 968 of
    // text and 32 of MAC; the size check above keeps the subtraction from wrapping.
    const std::string_view text = std::string_view(bytes).substr(0, bytes.size() - crypto_auth_hmacsha256_BYTES);
    const std::string_view mac = std::string_view(bytes).substr(text.size());
    if (crypto_auth_hmacsha256_verify(reinterpret_cast<const unsigned char*>(mac.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                                      reinterpret_cast<const unsigned char*>(keep.Key.data())) != 0) {
        return nullptr;
    }
    const std::string header = std::string(kMagic) + Built(raw, normal);
    if (!text.starts_with(header)) return nullptr;
    std::string error;
    // The reason for a refusal is dropped, as the caller sees only null.
    return Deserialize(text.substr(header.size()), error);
}

void Keep(const TKeptDatabase& keep, const std::vector<TLiteral>& raw, const std::vector<TLiteral>& normal,
          const TDatabases& databases) {
    if (keep.Key.size() != crypto_auth_hmacsha256_KEYBYTES || sodium_init() < 0) return;
    const std::string payload = Serialize(databases);
    if (payload.empty()) return;
    std::string text = std::string(kMagic) + Built(raw, normal) + payload;
    // Comes last because the seal covers the header as well as the databases, just as LoadKept
    // verifies them.
    text += Seal(text, keep.Key);
    static_cast<void>(WriteFileAtomic(keep.Path, text, 0600));  // the next run compiles again
}

}  // namespace webward::hyperscan
