// Inside the normaliser: the byte-by-byte kernel that every processor runs, and the 64-byte
// block plan that the vector kernels share. Only the normaliser's own files include this.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/Normaliser.h"

namespace webward::normal_form {

char* FeedPortable(TNormalState& state, std::string_view block, char* out);
#if defined(__x86_64__)
char* FeedAvx2(TNormalState& state, std::string_view block, char* out);
char* FeedAvx512(TNormalState& state, std::string_view block, char* out);
#endif

// The classes of 64 bytes, a bit per byte (bit i for byte i).
struct TBlockMasks {
    std::uint64_t Blank;
    std::uint64_t Word;
    std::uint64_t Slash;
    std::uint64_t Star;
    std::uint64_t LineEnd;
};

// What to write of the first `length` bytes of a block outside comments: the bytes to keep (every
// byte that is not blank, and the last blank of each gap between two word bytes, written as a
// space), and whether a space goes first (a gap before the block ends at a word byte after a
// word byte). Moves the state past those bytes.
struct TBlockPlan {
    std::uint64_t Keep;
    bool LeadingSpace;
};

inline TBlockPlan PlanBlock(TNormalState& state, const TBlockMasks& masks, int length) {
    const std::uint64_t valid = length == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1;
    const std::uint64_t blank = masks.Blank & valid;
    const std::uint64_t word = masks.Word & valid;
    const std::uint64_t kept = valid & ~blank;
    const std::uint64_t lastWord = state.LastWord ? 1 : 0;
    const bool leadingSpace = state.Gap && (kept & word & 1) && state.LastWord;
    // A gap whose byte before is a word byte: marked at its first blank (the first byte's
    // "byte before" is the last one written, whatever gap lies between). Adding the mark to
    // the gap's run of ones carries it to the byte just after the gap.
    const std::uint64_t starts = blank & ~(blank << 1) & ~std::uint64_t{1};
    const std::uint64_t marked = (starts & (word << 1)) | (blank & 1 & lastWord);
    const std::uint64_t spaceBefore = (blank + marked) & ~blank & word;
    if (kept != 0) state.LastWord = (word >> (63 - __builtin_clzll(kept))) & 1;
    state.Gap = (blank >> (length - 1)) & 1;
    return {kept | (spaceBefore >> 1), leadingSpace};
}

// Feeds a block with a vector kernel `V`: 64 bytes at a time while a byte beyond them remains (it
// tells whether a slash at the end opens a comment); comments are skipped to their end, and the
// byte-by-byte kernel takes comment openings, a held-back slash and the tail.
//   V::Classify(p) -> TBlockMasks          of p[0..63]
//   V::Write(p, plan, out) -> out          the kept bytes of p, blanks as spaces, a-z folded
template <typename V>
char* FeedBlocks(TNormalState& state, std::string_view block, char* out) {
    // A copy whose address never escapes stays in registers through the loop.
    TNormalState now = state;
    const auto portable = [&](const char* from, std::size_t length) {
        TNormalState passed = now;
        out = FeedPortable(passed, {from, length}, out);
        now = passed;
    };
    const char* p = block.data();
    const char* const last = p + block.size();
    while (last - p > 64) {
        if (now.PendingSlash) {
            portable(p, 1);
            ++p;
            continue;
        }
        const TBlockMasks masks = V::Classify(p);
        if (now.InComment) {
            // It ends at a line end, or at "*/" with a star inside the comment.
            const std::uint64_t end = masks.LineEnd | (masks.Slash & ((masks.Star << 1) | (now.CommentStar ? 1 : 0)));
            if (end == 0) {
                now.CommentStar = masks.Star >> 63;
                p += 64;
            } else {
                now.InComment = false;
                p += __builtin_ctzll(end) + 1;
            }
            continue;
        }
        const std::uint64_t starNext = (masks.Star >> 1) | (std::uint64_t{p[64] == '*'} << 63);
        const std::uint64_t opens = masks.Slash & starNext;
        const int length = opens == 0 ? 64 : __builtin_ctzll(opens);
        if (length > 0) out = V::Write(p, PlanBlock(now, masks, length), out);
        p += length;
        if (opens != 0) {
            portable(p, 2);  // "/*": a comment begins
            p += 2;
        }
    }
    portable(p, static_cast<std::size_t>(last - p));
    state = now;
    return out;
}

}  // namespace webward::normal_form
