#include "filters/halfband.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace pdm {
namespace {

// The eight non-zero outer taps, centre outwards: h[14] (= h[16]) down to
// h[0] (= h[30]), given by their exact single-precision bit patterns.
constexpr std::array<float, 8> outer_taps = {
    std::bit_cast<float>(0x3EA10FF9u), std::bit_cast<float>(0xBDC33FFEu),
    std::bit_cast<float>(0x3D40FFF5u), std::bit_cast<float>(0xBCCBFFE9u),
    std::bit_cast<float>(0x3C4FFFF3u), std::bit_cast<float>(0xBBC0000Bu),
    std::bit_cast<float>(0x3B180011u), std::bit_cast<float>(0xBA400002u),
};

constexpr std::array<float, halfband_taps> make_full_taps() {
    std::array<float, halfband_taps> h{};
    for (size_t k = 0; k < outer_taps.size(); ++k) {
        h[14 - 2 * k] = outer_taps[k];
        h[16 + 2 * k] = outer_taps[k];
    }
    h[15] = 0.5f;
    return h;
}

halfband_state process_halfband_state{};

// Inputs per pass of decimate, so at most half as many outputs.
constexpr int chunk = 256;

// Outputs over the 31-sample windows starting at p, p + 2, p + 4, ..,
// folded: pairs from the outside in, the centre last. Each step is evaluated
// in double, the accumulator stored as float. One output is a chain of nine
// dependent rounding steps, so the steps go across the outputs instead,
// each pass over all of them: the compiler turns each pass into vector code
// doing exactly the same operations per output.
// On x86-64 a second copy for AVX2, twice as wide, is chosen at load time
// when the CPU has it; -ffp-contract=off keeps it from fusing any step.
// PDMDEC_NO_CPU_CLONES leaves it out (ThreadSanitizer cannot run a
// resolver that runs before it has started).
#if defined(__x86_64__) && defined(__ELF__) && !defined(PDMDEC_NO_CPU_CLONES)
__attribute__((target_clones("avx2", "default")))
#endif
void folded_outputs(const float* p, float* out, int count) {
    // The even samples (all the pairs) and the odd ones (the centres) apart,
    // so that every pass reads consecutive samples.
    float even[chunk / 2 + 15], odd[chunk / 2 + 7];
    for (int m = 0; m < count + 15; ++m) even[m] = p[2 * m];
    for (int m = 0; m < count + 7; ++m) odd[m] = p[2 * m + 1];
    for (int j = 0; j < count; ++j)
        out[j] = static_cast<float>((static_cast<double>(even[j]) + static_cast<double>(even[j + 15])) *
                                    static_cast<double>(outer_taps[7]));
    for (int k = 6; k >= 0; --k) {
        const int lo = 7 - k;  // the pair p[2 lo], p[30 - 2 lo]
        const auto tap = static_cast<double>(outer_taps[static_cast<size_t>(k)]);
        for (int j = 0; j < count; ++j) {
            const double pair = static_cast<double>(even[j + lo]) + static_cast<double>(even[j + 15 - lo]);
            out[j] = static_cast<float>(pair * tap + static_cast<double>(out[j]));
        }
    }
    for (int j = 0; j < count; ++j)
        out[j] = static_cast<float>(static_cast<double>(odd[j + 7]) * 0.5 + static_cast<double>(out[j]));
}

void dot_outputs(const float* p, float* out, int count) {
    for (int j = 0; j < count; ++j)
        out[j] = dot_product4(halfband_coeffs.data(), p + 2 * j, halfband_taps / 4, halfband_taps % 4);
}

// Runs the filter over history + new samples in chunks, so that any count
// works with a small fixed buffer. The chunk length is even, so the outputs
// land on the same samples as one pass over the whole input would give.
template <void (*Outputs)(const float*, float*, int)>
void decimate(halfband_state& state, const float* in, float* out, int16_t n) {
    float buffer[halfband_taps + chunk];
    int remaining = n;
    while (remaining > 0) {
        const int len = std::min(remaining, chunk);
        std::copy_n(state.history, halfband_taps, buffer);
        std::copy_n(in, len, buffer + halfband_taps);
        const int count = (len + 1) / 2;
        Outputs(buffer, out, count);
        out += count;
        std::copy_n(buffer + len, halfband_taps, state.history);
        in += len;
        remaining -= len;
    }
}

}  // namespace

constexpr std::array<float, halfband_taps> halfband_coeffs = make_full_taps();

float dot_product4(const float* coeffs, const float* samples, int16_t blocks, int16_t remaining) {
    float acc = 0.0f;
    auto mac = [&] {
        acc = static_cast<float>(static_cast<double>(*coeffs++) * static_cast<double>(*samples++) +
                                 static_cast<double>(acc));
    };
    for (int16_t b = 0; b < blocks; ++b) {
        mac();
        mac();
        mac();
        mac();
    }
    for (int16_t r = 0; r < remaining; ++r) mac();
    return acc;
}

void halfband_decimate2(halfband_state& state, const float* in, float* out, int16_t n) {
    decimate<folded_outputs>(state, in, out, n);
}
void halfband_decimate2_dot(halfband_state& state, const float* in, float* out, int16_t n) {
    decimate<dot_outputs>(state, in, out, n);
}

void halfband_fixed_coefficients(int bits, int32_t (&q)[halfband_taps]) {
    // h * 2^(bits-1) is exact in double; round() takes ties away from zero.
    for (size_t k = 0; k < halfband_taps; ++k)
        q[k] = static_cast<int32_t>(std::round(std::ldexp(static_cast<double>(halfband_coeffs[k]), bits - 1)));
}

void halfband_decimate2_fixed(halfband_fixed_state& state, const halfband_fixed_params& p, const int32_t* in,
                              int32_t* out, int n) {
    // The zero taps are left out: adding zero changes no register, wrapping
    // or saturating.
    int taps[halfband_taps];
    int nonzero = 0;
    for (int k = 0; k < halfband_taps; ++k)
        if (p.q[k] != 0) taps[nonzero++] = k;
    int32_t buffer[halfband_taps + chunk];
    while (n > 0) {
        const int len = std::min(n, chunk);
        std::copy_n(state.history, halfband_taps, buffer);
        std::copy_n(in, len, buffer + halfband_taps);
        for (int j = 0; j < (len + 1) / 2; ++j) {
            const int32_t* window = buffer + 2 * j;
            int64_t acc = 0;
            if (p.acc_saturate) {
                for (int t = 0; t < nonzero; ++t) {
                    const int k = taps[t];
                    acc = saturate(acc + int64_t{p.q[k]} * window[k], p.acc_bits);
                }
            } else {
                // Wrapping after every addition is wrapping the exact sum once
                // (|q x| < 2^55, 31 terms: the int64 sum is exact), and the
                // symmetric taps share their products.
                for (int t = 0; t < nonzero && taps[t] < 15; ++t) {
                    const int k = taps[t];
                    acc += int64_t{p.q[k]} * (int64_t{window[k]} + window[30 - k]);
                }
                acc = wrap(acc + int64_t{p.q[15]} * window[15], p.acc_bits);
            }
            *out++ = static_cast<int32_t>(saturate(round_shift(acc, p.shift, p.round), p.out_bits));
        }
        std::copy_n(buffer + len, halfband_taps, state.history);
        in += len;
        n -= len;
    }
}

void halfband_decimate2(const float* in, float* out, int16_t n) {
    halfband_decimate2(process_halfband_state, in, out, n);
}
void halfband_decimate2_dot(const float* in, float* out, int16_t n) {
    halfband_decimate2_dot(process_halfband_state, in, out, n);
}

}  // namespace pdm
