#include "filters/dc_block.hpp"

namespace pdm {
namespace {
dc_state process_dc_state{};
}

void dc_block(dc_state& state, const float* in, float* out, int16_t n) {
    // Local copies: out could alias the state, which would send W through
    // memory at every sample, in the chain of dependent steps.
    float w = state.W, w_prev = state.W_prev;
    for (int16_t i = 0; i < n; ++i) {
        const float x = in[i];
        w_prev = w;
        w = static_cast<float>(static_cast<double>(w) * dc_block_pole + static_cast<double>(x));
        out[i] = static_cast<float>(static_cast<double>(w) - static_cast<double>(w_prev));
    }
    state.W = w;
    state.W_prev = w_prev;
}

void dc_block(const float* in, float* out, int16_t n) { dc_block(process_dc_state, in, out, n); }

}  // namespace pdm
