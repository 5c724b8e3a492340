// How each signature of a database does on a folder of known threats and a folder of benign
// files: what a database maintainer weighs before adding or dropping a signature.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/SignatureDatabase.h"

namespace webward {

struct TSignatureStats {
    struct TRow {
        bool Counted = false;     // false: a signature without "危险" while low risk is off
        std::size_t Threats = 0;  // threat files it flags
        std::size_t Only = 0;     // threat files that no other counted signature flags
        std::size_t Benign = 0;   // benign files it flags
        std::string FirstBenign;  // the first of them, below the benign folder
    };
    std::vector<TRow> Rows;  // one per signature, in list order
    std::size_t ThreatFiles = 0;
    std::size_t ThreatsFlagged = 0;
    std::size_t BenignFiles = 0;
    std::size_t BenignFlagged = 0;
    std::vector<std::string> Unflagged;  // threat files no counted signature flags, below the folder
};

// Tests every regular file below both folders (symbolic links are not followed) against every
// signature on its own, as a manual scan would judge it, each signature tried whatever its
// place in the list. Returns false with a reason when a folder cannot be listed.
bool CollectSignatureStats(const TSignatureList& codes, const std::string& threatDir,
                           const std::string& benignDir, bool lowRisk, TSignatureStats& stats,
                           std::string& error);

// What keeps a signature out of a published database: a "危险" one that flags a benign file (at
// the level the verdict counts its hit), a "危险" content signature that names no language, or an
// ASCII word (IsBareWord) without word boundaries at its ends. One line each, naming the
// signature; empty when it may ship.
std::vector<std::string> PublishingFaults(const TSignatureList& codes, const TSignatureStats& stats);

}  // namespace webward
