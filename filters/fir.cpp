#include "filters/fir.hpp"

#include <algorithm>

namespace pdm {
namespace {

// Inputs per pass.
constexpr int chunk = 256;

// The windows' samples by phase, widened to double once: p[k] of output j is
// phase[k % step][j + k / step].
struct phases {
    double x[2][chunk + fir_max_taps];
};

// Outputs over `count` windows. Each step of the definition goes across the
// outputs, one pass each, so that the compiler makes vector code of it doing
// exactly the same operations per output (-ffp-contract=off: no fused steps).
// On x86-64 an AVX2 copy is chosen at load time when the CPU has it.
#if defined(__x86_64__) && defined(__ELF__) && !defined(PDMDEC_NO_CPU_CLONES)
__attribute__((target_clones("avx2", "default")))
#endif
void float_outputs(const fir_design& f, const phases& ph, float* out, int count) {
    double acc[chunk];
    const int s = f.step;
    for (int t = 0; t < f.pairs; ++t) {
        const int k = f.index[t], l = f.taps - 1 - k;
        const double* a = ph.x[k % s] + k / s;
        const double* b = ph.x[l % s] + l / s;
        const double v = f.value[t];
        if (t == 0)
            for (int j = 0; j < count; ++j) acc[j] = (a[j] + b[j]) * v;
        else
            for (int j = 0; j < count; ++j) acc[j] = acc[j] + (a[j] + b[j]) * v;
    }
    const int m = (f.taps - 1) / 2;
    const double* c = ph.x[m % s] + m / s;
    const double v = f.centre;
    for (int j = 0; j < count; ++j) out[j] = static_cast<float>(acc[j] + c[j] * v);
}

}  // namespace

void fir_full_taps(const fir_design& design, double* h) {
    std::fill_n(h, design.taps, 0.0);
    for (int t = 0; t < design.pairs; ++t) h[design.index[t]] = h[design.taps - 1 - design.index[t]] = design.value[t];
    h[(design.taps - 1) / 2] = design.centre;
}

void fir_filter(fir_state& state, const fir_design& f, const float* in, float* out, int n) {
    const int taps = f.taps, s = f.step;
    float buffer[fir_max_taps + chunk];
    phases ph;
    while (n > 0) {
        const int len = std::min(n, chunk);
        std::copy_n(state.history, taps, buffer);
        std::copy_n(in, len, buffer + taps);
        // Window j starts at buffer[s j + (s == 1)]: see the header.
        const int first = s == 1 ? 1 : 0;
        const int span = taps + len - first;
        for (int i = 0; i < span; ++i) ph.x[i % s][i / s] = static_cast<double>(buffer[first + i]);
        float_outputs(f, ph, out, len / s);
        out += len / s;
        std::copy_n(buffer + len, taps, state.history);
        in += len;
        n -= len;
    }
}

void fir_filter_fixed(fir_fixed_state& state, const fir_fixed_params& p, const int32_t* in, int32_t* out, int n) {
    const int taps = p.taps, s = p.step, m = (taps - 1) / 2;
    // The non-zero taps of the outer half, for the wrapping sum.
    int pair[fir_max_taps / 2];
    int pairs = 0;
    for (int k = 0; k < m; ++k)
        if (p.q[k] != 0) pair[pairs++] = k;
    int32_t buffer[fir_max_taps + chunk];
    while (n > 0) {
        const int len = std::min(n, chunk);
        std::copy_n(state.history, taps, buffer);
        std::copy_n(in, len, buffer + taps);
        const int first = s == 1 ? 1 : 0;
        for (int j = 0; j < len / s; ++j) {
            const int32_t* w = buffer + first + s * j;
            int64_t acc = 0;
            if (p.acc_saturate) {
                for (int k = 0; k < taps; ++k)
                    if (p.q[k] != 0) acc = saturate(acc + int64_t{p.q[k]} * w[k], p.acc_bits);
            } else {
                // Wrapping after every addition is wrapping the exact sum once,
                // and the symmetric taps may share their product: |q| < 2^24,
                // a pair's sum < 2^32 and N < 2^7, so the int64 sum is exact.
                for (int t = 0; t < pairs; ++t) {
                    const int k = pair[t];
                    acc += int64_t{p.q[k]} * (int64_t{w[k]} + w[taps - 1 - k]);
                }
                acc = wrap(acc + int64_t{p.q[m]} * w[m], p.acc_bits);
            }
            *out++ = static_cast<int32_t>(saturate(round_shift(acc, p.shift, p.round), p.out_bits));
        }
        std::copy_n(buffer + len, taps, state.history);
        in += len;
        n -= len;
    }
}

}  // namespace pdm
