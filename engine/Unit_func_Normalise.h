// The normalised view of a file's content, which kind-4 signatures are matched against.
//
// One-line back doors differ from a signature mostly by blanks, line breaks and comments
// ("eval ( $_POST [", "eval/**/($_POST["). The normal form removes those differences without
// joining words that were apart:
//   - letters a-z are folded to A-Z, as everywhere in matching;
//   - a block comment "/*" ... "*/" is a gap (one that is never closed runs to the end);
//   - blanks (space, tab, line feed, vertical tab, form feed, carriage return) are a gap;
//   - a gap between two word bytes (A-Z, a-z, 0-9, "_" and every byte from 0x80, so GBK text
//     counts as words) becomes one space; any other gap, and a gap at either end, disappears.
// So "eval ( $_POST [" and "EVAL/* x */($_POST[" both read EVAL($_POST[, while
// "files  manually" reads FILES MANUALLY and never FILESMANUALLY.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace webward {

// Turns content into its normal form a block at a time, so a file of any size is normalised in
// one pass with constant memory. Feed the blocks in order, then Finish once.
class TNormaliser {
public:
    template <typename Sink>
    void Feed(std::string_view block, Sink&& sink) {
        for (const char c : block) Step(static_cast<unsigned char>(c), sink);
    }

    template <typename Sink>
    void Finish(Sink&& sink) {
        if (pendingSlash_) Put('/', sink);
        *this = TNormaliser();
    }

private:
    enum TClass : std::uint8_t { kOther, kWord, kBlank, kSlash, kStar };
    static const std::array<TClass, 256> kClassOf;

    template <typename Sink>
    void Step(unsigned char c, Sink& sink) {
        const TClass cls = kClassOf[c];
        if (inComment_) {
            if (commentStar_ && cls == kSlash) inComment_ = false;
            commentStar_ = cls == kStar;
            return;
        }
        if (pendingSlash_) {
            pendingSlash_ = false;
            if (cls == kStar) {
                inComment_ = true;
                commentStar_ = false;
                gap_ = true;
                return;
            }
            Put('/', sink);
        }
        if (cls == kSlash) {
            pendingSlash_ = true;
        } else if (cls == kBlank) {
            gap_ = true;
        } else {
            Put(c, sink);
        }
    }

    template <typename Sink>
    void Put(unsigned char c, Sink& sink) {
        const bool word = kClassOf[c] == kWord;
        if (gap_ && word && lastWord_) sink(' ');
        gap_ = false;
        lastWord_ = word;
        sink(static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c));
    }

    bool gap_ = false;
    bool lastWord_ = false;
    bool pendingSlash_ = false;
    bool inComment_ = false;
    bool commentStar_ = false;
};

// The normal form of a whole text.
std::string NormaliseContent(std::string_view content);

// True when the text is its own normal form: what a kind-4 pattern (or each part of a two-part
// one) must be, since the normalised view can never hold anything else.
bool IsNormalForm(std::string_view text);

}  // namespace webward
