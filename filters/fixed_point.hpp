// The integer steps that the fixed-point stages share: dropping low bits
// with a chosen rounding, and holding a value to a register's width. Every
// step is defined on exact integers, so any language or RTL reproduces it.
#pragma once

#include <cstdint>

namespace pdm {

// How a value loses its s lowest bits (x / 2^s to an integer):
//   truncate:  floor(x / 2^s), what an arithmetic shift right gives (toward
//              minus infinity, not toward zero);
//   half_up:   floor((x + 2^(s-1)) / 2^s), ties toward plus infinity;
//   half_even: to the nearest integer, ties to the even one.
enum class rounding { truncate, half_up, half_even };

// x / 2^s rounded as `rule`; s from 0 (x itself) to 62.
constexpr int64_t round_shift(int64_t x, int s, rounding rule) {
    if (s <= 0) return x;
    const int64_t q = x >> s;  // floor: right shifts of negative values are arithmetic in C++20
    if (rule == rounding::truncate) return q;
    const int64_t rest = x - q * (int64_t{1} << s);
    const int64_t half = int64_t{1} << (s - 1);
    if (rest > half || (rest == half && (rule == rounding::half_up || (q & 1) != 0))) return q + 1;
    return q;
}

// x held to a signed register of `bits` bits (1 to 63): clamped to
// -2^(bits-1) .. 2^(bits-1) - 1.
constexpr int64_t saturate(int64_t x, int bits) {
    const int64_t high = (int64_t{1} << (bits - 1)) - 1;
    return x > high ? high : x < -high - 1 ? -high - 1 : x;
}

// x kept to its `bits` low bits (1 to 64) read as two's complement: what a
// register of that width holds after an addition that overflows.
constexpr int64_t wrap(int64_t x, int bits) {
    if (bits >= 64) return x;
    const uint64_t low = static_cast<uint64_t>(x) & ((uint64_t{1} << bits) - 1u);
    const uint64_t sign = uint64_t{1} << (bits - 1);
    return static_cast<int64_t>(low ^ sign) - static_cast<int64_t>(sign);
}

}  // namespace pdm
