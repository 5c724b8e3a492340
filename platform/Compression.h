// zlib's inflation, in the two ways the system meets compressed data: an update's gzip body,
// which must be one complete stream, and text a script decompresses before running it, where a
// stream cut short still says what it holds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace webward {

enum class TCompression { Raw, Zlib, Gzip };  // deflate alone, with zlib's wrapper, with gzip's

enum class TInflateEnd {
    WholeStream,  // exactly one complete stream: nothing cut short, no bad check, nothing after it
    AnyOutput,    // whatever the stream gives before it ends or breaks
};

// The inflated bytes of `data`; nothing when they would pass `maxBytes` (a bomb stops there
// instead of being allocated), when the stream breaks before any output, or, with WholeStream,
// when `data` is not one complete stream.
std::optional<std::string> Inflate(std::string_view data, TCompression format, std::size_t maxBytes, TInflateEnd end);

}  // namespace webward
