// The block parser on AVX2; built with -mavx2 and called only after a
// run-time check of the CPU.
#include <immintrin.h>

#include "input/text_parse_kernels.hpp"

namespace pdm::io::detail {
namespace {

inline uint64_t mask32(__m256i v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
inline __m256i load(const uint8_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
inline __m256i loadu(const char* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

struct avx2_classifier {
    static byte_classes classify(const char* p) {
        // Range tests as one signed compare, as in the SSE2 classifier.
        const __m256i digit_shift = _mm256_set1_epi8(0x80 - '0');
        const __m256i digit_limit = _mm256_set1_epi8(-128 + 10);
        const __m256i space_shift = _mm256_set1_epi8(0x80 - '\t');
        const __m256i space_limit = _mm256_set1_epi8(-128 + 5);
        byte_classes m{0, 0, 0, 0};
        for (unsigned k = 0; k < 2; ++k) {
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
            const __m256i digit = _mm256_cmpgt_epi8(digit_limit, _mm256_add_epi8(b, digit_shift));
            const __m256i space = _mm256_or_si256(_mm256_cmpgt_epi8(space_limit, _mm256_add_epi8(b, space_shift)),
                                                  _mm256_cmpeq_epi8(b, _mm256_set1_epi8(' ')));
            m.digit |= mask32(digit) << (32 * k);
            m.space |= mask32(space) << (32 * k);
            m.low_bit |= mask32(_mm256_slli_epi16(b, 7)) << (32 * k);
        }
        return m;
    }

    // Whether each byte minus base is at most limit, unsigned.
    static bool matches(const char* p, const uint8_t* base, const uint8_t* limit) {
        const __m256i over0 = _mm256_subs_epu8(_mm256_sub_epi8(loadu(p), load(base)), load(limit));
        const __m256i over1 = _mm256_subs_epu8(_mm256_sub_epi8(loadu(p + 32), load(base + 32)), load(limit + 32));
        const __m256i over = _mm256_or_si256(over0, over1);
        return _mm256_testz_si256(over, over) != 0;
    }

    static uint64_t low_bits(const char* p) {
        return mask32(_mm256_slli_epi16(loadu(p), 7)) | (mask32(_mm256_slli_epi16(loadu(p + 32), 7)) << 32);
    }

    // The low bits of bytes 0, 2, .. 62: the even bytes packed together.
    static uint32_t even_low_bits(const char* p) {
        const __m256i even = _mm256_set1_epi16(0x00FF);
        const __m256i packed = _mm256_packus_epi16(_mm256_and_si256(loadu(p), even), _mm256_and_si256(loadu(p + 32), even));
        // packus works within 128-bit lanes; put the four quarters in order.
        const __m256i ordered = _mm256_permute4x64_epi64(packed, 0xD8);
        return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(ordered, 7)));
    }

    static uint64_t signs(const char* p) {
        uint64_t sign = 0;
        for (unsigned k = 0; k < 2; ++k) {
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * k));
            sign |= mask32(_mm256_or_si256(_mm256_cmpeq_epi8(b, _mm256_set1_epi8('+')),
                                           _mm256_cmpeq_epi8(b, _mm256_set1_epi8('-'))))
                    << (32 * k);
        }
        return sign;
    }
};

}  // namespace

void parse_blocks_avx2(parse_cursor& c, bool fast_layouts) { parse_blocks<avx2_classifier>(c, fast_layouts); }

}  // namespace pdm::io::detail
