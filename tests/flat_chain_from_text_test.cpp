// The flat chain rebuilt from docs/chain.md ("The flat chain, to the bit")
// and nothing else: the page's coefficient tables are read from the page
// itself, the CIC is its convolution form (the coefficients of
// (1 + z^-1 + ... + z^-(R-1))^6 at the page's phase), and each filter follows
// the page's window and order of roundings. Every stage's values must equal
// the library's taps to the bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "flat_page_tables.hpp"
#include "filters/chain.hpp"
#include "modulator/stimulus.hpp"

namespace flat_page {

struct options {
    int d = 64;
    bool invert = false;
    bool highpass = false;
    double gain_db = 0.0;
};

struct stages {
    std::vector<int32_t> cic;
    std::vector<float> hb1, hb2, comp, dc, out;
};

float rn_f(double x) { return static_cast<float>(x); }

// The page's symmetric filter: output j reads p[k] = x[step*j + k - offset].
std::vector<float> symmetric(const std::vector<float>& x, const std::vector<double>& h, int step, int offset) {
    const int n = static_cast<int>(h.size()), m = (n - 1) / 2;
    std::vector<float> y;
    for (size_t j = 0; j < x.size() / static_cast<size_t>(step); ++j) {
        const auto p = [&](int k) {
            const long i = static_cast<long>(step * j) + k - offset;
            return i < 0 ? 0.0 : static_cast<double>(x[static_cast<size_t>(i)]);
        };
        double acc = 0.0;
        bool first = true;
        for (int k = 0; k < m; ++k) {
            if (h[static_cast<size_t>(k)] == 0.0) continue;
            const double term = (p(k) + p(n - 1 - k)) * h[static_cast<size_t>(k)];
            acc = first ? term : acc + term;
            first = false;
        }
        y.push_back(rn_f(acc + p(m) * h[static_cast<size_t>(m)]));
    }
    return y;
}

// A half-band of N taps with centre 1/2 and the table's taps at odd offsets.
std::vector<double> halfband(const std::vector<double>& outer, int n) {
    std::vector<double> h(static_cast<size_t>(n), 0.0);
    const int m = (n - 1) / 2;
    h[static_cast<size_t>(m)] = 0.5;
    for (size_t k = 0; k < outer.size(); ++k)
        h[static_cast<size_t>(m) - (2 * k + 1)] = h[static_cast<size_t>(m) + (2 * k + 1)] = outer[k];
    return h;
}

stages run(const tables& t, const std::vector<uint8_t>& bits, const options& o) {
    stages s;
    const int r = o.d / 4;
    s.cic = cic6_values(bits, r, o.invert);
    const double scale = 0x1p30 / std::pow(static_cast<double>(r), 6);
    std::vector<float> c;
    for (const int32_t v : s.cic) c.push_back(rn_f(static_cast<double>(v) * scale));
    s.hb1 = symmetric(c, halfband(t.b, 23), 2, 23);
    s.hb2 = symmetric(s.hb1, halfband(t.w, 79), 2, 79);
    const std::vector<double>& e = t.e.at(o.d);
    const std::vector<double> comp = {e[4], e[3], e[2], e[1], e[0], e[1], e[2], e[3], e[4]};
    s.comp = symmetric(s.hb2, comp, 1, 8);
    // The DC blocker and gain as the page's default chain has them, its
    // default corner kept in Hz: that of 63/64 at D = 128.
    const double e64 = 1.0 / 64.0;
    const double corner = std::asin(e64 / (2.0 * std::sqrt(1.0 + e64))) / std::numbers::pi / 128 * o.d;
    const double tc = std::sin(std::numbers::pi * corner);
    const double pole = std::nearbyint((1.0 - 2.0 * tc * (tc + std::sqrt(1.0 + tc * tc))) * 0x1p24) * 0x1p-24;
    float w = 0.0f, w_prev = 0.0f;
    for (const float x : s.comp) {
        if (!o.highpass) {
            s.dc.push_back(x);
            continue;
        }
        w_prev = w;
        w = rn_f(static_cast<double>(w) * pole + static_cast<double>(x));
        s.dc.push_back(rn_f(static_cast<double>(w) - static_cast<double>(w_prev)));
    }
    const double gain = std::pow(10.0, o.gain_db / 20.0);
    for (const float y : s.dc) s.out.push_back(gain == 1.0 ? y : rn_f(static_cast<double>(y) * gain));
    return s;
}

std::vector<uint8_t> tone_bits(size_t count, double freq) {
    pdm::mod::signal_spec spec;
    spec.freq = freq;
    pdm::mod::channel_stimulus stimulus(spec, pdm::mod::modulator_order::four, 3072000.0,
                                        static_cast<int64_t>(count), 1);
    std::vector<uint8_t> bits(count);
    EXPECT_TRUE(stimulus.next(bits.data(), count));
    return bits;
}

// Long runs of one value with flips: the largest swings the filters see.
std::vector<uint8_t> run_bits(size_t count) {
    std::vector<uint8_t> bits(count);
    uint64_t state = 7;
    uint8_t level = 1;
    for (size_t n = 0; n < count; ++n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        if ((state >> 58) == 0) level ^= 1u;
        bits[n] = (state >> 33) % 7 == 0 ? static_cast<uint8_t>(level ^ 1u) : level;
    }
    return bits;
}

bool same(float x, float y) { return std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y); }

TEST(FlatChainFromText, TheTablesAreThePagesWhole) {
    const tables t = read_tables();
    EXPECT_EQ(t.b.size(), 6u);
    EXPECT_EQ(t.w.size(), 20u);
    EXPECT_EQ(t.e.size(), 29u);  // D = 16, 20, ..., 128
    for (const auto& [d, e] : t.e) EXPECT_EQ(e.size(), 5u) << "D " << d;
}

TEST(FlatChainFromText, EveryStageMatchesTheLibrary) {
    const tables t = read_tables();
    const options cases[] = {
        {64, false, false, 0.0},  // 48 kHz from 3.072 MHz, bytes per CIC output
        {16, true, true, 0.0},    // R = 4: half a byte per CIC output; inverted
        {20, false, true, 6.0},   // R = 5: outputs at every bit phase; a gain
        {96, false, false, -3.0},
        {128, true, false, 0.0},  // R^6 = 2^30
        {44, false, true, 0.0},   // a scale that rounds
    };
    for (const options& o : cases) {
        for (const bool runs : {false, true}) {
            SCOPED_TRACE(testing::Message() << "D " << o.d << (runs ? ", runs" : ", tone"));
            const int blocks = 50;
            const size_t n_bits = static_cast<size_t>(blocks) * 3 * static_cast<size_t>(o.d);
            const std::vector<uint8_t> bits = runs ? run_bits(n_bits) : tone_bits(n_bits, 997.0 * 64 / o.d);
            const stages want = run(t, bits, o);

            pdm::chain_config config(o.d, o.gain_db, o.invert, o.highpass);
            config.chain = pdm::chain_kind::flat;
            ASSERT_EQ(pdm::chain_config_error(config), nullptr);
            std::vector<uint32_t> words((n_bits + 31) / 32, 0);
            for (size_t k = 0; k < n_bits; ++k) words[k / 32] |= static_cast<uint32_t>(bits[k]) << (k % 32);
            const size_t samples = static_cast<size_t>(blocks) * 3;
            std::vector<int32_t> cic(4 * samples);
            std::vector<float> filters(4 * samples), dc(samples), out(samples);
            pdm::chain_state state{};
            pdm::chain_decode_taps(state, config, words.data(), out.data(),
                                   pdm::chain_taps{cic.data(), filters.data(), dc.data()}, blocks);

            ASSERT_EQ(want.cic.size(), cic.size());
            for (size_t k = 0; k < cic.size(); ++k) ASSERT_EQ(want.cic[k], cic[k]) << "CIC value " << k;
            for (size_t k = 0; k < samples; ++k) {
                ASSERT_TRUE(same(want.hb1[2 * k], filters[4 * k]) && same(want.hb1[2 * k + 1], filters[4 * k + 1]))
                    << "first half-band at sample " << k;
                ASSERT_TRUE(same(want.hb2[k], filters[4 * k + 2])) << "second half-band " << k;
                ASSERT_TRUE(same(want.comp[k], filters[4 * k + 3])) << "compensator " << k;
                ASSERT_TRUE(same(want.dc[k], dc[k])) << "DC blocker " << k;
                ASSERT_TRUE(same(want.out[k], out[k])) << "output " << k;
            }
        }
    }
}

}  // namespace flat_page
