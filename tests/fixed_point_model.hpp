// A plain per-sample integer model of the fixed-point chain, written from
// the stages' definitions: the CIC's integers from the per-bit reference,
// the pruning, each half-band output as one sum added term by term into a
// register that wraps or saturates, the rounding rules, the DC blocker's
// recurrence, the output's saturation. Slow and obvious.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "filters/chain.hpp"
#include "naive_decoder.hpp"

namespace fixed_model {

using pdm::rounding;
using bits_t = std::vector<int>;

// floor(x / 2^s) by division, then the rule on the remainder.
inline int64_t model_round(int64_t x, int s, rounding rule) {
    if (s == 0) return x;
    const int64_t d = int64_t{1} << s;
    int64_t q = x / d;  // toward zero
    if (q * d > x) --q;
    const int64_t rest = x - q * d;  // 0 <= rest < d
    if (rule == rounding::truncate) return q;
    if (2 * rest > d) return q + 1;
    if (2 * rest == d) return rule == rounding::half_up || q % 2 != 0 ? q + 1 : q;
    return q;
}

struct model_counts {
    int acc_overflows = 0;     // additions past the accumulator's range
    int output_saturated = 0;  // half-band or DC blocker values held at the output's limits
};

struct model_out {
    std::vector<int32_t> cic, halfband, dc;
    std::vector<float> frames;
    model_counts counts;
};

// One channel's whole chain, sample by sample.
inline model_out model(const bits_t& bits, const pdm::chain_config& c) {
    const pdm::fixed_point_config& f = c.fixed;
    model_out m;
    const size_t r = static_cast<size_t>(c.decimation / 2);
    // The CIC's full width: +-R^5 in G bits, 2^(G-2) >= R^5.
    int g = 0;
    while (std::pow(2.0, g) < std::pow(static_cast<double>(r), 5)) ++g;
    const int width = g + 2, prune = std::max(0, width - f.cic_bits);
    bits_t whole = bits;
    whole.resize(bits.size() / (3 * r * 2) * (3 * r * 2));
    for (int32_t v : naive::cic5_values(whole, r, c.invert)) m.cic.push_back(static_cast<int32_t>(model_round(v, prune, rounding::truncate)));

    // Coefficients: nearest, ties away from zero.
    const std::vector<float> h = naive::halfband_taps();
    std::vector<int64_t> q;
    for (float t : h) {
        const double scaled = std::ldexp(std::fabs(static_cast<double>(t)), f.coeff_bits - 1);
        const auto mag = static_cast<int64_t>(std::floor(scaled + 0.5));
        q.push_back(t < 0 ? -mag : mag);
    }
    const int shift = (f.coeff_bits - 1) + (width - 2) - prune - (f.output_bits - 1);
    const int64_t acc_max = (int64_t{1} << (f.acc_bits - 1)) - 1, acc_min = -acc_max - 1;
    const int64_t out_max = (int64_t{1} << (f.output_bits - 1)) - 1, out_min = -out_max - 1;
    const auto hold_output = [&](int64_t v) {
        if (v > out_max || v < out_min) ++m.counts.output_saturated;
        return static_cast<int32_t>(std::min(std::max(v, out_min), out_max));
    };
    std::vector<int64_t> x(31, 0);
    x.insert(x.end(), m.cic.begin(), m.cic.end());
    for (size_t out = 0; 2 * out < m.cic.size(); ++out) {
        int64_t acc = 0;
        for (size_t k = 0; k < 31; ++k) {
            acc += q[k] * x[2 * out + k];
            if (acc > acc_max || acc < acc_min) {
                ++m.counts.acc_overflows;
                if (f.acc_saturate) {
                    acc = acc > acc_max ? acc_max : acc_min;
                } else {
                    const int64_t span = acc_max - acc_min + 1;
                    acc = ((acc - acc_min) % span + span) % span + acc_min;
                }
            }
        }
        m.halfband.push_back(hold_output(model_round(acc, shift, f.round)));
    }
    int64_t a = 0, x1 = 0;
    for (int32_t v : m.halfband) {
        if (!c.highpass) {
            m.dc.push_back(v);
            continue;
        }
        a = (v - x1) * (int64_t{1} << f.dc_fraction_bits) + a - static_cast<int64_t>(std::floor(static_cast<double>(a) / 64.0));
        x1 = v;
        m.dc.push_back(hold_output(model_round(a, f.dc_fraction_bits, f.round)));
    }
    for (int32_t y : m.dc) m.frames.push_back(static_cast<float>(std::ldexp(static_cast<double>(y), 31 - f.output_bits)));
    return m;
}

}  // namespace fixed_model
