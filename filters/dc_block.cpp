#include "filters/dc_block.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pdm {
namespace {

dc_state process_dc_state{};

// One channel's steps are a chain, each waiting for the last. A fused
// multiply-add shortens the chain without changing a value: w * pole is
// exact in double for a pole of at most 29 significant bits (63/64 has 6,
// the poles of dc_block_pole_for 24 at most), so rounding w * pole + x once
// rounds the same sum as the separate product and addition do.
template <bool Fused>
inline void dc_block_steps(dc_state& state, double pole, const float* in, float* out, int16_t n) {
    // Local copies: out could alias the state, which would send W through
    // memory at every sample, in the chain of dependent steps.
    float w = state.W, w_prev = state.W_prev;
    for (int16_t i = 0; i < n; ++i) {
        const float x = in[i];
        w_prev = w;
        if constexpr (Fused) {
            w = static_cast<float>(__builtin_fma(static_cast<double>(w), pole, static_cast<double>(x)));
        } else {
            w = static_cast<float>(static_cast<double>(w) * pole + static_cast<double>(x));
        }
        out[i] = static_cast<float>(static_cast<double>(w) - static_cast<double>(w_prev));
    }
    state.W = w;
    state.W_prev = w_prev;
}

// x86-64 has the instruction on most CPUs since 2013: chosen at run time.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("fma"))) void dc_block_fused(dc_state& state, double pole, const float* in, float* out,
                                                   int16_t n) {
    dc_block_steps<true>(state, pole, in, out, n);
}
bool cpu_fuses() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma");
}
#endif

// Whether w * pole is exact in double for every float w: the pole has at
// most 29 significant bits.
bool product_is_exact(double pole) {
    const double scaled = std::ldexp(pole, 29 - std::ilogb(pole) - 1);
    return scaled == std::floor(scaled);
}

}  // namespace

double dc_block_pole_for(double corner) {
    const double t = std::sin(std::numbers::pi * corner);
    const double p = 1.0 - 2.0 * t * (t + std::sqrt(1.0 + t * t));
    return std::nearbyint(std::ldexp(p, 24)) / 0x1p24;
}

double dc_block_corner_of(double pole) {
    const double e = 1.0 - pole;
    return std::asin(e / (2.0 * std::sqrt(1.0 + e))) / std::numbers::pi;
}

double dc_block_max_corner() { return dc_block_corner_of(0.5); }

void dc_block(dc_state& state, double pole, const float* in, float* out, int16_t n) {
    if (product_is_exact(pole)) {
#if defined(__x86_64__) && defined(__GNUC__)
        static const bool fused = cpu_fuses();
        if (fused) return dc_block_fused(state, pole, in, out, n);
#elif defined(__aarch64__)
        return dc_block_steps<true>(state, pole, in, out, n);
#endif
    }
    dc_block_steps<false>(state, pole, in, out, n);
}

void dc_block(dc_state& state, const float* in, float* out, int16_t n) { dc_block(state, dc_block_pole, in, out, n); }

namespace {

// G channels from `first` on, a stride of `channels` floats between frames.
template <int G>
void dc_block_group(dc_state* states, size_t channels, float* first, size_t count, double pole) {
    float w[G], w_prev[G];
    for (int g = 0; g < G; ++g) w[g] = states[g].W, w_prev[g] = states[g].W_prev;
    for (size_t i = 0; i < count; ++i, first += channels) {
        for (int g = 0; g < G; ++g) {
            w_prev[g] = w[g];
            w[g] = static_cast<float>(static_cast<double>(w[g]) * pole + static_cast<double>(first[g]));
            first[g] = static_cast<float>(static_cast<double>(w[g]) - static_cast<double>(w_prev[g]));
        }
    }
    for (int g = 0; g < G; ++g) states[g].W = w[g], states[g].W_prev = w_prev[g];
}

}  // namespace

void dc_block_frames(dc_state* states, int channels, float* frames, size_t count, double pole) {
    const auto n = static_cast<size_t>(channels);
    for (size_t c = 0; c < n; c += 8) {
        switch (std::min<size_t>(n - c, 8)) {
            case 1: dc_block_group<1>(states + c, n, frames + c, count, pole); break;
            case 2: dc_block_group<2>(states + c, n, frames + c, count, pole); break;
            case 3: dc_block_group<3>(states + c, n, frames + c, count, pole); break;
            case 4: dc_block_group<4>(states + c, n, frames + c, count, pole); break;
            case 5: dc_block_group<5>(states + c, n, frames + c, count, pole); break;
            case 6: dc_block_group<6>(states + c, n, frames + c, count, pole); break;
            case 7: dc_block_group<7>(states + c, n, frames + c, count, pole); break;
            default: dc_block_group<8>(states + c, n, frames + c, count, pole); break;
        }
    }
}

void dc_block_fixed(dc_fixed_state& state, int fraction_bits, int out_bits, rounding round, const int32_t* in,
                    int32_t* out, size_t n) {
    int64_t a = state.a;
    int32_t x1 = state.x1;
    for (size_t i = 0; i < n; ++i) {
        const int32_t x = in[i];
        a = (int64_t{x} - x1) * (int64_t{1} << fraction_bits) + a - (a >> 6);
        x1 = x;
        out[i] = static_cast<int32_t>(saturate(round_shift(a, fraction_bits, round), out_bits));
    }
    state.a = a;
    state.x1 = x1;
}

void dc_block(const float* in, float* out, int16_t n) { dc_block(process_dc_state, in, out, n); }

}  // namespace pdm
