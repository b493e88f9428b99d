// Symmetric FIR filters of odd length, decimating by 1 or 2: the flat
// chain's half-bands and its droop compensator.
//
// N taps h[0..N-1], h[k] = h[N-1-k], centre h[M], M = (N-1)/2. Output j of a
// filter decimating by 2 reads the window p[k] = x[2j + k - N]; one that keeps
// every sample reads p[k] = x[j + k - (N - 1)] (k = 0..N-1; x the inputs, zero
// before the first). So a decimating filter's output j needs inputs up to
// 2j - 1, and a non-decimating one's up to j.
//
// In floating point, with RN_d rounding to double and RN_f to float, each
// output is evaluated in double over the non-zero pairs from the outside in,
// the centre last, and rounded to float once:
//   acc = RN_d(RN_d(p[k0] + p[N-1-k0]) * h[k0])          (k0 the outermost)
//   acc = RN_d(acc + RN_d(RN_d(p[k] + p[N-1-k]) * h[k]))   (each next pair)
//   acc = RN_d(acc + RN_d(p[M] * h[M]));  y = RN_f(acc)
// In fixed point, with integer taps q: acc = the sum over k = 0..N-1 of
// q[k] * p[k], in that order, in a register of acc_bits bits that wraps or
// saturates after every addition (a zero tap adds nothing); then
// y = saturate(round_shift(acc, shift, round), out_bits).
#pragma once

#include <cstdint>

#include "filters/fixed_point.hpp"

namespace pdm {

constexpr int fir_max_taps = 127;

struct fir_design {
    int taps;   // N, odd, at most fir_max_taps
    int step;   // 1 or 2
    int pairs;  // the non-zero taps of the outer half
    int index[fir_max_taps / 2];    // their k (< M), outside in
    double value[fir_max_taps / 2]; // their h[k]
    double centre;                  // h[M]
};

// h[0..N-1] from a design, zeros included.
void fir_full_taps(const fir_design& design, double* h);

struct fir_state {
    float history[fir_max_taps];  // the last N inputs, oldest first
};

// Filters n inputs (a multiple of the step) and writes n / step outputs.
// Calls continue one history.
void fir_filter(fir_state& state, const fir_design& design, const float* in, float* out, int n);

struct fir_fixed_params {
    int taps;
    int step;
    int32_t q[fir_max_taps];
    int acc_bits;       // 16 to 63
    bool acc_saturate;  // false: wraps
    int shift;          // 0 to 62
    rounding round;
    int out_bits;  // 2 to 32
};

struct fir_fixed_state {
    int32_t history[fir_max_taps];
};

void fir_filter_fixed(fir_fixed_state& state, const fir_fixed_params& p, const int32_t* in, int32_t* out, int n);

}  // namespace pdm
