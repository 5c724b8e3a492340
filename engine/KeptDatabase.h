// The compiled matcher's Hyperscan databases kept between runs: a file in the data folder, read
// instead of compiling the same literals again, which costs a short scan most of its time. The
// file names what it was built from (a digest of the literals, Hyperscan's version and the
// processor's features) and ends with an HMAC-SHA-256 seal under the data folder's secret (the
// quarantine key): a file edited, damaged, or built from other literals or for another processor
// is never used; the databases are compiled again and the file written anew, owner-only, in one
// step. A database read so is checked against the reference as a compiled one is.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/CompiledMatcher.h"

namespace webward::hyperscan {

// The databases kept at `keep` for these literals; nothing when there is no such file, or it is
// not one to trust.
std::shared_ptr<TDatabases> LoadKept(const TKeptDatabase& keep, const std::vector<TLiteral>& raw,
                                     const std::vector<TLiteral>& normal);
// Keeps them for the next run. A file that cannot be written is no failure: that run compiles.
void Keep(const TKeptDatabase& keep, const std::vector<TLiteral>& raw, const std::vector<TLiteral>& normal,
          const TDatabases& databases);

}  // namespace webward::hyperscan
