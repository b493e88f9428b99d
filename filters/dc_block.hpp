// First-order DC-blocking high-pass: H(z) = (1 - z^-1) / (1 - 0.984375 z^-1).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pdm {

struct dc_state {
    float W;       // input plus the decayed previous W
    float W_prev;  // W before the latest sample
};

// The pole sits at 63/64, close enough to 1 to pass audio and slow enough to
// follow a drifting offset.
constexpr double dc_block_pole = 0.984375;

// Writes n outputs; in and out may be the same array. 0 or less does nothing.
void dc_block(dc_state& state, const float* in, float* out, int16_t n);

// The same filter on interleaved frames: sample c of frame i is
// frames[i * channels + c] and has its own state, states[c]. Stepping the
// channels side by side lets their chains of dependent steps overlap.
void dc_block_frames(dc_state* states, int channels, float* frames, size_t count);

// Process-wide form on one shared state, zero at start.
void dc_block(const float* in, float* out, int16_t n);

}  // namespace pdm
