// The flat chain in fixed point against a plain per-sample integer model
// written from docs/libraries.md ("The flat chain in fixed point"): the CIC
// in its convolution form, the pruning, each filter's taps quantised as the
// page says (the compensator's with the gain correction), every sum added
// term by term into a register that wraps or saturates, the rounding rules,
// the DC blocker's recurrence. And its level against the float flat chain's
// at every decimation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "bit_streams.hpp"
#include "engine/stream_decoder.hpp"
#include "fixed_point_model.hpp"
#include "flat_page_tables.hpp"
#include "modulator/stimulus.hpp"

namespace flat_fixed {

using pdm::rounding;

// One flat-chain case. There are no expected flags: the test derives whether overflow is expected
// from acc_bits.
struct widths {
    const char* name;
    int d, cic_bits, coeff_bits, acc_bits;
    bool acc_saturate;
    int output_bits;
    rounding round;
    int dc_fraction_bits;
    bool highpass, invert;
};

pdm::chain_config config_of(const widths& w) {
    pdm::chain_config c;
    c.decimation = w.d;
    c.highpass = w.highpass;
    c.invert = w.invert;
    c.chain = pdm::chain_kind::flat;
    c.arith = pdm::arithmetic::fixed;
    c.fixed = {w.cic_bits, w.coeff_bits, w.acc_bits, w.acc_saturate, w.output_bits, w.round, w.dc_fraction_bits};
    return c;
}

// filters holds four values per output (two first half-band outputs, then the second half-band's,
// then the compensator's), matching the engine's tap layout. acc_overflows counts each term that
// leaves the register, not each output.
struct model_out {
    std::vector<int32_t> cic, filters, dc;
    std::vector<float> frames;
    int acc_overflows = 0;
};

// Nearest, ties away from zero, of an exactly representable double.
int64_t nearest_away(double x) {
    const double mag = std::floor(std::fabs(x) + 0.5);
    return static_cast<int64_t>(x < 0 ? -mag : mag);
}

// Saturates to the signed range of the given width: 8 bits gives [-128, 127].
int64_t hold(int64_t v, int bits) {
    const int64_t hi = (int64_t{1} << (bits - 1)) - 1;
    return std::min(std::max(v, -hi - 1), hi);
}

// One filter: output j is the sum over k of q[k] * x[step j + k - offset],
// term by term into an A-bit register, rounded by `shift`, held to `bits`.
std::vector<int32_t> filter(const std::vector<int32_t>& x, const std::vector<int64_t>& q, int step, int offset,
                            const pdm::fixed_point_config& f, int shift, int bits, int& overflows) {
    // The range of the register for A bits: A = 24 gives [-8388608, 8388607].
    const int64_t acc_max = (int64_t{1} << (f.acc_bits - 1)) - 1, acc_min = -acc_max - 1;
    std::vector<int32_t> y;
    for (size_t j = 0; j < x.size() / static_cast<size_t>(step); ++j) {
        int64_t acc = 0;
        for (size_t k = 0; k < q.size(); ++k) {
            // Samples before the start read as zero. With step 2 and offset 23, output j reads
            // x[2j-23] to x[2j-1], so output 0 reads only zeros and is 0.
            const long i = static_cast<long>(static_cast<size_t>(step) * j + k) - offset;
            acc += q[k] * (i < 0 ? 0 : x[static_cast<size_t>(i)]);
            // Overflow is checked after every term, so a sum that leaves the range and would come
            // back still wraps or clips.
            if (acc > acc_max || acc < acc_min) {
                ++overflows;
                if (f.acc_saturate) {
                    acc = acc > acc_max ? acc_max : acc_min;
                } else {
                    const int64_t span = acc_max - acc_min + 1;
                    // Adding span before the second remainder makes C++'s remainder non-negative.
                    // For A = 24, 8388608 becomes (16777216 % 16777216) - 8388608 = -8388608.
                    acc = ((acc - acc_min) % span + span) % span + acc_min;
                }
            }
        }
        y.push_back(static_cast<int32_t>(hold(fixed_model::model_round(acc, shift, f.round), bits)));
    }
    return y;
}

// N taps with 1/2 at the centre m and outer[k] at offsets ±(2k+1). For N = 23, m is 11, so six
// values reach offsets 1 to 11.
std::vector<double> halfband_taps(const std::vector<double>& outer, int n) {
    std::vector<double> h(static_cast<size_t>(n), 0.0);
    const size_t m = static_cast<size_t>(n - 1) / 2;
    h[m] = 0.5;
    for (size_t k = 0; k < outer.size(); ++k) h[m - (2 * k + 1)] = h[m + (2 * k + 1)] = outer[k];
    return h;
}

model_out model(const flat_page::tables& t, const bit_streams::bits_t& bits, const pdm::chain_config& c) {
    const pdm::fixed_point_config& f = c.fixed;
    model_out m;
    const int r = c.decimation / 4;
    const double r6 = std::pow(static_cast<double>(r), 6);
    int g = 0;
    while (std::ldexp(1.0, g) < r6) ++g;
    const int width = g + 2, prune = std::max(0, width - f.cic_bits);
    const int inner = std::min(width - prune, 25), extra = width - prune - inner;
    for (const int32_t v : flat_page::cic6_values(bits, r, c.invert))
        m.cic.push_back(static_cast<int32_t>(fixed_model::model_round(v, prune, rounding::truncate)));
    const int b = f.coeff_bits;
    const auto quantised = [&](const std::vector<double>& h) {
        std::vector<int64_t> q;
        // Taps are scaled by 2^(b-1), so at 18 bits the centre 1/2 becomes 65536.
        for (const double v : h) q.push_back(nearest_away(std::ldexp(v, b - 1)));
        return q;
    };
    const std::vector<int32_t> y1 =
        filter(m.cic, quantised(halfband_taps(t.b, 23)), 2, 23, f, b - 1 + extra, inner, m.acc_overflows);
    const std::vector<int32_t> y2 = filter(y1, quantised(halfband_taps(t.w, 79)), 2, 79, f, b - 1, inner, m.acc_overflows);
    const std::vector<double>& e = t.e.at(c.decimation);
    std::vector<int64_t> qe;
    for (const int j : {4, 3, 2, 1, 0, 1, 2, 3, 4})
        qe.push_back(nearest_away(std::ldexp(e[static_cast<size_t>(j)], b + width - 4) / r6));
    // For the defaults at D = 64: 16 + 24 - 1 - 0 - 23 = 16.
    const int shift = (b - 2) + (width - 2) - prune - extra - (f.output_bits - 1);
    const std::vector<int32_t> y3 = filter(y2, qe, 1, 8, f, shift, f.output_bits, m.acc_overflows);
    for (size_t j = 0; j < y3.size(); ++j)
        m.filters.insert(m.filters.end(), {y1[2 * j], y1[2 * j + 1], y2[j], y3[j]});
    int64_t a = 0, x1 = 0;
    for (const int32_t v : y3) {
        if (!c.highpass) {
            m.dc.push_back(v);
            continue;
        }
        // a holds F fraction bits and leaks floor(a/64) each sample, a pole of 63/64. Flooring,
        // not truncation toward zero, matters for negative a.
        a = (v - x1) * (int64_t{1} << f.dc_fraction_bits) + a - static_cast<int64_t>(std::floor(static_cast<double>(a) / 64.0));
        x1 = v;
        m.dc.push_back(static_cast<int32_t>(hold(fixed_model::model_round(a, f.dc_fraction_bits, f.round), f.output_bits)));
    }
    // Scaling by 2^(31 - output_bits) puts a full-scale output at 2^30 whatever the width.
    for (const int32_t y : m.dc) m.frames.push_back(static_cast<float>(std::ldexp(static_cast<double>(y), 31 - f.output_bits)));
    return m;
}

struct engine_out {
    std::vector<int32_t> cic, filters, dc;
    std::vector<float> frames;
};

engine_out run_engine(const bit_streams::bits_t& bits, const pdm::chain_config& c) {
    const std::string bytes = bit_streams::as_bytes(bits);
    pdm::stream_decoder dec(1, pdm::interleave::bit, c, true);
    std::vector<float> frames(dec.max_frames(bytes.size()));
    const size_t got = dec.feed_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                      pdm::bit_order::lsb_first, frames.data());
    engine_out e;
    e.frames.assign(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(got));
    // The flat chain's CIC tap holds four values per frame, and its half-band tap holds the four
    // filter values. Exact comparison needs these floats to be whole numbers.
    e.cic.assign(dec.tap_cic(), dec.tap_cic() + 4 * got);
    for (size_t k = 0; k < 4 * got; ++k) e.filters.push_back(static_cast<int32_t>(dec.tap_halfband()[k]));
    for (size_t k = 0; k < got; ++k) e.dc.push_back(static_cast<int32_t>(dec.tap_dc()[k]));
    return e;
}

TEST(FlatFixedPoint, EveryStageMatchesThePerSampleModel) {
    const widths cases[] = {
        {"defaults at 48 kHz from 3.072 MHz", 64, 25, 18, 48, false, 24, rounding::half_even, 8, true, false},
        {"unpruned, truncating, R^6 = 2^30", 128, 32, 24, 63, false, 24, rounding::truncate, 0, true, false},
        {"R = 5, a gain correction, inverted", 20, 25, 18, 48, false, 24, rounding::half_up, 8, true, true},
        {"R = 7, narrow wrapping accumulator", 28, 16, 12, 24, false, 16, rounding::half_even, 4, false, false},
        {"R = 7, narrow saturating accumulator", 28, 16, 12, 24, true, 16, rounding::half_even, 4, false, false},
        {"R = 24, 8-bit output", 96, 20, 14, 40, false, 8, rounding::half_up, 3, true, false},
    };
    const flat_page::tables t = flat_page::read_tables();
    std::mt19937 rng(4040);
    for (const widths& w : cases) {
        SCOPED_TRACE(w.name);
        const pdm::chain_config c = config_of(w);
        ASSERT_EQ(pdm::chain_config_error(c), nullptr);
        // Random-run bits for 3·D·200, then coin flips up to 3·D·400 bits.
        bit_streams::bits_t bits = bit_streams::random_bits(rng, 3 * static_cast<size_t>(w.d) * 200);
        while (bits.size() < 3 * static_cast<size_t>(w.d) * 400) bits.push_back(static_cast<int>(rng() % 2));
        const model_out m = model(t, bits, c);
        // Only the 24-bit registers (the R = 7 cases) must overflow; the others must never do so.
        if (w.acc_bits < 32) {
            EXPECT_GT(m.acc_overflows, 0) << "the narrow register should overflow";
        } else {
            EXPECT_EQ(m.acc_overflows, 0);
        }
        const engine_out e = run_engine(bits, c);
        EXPECT_EQ(e.cic, m.cic);
        EXPECT_EQ(e.filters, m.filters);
        EXPECT_EQ(e.dc, m.dc);
        EXPECT_EQ(e.frames, m.frames);
    }
}

// A 1 kHz tone's level, fixed against float, at every decimation the flat
// chain takes: the gain correction holds it within 0.1 dB wherever R^6 is
// not a power of two.
TEST(FlatFixedPoint, LevelIsTheFloatChainsAtEveryDecimation) {
    // D runs from 16 to 128 in steps of 4, 29 decimations.
    for (int d = 16; d <= 128; d += 4) {
        SCOPED_TRACE(testing::Message() << "D " << d);
        const size_t samples = 1200;
        const size_t n_bits = 3 * static_cast<size_t>(d) * (samples / 3);
        pdm::mod::signal_spec spec;
        spec.freq = 1000.0;
        pdm::mod::channel_stimulus stimulus(spec, pdm::mod::modulator_order::four, 3072000.0,
                                            static_cast<int64_t>(n_bits), 1);
        std::vector<uint8_t> bits(n_bits);
        ASSERT_TRUE(stimulus.next(bits.data(), n_bits));
        std::vector<uint32_t> words((n_bits + 31) / 32, 0);
        for (size_t k = 0; k < n_bits; ++k) words[k / 32] |= static_cast<uint32_t>(bits[k]) << (k % 32);
        double power[2] = {0, 0};
        for (const bool fixed : {false, true}) {
            pdm::chain_config c(d, 0.0, false, false);
            c.chain = pdm::chain_kind::flat;
            if (fixed) c.arith = pdm::arithmetic::fixed;
            pdm::chain_state state{};
            std::vector<float> out(samples);
            // samples / 3 blocks, each of 3·D bits, give the 1200 outputs. Both arithmetics decode
            // the same words from a fresh state.
            pdm::chain_decode(state, c, words.data(), out.data(), static_cast<int32_t>(samples / 3));
            // The first quarter is skipped while the filters settle. The bool indexes power as 0
            // for float and 1 for fixed.
            for (size_t k = samples / 4; k < samples; ++k) power[fixed] += static_cast<double>(out[k]) * out[k];
        }
        EXPECT_NEAR(10 * std::log10(power[1] / power[0]), 0.0, 0.1);
    }
}

}  // namespace flat_fixed
