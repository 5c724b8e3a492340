// The normal form 64 bytes at a time with AVX-512: byte classes as mask registers, and VBMI2's
// byte compress writes the kept bytes in one instruction.
#include "engine/NormaliserKernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace webward::normal_form {

namespace {

#define WEBWARD_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt,lzcnt")))

// Bytes from `low` to `low + span`.
WEBWARD_AVX512 inline __mmask64 InRange(__m512i bytes, char low, char span) {
    return _mm512_cmple_epu8_mask(_mm512_sub_epi8(bytes, _mm512_set1_epi8(low)), _mm512_set1_epi8(span));
}

struct TAvx512 {
    WEBWARD_AVX512 static TBlockMasks Classify(const char* p) {
        const __m512i bytes = _mm512_loadu_si512(p);
        const __m512i lower = _mm512_or_si512(bytes, _mm512_set1_epi8(0x20));
        const __mmask64 word = InRange(lower, 'a', 25) | InRange(bytes, '0', 9) |
                               _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('_')) | _mm512_movepi8_mask(bytes);
        const __mmask64 blank = InRange(bytes, '\t', '\r' - '\t') | _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(' '));
        return {blank, word, _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('/')),
                _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('*')),
                _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8('\n'))};
    }

    WEBWARD_AVX512 static char* Write(const char* p, const TBlockPlan& plan, char* out) {
        *out = ' ';
        out += plan.LeadingSpace;
        const __m512i bytes = _mm512_loadu_si512(p);
        // Only the blank kept for a gap survives the compress, so every blank may become a space.
        const __mmask64 blank = InRange(bytes, '\t', '\r' - '\t');
        __m512i folded = _mm512_mask_blend_epi8(blank, bytes, _mm512_set1_epi8(' '));
        folded = _mm512_mask_sub_epi8(folded, InRange(bytes, 'a', 25), folded, _mm512_set1_epi8(0x20));
        _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(plan.Keep, folded));
        return out + __builtin_popcountll(plan.Keep);
    }
};

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt,lzcnt"), flatten))
char* FeedAvx512(TNormalState& state, std::string_view block, char* out) {
    return FeedBlocks<TAvx512>(state, block, out);
}

}  // namespace webward::normal_form

#endif
