// The fast content matcher: every content pattern of a signature list is compiled once into
// Aho-Corasick automata, one for the raw content (kind 3) and one for its normalised view
// (kind 4), and a file is searched for all of them in one read, streamed in blocks, so memory
// stays constant whatever the file's size. Each block goes through the raw automaton and through
// the normaliser, whose output feeds the second automaton.
//
//   signatures --compile--> literals over folded bytes (a-z as A-Z), zero bytes allowed:
//                             one-part pattern   -> end of its first occurrence ("seen")
//                             Part1 of two parts -> end of its first occurrence
//                             Part2 of two parts -> end of its last occurrence
//   file --blocks--> raw automaton, and normaliser --> second automaton
//                    --> per-signature facts --> MatchFile's rules
//
// A two-part signature matches when Part2 has an occurrence starting at or after the last byte
// of Part1's first occurrence; the last occurrence of Part2 starts latest, so it alone decides.
// The verdict is exactly that of MatchFile in Unit_func_Matcher.h, which stays the reference.
//
// The automaton is our own: Vectorscan 5.4 (Debian 12) was tried first and loses matches past
// the 64th byte of the data for some pattern sets on AVX-512 machines, which the fuzzer found.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Unit_func_Matcher.h"
#include "engine/Unit_func_Normalise.h"

namespace webward {

class TCompiledSignatures {
    // One Aho-Corasick automaton over folded bytes.
    struct TAutomaton {
        // Literal ids: 2 x signature index, + 1 for the second part of a two-part signature.
        void Build(const std::vector<std::pair<std::string_view, std::uint32_t>>& literals);
        bool Empty() const { return classes_ == 1; }
        // The move from a sparse state (a handle with kSparse set) on a symbol class.
        std::uint32_t SparseMove(std::uint32_t at, std::uint32_t symbol) const;
        // The state number behind a handle, for its outputs.
        std::uint32_t StateOf(std::uint32_t at) const;

        struct TSparseState {
            std::uint32_t State;
            std::uint32_t Failure;  // handle of the failure state
            std::uint32_t FirstEdge;
            std::uint32_t Edges;
        };

        std::array<std::uint32_t, 256> classOf_{};  // byte -> symbol class; 0: in no pattern
        std::uint32_t classes_ = 1;
        std::vector<std::uint32_t> next_;           // full rows while building, then released
        std::vector<std::uint32_t> dense_;          // full rows of the shallow states: the moves
        std::vector<std::uint32_t> stateOfRow_;     // state number of each dense row
        std::vector<TSparseState> sparse_;          // the deeper states
        std::vector<std::uint32_t> edgeClass_;      // their trie edges: class
        std::vector<std::uint32_t> edgeMove_;       // and move
        std::vector<std::uint32_t> outputStart_;    // per state, into outputs_ (one more at the end)
        std::vector<std::uint32_t> outputs_;        // literal ids ending in each state
        std::array<bool, 256> staysAtRoot_{};       // bytes whose move from the root is the root
        bool skipsAtRoot_ = false;                  // few bytes leave the root: skip the others
    };

public:
    // Compiles the content patterns of `codes`, which must outlive this object and stay unchanged.
    // Throws std::length_error when one automaton would need 2^30 states or more.
    explicit TCompiledSignatures(const TFeatureCodeList& codes);

    // One searcher per thread: it holds the per-file facts and the read buffer.
    class TMatcher {
    public:
        explicit TMatcher(const TCompiledSignatures& compiled);

        // The verdict of MatchFile for a content held in memory.
        const TFeatureCode* Match(std::string_view name, std::string_view content,
                                  const TMatchOptions& options);
        // The verdict of MatchFile for the file at `path` (GBK text), read in blocks; a file
        // that cannot be read (or fails while being read) counts as empty, as ReadWholeFile does.
        const TFeatureCode* MatchPath(const std::string& path, std::string_view name,
                                      const TMatchOptions& options);
        // The index of every signature whose pattern is found in the file at `path` (its name,
        // or its content, read as MatchPath reads it), risk wording and list order aside: for
        // the tools that weigh signatures one by one.
        std::vector<std::size_t> FoundSignatures(const std::string& path, std::string_view name);

    private:
        friend class TCompiledSignatures;
        // Where one stream stands in its automaton.
        struct TPosition {
            std::uint32_t Row = 0;  // handle of the current state: row offset, or sparse index
            std::uint64_t Offset = 0;
        };

        void Reset();
        bool Read(const std::string& path);
        void Feed(std::string_view block);
        void Run(const TAutomaton& automaton, std::string_view data, TPosition& at);
        void FinishContent();
        void Report(const TAutomaton& automaton, std::uint32_t at, std::uint64_t end);
        std::size_t FirstContentMatch(bool scan, bool lowRisk, std::size_t before) const;
        const TFeatureCode* Decide(std::string_view name, bool contentEmpty, const TMatchOptions& options);

        const TCompiledSignatures& compiled_;
        TPosition raw_;
        TPosition normal_;
        TNormaliser normaliser_;
        std::vector<std::uint64_t> firstEnd1_;  // 0: no occurrence yet
        std::vector<std::uint64_t> lastEnd2_;   // 0: no occurrence yet
        std::vector<std::uint32_t> touched_;    // signatures with an occurrence in this file
        std::vector<char> buffer_;
        std::vector<char> normalBuffer_;
    };

private:
    bool SignatureFound(std::size_t index, const TMatcher& matcher) const;

    // What the decision needs of each signature, worked out once instead of per file.
    struct TInfo {
        bool Dangerous;      // Name holds "危险": tried by a scan without low risk
        bool DangerousFile;  // Name holds "危险文件": a threat for protection without low risk
    };

    const TFeatureCodeList& codes_;
    std::vector<TInfo> info_;
    std::vector<std::uint32_t> nameSignatures_;  // indices of the file-name signatures, in order
    std::size_t firstContent_;                   // index of the first content signature, or size
    std::size_t firstName_;                      // index of the first file-name signature, or size
    TAutomaton raw_;
    TAutomaton normal_;
};

}  // namespace webward
