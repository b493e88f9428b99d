// The floating-point chain rebuilt from its description in docs/chain.md
// ("Every stage to the bit") and nothing else: a textbook CIC (integrators
// that each add the updated stage below) kept at the phase the page names,
// the comb, the scale, the half-band from the page's coefficient table in
// the page's order of roundings, the DC blocker's recurrence, the gain, and
// the conversions to text and to each sample format. Every stage's values
// must equal the library's taps to the bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "filters/chain.hpp"
#include "modulator/stimulus.hpp"
#include "output/pcm_format.hpp"

namespace {

// The page's table: a_0 .. a_7, h[15 - (2k+1)] = h[15 + (2k+1)] = a_k.
constexpr double a[8] = {0x1.421ff2p-2,  -0x1.867ffcp-4, 0x1.81ffeap-5,  -0x1.97ffd2p-6,
                         0x1.9fffe6p-7, -0x1.800016p-8, 0x1.300022p-9, -0x1.800004p-11};

struct page_stages {
    std::vector<int32_t> cic;  // v[m], after the polarity
    std::vector<float> halfband, dc, out;
};

struct page_options {
    int d = 128;
    bool invert = false;
    bool highpass = true;
    double corner = 0.0;  // cycles per bit, 0: the default
    double gain_db = 0.0;
};

float to_float(double x) { return static_cast<float>(x); }

page_stages page_chain(const std::vector<uint8_t>& bits, const page_options& o) {
    page_stages s;
    const int r = o.d / 2;
    // CIC: textbook integrators, each adding the stage below as updated by
    // this bit; kept after bits mR + R - 5.
    uint32_t j[5] = {}, comb[5] = {};
    for (size_t n = 0; n < bits.size(); ++n) {
        j[0] += bits[n] ? 0xFFFFFFFFu : 1u;
        for (int k = 1; k < 5; ++k) j[k] += j[k - 1];
        if ((n + 5) % static_cast<size_t>(r) != 0 || n + 5 < static_cast<size_t>(r)) continue;
        uint32_t u = j[4];
        for (uint32_t& c : comb) {
            const uint32_t t = u - c;
            c = u;
            u = t;
        }
        const auto v = static_cast<int32_t>(u);
        s.cic.push_back(o.invert ? -v : v);
    }
    // The last bits of a run past the last kept phase belong to the next value.
    s.cic.resize(bits.size() / static_cast<size_t>(r));
    const double scale = 0x1p30 / std::pow(static_cast<double>(r), 5);
    std::vector<float> c;
    for (const int32_t v : s.cic) c.push_back(to_float(static_cast<double>(v) * scale));

    // Half-band: output i from p[k] = c[2i + k - 31], zero before the start.
    const auto p = [&](size_t i, int k) -> double {
        const auto n = static_cast<long>(2 * i) + k - 31;
        return n < 0 ? 0.0 : static_cast<double>(c[static_cast<size_t>(n)]);
    };
    for (size_t i = 0; i < c.size() / 2; ++i) {
        float acc = to_float((p(i, 0) + p(i, 30)) * a[7]);
        for (int k = 6; k >= 0; --k) {
            const double pair = p(i, 14 - 2 * k) + p(i, 16 + 2 * k);
            acc = to_float(pair * a[k] + static_cast<double>(acc));
        }
        s.halfband.push_back(to_float(p(i, 15) * 0.5 + static_cast<double>(acc)));
    }

    // DC blocker.
    double pole = 63.0 / 64.0;
    if (o.d != 128 || o.corner != 0.0) {
        const double e = 1.0 / 64.0;
        const double corner =
            (o.corner != 0.0 ? o.corner : std::asin(e / (2.0 * std::sqrt(1.0 + e))) / std::numbers::pi / 128) * o.d;
        const double t = std::sin(std::numbers::pi * corner);
        pole = std::nearbyint((1.0 - 2.0 * t * (t + std::sqrt(1.0 + t * t))) * 0x1p24) * 0x1p-24;
    }
    float w = 0.0f, w_prev = 0.0f;
    for (const float x : s.halfband) {
        if (!o.highpass) {
            s.dc.push_back(x);
            continue;
        }
        w_prev = w;
        w = to_float(static_cast<double>(w) * pole + static_cast<double>(x));
        s.dc.push_back(to_float(static_cast<double>(w) - static_cast<double>(w_prev)));
    }
    const double g = std::pow(10.0, o.gain_db / 20.0);
    for (const float y : s.dc) s.out.push_back(g == 1.0 ? y : to_float(static_cast<double>(y) * g));
    return s;
}

std::vector<uint8_t> sine_bits(size_t count) {
    pdm::mod::signal_spec spec;
    spec.freq = 1234.0;
    pdm::mod::channel_stimulus stimulus(spec, pdm::mod::modulator_order::four, 3072000.0,
                                        static_cast<int64_t>(count), 1);
    std::vector<uint8_t> bits(count);
    EXPECT_TRUE(stimulus.next(bits.data(), count));
    return bits;
}

// Runs of ones and zeros of random lengths: large, fast swings.
std::vector<uint8_t> burst_bits(size_t count) {
    std::vector<uint8_t> bits(count);
    uint64_t state = 99;
    uint8_t level = 0;
    for (size_t n = 0; n < count; ++n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        if ((state >> 59) == 0) level ^= 1u;
        bits[n] = (state >> 40) % 5 == 0 ? static_cast<uint8_t>(level ^ 1u) : level;
    }
    return bits;
}

bool same_bits(float x, float y) { return std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y); }

TEST(ChainFromText, EveryStageMatchesTheLibrary) {
    const page_options cases[] = {
        {},                                    // the default chain
        {64, true, true, 0.0, 0.0},            // inverted, a power-of-two scale
        {18, false, false, 0.0, 6.0},          // a scale that rounds, no DC blocker, a gain
        {48, false, true, 20.0 / 3072000.0, -3.5},  // a corner of its own
        {16, true, true, 0.0, 0.0},
    };
    for (const page_options& o : cases) {
        for (const bool burst : {false, true}) {
            SCOPED_TRACE(testing::Message() << "D " << o.d << (burst ? ", bursts" : ", sine"));
            const int blocks = 60;
            const size_t n_bits = static_cast<size_t>(blocks) * 3 * static_cast<size_t>(o.d);
            const std::vector<uint8_t> bits = burst ? burst_bits(n_bits) : sine_bits(n_bits);
            const page_stages want = page_chain(bits, o);

            pdm::chain_config config(o.d, o.gain_db, o.invert, o.highpass, o.corner);
            ASSERT_EQ(pdm::chain_config_error(config), nullptr);
            std::vector<uint32_t> words((n_bits + 31) / 32, 0);
            for (size_t k = 0; k < n_bits; ++k) words[k / 32] |= static_cast<uint32_t>(bits[k]) << (k % 32);
            const size_t samples = static_cast<size_t>(blocks) * 3;
            std::vector<int32_t> cic(2 * samples);
            std::vector<float> halfband(samples), dc(samples), out(samples);
            pdm::chain_taps taps{cic.data(), halfband.data(), dc.data()};
            pdm::chain_state state{};
            pdm::chain_decode_taps(state, config, words.data(), out.data(), taps, blocks);

            ASSERT_EQ(want.cic.size(), cic.size());
            ASSERT_EQ(want.out.size(), out.size());
            for (size_t k = 0; k < cic.size(); ++k) ASSERT_EQ(want.cic[k], cic[k]) << "CIC value " << k;
            for (size_t k = 0; k < samples; ++k) {
                ASSERT_TRUE(same_bits(want.halfband[k], halfband[k]))
                    << "half-band " << k << ": " << want.halfband[k] << " vs " << halfband[k];
                ASSERT_TRUE(same_bits(want.dc[k], dc[k])) << "DC blocker " << k;
                ASSERT_TRUE(same_bits(want.out[k], out[k])) << "output " << k;
            }
        }
    }
}

// The page's conversions: text truncates toward zero and clamps to int32;
// an integer format of B bits scales by 2^(B-31), clamps, and rounds half
// to even; f32 is the sample times 2^-30.
int64_t page_text(float y) {
    if (y >= 2147483648.0f) return 2147483647;
    if (y < -2147483648.0f) return -2147483648LL;
    return static_cast<int64_t>(std::trunc(static_cast<double>(y)));
}
int64_t page_pcm(float y, int bits) {
    double d = std::ldexp(static_cast<double>(y), bits - 31);
    const double lo = -std::ldexp(1.0, bits - 1), hi = std::ldexp(1.0, bits - 1) - 1;
    d = std::min(std::max(d, lo), hi);
    const double f = std::floor(d);
    double r = d - f > 0.5 ? f + 1 : f;
    if (d - f == 0.5) r = std::fmod(f, 2.0) == 0.0 ? f : f + 1;  // the tie to the even neighbour
    return static_cast<int64_t>(r);
}

TEST(ChainFromText, ConversionsToTextAndSampleFormats) {
    std::vector<float> values = {0.0f,        1.5f,          -1.5f,        2.5f,         -0.75f,
                                 16384.0f,    -16384.0f,     49152.0f,     81920.0f,     -81920.0f,
                                 1073741824.0f, -1073741824.0f, 2147483648.0f, -2147483648.0f, 3e9f,
                                 -3e9f,       128.5f,        -128.5f,      383.5f,       1234567.8f};
    const page_stages decoded = page_chain(sine_bits(3 * 128 * 20), {});
    values.insert(values.end(), decoded.out.begin(), decoded.out.end());
    for (const float y : values) {
        SCOPED_TRACE(testing::Message() << "sample " << y);
        EXPECT_EQ(pdm::sample_to_int32(y), page_text(y));
        for (const int bits : {16, 24, 32}) EXPECT_EQ(pdm::io::to_pcm(y, bits), page_pcm(y, bits)) << bits << " bits";
        unsigned char bytes[4];
        pdm::io::to_pcm_bytes(&y, 1, pdm::io::pcm_encoding::f32, bytes);
        const uint32_t want = std::bit_cast<uint32_t>(y * 0x1p-30f);
        for (int b = 0; b < 4; ++b) EXPECT_EQ(bytes[b], (want >> (8 * b)) & 0xFFu) << "f32 byte " << b;
    }
}

}  // namespace
