// The flat chain's own stages: a sixth-order CIC by R = D/4, two half-bands
// each decimating by 2, and a short FIR at the output rate that undoes the
// droop of the three before it (tools/design-flat-chain.py designs them).
// The DC blocker and the gain after them are the default chain's.
//
// Floating point: the CIC's integer v becomes c = RN_f(RN_d(v * s)),
// s = RN_d(2^30 / R^6); each FIR (fir.hpp) rounds its output to float.
// Fixed point, with W, B, A, O the configured widths and G the smallest
// width that holds +-R^6 (2 + ceil(log2 R^6)):
//   CIC: c = floor(v / 2^S), S = max(0, G - W); the filters then carry
//     M = min(G - S, 25) bits (at most 25, so that every value is exact in a
//     float tap), E = G - S - M bits fewer than the CIC.
//   Half-bands: taps q = round(h * 2^(B-1)), ties away from zero (the centre
//     2^(B-2)); acc over A bits; y = sat(round(acc, B - 1 + E), M) for the
//     first, sat(round(acc, B - 1), M) for the second.
//   Compensator, with the gain correction k = 2^(G-2) / R^6 folded into its
//     taps: q = round(RN_d(e * 2^(B+G-4) / R^6)), ties away from zero;
//     y = sat(round(acc, T), O), T = (B - 2) + (G - 2) - S - E - (O - 1), which
//     puts a full-scale input (R^6 at the CIC) at 2^(O-1) for every R.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/cic6.hpp"
#include "filters/fir.hpp"
#include "filters/flat_coefficients.hpp"

namespace pdm {

// CIC outputs, filter values per output sample.
constexpr int flat_cic_per_sample = 4;
constexpr int flat_filter_values_per_sample = 4;  // half-band 1 (two), half-band 2, compensator
constexpr int flat_filter_max_bits = 25;          // the fixed-point filters' widest values

struct flat_state {
    cic6_state cic;
    fir_state halfband1, halfband2, compensator;
    fir_fixed_state halfband1_fixed, halfband2_fixed, compensator_fixed;
};

// D a multiple of 4 with R = D/4 from flat_min_ratio to flat_max_ratio.
bool flat_decimation_supported(int decimation);

// The filters' taps as floats (widened to double).
const fir_design& flat_halfband1();
const fir_design& flat_halfband2();
const fir_design& flat_compensator(int decimation);

// The CIC's scale s.
double flat_cic_scale(int decimation);

struct flat_fixed_plan {
    int cic_width;  // G
    int cic_shift;  // S
    fir_fixed_params halfband1, halfband2, compensator;
};
// The widths as the header defines them; fixed_point_config's fields.
flat_fixed_plan flat_plan(int decimation, int cic_bits, int coeff_bits, int acc_bits, bool acc_saturate,
                          int output_bits, rounding round);

// Runs n blocks (3 output samples, 12 CIC outputs each) from stream bit
// first_bit. `cic` receives the 12 n CIC integers (after the polarity),
// `filters` the 12 n filter values (4 a sample: half-band 1's two outputs,
// half-band 2's, the compensator's), `out` the 3 n outputs before the DC
// blocker. In fixed point the filter values and outputs are the integers.
void flat_float_blocks(flat_state& state, int decimation, bool invert, const uint32_t* words, size_t first_bit,
                       int32_t* cic, float* filters, float* out, int32_t n);
void flat_fixed_blocks(flat_state& state, const flat_fixed_plan& plan, int decimation, bool invert,
                       const uint32_t* words, size_t first_bit, int32_t* cic, int32_t* filters, int32_t* out,
                       int32_t n);

}  // namespace pdm
