// The normalised view of a file's content, which kind-4 signatures are matched against.
//
// One-line back doors differ from a signature mostly by blanks, line breaks and comments
// ("eval ( $_POST [", "eval/**/($_POST["). The normal form removes those differences without
// joining words that were apart:
//   - letters a-z are folded to A-Z, as everywhere in matching;
//   - a block comment "/*" ... "*/" is a gap; it ends at the end of its line at the latest, since
//     "/*" also turns up inside strings ("$dir/*") and must not hide the rest of the file;
//   - blanks (space, tab, line feed, vertical tab, form feed, carriage return) are a gap;
//   - a gap between two word bytes (A-Z, a-z, 0-9, "_" and every byte from 0x80, so GBK text
//     counts as words) becomes one space; any other gap, and a gap at either end, disappears.
// So "eval ( $_POST [" and "EVAL/* x */($_POST[" both read EVAL($_POST[, while
// "files  manually" reads FILES MANUALLY and never FILESMANUALLY.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace webward {

// True when the byte counts as part of a word: A-Z, a-z, 0-9, "_" and every byte from 0x80 (GBK).
// The normal form keeps a gap only between two of them; word boundaries are decided by them too.
constexpr bool IsWordByte(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '_' || byte >= 0x80;
}

// The ways of making the normal form: byte by byte on any processor, or 64 bytes at a time with
// AVX2 or with AVX-512 (VBMI2's byte compress). All give the same bytes.
enum class TNormaliserKind { Portable, Avx2, Avx512 };

// The kinds this processor runs, the portable one first.
std::vector<TNormaliserKind> SupportedNormalisers();
// The fastest of them, decided once by the processor's features.
TNormaliserKind BestNormaliser();
const char* NormaliserName(TNormaliserKind kind);

// Where a text being normalised stands between two blocks: a gap is open, the last byte written
// was a word byte, a slash is held back until the next byte shows whether it opens a comment,
// inside a comment, and whether the comment's last byte was a star.
struct TNormalState {
    bool Gap = false;
    bool LastWord = false;
    bool PendingSlash = false;
    bool InComment = false;
    bool CommentStar = false;
};

// Turns content into its normal form a block at a time, so a file of any size is normalised in
// one pass with constant memory. Feed the blocks in order, then Finish once.
class TNormaliser {
public:
    // The fastest kind this processor has.
    TNormaliser();
    explicit TNormaliser(TNormaliserKind kind);

    // Writes the normal form of `block` to `out`, which must have room for block.size() + 2
    // bytes (a slash held back from the block before, and a byte of scratch), and returns the
    // end of what it wrote.
    char* Feed(std::string_view block, char* out) { return feed_(state_, block, out); }
    // Writes what a held-back slash leaves (at most one byte) and starts over for a new text.
    char* Finish(char* out);

private:
    using TFeed = char* (*)(TNormalState& state, std::string_view block, char* out);
    TFeed feed_;
    TNormalState state_;
};

// The normal form of a whole text.
std::string NormaliseContent(std::string_view content);

// True when the text is its own normal form: what a kind-4 pattern (or each part of a two-part
// one) must be, since the normalised view can never hold anything else.
bool IsNormalForm(std::string_view text);

}  // namespace webward
