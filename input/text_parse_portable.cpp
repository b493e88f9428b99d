// The block parser for any target: bytes classified one at a time.
#include "input/text_parse_kernels.hpp"

namespace pdm::io::detail {
namespace {

// Classifies one byte at a time and offers the same static members as the vector classifiers, so
// parse_blocks runs unchanged on any target.
struct portable_classifier {
    static byte_classes classify(const char* p) {
        byte_classes m{0, 0, 0, 0};
        for (unsigned k = 0; k < 64; ++k) {
            const auto b = static_cast<unsigned char>(p[k]);
            const uint64_t bit = uint64_t{1} << k;
            if (is_digit(b)) m.digit |= bit;
            // C white space is the space plus the run 0x09 to 0x0D: \t \n \v \f \r.
            if (b == ' ' || (b >= '\t' && b <= '\r')) m.space |= bit;
            // Since '0' is even, a digit byte's bit 0 is the parity of the digit's value.
            if (b & 1u) m.low_bit |= bit;
        }
        return m;
    }

    static bool matches(const char* p, const uint8_t* base, const uint8_t* limit) {
        for (unsigned k = 0; k < 64; ++k)
            if (static_cast<uint8_t>(static_cast<unsigned char>(p[k]) - base[k]) > limit[k]) return false;
        return true;
    }

    static uint64_t low_bits(const char* p) {
        uint64_t low = 0;
        for (unsigned k = 0; k < 64; ++k) low |= static_cast<uint64_t>(p[k] & 1) << k;
        return low;
    }

    // In the one-byte-separator layouts the digits sit on the even bytes, so these 32 parities
    // form a whole word.
    static uint32_t even_low_bits(const char* p) { return gather_even_bits(low_bits(p)); }

    static uint64_t signs(const char* p) {
        uint64_t sign = 0;
        for (unsigned k = 0; k < 64; ++k)
            if (p[k] == '+' || p[k] == '-') sign |= uint64_t{1} << k;
        return sign;
    }
};

}  // namespace

void parse_blocks_portable(parse_cursor& c, bool fast_layouts) {
    parse_blocks<portable_classifier>(c, fast_layouts);
}

}  // namespace pdm::io::detail
