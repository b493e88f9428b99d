// The block parser on SSE2, which every x86-64 processor has.
#include <emmintrin.h>

#include "input/text_parse_kernels.hpp"

namespace pdm::io::detail {
namespace {

// The 16 movemask bits are widened to 64 bits so that callers can shift them into place by 16 × k.
inline uint64_t mask16(__m128i v) { return static_cast<uint16_t>(_mm_movemask_epi8(v)); }
// An aligned load, used only on the layout tables, which are 32-byte aligned and read at multiples
// of 16.
inline __m128i load(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i loadu(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

struct sse2_classifier {
    static byte_classes classify(const char* p) {
        // Range tests as one signed compare: adding 0x80 - lo moves [lo, hi]
        // to the bottom of the signed byte range.
        const __m128i digit_shift = _mm_set1_epi8(0x80 - '0');
        // The digit shift maps '0'..'9' to -128..-119. '5' (0x35) becomes -123, which is below
        // -118. ':' (0x3A) becomes exactly -118 and fails, and '/' wraps to 127.
        const __m128i digit_limit = _mm_set1_epi8(-128 + 10);
        const __m128i space_shift = _mm_set1_epi8(0x80 - '\t');
        // The white-space shift maps \t to -128 and \r to -124, both below -123. The space byte is
        // not in this run and gets its own compare.
        const __m128i space_limit = _mm_set1_epi8(-128 + 5);  // \t \n \v \f \r
        byte_classes m{0, 0, 0, 0};
        for (unsigned k = 0; k < 4; ++k) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(b, digit_shift), digit_limit);
            const __m128i space = _mm_or_si128(_mm_cmplt_epi8(_mm_add_epi8(b, space_shift), space_limit),
                                               _mm_cmpeq_epi8(b, _mm_set1_epi8(' ')));
            m.digit |= mask16(digit) << (16 * k);
            m.space |= mask16(space) << (16 * k);
            // A 16-bit shift by 7 puts each byte's bit 0 into that byte's top bit, and movemask
            // reads the top bits.
            m.low_bit |= mask16(_mm_slli_epi16(b, 7)) << (16 * k);
        }
        return m;
    }

    // Whether each byte minus base is at most limit, unsigned.
    static bool matches(const char* p, const uint8_t* base, const uint8_t* limit) {
        // Saturating subtraction leaves zero wherever byte - base is at most limit. A nonzero lane
        // anywhere marks a mismatch, so all 64 bytes match only when the OR stays zero.
        __m128i over = _mm_setzero_si128();
        for (unsigned k = 0; k < 4; ++k)
            over = _mm_or_si128(over, _mm_subs_epu8(_mm_sub_epi8(loadu(p + 16 * k), load(base + 16 * k)),
                                                    load(limit + 16 * k)));
        return _mm_movemask_epi8(_mm_cmpeq_epi8(over, _mm_setzero_si128())) == 0xFFFF;
    }

    static uint64_t low_bits(const char* p) {
        uint64_t low = 0;
        for (unsigned k = 0; k < 4; ++k) low |= mask16(_mm_slli_epi16(loadu(p + 16 * k), 7)) << (16 * k);
        return low;
    }

    // The low bits of bytes 0, 2, .. 62: the even bytes packed together.
    static uint32_t even_low_bits(const char* p) {
        const __m128i even = _mm_set1_epi16(0x00FF);
        uint32_t bits = 0;
        for (unsigned k = 0; k < 2; ++k) {
            // Masking with 0x00FF keeps each even byte as a 16-bit value of at most 255, so packus
            // packs it unchanged. The 32 input bytes become 16 even bytes in their order.
            const __m128i packed = _mm_packus_epi16(_mm_and_si128(loadu(p + 32 * k), even),
                                                    _mm_and_si128(loadu(p + 32 * k + 16), even));
            bits |= static_cast<uint32_t>(mask16(_mm_slli_epi16(packed, 7))) << (16 * k);
        }
        return bits;
    }

    static uint64_t signs(const char* p) {
        uint64_t sign = 0;
        for (unsigned k = 0; k < 4; ++k) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            // Each sign mask covers one 16-byte quarter.
            sign |= mask16(_mm_or_si128(_mm_cmpeq_epi8(b, _mm_set1_epi8('+')), _mm_cmpeq_epi8(b, _mm_set1_epi8('-'))))
                    << (16 * k);
        }
        return sign;
    }
};

}  // namespace

void parse_blocks_sse2(parse_cursor& c, bool fast_layouts) { parse_blocks<sse2_classifier>(c, fast_layouts); }

}  // namespace pdm::io::detail
