// The fast content matcher: every content pattern of a signature list is compiled once, for the
// raw content (kind 3) and for its normalised view (kind 4), and a file is searched for all of
// them in one read, streamed in blocks, so memory stays constant whatever the file's size. Each
// block is searched raw, and goes through the normaliser, whose output is searched in turn.
//
//   signatures --compile--> literals over folded bytes (a-z as A-Z), zero bytes allowed:
//                             one-part pattern   -> seen
//                             Part1 of two parts -> end of its first occurrence
//                             Part2 of two parts -> end of its last occurrence
//   file --blocks--> raw search, and normaliser --> normal search
//                    --> per-signature facts --> MatchFile's rules
//
// A two-part signature matches when Part2 has an occurrence starting at or after the last byte
// of Part1's first occurrence; the last occurrence of Part2 starts latest, so it alone decides.
// Signatures with conditions (word boundaries, a distance between the parts) have every
// occurrence checked as it is reported: the bytes around it come from the block being searched
// or from a short tail kept of the blocks before, and an end that is a block's last byte waits
// for the next block (or the end of the file). For a distance, the recent ends of Part1 are kept
// until no later Part2 can use them. A file is tried only against the signatures of its
// language. The verdict is exactly that of MatchFile in ReferenceMatcher.h, which stays the
// reference.
//
// Two engines find the literals. Hyperscan (where the build has it: Debian packages it for
// x86-64) is the fast one; our own Aho-Corasick automaton is always built. A library that is
// wrong on some processor must never make a back door pass unseen: every Hyperscan database is
// checked against the reference when it is compiled (MatcherSelfTest.cpp), and on any
// disagreement the process logs one line and uses the automaton from then on. Vectorscan 5.4
// (the port for other processors) loses matches past the 64th byte on AVX-512 machines and is
// not used.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Normaliser.h"
#include "engine/ReferenceMatcher.h"
#include "platform/FileSystem.h"

namespace webward {

// The size of the blocks a file is read in.
inline constexpr std::size_t kReadBlock = 1 << 20;

// What finds the literals of the compiled matcher.
enum class TEngine { Automaton, Hyperscan };

// True when this build has Hyperscan.
bool HyperscanBuiltIn();
// The engines this build has: the automaton, and Hyperscan where built in.
std::vector<TEngine> EnginesBuiltIn();

// Stops using Hyperscan for the rest of the process, after logging `why` in one line on standard
// error; databases compiled before stay as they are. The self-test calls it on a disagreement.
void DistrustHyperscan(std::string_view why);

// What opening a file for a search learnt: the regular file's size and time, and the errno
// when it could not be opened or read (0 when it was, or when it was gone or no regular file:
// nothing to read there).
struct TSearchedFile {
    std::optional<TFileStat> Stat;
    int Error = 0;
};

namespace hyperscan {
struct TDatabases;
struct TStreams;
}  // namespace hyperscan

// A pattern to find: an id (2 x signature index, + 1 for the second part of a two-part
// signature) and whether its first occurrence is all that matters (a one-part pattern).
struct TLiteral {
    std::string_view Text;
    std::uint32_t Id;
    bool SeenIsEnough;
};

// Where the compiled Hyperscan databases are kept between runs (KeptDatabase.h): a file and the
// 32-byte secret that seals it.
struct TKeptDatabase {
    std::string Path;
    std::string Key;
};

class TCompiledSignatures {
    // One Aho-Corasick automaton over folded bytes.
    struct TAutomaton {
        void Build(const std::vector<TLiteral>& literals);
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
    // Compiles the content patterns of `codes`, which must outlive this object and stay unchanged,
    // for `engine` when it can: Hyperscan only where built in, trusted, and accepting the list.
    // Throws std::length_error when the automaton would need 2^30 states or more. With `keep`,
    // Hyperscan's databases are read from there when they were kept for these patterns, and kept
    // there once compiled.
    explicit TCompiledSignatures(const TSignatureList& codes, TEngine engine = TEngine::Hyperscan,
                                 const TKeptDatabase* keep = nullptr);
    ~TCompiledSignatures();
    TCompiledSignatures(const TCompiledSignatures&) = delete;
    TCompiledSignatures& operator=(const TCompiledSignatures&) = delete;

    // The engine in use.
    TEngine Engine() const { return engine_; }
    // True when Hyperscan's databases were read from where they were kept, not compiled.
    bool Kept() const { return kept_; }

    // One searcher per thread: it holds the per-file facts and the read buffer.
    class TMatcher {
    public:
        explicit TMatcher(const TCompiledSignatures& compiled);
        ~TMatcher();
        TMatcher(const TMatcher&) = delete;
        TMatcher& operator=(const TMatcher&) = delete;

        // The verdict of MatchFile for a content held in memory.
        const TSignature* Match(std::string_view name, std::string_view content,
                                  const TMatchOptions& options);
        // The verdict of MatchFile for the file at `path` (GBK text), read in blocks; a file
        // that cannot be read (or fails while being read) counts as empty, as ReadWholeFile does.
        // `searched`, when given, receives what opening the file learnt.
        const TSignature* MatchPath(const std::string& path, std::string_view name,
                                      const TMatchOptions& options, TSearchedFile* searched = nullptr);
        // The same for the file `name` in the folder open as `folder` (a descriptor), which is
        // also at `path`: opening it there spares the kernel a walk along the whole path, and
        // reaches files whose path is longer than the system allows.
        const TSignature* MatchInFolder(int folder, const std::string& path, std::string_view name,
                                          const TMatchOptions& options, TSearchedFile* searched);
        // The index of every signature whose pattern is found in the file at `path` (its name,
        // or its content, read as MatchPath reads it), risk wording and list order aside: for
        // the tools that weigh signatures one by one.
        std::vector<std::size_t> FoundSignatures(const std::string& path, std::string_view name);
        // The same for the file `relative` (GBK text) to the folder open as `folder` (or
        // AT_FDCWD), which is at `path` and named `name`, read as MatchInFolder reads it;
        // `searched` as there. In list order.
        std::vector<std::size_t> FoundInFolder(int folder, const std::string& relative, const std::string& path,
                                               std::string_view name, TSearchedFile* searched = nullptr);
        // The same for a content held in memory.
        std::vector<std::size_t> FoundInContent(std::string_view name, std::string_view content);
        // The whole content of the file the last MatchPath or MatchInFolder read, when it fitted
        // in one read block (kReadBlock); nothing for a larger file, or one not read.
        std::optional<std::string_view> WholeContent() const;

    private:
        friend class TCompiledSignatures;
        // Where one stream stands in its automaton.
        struct TPosition {
            std::uint32_t Row = 0;  // handle of the current state: row offset, or sparse index
            std::uint64_t Offset = 0;
        };

        void Reset();
        // Reads the file at `osPath`, relative to the folder descriptor `folder` (or AT_FDCWD).
        bool Read(int folder, const std::string& osPath, TSearchedFile* searched = nullptr);
        void Feed(std::string_view block);
        void Search(bool normal, std::string_view data);
        void SearchBlock(bool normal, std::string_view data);
        void Run(const TAutomaton& automaton, std::string_view data, TPosition& at);
        void FinishContent();
        void Report(const TAutomaton& automaton, std::uint32_t at, std::uint64_t end);
        // One occurrence of a literal, ending `end` bytes into its view.
        void Record(std::uint32_t id, std::uint64_t end) {
            if (compiled_.info_[id / 2].Conditioned) {
                RecordChecked(id, end);
            } else {
                Note(id, end);
            }
        }
        // The same, for an occurrence that counts as it is.
        void Note(std::uint32_t id, std::uint64_t end) {
            const std::uint32_t index = id / 2;
            if (firstEnd1_[index] == 0 && lastEnd2_[index] == 0) touched_.push_back(index);
            if (id % 2 == 0) {
                if (firstEnd1_[index] == 0 || end < firstEnd1_[index]) firstEnd1_[index] = end;
            } else if (end > lastEnd2_[index]) {
                lastEnd2_[index] = end;
            }
        }
        // The occurrence of a signature with conditions: checked, counted, or held for the byte
        // after it.
        void RecordChecked(std::uint32_t id, std::uint64_t end);
        // A checked occurrence of a part of a signature with a distance.
        void NotePart(std::uint32_t id, std::uint64_t end);
        // The byte at `at` of a view, or -1 when it has not been fed yet.
        int ByteAt(int view, std::uint64_t at) const;
        // Marks the block of a view about to be searched, and decides the occurrences held for
        // its first byte.
        void BeginBlock(int view, std::string_view block);
        // Keeps the tail of the block just searched.
        void EndBlock(int view);
        // Decides the occurrences still held at the end of the content: nothing follows them.
        void EndOfContent();
        // Every signature found in what was just searched (content) and in `name`, in list order.
        std::vector<std::size_t> Found(std::string_view name) const;
        std::size_t FirstContentMatch(bool scan, bool lowRisk, TLanguages language, std::size_t before) const;
        const TSignature* Decide(std::string_view name, bool contentEmpty, const TMatchOptions& options);
        // The verdict on a file just read (`read`: it had content); should the library have
        // failed, the reference decides on the whole file, which it reads itself from `path`.
        const TSignature* Verdict(bool read, const std::string& path, std::string_view name,
                                    const TMatchOptions& options);

        const TCompiledSignatures& compiled_;
        TPosition raw_;
        TPosition normal_;
        TNormaliser normaliser_;
        std::vector<std::uint64_t> firstEnd1_;  // 0: no occurrence yet
        std::vector<std::uint64_t> lastEnd2_;   // 0: no occurrence yet
        std::vector<std::uint32_t> touched_;    // signatures with an occurrence in this file
        // Where each view (raw, normal) stands, for the signatures with conditions: the offset of
        // the block being searched, the block, and the last bytes before it.
        struct TView {
            std::uint64_t Start = 0;
            std::string_view Block;
            std::string Tail;
        };
        struct THeld {
            std::uint32_t Id;
            std::uint64_t End;
        };
        std::array<TView, 2> views_;
        std::array<std::vector<THeld>, 2> held_;  // occurrences waiting for the byte after them
        std::vector<std::vector<std::uint64_t>> part1Ends_;  // signatures with a distance: Part1 ends
        std::vector<std::uint8_t> paired_;  // signatures with a distance: a pair close enough
        std::vector<char> buffer_;
        std::optional<std::size_t> wholeSize_;  // bytes of the last file, when buffer_ holds it all
        std::vector<char> normalBuffer_;
        // Hyperscan's per-thread state, when that is the engine. A search that Hyperscan reports
        // as failed marks the file, which the reference then decides.
        std::unique_ptr<hyperscan::TStreams, void (*)(hyperscan::TStreams*)> streams_;
        bool streamsUsed_ = false;  // searched since the streams last started over
        bool searchFailed_ = false;
    };

    // Checks this Hyperscan database against the reference on fixed inputs and on inputs made of
    // the list's own patterns; returns what disagreed, or nothing.
    std::string SelfTest() const;

private:
    struct TUnchecked {};
    // Compiles without the self-test: for the self-test's own small lists.
    TCompiledSignatures(const TSignatureList& codes, TEngine engine, TUnchecked, const TKeptDatabase* keep = nullptr);
    // The literals of the raw and of the normalised view.
    std::array<std::vector<TLiteral>, 2> Literals() const;
    void BuildAutomata(const std::array<std::vector<TLiteral>, 2>& literals);
    bool SignatureFound(std::size_t index, const TMatcher& matcher) const;
    // The index of the first signature among `indices` whose facts, after the matcher searched
    // `content` (fed in two blocks, cut at `cut`), differ from the reference's.
    std::optional<std::size_t> Disagreement(TMatcher& matcher, std::string_view content, std::size_t cut,
                                            const std::vector<std::size_t>& indices) const;
    static std::string LibrarySelfTest();

    // What the decision needs of each signature, worked out once instead of per file.
    struct TInfo {
        bool Dangerous;      // Name holds "危险": tried by a scan without low risk
        bool DangerousFile;  // Name holds "危险文件": a threat for protection without low risk
        bool Conditioned;    // word boundaries or a distance: every occurrence is checked
        bool Normal;         // searched in the normalised view
        TLanguages Languages;
    };
    // The five languages a file can have (none, PHP, ASP, ASP.NET, JSP), as an index.
    static std::size_t LanguageIndex(TLanguages language);

    const TSignatureList& codes_;
    std::vector<TInfo> info_;
    std::vector<std::uint32_t> nameSignatures_;  // indices of the file-name signatures, in order
    // Per language: the index of the first content (file-name) signature tried, or size.
    std::array<std::size_t, 5> firstContent_;
    std::array<std::size_t, 5> firstName_;
    bool hasConditions_ = false;   // some signature has conditions
    bool kept_ = false;
    std::size_t tailBytes_ = 0;    // how much of a view the conditions look back: longest literal + 1
    TEngine engine_ = TEngine::Automaton;
    TAutomaton raw_;
    TAutomaton normal_;
    std::shared_ptr<hyperscan::TDatabases> hyperscan_;
    bool hasRaw_ = false;     // some pattern is searched in the raw content
    bool hasNormal_ = false;  // some pattern is searched in the normalised view
};

}  // namespace webward
