// The handling of a downloaded body: gzip decoding, line split, validation and the increment
// merge, with an arbitrary Content-Encoding and an arbitrary local database.
#include <cstdint>
#include <cstdlib>

#include "engine/SignatureDatabase.h"
#include "fuzz/FuzzInput.h"
#include "update/UpdateJob.h"

using namespace webward;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::TInput input(data, size);
    const std::string_view encoding = input.Piece();
    const std::string_view local = input.Piece();
    std::string body(input.Rest());
    if (encoding == "gzip") {
        std::string decoded;
        if (!GunzipBody(body, decoded, 1 << 20)) return 0;
        body = std::move(decoded);
    }
    const std::vector<std::string_view> lines = SplitLines(body);
    if (!LooksLikeDatabase(lines)) return 0;
    const std::string merged = MergeIncrement(local, lines);
    // The merged database carries the new date and the increment marker.
    const std::vector<std::string_view> result = SplitLines(merged);
    if (result.size() < 2 || BitsToText(result[0]) != BitsToText(lines[0]) || result[1] != "0") std::abort();
    return 0;
}
