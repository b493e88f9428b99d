// A 32-bit integer in decimal, as printf("%d") writes it, without loops or
// data-dependent branches: the number's length comes from its highest set
// bit, and its last eight digits are split into bytes by a few
// multiplications on one 64-bit word and stored with one unaligned write.
#pragma once

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace pdm::io {

// The most format_int32 writes: "-2147483648".
constexpr size_t max_int32_chars = 11;

namespace detail {

// n < 10^8 as eight digit values 0..9, one per byte, the first digit in the
// lowest byte. n/10000 and n%10000 go to two 32-bit lanes, each lane splits
// by 100 into two 16-bit lanes and each of those by 10 into bytes; the
// multiply-and-shift quotients are exact for these ranges (n/100 for
// n < 43699, n/10 for n < 179), and no lane's product reaches the next.
inline uint64_t eight_digits(uint32_t n) {
    uint64_t v = n / 10000 | static_cast<uint64_t>(n % 10000) << 32;
    uint64_t q = (v * 10486) >> 20 & 0x0000007F0000007Full;
    v = q | (v - q * 100) << 16;
    q = (v * 103) >> 10 & 0x000F000F000F000Full;
    return q | (v - q * 10) << 8;
}

// Numbers with highest bit b have d or d+1 digits, d being the digit count
// of 2^b; entry b is d in the high half plus 2^32 - 10^d, which carries into
// the high half exactly when the number reaches 10^d.
constexpr std::array<uint64_t, 32> make_digit_count_table() {
    std::array<uint64_t, 32> table{};
    for (unsigned b = 0; b < 32; ++b) {
        uint64_t d = 1, power = 10;
        while (power <= (uint64_t{1} << b)) ++d, power *= 10;
        table[b] = d << 32 | (power < (uint64_t{1} << 32) ? (uint64_t{1} << 32) - power : 0);
    }
    return table;
}
inline constexpr std::array<uint64_t, 32> digit_count_table = make_digit_count_table();

inline int digit_count(uint32_t u) {
    return static_cast<int>((u + digit_count_table[static_cast<size_t>(31 - std::countl_zero(u | 1))]) >> 32);
}

}  // namespace detail

// Writes value at `at` and returns the end. May store up to max_int32_chars
// bytes past `at` whatever the length, so the caller keeps that much room.
inline char* format_int32(char* at, int32_t value) {
    if constexpr (std::endian::native != std::endian::little) {
        return std::to_chars(at, at + max_int32_chars, value).ptr;
    } else {
        *at = '-';
        at += value < 0;
        const uint32_t u = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        if (u < 100000000) {
            const uint64_t digits = detail::eight_digits(u);
            const int lead = std::countr_zero(digits | 1ull << 56) / 8;
            const uint64_t text = (digits + 0x3030303030303030ull) >> (8 * lead);
            std::memcpy(at, &text, 8);
            return at + 8 - lead;
        }
        const uint32_t high = u / 100000000;
        const bool two = high >= 10;
        const auto pair = static_cast<uint16_t>((('0' + high % 10) << 8 | ('0' + high / 10)) >> (two ? 0 : 8));
        std::memcpy(at, &pair, 2);
        at += 1 + two;
        const uint64_t text = detail::eight_digits(u - high * 100000000) + 0x3030303030303030ull;
        std::memcpy(at, &text, 8);
        return at + 8;
    }
}

}  // namespace pdm::io
