// 31-tap half-band low-pass filter, decimating by 2.
//
// Both forms compute the same filter over the same history and keep every
// second result: halfband_decimate2 folds the symmetric pairs and skips the
// zero taps; halfband_decimate2_dot runs a plain dot product over all 31 taps.
// They round differently, so their results may differ in the last bits.
// Calls of either form continue one history; any count from 1 to 32767 is
// accepted, and 0 or less does nothing.
#pragma once

#include <array>
#include <cstdint>

#include "filters/fixed_point.hpp"

namespace pdm {

constexpr int halfband_taps = 31;

struct halfband_state {
    // The last 31 input samples of all earlier calls, oldest first.
    float history[halfband_taps];
};

// h[0] .. h[30] in index order, zeros included; symmetric, centre tap 0.5.
extern const std::array<float, halfband_taps> halfband_coeffs;

// Filters n new samples and writes ceil(n/2) outputs. Output m of a call is
// centred on the input sample 16 - 2m places before the call's first new one.
void halfband_decimate2(halfband_state& state, const float* in, float* out, int16_t n);
void halfband_decimate2_dot(halfband_state& state, const float* in, float* out, int16_t n);

// Single-precision dot product: `blocks` groups of four multiply-adds, then
// `remaining` single ones, each rounded to float in turn.
float dot_product4(const float* coeffs, const float* samples, int16_t blocks, int16_t remaining);

// The same filter in integers, as hardware computes it. Coefficients:
// q[k] = h[k] * 2^(bits-1) rounded to the nearest integer, ties away from
// zero, from the single-precision h above (the centre 0.5 becomes
// 2^(bits-2)); bits from 4 to 24.
void halfband_fixed_coefficients(int bits, int32_t (&q)[halfband_taps]);

// An output: acc = the sum over k = 0..30 of q[k] * x[2m + k - 31] (x the
// inputs, zero before the first), added in that order into a register of
// acc_bits bits that wraps or, with acc_saturate, saturates after every
// addition; then round_shift(acc, shift, round), saturated to out_bits.
struct halfband_fixed_params {
    int32_t q[halfband_taps];
    int acc_bits;       // 16 to 63
    bool acc_saturate;  // false: wraps
    int shift;          // 0 to 62
    rounding round;
    int out_bits;  // 2 to 32
};

struct halfband_fixed_state {
    int32_t history[halfband_taps];  // the last 31 inputs, oldest first
};

// Filters n new inputs (0 or more) and writes ceil(n/2) outputs, as
// halfband_decimate2 places them. Calls continue one history.
void halfband_decimate2_fixed(halfband_fixed_state& state, const halfband_fixed_params& p, const int32_t* in,
                              int32_t* out, int n);

// Process-wide forms on one shared history, zero at start.
void halfband_decimate2(const float* in, float* out, int16_t n);
void halfband_decimate2_dot(const float* in, float* out, int16_t n);

}  // namespace pdm
