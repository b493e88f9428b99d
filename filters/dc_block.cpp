#include "filters/dc_block.hpp"

namespace pdm {
namespace {
dc_state process_dc_state{};
}

void dc_block(dc_state& state, const float* in, float* out, int16_t n) {
    for (int16_t i = 0; i < n; ++i) {
        const float x = in[i];
        state.W_prev = state.W;
        state.W = static_cast<float>(static_cast<double>(state.W) * dc_block_pole + static_cast<double>(x));
        out[i] = static_cast<float>(static_cast<double>(state.W) - static_cast<double>(state.W_prev));
    }
}

void dc_block(const float* in, float* out, int16_t n) { dc_block(process_dc_state, in, out, n); }

}  // namespace pdm
