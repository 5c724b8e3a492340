/*
 * Searches content for the literals of all signatures in one pass, using one Aho-Corasick
 * automaton for raw and one for normalised content. The constructor builds both tables, and
 * matching only reads them; what a search has found so far lives in TMatcher. A search runs as
 * Reset, Feed for each block, FinishContent, then Decide or SignatureFound. Literal positions
 * alone are recorded on the way, and the rules on order, risk and empty subjects are applied
 * afterwards, as MatchFile applies them. Name signatures stay out of the tables and are tested
 * with SignatureMatches.
 */
#include "engine/Unit_func_Matcher_Compiled.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <stdexcept>

#include "platform/GbkText.h"

namespace webward {

namespace {

constexpr std::size_t kBlock = 1 << 20;
constexpr std::uint32_t kNone = UINT32_MAX;
// In the finished table a move holds the target's row offset, with this bit set when the target
// reports literals: the search loop then needs no multiplication and no look-up of outputs per byte.
constexpr std::uint32_t kReports = 1u << 31;

unsigned char Fold(unsigned char byte) { return byte >= 'a' && byte <= 'z' ? byte - 0x20 : byte; }

}  // namespace

TCompiledSignatures::TCompiledSignatures(const TFeatureCodeList& codes) : codes_(codes) {
    std::vector<std::pair<std::string_view, std::uint32_t>> literals[2];  // raw, normal
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const TFeatureCode& code = codes[i];
        const TSubject subject = SubjectOf(code);
        if (subject == TSubject::Name) continue;
        auto& list = literals[subject == TSubject::Content ? 0 : 1];
        // Each signature owns two ids: 2 * i for its whole code or Part1, and 2 * i + 1 for Part2.
        // Signature 3 has 6 and 7, and Report gets back to it with id / 2.
        const auto id = static_cast<std::uint32_t>(2 * i);
        if (!code.TwoPart) {
            // Empty literals are left out: one would end in the root state and be reported at
            // every byte. A two-part signature missing either part enters neither, so
            // SignatureFound stays false for it, as SignatureMatches does.
            if (!code.Code.empty()) list.emplace_back(code.Code, id);
        } else if (!code.Part1.empty() && !code.Part2.empty()) {
            list.emplace_back(code.Part1, id);
            list.emplace_back(code.Part2, id + 1);
        }
    }
    raw_.Build(literals[0]);
    normal_.Build(literals[1]);
}

void TCompiledSignatures::TAutomaton::Build(const std::vector<std::pair<std::string_view, std::uint32_t>>& literals) {
    // Symbol classes: one per byte that occurs in a pattern (patterns are upper-cased already),
    // the lower-case letters sharing their capital's class; every other byte is class 0.
    for (const auto& [literal, id] : literals) {
        for (const char c : literal) {
            const auto byte = static_cast<unsigned char>(c);
            if (classOf_[byte] == 0) classOf_[byte] = classes_++;
        }
    }
    // Done after the patterns have their classes, so that "a" in a file makes the same move as "A"
    // and raw content needs no upper-casing. A letter that no pattern uses gets class 0 in both
    // cases.
    for (unsigned byte = 'a'; byte <= 'z'; ++byte) classOf_[byte] = classOf_[Fold(static_cast<unsigned char>(byte))];

    // The trie.
    next_.assign(classes_, kNone);
    // The ids of the literals that end in each state; state 0 is the root. Its size is also the
    // number of states, so it has to grow in step with next_.
    std::vector<std::vector<std::uint32_t>> ends(1);
    for (const auto& [literal, id] : literals) {
        std::uint32_t state = 0;
        for (const char c : literal) {
            std::uint32_t& to = next_[state * classes_ + classOf_[static_cast<unsigned char>(c)]];
            if (to == kNone) {
                // The last loop turns state numbers into row offsets. The whole table must
                // therefore stay below bit 31, or an offset would run into the kReports flag.
                if ((ends.size() + 1) * std::size_t{classes_} >= kReports) {
                    throw std::length_error("signature patterns too large to compile");
                }
                to = static_cast<std::uint32_t>(ends.size());
                ends.emplace_back();
                next_.resize(next_.size() + classes_, kNone);
            }
            // Looked up afresh, because the resize above may have moved the table and left the
            // reference "to" dangling.
            state = next_[state * classes_ + classOf_[static_cast<unsigned char>(c)]];
        }
        ends[state].push_back(id);
    }
    // Failure links, breadth first: each missing move becomes the move of the failure state, and
    // each state reports what its failure state reports.
    std::vector<std::uint32_t> failure(ends.size(), 0);
    std::deque<std::uint32_t> queue;
    // At the root a byte that starts no literal leads back to the root. The states one step down
    // keep the failure link 0 they were given at the start.
    for (std::uint32_t c = 0; c < classes_; ++c) {
        std::uint32_t& to = next_[c];
        if (to == kNone) {
            to = 0;
        } else {
            queue.push_back(to);
        }
    }
    while (!queue.empty()) {
        const std::uint32_t state = queue.front();
        queue.pop_front();
        // A failure state is shallower, so breadth first it has already collected its own
        // inherited ids. With the literals "ABC" and "BC", the state after "ABC" fails to the one
        // after "BC" and so reports both.
        const std::vector<std::uint32_t>& inherited = ends[failure[state]];
        ends[state].insert(ends[state].end(), inherited.begin(), inherited.end());
        for (std::uint32_t c = 0; c < classes_; ++c) {
            std::uint32_t& to = next_[state * classes_ + c];
            // The failure state's row is already complete for the same reason, so one look-up
            // replaces a walk along the chain of failure links.
            const std::uint32_t fallback = next_[failure[state] * classes_ + c];
            if (to == kNone) {
                to = fallback;
            } else {
                failure[to] = fallback;
                queue.push_back(to);
            }
        }
    }
    // The lists are laid end to end: those of state s run from outputStart_[s] up to
    // outputStart_[s + 1]. The extra entry after the loop closes the last one.
    outputStart_.reserve(ends.size() + 1);
    for (const std::vector<std::uint32_t>& list : ends) {
        outputStart_.push_back(static_cast<std::uint32_t>(outputs_.size()));
        outputs_.insert(outputs_.end(), list.begin(), list.end());
    }
    outputStart_.push_back(static_cast<std::uint32_t>(outputs_.size()));
    // With 5 classes, a move to state 3 becomes 15, the start of its row, plus the kReports bit if
    // literals end there. This has to come last, as the steps above use the entries as state
    // numbers.
    for (std::uint32_t& to : next_) to = to * classes_ | (ends[to].empty() ? 0 : kReports);
}

TCompiledSignatures::TMatcher::TMatcher(const TCompiledSignatures& compiled)
    : compiled_(compiled), firstEnd1_(compiled.codes_.size(), 0), lastEnd2_(compiled.codes_.size(), 0) {}

void TCompiledSignatures::TMatcher::Reset() {
    raw_ = {};
    normal_ = {};
    normaliser_ = {};
    // Zero can stand for "not seen", because offsets are counted from 1: a literal's end is the
    // number of bytes read up to and including its last one.
    std::fill(firstEnd1_.begin(), firstEnd1_.end(), 0);
    std::fill(lastEnd2_.begin(), lastEnd2_.end(), 0);
}

void TCompiledSignatures::TMatcher::Report(const TAutomaton& automaton, std::uint32_t row, std::uint64_t end) {
    const std::uint32_t state = row / automaton.classes_;
    for (std::uint32_t k = automaton.outputStart_[state]; k < automaton.outputStart_[state + 1]; ++k) {
        const std::uint32_t id = automaton.outputs_[k];
        if (id % 2 == 0) {
            // The first end of Part1 and the last end of Part2 are enough. If any occurrence of
            // Part2 lies far enough behind the first Part1, the last one does too, so no list of
            // positions is needed.
            if (firstEnd1_[id / 2] == 0) firstEnd1_[id / 2] = end;
        } else {
            lastEnd2_[id / 2] = end;
        }
    }
}

void TCompiledSignatures::TMatcher::Feed(std::string_view block) {
    const TAutomaton& raw = compiled_.raw_;
    const std::uint32_t* next = raw.next_.data();
    const std::uint32_t* classOf = raw.classOf_.data();
    std::uint32_t row = raw_.Row;
    std::uint64_t end = raw_.Offset;
    for (const char c : block) {
        ++end;
        const std::uint32_t move = next[row + classOf[static_cast<unsigned char>(c)]];
        row = move & ~kReports;
        if ((move & kReports) == 0) [[likely]] continue;
        Report(raw, row, end);
    }
    // Row and offset carry over to the next block, so a literal split between two blocks is still
    // found and the offsets count from the start of the file.
    raw_ = {row, end};
    if (!compiled_.normal_.Empty()) normaliser_.Feed(block, [this](char c) { StepNormal(c); });
}

void TCompiledSignatures::TMatcher::StepNormal(char c) {
    const TAutomaton& normal = compiled_.normal_;
    const std::uint32_t move = normal.next_[normal_.Row + normal.classOf_[static_cast<unsigned char>(c)]];
    normal_.Row = move & ~kReports;
    ++normal_.Offset;
    // Offsets here count normalised characters, not bytes of the file. A signature belongs to one
    // automaton only, so its two ends are always in the same measure.
    if (move & kReports) Report(normal, normal_.Row, normal_.Offset);
}

void TCompiledSignatures::TMatcher::FinishContent() {
    // Lets the normaliser hand over what it may still hold back at the end of the content; the
    // ends must not be judged before this.
    if (!compiled_.normal_.Empty()) normaliser_.Finish([this](char c) { StepNormal(c); });
}

bool TCompiledSignatures::SignatureFound(std::size_t index, const TMatcher& matcher) const {
    const TFeatureCode& code = codes_[index];
    const std::uint64_t end1 = matcher.firstEnd1_[index];
    if (end1 == 0) return false;
    if (!code.TwoPart) return true;
    // For "AB" and "BC" in "ABC", end1 is 2 and end2 is 3: 3 - 2 + 1 = 2, the position where Part2
    // starts, is not before 2, so they match. For "AB" and "CA" in "CAB" the start is 2 - 2 + 1 =
    // 1, before end1 = 3, and they do not. The subtraction cannot wrap, since an occurrence never
    // ends before its own length.
    const std::uint64_t end2 = matcher.lastEnd2_[index];
    // The remainder starts on the last byte of Part1's first occurrence.
    return end2 != 0 && end2 - code.Part2.size() + 1 >= end1;
}

const TFeatureCode* TCompiledSignatures::TMatcher::Decide(std::string_view name, bool contentEmpty,
                                                          const TMatchOptions& options) {
    const TFeatureCodeList& codes = compiled_.codes_;
    std::string upperName;
    bool nameFolded = false;
    auto matches = [&](std::size_t i) {
        if (SubjectOf(codes[i]) != TSubject::Name) return compiled_.SignatureFound(i, *this);
        // A flag of its own, since the folded name may itself be empty; the name is folded once at
        // most, and only if a name signature is reached.
        if (!nameFolded) {
            upperName = UpperCase(name);
            nameFolded = true;
        }
        return SignatureMatches(codes[i], upperName);
    };
    auto subjectEmpty = [&](std::size_t i, bool nameOnly) {
        return SubjectOf(codes[i]) != TSubject::Name ? (nameOnly || contentEmpty) : name.empty();
    };
    if (options.Variant == TMatchVariant::scan) {
        for (std::size_t i = 0; i < codes.size(); ++i) {
            if (!options.LowRisk && codes[i].Name.find(kRiskWordScan) == std::string::npos) continue;
            if (subjectEmpty(i, options.NameOnly)) continue;
            if (matches(i)) return &codes[i];
        }
        return nullptr;
    }
    for (std::size_t i = 0; i < codes.size(); ++i) {
        // As in MatchFile, an empty subject ends the protection test for the signatures after it
        // too, and below, the first match decides even when its risk leads to null.
        if (subjectEmpty(i, false)) return nullptr;
        if (!matches(i)) continue;
        const bool threat = options.LowRisk || codes[i].Name.find(kRiskWordProtect) != std::string::npos;
        return threat ? &codes[i] : nullptr;
    }
    return nullptr;
}

const TFeatureCode* TCompiledSignatures::TMatcher::Match(std::string_view name, std::string_view content,
                                                         const TMatchOptions& options) {
    Reset();
    Feed(content);
    FinishContent();
    return Decide(name, content.empty(), options);
}

bool TCompiledSignatures::TMatcher::Read(const std::string& path) {
    Reset();
    // Opened as ReadWholeFile opens: read-only, never blocking, regular files only.
    const int fd = open(PathToOs(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    bool empty = true;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // Allocated on the first read and kept, so one matcher reads many files with a single 1
        // MiB buffer.
        if (buffer_.empty()) buffer_.resize(kBlock);
        bool ok = true;
        for (;;) {
            const ssize_t got = read(fd, buffer_.data(), buffer_.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                ok = got == 0;
                break;
            }
            empty = false;
            Feed(std::string_view(buffer_.data(), static_cast<std::size_t>(got)));
        }
        if (!ok) {
            // A file that fails while being read counts as empty, as a failed whole read does.
            Reset();
            empty = true;
        }
    }
    if (fd >= 0) close(fd);
    FinishContent();
    // True only if at least one byte was read and no read failed. A missing, empty or non-regular
    // file gives false, and Decide then treats its content as empty.
    return !empty;
}

const TFeatureCode* TCompiledSignatures::TMatcher::MatchPath(const std::string& path, std::string_view name,
                                                             const TMatchOptions& options) {
    const bool read = Read(path);
    return Decide(name, !read, options);
}

std::vector<std::size_t> TCompiledSignatures::TMatcher::FoundSignatures(const std::string& path,
                                                                        std::string_view name) {
    // The result can be ignored: when nothing was read no literal has an end recorded, so content
    // signatures fail by themselves while name signatures are still tested.
    Read(path);
    const std::string upperName = UpperCase(name);
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < compiled_.codes_.size(); ++i) {
        const TFeatureCode& code = compiled_.codes_[i];
        const bool match = SubjectOf(code) == TSubject::Name ? SignatureMatches(code, upperName)
                                                             : compiled_.SignatureFound(i, *this);
        if (match) found.push_back(i);
    }
    return found;
}

}  // namespace webward
