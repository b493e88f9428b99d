// 32-bit integers in decimal, as printf("%d") writes them, in two passes.
// split_decimal turns a run of values into digit bytes, lengths and signs
// with arithmetic alone (multiply-and-shift quotients, compares), which the
// compiler turns into vector code; place_decimal then stores one value's
// text with two unaligned writes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace pdm::io {

// The most place_decimal writes: "-2147483648".
constexpr size_t max_int32_chars = 11;
// Values per split_decimal call, at most.
constexpr int decimal_run = 256;

struct decimal_digits {
    // As ASCII, first digit in the lowest byte: the two leading digits of
    // the ten (zeros included), then the next four, then the last four.
    uint32_t leading[decimal_run];
    uint32_t middle[decimal_run];
    uint32_t last[decimal_run];
    uint32_t length[decimal_run];    // digits without leading zeros, 1 .. 10
    uint32_t negative[decimal_run];  // 1 or 0
};

// Splits values[0 .. count), count <= decimal_run.
void split_decimal(const int32_t* values, int count, decimal_digits& d);

// Writes value k of d at `at` and returns its end. May store up to
// max_int32_chars bytes past `at` whatever the length, so the caller keeps
// that much room.
inline char* place_decimal(char* at, const decimal_digits& d, int k) {
    const auto i = static_cast<size_t>(k);
    *at = '-';
    at += d.negative[i];
    if constexpr (std::endian::native != std::endian::little) {
        char digits[10];
        for (unsigned b = 0; b < 10; ++b) {
            const uint32_t word = b < 2 ? d.leading[i] : b < 6 ? d.middle[i] : d.last[i];
            digits[b] = static_cast<char>(word >> (8 * (b < 2 ? b : (b - 2) % 4)));
        }
        std::memcpy(at, digits + 10 - d.length[i], d.length[i]);
        return at + d.length[i];
    }
    // Of the leading zeros to drop, up to two are in the leading pair; when
    // both are, the pair's store leaves zero bytes that the next overwrites.
    const uint32_t lead = 10 - d.length[i];
    const uint32_t from_pair = lead < 2 ? lead : 2;
    const auto pair = static_cast<uint16_t>(d.leading[i] >> (8 * from_pair));
    const uint64_t eight = (d.middle[i] | static_cast<uint64_t>(d.last[i]) << 32) >> (8 * (lead - from_pair));
    std::memcpy(at, &pair, 2);
    std::memcpy(at + 2 - from_pair, &eight, 8);
    return at + d.length[i];
}

}  // namespace pdm::io
