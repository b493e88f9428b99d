#include "filters/chain.hpp"

namespace pdm {

void chain_decode(chain_state& state, const uint32_t* words, float* out, int32_t blocks) {
    for (int32_t b = 0; b < blocks; ++b) {
        float cic_out[6];
        cic5_decimate64(state.cic, words, cic_out, 1.0f, 6);
        halfband_decimate2(state.halfband, cic_out, out, 6);
        dc_block(state.dc, out, out, samples_per_block);
        words += words_per_block;
        out += samples_per_block;
    }
}

int32_t sample_to_int32(float sample) {
    if (!(sample < 2147483648.0f)) return INT32_MAX;
    if (sample < -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(sample);
}

}  // namespace pdm
