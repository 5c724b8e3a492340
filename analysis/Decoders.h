// The decoders that folding applies to constant text: what webshells wrap their code in.
// Each takes any bytes and gives at most kMaxDecodedText bytes; none of them fails loudly,
// because obfuscated code is often sloppy (a base64 string with blanks, a gzip stream cut short).
// Inflation is platform/Compression's, with the same cap.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace webward::analysis {

// The largest text a folding step produces; a larger result is unknown, not truncated.
inline constexpr std::size_t kMaxDecodedText = 1 << 20;

// Base64 as PHP's base64_decode reads it: bytes outside the alphabet are skipped ("-" and "_"
// count as "+" and "/"), a partial last group gives what it holds.
std::string DecodeBase64(std::string_view text);
// hex2bin: pairs of hex digits; nothing for an odd length or a byte that is not a digit.
std::optional<std::string> DecodeHex(std::string_view text);
// urldecode ("+" is a blank) and rawurldecode.
std::string DecodeUrl(std::string_view text, bool plusIsBlank);
std::string Rot13(std::string_view text);
std::string Reversed(std::string_view text);
// PHP's substr(s, start [, length]): a negative start counts from the end, a negative length
// leaves that many bytes off the end, and a start past the end gives nothing.
std::string PhpSubstr(std::string_view text, long long start, std::optional<long long> length);
// PHP's stripslashes.
std::string StripSlashes(std::string_view text);
// html_entity_decode: the named entities of HTML's markup characters and numeric ones; any other
// "&" stays as written.
std::string DecodeHtmlEntities(std::string_view text);

// Every `from` in `text` replaced by `to`; nothing when the result would be too large.
std::optional<std::string> ReplaceAll(std::string_view text, std::string_view from, std::string_view to,
                                      bool ignoreCase);

}  // namespace webward::analysis
