#include "engine/Normaliser.h"

#include <array>

#include "engine/NormaliserKernels.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace webward {

namespace {

enum TKind : std::uint8_t { kOther, kWord, kBlank, kSlash, kStar };

constexpr std::array<TKind, 256> MakeKinds() {
    std::array<TKind, 256> kinds{};
    for (unsigned c = 0; c < 256; ++c) {
        kinds[c] = IsWordByte(static_cast<unsigned char>(c)) ? kWord : kOther;
    }
    for (const unsigned char blank : {' ', '\t', '\n', '\v', '\f', '\r'}) kinds[blank] = kBlank;
    kinds['/'] = kSlash;
    kinds['*'] = kStar;
    return kinds;
}

constexpr std::array<TKind, 256> kKindOf = MakeKinds();

}  // namespace

#ifdef __SSE2__
namespace {

// Bit i set when byte i of `bytes` is a blank or a slash: the bytes that can open a gap.
unsigned GapBytes(__m128i bytes) {
    const __m128i space = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '));
    // Tab to carriage return; bytes from 0x80 are negative here and fall outside.
    const __m128i control = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('\t' - 1)),
                                          _mm_cmplt_epi8(bytes, _mm_set1_epi8('\r' + 1)));
    const __m128i slash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('/'));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(space, control), slash)));
}

__m128i Folded(__m128i bytes) {
    const __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('a' - 1)),
                                        _mm_cmplt_epi8(bytes, _mm_set1_epi8('z' + 1)));
    return _mm_sub_epi8(bytes, _mm_and_si128(lower, _mm_set1_epi8(0x20)));
}

}  // namespace
#endif

// The state is kept in locals while a block is worked through. Branches on the byte kind
// predict well on source text; a table of states would chain every byte on a memory load.
// Outside comments, a run of bytes that opens no gap is copied as it is (folded), 16 bytes at a
// time where the processor has SSE2: most of a source file is such runs.
char* normal_form::FeedPortable(TNormalState& state, std::string_view block, char* out) {
    bool gap = state.Gap, lastWord = state.LastWord, pendingSlash = state.PendingSlash;
    bool inComment = state.InComment, commentStar = state.CommentStar;
    auto put = [&](unsigned char c, bool word) {
        *out = ' ';
        out += gap && word && lastWord;
        gap = false;
        lastWord = word;
        *out++ = static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
    };
    const char* p = block.data();
    const char* const last = p + block.size();
    while (p != last) {
#ifdef __SSE2__
        if (!inComment && !pendingSlash) {
            // `out` never runs more than one byte ahead of `p` (a slash held back from the
            // block before), so the 16 bytes stored here stay within block.size() + 2.
            while (last - p >= 16) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const unsigned gaps = GapBytes(bytes);
                const int run = gaps == 0 ? 16 : __builtin_ctz(gaps);
                if (run == 0) break;
                const bool firstWord = kKindOf[static_cast<unsigned char>(*p)] == kWord;
                *out = ' ';
                out += gap && firstWord && lastWord;
                gap = false;
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), Folded(bytes));
                out += run;
                p += run;
                lastWord = kKindOf[static_cast<unsigned char>(p[-1])] == kWord;
                if (run < 16) break;
            }
            if (p == last) break;
        }
#endif
        const auto c = static_cast<unsigned char>(*p++);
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
    state = {gap, lastWord, pendingSlash, inComment, commentStar};
    return out;
}

std::vector<TNormaliserKind> SupportedNormalisers() {
    std::vector<TNormaliserKind> kinds{TNormaliserKind::Portable};
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2")) kinds.push_back(TNormaliserKind::Avx2);
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2")) {
        kinds.push_back(TNormaliserKind::Avx512);
    }
#endif
    return kinds;
}

TNormaliserKind BestNormaliser() {
    static const TNormaliserKind best = SupportedNormalisers().back();
    return best;
}

const char* NormaliserName(TNormaliserKind kind) {
    switch (kind) {
        case TNormaliserKind::Avx2: return "avx2";
        case TNormaliserKind::Avx512: return "avx512";
        case TNormaliserKind::Portable: break;
    }
    return "portable";
}

TNormaliser::TNormaliser() : TNormaliser(BestNormaliser()) {}

TNormaliser::TNormaliser(TNormaliserKind kind) : feed_(normal_form::FeedPortable) {
#if defined(__x86_64__)
    if (kind == TNormaliserKind::Avx2) feed_ = normal_form::FeedAvx2;
    if (kind == TNormaliserKind::Avx512) feed_ = normal_form::FeedAvx512;
#else
    static_cast<void>(kind);
#endif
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
