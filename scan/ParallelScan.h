// The headless scan on several threads: one thread walks the trees with the scan job's rules and
// hands the wanted files in batches to the workers that search them; the records come back in
// walk order.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/CompiledMatcher.h"
#include "scan/ScanJob.h"
#include "verdict/VerdictCache.h"

namespace webward {

struct TParallelScan {
    std::vector<std::string> Roots;
    std::vector<std::string> ExcludeDirs;
    std::vector<std::string> Suffixes;
    const TSignatureList* Codes = nullptr;
    bool LowRisk = false;
    unsigned Jobs = 2;  // threads that search files; the walk has one more
    TEngine Engine = TEngine::Hyperscan;
    bool SkipHidden = false;  // leave out folders whose name starts with a dot
    bool Heuristics = false;  // the heuristic analyser's findings count
    // What the site trusts: an allowed file is no threat. Asked from the searching threads.
    TSiteTrustCheck Trust;
    // Names and globs left out, files too large (handed on with Skipped set, unread) or not
    // changed lately (left out).
    TSelection Selection;
    bool FollowLinks = false;  // symbolic links to folders and files are followed (WalkTree)
    // Files it knows clean are not read again; every file found clean goes into it. None: all
    // are read.
    TVerdictCache* Cache = nullptr;
    bool Lines = false;  // threats get the line of the hit that decided, where known
};

// Runs the scan and calls `onRecord` on the calling thread for every examined file, in the order
// a single-threaded walk examines them (threats marked as the scan job marks them), and for
// every folder or file that could not be read (Unreadable set; a folder's FileName empty).
void RunParallelScan(const TParallelScan& scan, const std::function<void(const TScanRecord&)>& onRecord);

}  // namespace webward
