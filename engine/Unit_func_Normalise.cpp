#include "engine/Unit_func_Normalise.h"

#include <array>

namespace webward {

namespace {

enum TKind : std::uint8_t { kOther, kWord, kBlank, kSlash, kStar };

constexpr std::array<TKind, 256> MakeKinds() {
    std::array<TKind, 256> kinds{};
    for (unsigned c = 0; c < 256; ++c) {
        const bool word = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '_' || c >= 0x80;
        kinds[c] = word ? kWord : kOther;
    }
    for (const unsigned char blank : {' ', '\t', '\n', '\v', '\f', '\r'}) kinds[blank] = kBlank;
    kinds['/'] = kSlash;
    kinds['*'] = kStar;
    return kinds;
}

constexpr std::array<TKind, 256> kKindOf = MakeKinds();

}  // namespace

// The state is kept in locals while a block is worked through. Branches on the byte kind
// predict well on source text; a table of states would chain every byte on a memory load.
char* TNormaliser::Feed(std::string_view block, char* out) {
    bool gap = state_.Gap, lastWord = state_.LastWord, pendingSlash = state_.PendingSlash;
    bool inComment = state_.InComment, commentStar = state_.CommentStar;
    auto put = [&](unsigned char c, bool word) {
        *out = ' ';
        out += gap && word && lastWord;
        gap = false;
        lastWord = word;
        *out++ = static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
    };
    for (const char ch : block) {
        const auto c = static_cast<unsigned char>(ch);
        const TKind kind = kKindOf[c];
        if (inComment) {
            // A comment ends at "*/", or at the end of its line: "/*" turns up inside strings
            // too ("$dir/*", "*/*") and must not hide the rest of a file.
            if ((commentStar && kind == kSlash) || c == '\n') inComment = false;
            commentStar = kind == kStar;
            continue;
        }
        if (pendingSlash) {
            pendingSlash = false;
            if (kind == kStar) {
                inComment = true;
                commentStar = false;
                gap = true;
                continue;
            }
            put('/', false);
        }
        if (kind == kSlash) {
            pendingSlash = true;
        } else if (kind == kBlank) {
            gap = true;
        } else {
            put(c, kind == kWord);
        }
    }
    state_ = {gap, lastWord, pendingSlash, inComment, commentStar};
    return out;
}

char* TNormaliser::Finish(char* out) {
    if (state_.PendingSlash) {
        // A slash is not a word byte, so no space goes before it.
        *out++ = '/';
    }
    state_ = {};
    return out;
}

std::string NormaliseContent(std::string_view content) {
    std::string normal(content.size() + 2, '\0');
    TNormaliser normaliser;
    char* end = normaliser.Feed(content, normal.data());
    end = normaliser.Finish(end);
    normal.resize(static_cast<std::size_t>(end - normal.data()));
    return normal;
}

bool IsNormalForm(std::string_view text) { return NormaliseContent(text) == text; }

}  // namespace webward
