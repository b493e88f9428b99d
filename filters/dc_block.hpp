// First-order DC-blocking high-pass: H(z) = (1 - z^-1) / (1 - p z^-1), the
// pole p = 0.984375 unless another is chosen.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/fixed_point.hpp"

namespace pdm {

struct dc_state {
    float W;       // input plus the decayed previous W
    float W_prev;  // W before the latest sample
};

// The pole sits at 63/64, close enough to 1 to pass audio and slow enough to
// follow a drifting offset.
constexpr double dc_block_pole = 0.984375;

// The pole whose -3 dB corner lies at `corner` cycles per sample (the corner
// in Hz over the sample rate), on the grid the filter takes. With
// t = sin(pi * corner), evaluated in double:
//   p = 1 - 2t(t + sqrt(1 + t^2)),
// rounded to the nearest multiple of 2^-24. On that grid p has at most 24
// significant bits, so W * p is exact in double and a fused multiply-add
// gives the same W as a separate product and sum. 0 < corner <=
// dc_block_max_corner; the corner of 63/64 gives 63/64 exactly.
double dc_block_pole_for(double corner);

// The -3 dB corner of a pole, in cycles per sample:
//   asin(e / (2 sqrt(1 + e))) / pi,  e = 1 - p,
// from |H|^2 = 1/2, which holds where 1 - cos(w) = e^2 / (2 (1 + e)).
// 63/64 gives 0.0024675 (59.22 Hz at 24 kHz).
double dc_block_corner_of(double pole);

// The highest corner: that of the pole 1/2 (0.0654 cycles per sample); a
// pole below it would no longer pass the audio band's low end alone.
double dc_block_max_corner();

// Writes n outputs; in and out may be the same array. 0 or less does nothing.
// The pole is 63/64, or `pole` (a multiple of 2^-24 in [1/2, 1), as
// dc_block_pole_for gives).
void dc_block(dc_state& state, const float* in, float* out, int16_t n);
void dc_block(dc_state& state, double pole, const float* in, float* out, int16_t n);

// The same filter on interleaved frames: sample c of frame i is
// frames[i * channels + c] and has its own state, states[c]. Stepping the
// channels side by side lets their chains of dependent steps overlap.
void dc_block_frames(dc_state* states, int channels, float* frames, size_t count, double pole = dc_block_pole);

// The same pole in integers, with f fraction bits (0 to 16) below the
// output's LSB. Per input x (out_bits wide; x1 the input before it, zero at
// first) a register a, zero at first, takes
//     a = (x - x1) * 2^f + a - floor(a / 64)
// and the output is round_shift(a, f, round), saturated to out_bits. That is
// y = x - x1 + (63/64) y in fixed point: a holds y with f more bits, and
// |a| < 2^(out_bits + f + 1), so out_bits + f + 2 bits never overflow.
struct dc_fixed_state {
    int32_t x1;
    int64_t a;
};
void dc_block_fixed(dc_fixed_state& state, int fraction_bits, int out_bits, rounding round, const int32_t* in,
                    int32_t* out, size_t n);

// Process-wide form on one shared state, zero at start.
void dc_block(const float* in, float* out, int16_t n);

}  // namespace pdm
