#include "engine/CompiledMatcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "platform/Descriptor.h"
#include "platform/FileSystem.h"
#include "platform/GbkText.h"
#ifdef WEBWARD_HAVE_HYPERSCAN
#include "engine/HyperscanBackend.h"
#include "engine/KeptDatabase.h"
#endif

namespace webward {

namespace {

constexpr std::uint32_t kNone = UINT32_MAX;
// In the finished tables a move holds the target's handle (see Build), with this bit set when the
// target reports literals: the search loop then needs no multiplication and no look-up of outputs
// per byte.
constexpr std::uint32_t kReports = 1u << 31;
// A move to a state kept in sparse form carries this bit, and an index into the sparse states.
constexpr std::uint32_t kSparse = 1u << 30;
constexpr std::uint32_t kTarget = kSparse - 1;
// The shallow states, where a search spends nearly all its time, keep full rows in a table of
// about this many bytes, small enough to stay in the processor's cache; deeper states keep only
// their own edges and a failure link. Large signature lists would otherwise need tens of
// megabytes of rows and wait on memory at every byte.
constexpr std::size_t kDenseBytes = 2048 * 1024;

// Hyperscan searches a block of at most 4 GiB at a time.
constexpr std::size_t kLargestSearch = std::size_t{1} << 30;

unsigned char Fold(unsigned char byte) { return byte >= 'a' && byte <= 'z' ? byte - 0x20 : byte; }

std::atomic<bool> hyperscanDistrusted = false;

}  // namespace

bool HyperscanBuiltIn() {
#ifdef WEBWARD_HAVE_HYPERSCAN
    return true;
#else
    return false;
#endif
}

std::vector<TEngine> EnginesBuiltIn() {
    std::vector<TEngine> engines = {TEngine::Automaton};
    if (HyperscanBuiltIn()) engines.push_back(TEngine::Hyperscan);
    return engines;
}

void DistrustHyperscan(std::string_view why) {
    if (hyperscanDistrusted.exchange(true)) return;
    std::fprintf(stderr, "webward: Hyperscan is not used from now on, the built-in matcher is: %.*s\n",
                 static_cast<int>(why.size()), why.data());
}

TCompiledSignatures::TCompiledSignatures(const TSignatureList& codes, TEngine engine, const TKeptDatabase* keep)
    : TCompiledSignatures(codes, engine, TUnchecked{}, keep) {
    if (engine_ != TEngine::Hyperscan) return;
    const std::string disagreement = SelfTest();
    if (disagreement.empty()) return;
    DistrustHyperscan(disagreement);
    hyperscan_.reset();
    BuildAutomata(Literals());
}

std::size_t TCompiledSignatures::LanguageIndex(TLanguages language) {
    switch (language) {
        case kLanguagePhp: return 1;
        case kLanguageAsp: return 2;
        case kLanguageAspx: return 3;
        case kLanguageJsp: return 4;
        default: return 0;
    }
}

TCompiledSignatures::TCompiledSignatures(const TSignatureList& codes, TEngine engine, TUnchecked,
                                         [[maybe_unused]] const TKeptDatabase* keep)
    : codes_(codes) {
    firstContent_.fill(codes.size());
    firstName_.fill(codes.size());
    constexpr std::array<TLanguages, 5> kFileLanguages = {0, kLanguagePhp, kLanguageAsp, kLanguageAspx, kLanguageJsp};
    info_.reserve(codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const TSignature& code = codes[i];
        const TSubject subject = SubjectOf(code);
        const bool conditioned = subject != TSubject::Name && HasMatchConditions(code);
        info_.push_back({code.Name.find(kRiskWordScan) != std::string::npos,
                         code.Name.find(kRiskWordProtect) != std::string::npos, conditioned,
                         subject == TSubject::NormalContent, code.Languages});
        if (conditioned) {
            hasConditions_ = true;
            tailBytes_ = std::max(tailBytes_, std::max(code.Code.size(), code.Part1.size()) + 1);
        }
        if (subject == TSubject::Name) nameSignatures_.push_back(static_cast<std::uint32_t>(i));
        auto& first = subject == TSubject::Name ? firstName_ : firstContent_;
        for (std::size_t k = 0; k < kFileLanguages.size(); ++k) {
            if (LanguageApplies(code.Languages, kFileLanguages[k])) first[k] = std::min(first[k], i);
        }
    }
    const auto literals = Literals();
    hasRaw_ = !literals[0].empty();
    hasNormal_ = !literals[1].empty();
#ifdef WEBWARD_HAVE_HYPERSCAN
    if (engine == TEngine::Hyperscan && !hyperscanDistrusted && hyperscan::ProcessorSupported()) {
        // A list Hyperscan refuses is left to the automaton.
        if (keep) hyperscan_ = hyperscan::LoadKept(*keep, literals[0], literals[1]);
        kept_ = hyperscan_ != nullptr;
        std::string error;
        if (!hyperscan_) hyperscan_ = hyperscan::Compile(literals[0], literals[1], error);
        if (hyperscan_) {
            if (keep && !kept_) hyperscan::Keep(*keep, literals[0], literals[1], *hyperscan_);
            engine_ = TEngine::Hyperscan;
            return;
        }
    }
#else
    (void)engine;
#endif
    BuildAutomata(literals);
}

std::array<std::vector<TLiteral>, 2> TCompiledSignatures::Literals() const {
    std::array<std::vector<TLiteral>, 2> literals;  // raw, normal
    for (std::size_t i = 0; i < codes_.size(); ++i) {
        const TSignature& code = codes_[i];
        const TSubject subject = SubjectOf(code);
        if (subject == TSubject::Name) continue;
        auto& list = literals[subject == TSubject::Content ? 0 : 1];
        const auto id = static_cast<std::uint32_t>(2 * i);
        if (!code.TwoPart) {
            // With conditions, the first occurrence may not count where a later one does.
            if (!code.Code.empty()) list.push_back({code.Code, id, !info_[i].Conditioned});
        } else if (!code.Part1.empty() && !code.Part2.empty()) {
            list.push_back({code.Part1, id, false});
            list.push_back({code.Part2, id + 1, false});
        }
    }
    return literals;
}

void TCompiledSignatures::BuildAutomata(const std::array<std::vector<TLiteral>, 2>& literals) {
    raw_.Build(literals[0]);
    normal_.Build(literals[1]);
    engine_ = TEngine::Automaton;
}

TCompiledSignatures::~TCompiledSignatures() = default;

void TCompiledSignatures::TAutomaton::Build(const std::vector<TLiteral>& literals) {
    // Symbol classes: one per byte that occurs in a pattern (patterns are upper-cased already),
    // the lower-case letters sharing their capital's class; every other byte is class 0.
    for (const TLiteral& literal : literals) {
        for (const char c : literal.Text) {
            const auto byte = static_cast<unsigned char>(c);
            if (classOf_[byte] == 0) classOf_[byte] = classes_++;
        }
    }
    for (unsigned byte = 'a'; byte <= 'z'; ++byte) classOf_[byte] = classOf_[Fold(static_cast<unsigned char>(byte))];

    // The trie, its rows reserved at once: growing them one state at a time would copy the whole
    // table again and again.
    std::size_t bytes = 0;
    for (const TLiteral& literal : literals) bytes += literal.Text.size();
    next_.reserve((bytes + 1) * classes_);
    next_.assign(classes_, kNone);
    std::vector<std::vector<std::uint32_t>> ends(1);
    for (const TLiteral& literal : literals) {
        std::uint32_t state = 0;
        for (const char c : literal.Text) {
            std::uint32_t& to = next_[state * classes_ + classOf_[static_cast<unsigned char>(c)]];
            if (to == kNone) {
                if (ends.size() + 1 >= kSparse) {
                    throw std::length_error("signature patterns too large to compile");
                }
                to = static_cast<std::uint32_t>(ends.size());
                ends.emplace_back();
                next_.resize(next_.size() + classes_, kNone);
            }
            state = next_[state * classes_ + classOf_[static_cast<unsigned char>(c)]];
        }
        ends[state].push_back(literal.Id);
    }
    // The trie's own edges, before failure moves fill the rows in.
    const std::size_t states = ends.size();
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> edges(states);  // (class, state)
    for (std::size_t state = 0; state < states; ++state) {
        for (std::uint32_t c = 0; c < classes_; ++c) {
            const std::uint32_t to = next_[state * classes_ + c];
            if (to != kNone) edges[state].emplace_back(c, to);
        }
    }
    // Failure links, breadth first: each missing move becomes the move of the failure state, and
    // each state reports what its failure state reports. Breadth-first order is also depth order,
    // which decides the states that keep full rows.
    std::vector<std::uint32_t> failure(states, 0);
    std::vector<std::uint32_t> order = {0};
    for (std::uint32_t c = 0; c < classes_; ++c) {
        std::uint32_t& to = next_[c];
        if (to == kNone) {
            to = 0;
        } else {
            order.push_back(to);
        }
    }
    for (std::size_t at = 1; at < order.size(); ++at) {
        const std::uint32_t state = order[at];
        const std::vector<std::uint32_t>& inherited = ends[failure[state]];
        ends[state].insert(ends[state].end(), inherited.begin(), inherited.end());
        for (std::uint32_t c = 0; c < classes_; ++c) {
            std::uint32_t& to = next_[state * classes_ + c];
            const std::uint32_t fallback = next_[failure[state] * classes_ + c];
            if (to == kNone) {
                to = fallback;
            } else {
                failure[to] = fallback;
                order.push_back(to);
            }
        }
    }
    outputStart_.reserve(states + 1);
    for (const std::vector<std::uint32_t>& list : ends) {
        outputStart_.push_back(static_cast<std::uint32_t>(outputs_.size()));
        outputs_.insert(outputs_.end(), list.begin(), list.end());
    }
    outputStart_.push_back(static_cast<std::uint32_t>(outputs_.size()));

    // Each state's handle: the offset of its row, or kSparse with its index among sparse states.
    // A failure link always leads to a shallower state, so the rows of dense states are complete
    // and a sparse state's failure chain ends in a dense row.
    const std::size_t denseStates = std::clamp<std::size_t>(kDenseBytes / (sizeof(std::uint32_t) * classes_), 1, states);
    std::vector<std::uint32_t> handle(states);
    for (std::size_t at = 0; at < states; ++at) {
        handle[order[at]] = at < denseStates ? static_cast<std::uint32_t>(at * classes_)
                                             : kSparse | static_cast<std::uint32_t>(at - denseStates);
    }
    auto move = [&](std::uint32_t to) { return handle[to] | (ends[to].empty() ? 0 : kReports); };
    dense_.resize(denseStates * classes_);
    stateOfRow_.resize(denseStates);
    for (std::size_t at = 0; at < denseStates; ++at) {
        stateOfRow_[at] = order[at];
        for (std::uint32_t c = 0; c < classes_; ++c) dense_[at * classes_ + c] = move(next_[order[at] * classes_ + c]);
    }
    for (std::size_t at = denseStates; at < states; ++at) {
        const std::uint32_t state = order[at];
        sparse_.push_back({state, handle[failure[state]], static_cast<std::uint32_t>(edgeClass_.size()),
                           static_cast<std::uint32_t>(edges[state].size())});
        for (const auto& [c, to] : edges[state]) {
            edgeClass_.push_back(c);
            edgeMove_.push_back(move(to));
        }
    }
    // Bytes that leave the root where it is, reporting nothing. When they are nearly all bytes,
    // as with a handful of patterns, the search skips them in a plain loop.
    std::size_t leaving = 0;
    for (unsigned byte = 0; byte < 256; ++byte) {
        staysAtRoot_[byte] = dense_[classOf_[byte]] == 0;
        leaving += !staysAtRoot_[byte];
    }
    skipsAtRoot_ = leaving <= 16;
    next_.clear();
    next_.shrink_to_fit();
}

std::uint32_t TCompiledSignatures::TAutomaton::SparseMove(std::uint32_t at, std::uint32_t symbol) const {
    for (;;) {
        const TSparseState& state = sparse_[at & kTarget];
        for (std::uint32_t k = state.FirstEdge; k < state.FirstEdge + state.Edges; ++k) {
            if (edgeClass_[k] == symbol) return edgeMove_[k];
        }
        if ((state.Failure & kSparse) == 0) return dense_[state.Failure + symbol];
        at = state.Failure;
    }
}

std::uint32_t TCompiledSignatures::TAutomaton::StateOf(std::uint32_t at) const {
    return (at & kSparse) ? sparse_[at & kTarget].State : stateOfRow_[at / classes_];
}

TCompiledSignatures::TMatcher::TMatcher(const TCompiledSignatures& compiled)
    : compiled_(compiled),
      firstEnd1_(compiled.codes_.size(), 0),
      lastEnd2_(compiled.codes_.size(), 0),
      part1Ends_(compiled.hasConditions_ ? compiled.codes_.size() : 0),
      paired_(compiled.hasConditions_ ? compiled.codes_.size() : 0, 0),
      streams_(nullptr, [](hyperscan::TStreams*) {}) {
#ifdef WEBWARD_HAVE_HYPERSCAN
    if (compiled.hyperscan_) {
        auto report = [](void* context, std::uint32_t id, std::uint64_t end) {
            static_cast<TMatcher*>(context)->Record(id, end);
        };
        streams_ = {hyperscan::Open(*compiled.hyperscan_, report, this), hyperscan::Close};
        if (!streams_) throw std::bad_alloc();
    }
#endif
}

TCompiledSignatures::TMatcher::~TMatcher() = default;

void TCompiledSignatures::TMatcher::Reset() {
    raw_ = {};
    normal_ = {};
    normaliser_ = {};
#ifdef WEBWARD_HAVE_HYPERSCAN
    if (streamsUsed_) hyperscan::Reset(*streams_);
#endif
    streamsUsed_ = false;
    searchFailed_ = false;
    // Only the signatures seen in the last file have facts to clear; large lists stay cheap.
    for (const std::uint32_t index : touched_) {
        firstEnd1_[index] = lastEnd2_[index] = 0;
        if (compiled_.info_[index].Conditioned) {
            paired_[index] = 0;
            part1Ends_[index].clear();
        }
    }
    touched_.clear();
    for (int view = 0; view < 2; ++view) {
        views_[view] = {};
        held_[view].clear();
    }
}

int TCompiledSignatures::TMatcher::ByteAt(int view, std::uint64_t at) const {
    const TView& v = views_[view];
    if (at >= v.Start + v.Block.size()) return -1;
    if (at >= v.Start) return static_cast<unsigned char>(v.Block[at - v.Start]);
    const std::uint64_t back = v.Start - at;
    // The tail reaches back further than any pattern: an occurrence never looks before it.
    return back <= v.Tail.size() ? static_cast<unsigned char>(v.Tail[v.Tail.size() - back]) : ' ';
}

void TCompiledSignatures::TMatcher::RecordChecked(std::uint32_t id, std::uint64_t end) {
    const std::uint32_t index = id / 2;
    const TSignature& code = compiled_.codes_[index];
    const int view = compiled_.info_[index].Normal ? 1 : 0;
    const bool part2 = id % 2 == 1;
    if (!part2 && code.WordStart) {
        const std::uint64_t length = (code.TwoPart ? code.Part1 : code.Code).size();
        const int before = end > length ? ByteAt(view, end - length - 1) : ' ';
        if (IsWordByte(static_cast<unsigned char>(before))) return;
    }
    if (code.WordEnd && (part2 || !code.TwoPart)) {
        const int after = ByteAt(view, end);
        if (after < 0) {
            held_[view].push_back({id, end});
            return;
        }
        if (IsWordByte(static_cast<unsigned char>(after))) return;
    }
    if (code.TwoPart && code.MaxDistance != kAnyDistance) {
        NotePart(id, end);
    } else {
        Note(id, end);
    }
}

void TCompiledSignatures::TMatcher::NotePart(std::uint32_t id, std::uint64_t end) {
    const std::uint32_t index = id / 2;
    const TSignature& code = compiled_.codes_[index];
    const std::uint64_t length2 = code.Part2.size();
    std::vector<std::uint64_t>& ends = part1Ends_[index];
    // Part2 may start on Part1's last byte: a Part1 ending at `e` serves a Part2 starting at s
    // when e <= s + 1 and s <= e + MaxDistance; the latest such Part1 serves best.
    auto close = [&](std::uint64_t end1, std::uint64_t start2) {
        return end1 <= start2 + 1 && start2 <= end1 + code.MaxDistance;
    };
    if (id % 2 == 1) {
        const std::uint64_t start2 = end - length2;
        const auto after = std::upper_bound(ends.begin(), ends.end(), start2 + 1);
        if (after != ends.begin() && close(*(after - 1), start2)) paired_[index] = 1;
    } else {
        // Occurrences ending at one offset may come in any order: a one-byte Part2 just seen at
        // this end pairs with this Part1.
        if (lastEnd2_[index] != 0 && close(end, lastEnd2_[index] - length2)) paired_[index] = 1;
        // Every later Part2 starts at end - length2 or after: of the Part1 ends up to that
        // start + 1, only the latest can still serve.
        if (end + 1 >= length2) {
            const auto served = std::upper_bound(ends.begin(), ends.end(), end + 1 - length2);
            if (served - ends.begin() > 1) ends.erase(ends.begin(), served - 1);
        }
        ends.push_back(end);
    }
    Note(id, end);
}

void TCompiledSignatures::TMatcher::BeginBlock(int view, std::string_view block) {
    views_[view].Block = block;
    if (block.empty() || held_[view].empty()) return;
    std::vector<THeld> held;
    held.swap(held_[view]);
    for (const THeld& occurrence : held) RecordChecked(occurrence.Id, occurrence.End);
}

void TCompiledSignatures::TMatcher::EndBlock(int view) {
    TView& v = views_[view];
    const std::size_t keep = compiled_.tailBytes_;
    if (v.Block.size() >= keep) {
        v.Tail.assign(v.Block.substr(v.Block.size() - keep));
    } else {
        v.Tail.append(v.Block);
        if (v.Tail.size() > keep) v.Tail.erase(0, v.Tail.size() - keep);
    }
    v.Start += v.Block.size();
    v.Block = {};
}

void TCompiledSignatures::TMatcher::EndOfContent() {
    for (int view = 0; view < 2; ++view) {
        // Nothing follows the last byte: the end is a boundary, as a blank after it would be.
        BeginBlock(view, " ");
        views_[view].Block = {};
    }
}

void TCompiledSignatures::TMatcher::Report(const TAutomaton& automaton, std::uint32_t at, std::uint64_t end) {
    const std::uint32_t state = automaton.StateOf(at);
    for (std::uint32_t k = automaton.outputStart_[state]; k < automaton.outputStart_[state + 1]; ++k) {
        Record(automaton.outputs_[k], end);
    }
}

void TCompiledSignatures::TMatcher::Run(const TAutomaton& automaton, std::string_view data, TPosition& at) {
    const std::uint32_t* dense = automaton.dense_.data();
    const std::uint32_t* classOf = automaton.classOf_.data();
    const bool* staysAtRoot = automaton.skipsAtRoot_ ? automaton.staysAtRoot_.data() : nullptr;
    std::uint32_t state = at.Row;
    const char* const first = data.data();
    const char* const last = first + data.size();
    for (const char* p = first; p != last; ++p) {
        if (staysAtRoot && state == 0) {
            // At the root only a few bytes lead anywhere: find the next one without walking
            // the table byte by byte.
            while (p != last && staysAtRoot[static_cast<unsigned char>(*p)]) ++p;
            if (p == last) break;
        }
        const std::uint32_t symbol = classOf[static_cast<unsigned char>(*p)];
        const std::uint32_t move =
            (state & kSparse) == 0 ? dense[state + symbol] : automaton.SparseMove(state, symbol);
        state = move & ~kReports;
        if ((move & kReports) == 0) [[likely]] continue;
        Report(automaton, state, at.Offset + static_cast<std::uint64_t>(p - first) + 1);
    }
    at = {state, at.Offset + data.size()};
}

void TCompiledSignatures::TMatcher::Search(bool normal, std::string_view data) {
    if (compiled_.hasConditions_) {
        BeginBlock(normal ? 1 : 0, data);
        SearchBlock(normal, data);
        EndBlock(normal ? 1 : 0);
    } else {
        SearchBlock(normal, data);
    }
}

void TCompiledSignatures::TMatcher::SearchBlock(bool normal, std::string_view data) {
#ifdef WEBWARD_HAVE_HYPERSCAN
    if (streams_) {
        streamsUsed_ = true;
        for (std::size_t at = 0; at < data.size(); at += kLargestSearch) {
            if (!hyperscan::Scan(*streams_, normal ? hyperscan::kNormal : hyperscan::kRaw,
                                 data.substr(at, kLargestSearch))) {
                searchFailed_ = true;
            }
        }
        return;
    }
#endif
    if (normal) {
        Run(compiled_.normal_, data, normal_);
    } else {
        Run(compiled_.raw_, data, raw_);
    }
}

void TCompiledSignatures::TMatcher::Feed(std::string_view block) {
    if (compiled_.hasRaw_) Search(false, block);
    if (!compiled_.hasNormal_) return;
    // The block's normal form is made first and then searched: two tight loops.
    if (normalBuffer_.size() < block.size() + 2) normalBuffer_.resize(block.size() + 2);
    const char* end = normaliser_.Feed(block, normalBuffer_.data());
    Search(true, std::string_view(normalBuffer_.data(), static_cast<std::size_t>(end - normalBuffer_.data())));
}

void TCompiledSignatures::TMatcher::FinishContent() {
    if (compiled_.hasNormal_) {
        char last[1];
        const char* end = normaliser_.Finish(last);
        Search(true, std::string_view(last, static_cast<std::size_t>(end - last)));
    }
#ifdef WEBWARD_HAVE_HYPERSCAN
    // Finishing also starts the streams over, which spares the next file a reset.
    if (streamsUsed_ && !hyperscan::Finish(*streams_)) searchFailed_ = true;
    streamsUsed_ = false;
#endif
    if (compiled_.hasConditions_) EndOfContent();
}

bool TCompiledSignatures::SignatureFound(std::size_t index, const TMatcher& matcher) const {
    const TSignature& code = codes_[index];
    if (code.TwoPart && code.MaxDistance != kAnyDistance && info_[index].Conditioned) return matcher.paired_[index] != 0;
    const std::uint64_t end1 = matcher.firstEnd1_[index];
    if (end1 == 0) return false;
    if (!code.TwoPart) return true;
    const std::uint64_t end2 = matcher.lastEnd2_[index];
    // The remainder starts on the last byte of Part1's first occurrence.
    return end2 != 0 && end2 - code.Part2.size() + 1 >= end1;
}

std::size_t TCompiledSignatures::TMatcher::FirstContentMatch(bool scan, bool lowRisk, TLanguages language,
                                                             std::size_t before) const {
    std::size_t first = before;
    for (const std::uint32_t index : touched_) {
        if (index >= first || (scan && !lowRisk && !compiled_.info_[index].Dangerous)) continue;
        if (!LanguageApplies(compiled_.info_[index].Languages, language)) continue;
        if (compiled_.SignatureFound(index, *this)) first = index;
    }
    return first;
}

// MatchFile's rules, without walking the whole list: the deciding signature is the first in list
// order among the content signatures found in this file and the file-name signatures that match.
const TSignature* TCompiledSignatures::TMatcher::Decide(std::string_view name, bool contentEmpty,
                                                          const TMatchOptions& options) {
    const TSignatureList& codes = compiled_.codes_;
    const bool scan = options.Variant == TMatchVariant::scan;
    const TLanguages language = LanguageOfName(name);
    const std::size_t languageIndex = LanguageIndex(language);
    // In protection an empty subject ends the whole test at the first signature that has it.
    std::size_t limit = codes.size();
    if (!scan) {
        if (contentEmpty) limit = std::min(limit, compiled_.firstContent_[languageIndex]);
        if (name.empty()) limit = std::min(limit, compiled_.firstName_[languageIndex]);
    }
    const bool contentTried = !contentEmpty && !(scan && options.NameOnly);
    std::size_t first = contentTried ? FirstContentMatch(scan, options.LowRisk, language, limit) : limit;
    if (!name.empty()) {
        const std::string upperName = UpperCase(name);
        for (const std::uint32_t index : compiled_.nameSignatures_) {
            if (index >= first) break;
            if (scan && !options.LowRisk && !compiled_.info_[index].Dangerous) continue;
            if (!LanguageApplies(compiled_.info_[index].Languages, language)) continue;
            if (SignatureMatches(codes[index], upperName)) {
                first = index;
                break;
            }
        }
    }
    if (first >= limit) return nullptr;
    if (scan) return &codes[first];
    const bool threat = options.LowRisk || compiled_.info_[first].DangerousFile;
    return threat ? &codes[first] : nullptr;
}

const TSignature* TCompiledSignatures::TMatcher::Match(std::string_view name, std::string_view content,
                                                         const TMatchOptions& options) {
    Reset();
    Feed(content);
    FinishContent();
    if (searchFailed_) return MatchFile(name, content, compiled_.codes_, options);
    return Decide(name, content.empty(), options);
}

bool TCompiledSignatures::TMatcher::Read(int folder, const std::string& osPath, TSearchedFile* searched) {
    Reset();
    wholeSize_.reset();
    TSearchedFile facts;
    // Opened as ReadWholeFile opens: read-only, never blocking, regular files only.
    TFd fd(openat(folder, osPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.Ok() && errno != ENOENT) facts.Error = errno;
    struct stat st {};
    bool empty = true;
    if (fd.Ok() && fstat(fd.Get(), &st) != 0) facts.Error = errno;
    if (fd.Ok() && facts.Error == 0 && S_ISREG(st.st_mode)) {
        facts.Stat = TFileStat{static_cast<std::uint64_t>(st.st_size), st.st_mtime, static_cast<std::uint64_t>(st.st_nlink)};
        if (buffer_.empty()) buffer_.resize(kReadBlock);
        std::uint64_t total = 0;
        int blocks = 0;
        // A sparse file's holes read as zeros that nobody wrote: each is searched as one zero
        // byte, so its apparent size costs nothing (a 10 GB hole is not read) and no two parts
        // meet across it.
        const bool sparse = st.st_size > static_cast<off_t>(kReadBlock) && st.st_blocks * 512 < st.st_size;
        const auto feedHole = [&] {
            static constexpr char kZero = 0;
            Feed(std::string_view(&kZero, 1));
            empty = false;
        };
        for (off_t at = 0; sparse && facts.Error == 0;) {
            blocks = 2;  // never whole in the buffer
            const off_t data = lseek(fd.Get(), at, SEEK_DATA);
            if (data < 0) {
                if (errno != ENXIO) facts.Error = errno;
                if (errno == ENXIO && at < st.st_size) feedHole();
                break;
            }
            if (data > at) feedHole();
            const off_t hole = lseek(fd.Get(), data, SEEK_HOLE);
            if (hole < 0) {
                facts.Error = errno;
                break;
            }
            for (off_t pos = data; pos < hole;) {
                const ssize_t got = pread(fd.Get(), buffer_.data(), static_cast<std::size_t>(std::min<off_t>(hole - pos, static_cast<off_t>(buffer_.size()))), pos);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) facts.Error = errno;
                if (got <= 0) break;
                empty = false;
                Feed(std::string_view(buffer_.data(), static_cast<std::size_t>(got)));
                pos += got;
            }
            if (hole >= st.st_size) break;
            at = hole;
        }
        for (; !sparse;) {
            const ssize_t got = read(fd.Get(), buffer_.data(), buffer_.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) facts.Error = errno;
            if (got <= 0) break;
            empty = false;
            ++blocks;
            Feed(std::string_view(buffer_.data(), static_cast<std::size_t>(got)));
            // A short read that reaches the size seen at opening is the end: one call fewer
            // per file. A file still growing is searched as it was then.
            total += static_cast<std::uint64_t>(got);
            if (static_cast<std::size_t>(got) < buffer_.size() && total >= static_cast<std::uint64_t>(st.st_size)) break;
        }
        if (facts.Error != 0) {
            // A file that fails while being read counts as empty, as a failed whole read does.
            Reset();
            empty = true;
        } else if (blocks == 1) {
            wholeSize_ = static_cast<std::size_t>(total);
        } else if (blocks == 0) {
            wholeSize_ = 0;
        }
    }
    fd.Reset();  // read: finishing the search needs the file no more
    FinishContent();
    if (searched) *searched = facts;
    return !empty;
}

const TSignature* TCompiledSignatures::TMatcher::Verdict(bool read, const std::string& path, std::string_view name,
                                                           const TMatchOptions& options) {
    if (searchFailed_) return MatchFile(name, ReadWholeFile(path), compiled_.codes_, options);
    return Decide(name, !read, options);
}

const TSignature* TCompiledSignatures::TMatcher::MatchPath(const std::string& path, std::string_view name,
                                                             const TMatchOptions& options,
                                                             TSearchedFile* searched) {
    const TReachedPath at(PathToOs(path));
    return Verdict(Read(at.Folder(), at.Rest(), searched), path, name, options);
}

const TSignature* TCompiledSignatures::TMatcher::MatchInFolder(int folder, const std::string& path,
                                                                 std::string_view name, const TMatchOptions& options,
                                                                 TSearchedFile* searched) {
    return Verdict(Read(folder, PathToOs(name), searched), path, name, options);
}

std::optional<std::string_view> TCompiledSignatures::TMatcher::WholeContent() const {
    if (!wholeSize_) return std::nullopt;
    return std::string_view(buffer_.data(), *wholeSize_);
}

std::vector<std::size_t> TCompiledSignatures::TMatcher::Found(std::string_view name) const {
    std::vector<std::size_t> found;
    // Only the content signatures seen in the file and the file-name signatures can match.
    const TLanguages language = LanguageOfName(name);
    for (const std::uint32_t index : touched_) {
        if (!LanguageApplies(compiled_.info_[index].Languages, language)) continue;
        if (compiled_.SignatureFound(index, *this)) found.push_back(index);
    }
    const std::string upperName = UpperCase(name);
    for (const std::uint32_t index : compiled_.nameSignatures_) {
        if (!LanguageApplies(compiled_.info_[index].Languages, language)) continue;
        if (SignatureMatches(compiled_.codes_[index], upperName)) found.push_back(index);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::size_t> TCompiledSignatures::TMatcher::FoundSignatures(const std::string& path,
                                                                        std::string_view name) {
    const TReachedPath at(PathToOs(path));
    Read(at.Folder(), at.Rest());
    if (searchFailed_) return FindSignatures(name, ReadWholeFile(path), compiled_.codes_);
    return Found(name);
}

std::vector<std::size_t> TCompiledSignatures::TMatcher::FoundInFolder(int folder, const std::string& relative,
                                                                      const std::string& path, std::string_view name,
                                                                      TSearchedFile* searched) {
    Read(folder, PathToOs(relative), searched);
    if (searchFailed_) return FindSignatures(name, ReadWholeFile(path), compiled_.codes_);
    return Found(name);
}

std::vector<std::size_t> TCompiledSignatures::TMatcher::FoundInContent(std::string_view name, std::string_view content) {
    // The read buffer is left as it is: WholeContent still gives the file read last.
    Reset();
    Feed(content);
    FinishContent();
    if (searchFailed_) return FindSignatures(name, content, compiled_.codes_);
    return Found(name);
}

}  // namespace webward
