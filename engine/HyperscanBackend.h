// Hyperscan behind the compiled matcher: one stream-mode database of caseless literals for each
// view of the content, and per thread the scratch space and a stream for each. Built only where
// the build has Hyperscan; the compiled matcher calls it under WEBWARD_HAVE_HYPERSCAN.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/CompiledMatcher.h"

namespace webward::hyperscan {

// Called for every occurrence of a literal: its id and the offset just past its end.
using TReport = void (*)(void* context, std::uint32_t id, std::uint64_t end);

// Where a view's literals are searched.
enum TView : unsigned { kRaw = 0, kNormal = 1 };

// True when this processor can run Hyperscan at all (it needs SSSE3).
bool ProcessorSupported();

// Compiles the literals of both views; an empty list gives no database for its view. Returns
// nothing, with `error` set, when Hyperscan refuses.
std::shared_ptr<TDatabases> Compile(const std::vector<TLiteral>& raw, const std::vector<TLiteral>& normal,
                                    std::string& error);

// The databases as bytes to keep between runs, and back. Reading checks what Hyperscan checks
// (its version and this processor's features); nothing, with `error` set, when they are refused.
std::string Serialize(const TDatabases& databases);
std::shared_ptr<TDatabases> Deserialize(std::string_view bytes, std::string& error);
// This library's version and the processor features it builds for, as text: what a kept
// database must have been built under.
std::string BuildIdentity();

// Scratch space and streams for one thread; nothing when memory runs out.
TStreams* Open(const TDatabases& databases, TReport report, void* context);
void Close(TStreams* streams);

// Searches the next block of a view. False when Hyperscan reports an error.
bool Scan(TStreams& streams, TView view, std::string_view data);
// Reports what ends with the content and starts both views over for the next content.
bool Finish(TStreams& streams);
// Starts both views over, reporting nothing more.
void Reset(TStreams& streams);

}  // namespace webward::hyperscan
