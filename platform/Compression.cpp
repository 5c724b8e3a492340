/*
 * Inflates a compressed string through zlib in 64 KiB steps until zlib reports an end, an error or
 * no progress, then judges the last status and the unread input.
 */
#include "platform/Compression.h"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace webward {

std::optional<std::string> Inflate(std::string_view data, TCompression format, std::size_t maxBytes, TInflateEnd end) {
    z_stream stream{};
    // MAX_WBITS is 15, so this gives -15, 15 or 31: negative means no header or check, 16 added
    // means a gzip wrapper.
    const int windowBits = format == TCompression::Raw ? -MAX_WBITS : format == TCompression::Zlib ? MAX_WBITS : MAX_WBITS + 16;
    if (inflateInit2(&stream, windowBits) != Z_OK) return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), 0xFFFFFFFFu));
    std::string out;
    std::array<char, 64 * 1024> chunk{};
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = static_cast<uInt>(chunk.size());
        status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = chunk.size() - stream.avail_out;
        // Checked before the append, so `out` never grows past `maxBytes`; output of exactly
        // `maxBytes` still passes.
        if (out.size() + produced > maxBytes) {
            inflateEnd(&stream);
            return std::nullopt;
        }
        out.append(chunk.data(), produced);
        // Cut short: no input left and nothing more to give.
        if (status == Z_BUF_ERROR || (status == Z_OK && produced == 0 && stream.avail_in == 0)) break;
    }
    const bool ended = status == Z_STREAM_END;
    const bool whole = ended && stream.avail_in == 0;
    inflateEnd(&stream);
    // With AnyOutput, an empty stream that did reach its end still counts as a result.
    if (end == TInflateEnd::WholeStream ? !whole : (out.empty() && !ended)) return std::nullopt;
    return out;
}

}  // namespace webward
