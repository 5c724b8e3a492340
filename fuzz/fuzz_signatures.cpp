// The signature loader and the bit-text codec on arbitrary file bytes.
#include <cstdint>
#include <cstdlib>

#include "engine/SignatureDatabase.h"

using namespace webward;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    TSignatureList codes;
    std::string date;
    LoadSignatureListFromText(bytes, codes, date);
    // Encoding then decoding gives the text back whenever the text is not blank.
    const std::string bits = TextToBits(bytes);
    if (!bits.empty() && BitsToText(bits) != bytes) std::abort();
    BitsToText(bytes);
    return 0;
}
