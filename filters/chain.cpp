#include "filters/chain.hpp"

#include <algorithm>

namespace pdm {

// Each stage runs over many blocks per call: the half-band filter costs a
// quarter as much fed a few hundred samples at once as fed six. Every call
// takes an even number of samples, so the outputs are those of six at a time.
void chain_decode(chain_state& state, const uint32_t* words, float* out, int32_t blocks) {
    constexpr int32_t chunk_blocks = 256;
    constexpr int cic_per_block = 2 * samples_per_block;
    float cic_out[chunk_blocks * cic_per_block];
    while (blocks > 0) {
        const int32_t n = std::min(blocks, chunk_blocks);
        const auto samples = static_cast<int16_t>(n * samples_per_block);
        cic5_decimate64(state.cic, words, cic_out, 1.0f, n * cic_per_block);
        halfband_decimate2(state.halfband, cic_out, out, static_cast<int16_t>(2 * samples));
        dc_block(state.dc, out, out, samples);
        words += n * words_per_block;
        out += n * samples_per_block;
        blocks -= n;
    }
}

}  // namespace pdm
