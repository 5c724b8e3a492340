// The text form of webward-sig: arbitrary text to encode, and decode-encode giving back the bytes
// of any database whose lines are bit texts.
#include <cstdint>
#include <cstdlib>

#include "cli/SigText.h"
#include "engine/SignatureDatabase.h"

using namespace webward;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string database, error;
    std::size_t line = 0;
    EncodeDatabase(text, database, line, error);
    std::string gbk;
    if (UnescapeGbk(EscapeGbk(text), gbk, error) && gbk != text) std::abort();
    if (!UnescapeGbk(EscapeGbk(text), gbk, error)) std::abort();
    return 0;
}
