// The fast content matcher: every content pattern of a signature list is compiled once into one
// multi-pattern automaton (Vectorscan), and a file is searched for all of them in one pass,
// streamed in blocks, so memory stays constant whatever the file's size.
//
//   signatures --compile--> literals, caseless (a-z only), zero bytes allowed:
//                             one-part pattern   -> "seen"
//                             Part1 of two parts -> end of its first occurrence
//                             Part2 of two parts -> end of its last occurrence
//   file --blocks--> one stream scan --> per-signature facts --> the same rules as MatchFile
//
// A two-part signature matches when Part2 has an occurrence starting at or after the last byte
// of Part1's first occurrence; the last occurrence of Part2 starts latest, so it alone decides.
// The verdict is exactly that of MatchFile in Unit_func_Matcher.h, which stays the reference.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Unit_func_Matcher.h"

struct hs_database;
struct hs_scratch;

namespace webward {

class TCompiledSignatures {
public:
    // Compiles the content patterns of `codes`, which must outlive this object and stay unchanged.
    explicit TCompiledSignatures(const TFeatureCodeList& codes);
    ~TCompiledSignatures();
    TCompiledSignatures(const TCompiledSignatures&) = delete;
    TCompiledSignatures& operator=(const TCompiledSignatures&) = delete;

    // One searcher per thread: it holds the scratch space and the read buffer.
    class TMatcher {
    public:
        explicit TMatcher(const TCompiledSignatures& compiled);
        ~TMatcher();
        TMatcher(const TMatcher&) = delete;
        TMatcher& operator=(const TMatcher&) = delete;

        // The verdict of MatchFile for a content held in memory.
        const TFeatureCode* Match(std::string_view name, std::string_view content,
                                  const TMatchOptions& options);
        // The verdict of MatchFile for the file at `path` (GBK text), read in blocks; a file
        // that cannot be read (or fails while being read) counts as empty, as ReadWholeFile does.
        const TFeatureCode* MatchPath(const std::string& path, std::string_view name,
                                      const TMatchOptions& options);

    private:
        friend class TCompiledSignatures;
        struct TFacts;
        void Reset();
        bool Scan(std::string_view content);
        const TFeatureCode* Decide(std::string_view name, bool contentEmpty, const TMatchOptions& options);

        const TCompiledSignatures& compiled_;
        hs_scratch* scratch_ = nullptr;
        std::vector<unsigned long long> firstEnd1_;  // 0: no occurrence yet
        std::vector<unsigned long long> lastEnd2_;   // 0: no occurrence yet
        std::vector<char> buffer_;
    };

    const TFeatureCodeList& Codes() const { return codes_; }
    // False when the automaton could not be built and the reference matcher stands in.
    bool Compiled() const { return !fallback_; }

private:
    bool SignatureFound(std::size_t index, const TMatcher& matcher) const;

    const TFeatureCodeList& codes_;
    hs_database* database_ = nullptr;
    bool fallback_ = false;  // compilation failed: the reference matcher is used instead
};

}  // namespace webward
