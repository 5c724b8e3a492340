// A loaded signature database as the scan, protection and the windows share it: the list, its
// date and the compiled matcher, never changed once made. A new database is a new set, swapped in
// whole; whoever still holds the old one finishes with it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/CompiledMatcher.h"
#include "engine/SignatureDatabase.h"
#include "platform/Result.h"

namespace webward {

class TSignatureSet {
public:
    // `digest`: of the bytes the list was read from (LoadSignatureSet), for what keeps verdicts.
    // `keep`: where the compiled matcher's Hyperscan databases are kept between runs.
    TSignatureSet(TSignatureList list, std::string date, TEngine engine = TEngine::Hyperscan, std::string digest = {},
                  std::optional<TKeptDatabase> keep = std::nullopt);
    TSignatureSet(const TSignatureSet&) = delete;
    TSignatureSet& operator=(const TSignatureSet&) = delete;

    const TSignatureList& List() const { return list_; }
    // Line 1 of the database, GBK text.
    const std::string& Date() const { return date_; }
    // A digest of the database file exactly as it was read (hex); empty for a set made in memory.
    const std::string& Digest() const { return digest_; }
    // Compiled by the first caller, on its thread; every thread then shares it and makes its own
    // TCompiledSignatures::TMatcher from it.
    const TCompiledSignatures& Compiled() const;

private:
    const TSignatureList list_;
    const std::string date_;
    const TEngine engine_;
    const std::string digest_;
    const std::optional<TKeptDatabase> keep_;
    mutable std::once_flag compiledOnce_;
    mutable std::unique_ptr<const TCompiledSignatures> compiled_;
};

using TSignatureSetPtr = std::shared_ptr<const TSignatureSet>;

// Loads a database that a program is about to rely on. Fails, saying what is wrong with the file
// (after the path as the file system spells it), when it is missing, cannot be read or holds no
// usable signature: a scan with it would pass anything as clean. `warning`, when given, says how
// many lines could not be read, when any could not.
TResult<TSignatureSetPtr> LoadSignatureSet(const std::string& path, std::string* warning = nullptr,
                                           TEngine engine = TEngine::Hyperscan,
                                           std::optional<TKeptDatabase> keep = std::nullopt);

// Where a data folder keeps the compiled databases of its signature file.
inline std::string KeptDatabaseFileOf(const std::string& dataDir) { return dataDir + "/scandata.compiled"; }

// The database file of a data folder.
inline std::string SignatureFileOf(const std::string& dataDir) { return dataDir + "/scandata.dll"; }

}  // namespace webward
