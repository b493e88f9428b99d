// Packed PDM bits: eight to a byte, bytes in time order.
#pragma once

#include <cstdint>

namespace pdm {

// The order of the eight bits in a byte: the earliest bit is bit 0
// (lsb_first) or bit 7 (msb_first).
enum class bit_order { lsb_first, msb_first };

// Mirrors the bits inside each byte of x, leaving the bytes in place: turns
// four msb-first bytes into lsb-first ones and back.
constexpr uint32_t reverse_bits_in_bytes(uint32_t x) {
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    return ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
}

}  // namespace pdm
