// The flat chain's coefficients, written by tools/design-flat-chain.py;
// do not edit by hand.
#pragma once

#include <array>
#include <cstdint>

namespace pdm {

constexpr int flat_halfband1_taps = 23;
constexpr int flat_halfband2_taps = 79;
constexpr int flat_compensator_taps = 9;
constexpr int flat_min_ratio = 4;
constexpr int flat_max_ratio = 32;

// Single-precision bit patterns. A half-band's non-zero outer taps, centre
// outwards: h[M - 1], h[M - 3], ... (= h[M + 1], h[M + 3], ...); its centre is 1/2.
extern const std::array<uint32_t, (flat_halfband1_taps + 1) / 4> flat_halfband1_bits;
extern const std::array<uint32_t, (flat_halfband2_taps + 1) / 4> flat_halfband2_bits;
// The compensator for each R from flat_min_ratio: its centre tap, then the
// taps 1, 2, ... away from it.
extern const std::array<std::array<uint32_t, (flat_compensator_taps + 1) / 2>,
                        flat_max_ratio - flat_min_ratio + 1>
    flat_compensator_bits;

}  // namespace pdm
