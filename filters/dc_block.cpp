#include "filters/dc_block.hpp"

#include <algorithm>

namespace pdm {
namespace {

dc_state process_dc_state{};

// One channel's steps are a chain, each waiting for the last. A fused
// multiply-add shortens the chain without changing a value: w * 63/64 is
// exact in double (24 + 6 significant bits), so rounding w * pole + x once
// rounds the same sum as the separate product and addition do.
template <bool Fused>
inline void dc_block_steps(dc_state& state, const float* in, float* out, int16_t n) {
    // Local copies: out could alias the state, which would send W through
    // memory at every sample, in the chain of dependent steps.
    float w = state.W, w_prev = state.W_prev;
    for (int16_t i = 0; i < n; ++i) {
        const float x = in[i];
        w_prev = w;
        if constexpr (Fused) {
            w = static_cast<float>(__builtin_fma(static_cast<double>(w), dc_block_pole, static_cast<double>(x)));
        } else {
            w = static_cast<float>(static_cast<double>(w) * dc_block_pole + static_cast<double>(x));
        }
        out[i] = static_cast<float>(static_cast<double>(w) - static_cast<double>(w_prev));
    }
    state.W = w;
    state.W_prev = w_prev;
}

// x86-64 has the instruction on most CPUs since 2013: chosen at run time.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("fma"))) void dc_block_fused(dc_state& state, const float* in, float* out, int16_t n) {
    dc_block_steps<true>(state, in, out, n);
}
bool cpu_fuses() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma");
}
#endif

}  // namespace

void dc_block(dc_state& state, const float* in, float* out, int16_t n) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool fused = cpu_fuses();
    if (fused) return dc_block_fused(state, in, out, n);
#elif defined(__aarch64__)
    return dc_block_steps<true>(state, in, out, n);
#endif
    dc_block_steps<false>(state, in, out, n);
}

namespace {

// G channels from `first` on, a stride of `channels` floats between frames.
template <int G>
void dc_block_group(dc_state* states, size_t channels, float* first, size_t count) {
    float w[G], w_prev[G];
    for (int g = 0; g < G; ++g) w[g] = states[g].W, w_prev[g] = states[g].W_prev;
    for (size_t i = 0; i < count; ++i, first += channels) {
        for (int g = 0; g < G; ++g) {
            w_prev[g] = w[g];
            w[g] = static_cast<float>(static_cast<double>(w[g]) * dc_block_pole + static_cast<double>(first[g]));
            first[g] = static_cast<float>(static_cast<double>(w[g]) - static_cast<double>(w_prev[g]));
        }
    }
    for (int g = 0; g < G; ++g) states[g].W = w[g], states[g].W_prev = w_prev[g];
}

}  // namespace

void dc_block_frames(dc_state* states, int channels, float* frames, size_t count) {
    const auto n = static_cast<size_t>(channels);
    for (size_t c = 0; c < n; c += 8) {
        switch (std::min<size_t>(n - c, 8)) {
            case 1: dc_block_group<1>(states + c, n, frames + c, count); break;
            case 2: dc_block_group<2>(states + c, n, frames + c, count); break;
            case 3: dc_block_group<3>(states + c, n, frames + c, count); break;
            case 4: dc_block_group<4>(states + c, n, frames + c, count); break;
            case 5: dc_block_group<5>(states + c, n, frames + c, count); break;
            case 6: dc_block_group<6>(states + c, n, frames + c, count); break;
            case 7: dc_block_group<7>(states + c, n, frames + c, count); break;
            default: dc_block_group<8>(states + c, n, frames + c, count); break;
        }
    }
}

void dc_block(const float* in, float* out, int16_t n) { dc_block(process_dc_state, in, out, n); }

}  // namespace pdm
