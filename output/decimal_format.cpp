#include "output/decimal_format.hpp"

namespace pdm::io {
namespace {

// n < 10000 as four ASCII digits, the first in the lowest byte. n/100 and
// n%100 go to two 16-bit lanes, each of which splits by 10 into bytes; the
// multiply-and-shift quotients are exact for these ranges (n/100 for
// n < 43699, n/10 for n < 179), and no lane's product reaches the next.
inline uint32_t four_digits(uint32_t n) {
    const uint32_t hundreds = (n * 10486) >> 20;
    uint32_t v = hundreds | (n - hundreds * 100) << 16;
    const uint32_t tens = (v * 103) >> 10 & 0x000F000Fu;
    v = tens | (v - tens * 10) << 8;
    return v + 0x30303030u;
}

}  // namespace

// On x86-64 a second copy for AVX2, twice as wide, is chosen at load time
// when the CPU has it.
#if defined(__x86_64__) && defined(__ELF__) && !defined(PDMDEC_NO_CPU_CLONES)
__attribute__((target_clones("avx2", "default")))
#endif
void split_decimal(const int32_t* values, int count, decimal_digits& d) {
    for (int k = 0; k < count; ++k) {
        const auto i = static_cast<size_t>(k);
        const int32_t value = values[i];
        const uint32_t negative = value < 0 ? 1u : 0u;
        const uint32_t u = negative != 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        const uint32_t high = u / 100000000u;  // 0 .. 21
        const uint32_t low = u - high * 100000000u;
        const uint32_t middle = low / 10000u;
        d.leading[i] = (0x30u + high / 10) | (0x30u + high % 10) << 8;
        d.middle[i] = four_digits(middle);
        d.last[i] = four_digits(low - middle * 10000u);
        // Written out: a loop here keeps the compiler from vectorising.
        d.length[i] = 1u + (u >= 10u) + (u >= 100u) + (u >= 1000u) + (u >= 10000u) + (u >= 100000u) +
                      (u >= 1000000u) + (u >= 10000000u) + (u >= 100000000u) + (u >= 1000000000u);
        d.negative[i] = negative;
    }
}

}  // namespace pdm::io
