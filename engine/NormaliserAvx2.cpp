// The normal form 64 bytes at a time with AVX2: byte classes as two 32-byte halves, and the kept
// bytes compressed 8 at a time through a table of byte shuffles.
#include "engine/NormaliserKernels.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <array>

namespace webward::normal_form {

namespace {

#define WEBWARD_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt,lzcnt")))

// For each 8-bit keep mask, the shuffle that moves the kept bytes of 8 to the front.
constexpr std::array<std::array<std::uint8_t, 16>, 256> MakeCompressShuffles() {
    std::array<std::array<std::uint8_t, 16>, 256> shuffles{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned at = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (mask & (1u << bit)) shuffles[mask][at++] = static_cast<std::uint8_t>(bit);
        }
        while (at < 16) shuffles[mask][at++] = 0x80;
    }
    return shuffles;
}

alignas(16) constexpr std::array<std::array<std::uint8_t, 16>, 256> kCompressShuffles = MakeCompressShuffles();

// A bit per byte of 64: of the low half, then the high half.
WEBWARD_AVX2 inline std::uint64_t Bits(__m256i low, __m256i high) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
           static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

// 0xFF for the bytes from `low` to `low + span`.
WEBWARD_AVX2 inline __m256i InRange(__m256i bytes, char low, char span) {
    const __m256i offset = _mm256_sub_epi8(bytes, _mm256_set1_epi8(low));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(offset, _mm256_set1_epi8(span)), offset);
}

WEBWARD_AVX2 inline __m256i Is(__m256i bytes, char c) { return _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(c)); }

WEBWARD_AVX2 inline __m256i Blank(__m256i bytes) {
    return _mm256_or_si256(InRange(bytes, '\t', '\r' - '\t'), Is(bytes, ' '));
}

// Word bytes but those from 0x80, whose top bit the mask takes directly.
WEBWARD_AVX2 inline __m256i AsciiWord(__m256i bytes) {
    const __m256i lower = _mm256_or_si256(bytes, _mm256_set1_epi8(0x20));
    return _mm256_or_si256(_mm256_or_si256(InRange(lower, 'a', 25), InRange(bytes, '0', 9)), Is(bytes, '_'));
}

struct TAvx2 {
    WEBWARD_AVX2 static TBlockMasks Classify(const char* p) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        return {Bits(Blank(low), Blank(high)),
                Bits(_mm256_or_si256(AsciiWord(low), low), _mm256_or_si256(AsciiWord(high), high)),
                Bits(Is(low, '/'), Is(high, '/')), Bits(Is(low, '*'), Is(high, '*')),
                Bits(Is(low, '\n'), Is(high, '\n'))};
    }

    WEBWARD_AVX2 static char* Write(const char* p, const TBlockPlan& plan, char* out) {
        *out = ' ';
        out += plan.LeadingSpace;
        alignas(32) char folded[64];
        for (int half = 0; half < 2; ++half) {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * half));
            // Only the blank kept for a gap survives the compress, so every blank may become a space.
            const __m256i spaced = _mm256_blendv_epi8(bytes, _mm256_set1_epi8(' '), Blank(bytes));
            const __m256i fold = _mm256_and_si256(InRange(bytes, 'a', 25), _mm256_set1_epi8(0x20));
            _mm256_store_si256(reinterpret_cast<__m256i*>(folded + 32 * half), _mm256_sub_epi8(spaced, fold));
        }
        for (int eighth = 0; eighth < 8; ++eighth) {
            const unsigned keep = (plan.Keep >> (8 * eighth)) & 0xFF;
            const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(folded + 8 * eighth));
            const __m128i shuffle = _mm_load_si128(reinterpret_cast<const __m128i*>(kCompressShuffles[keep].data()));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, shuffle));
            out += __builtin_popcount(keep);
        }
        return out;
    }
};

}  // namespace

__attribute__((target("avx2,bmi,bmi2,popcnt,lzcnt"), flatten))
char* FeedAvx2(TNormalState& state, std::string_view block, char* out) {
    return FeedBlocks<TAvx2>(state, block, out);
}

}  // namespace webward::normal_form

#endif
