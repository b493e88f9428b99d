// The whole decimation chain for one stream: CIC by 64, half-band by 2,
// DC blocker. 384 PDM bits (12 packed words) give 3 samples.
#pragma once

#include <cstdint>

#include "filters/cic.hpp"
#include "filters/dc_block.hpp"
#include "filters/halfband.hpp"

namespace pdm {

constexpr int words_per_block = 12;
constexpr int bits_per_block = 32 * words_per_block;
constexpr int samples_per_block = 3;

struct chain_state {
    cic_state cic;
    halfband_state halfband;
    dc_state dc;
};

// Decodes `blocks` blocks: reads 12*blocks words, writes 3*blocks samples.
void chain_decode(chain_state& state, const uint32_t* words, float* out, int32_t blocks);

// A sample as a 32-bit integer: truncated toward zero, and clamped to the
// int32 range (a plain cast of an out-of-range float is undefined).
// Inline: the text writer calls it once per sample.
inline int32_t sample_to_int32(float sample) {
    if (!(sample < 2147483648.0f)) return INT32_MAX;
    if (sample < -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(sample);
}

}  // namespace pdm
