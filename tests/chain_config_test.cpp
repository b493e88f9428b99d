// The configured chain: every ratio, polarity, gain and the DC blocker's
// bypass against the plain reference decoder, and the properties each
// option promises (full scale for every ratio, exact negation, identity).
#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "bit_streams.hpp"
#include "filters/chain.hpp"
#include "naive_decoder.hpp"

namespace {

using bit_streams::bits_t;

std::vector<uint32_t> pack(const bits_t& bits) {
    std::vector<uint32_t> words((bits.size() + 31) / 32 + 1, 0);
    for (size_t n = 0; n < bits.size(); ++n) words[n / 32] |= static_cast<uint32_t>(bits[n]) << (n % 32);
    return words;
}

std::vector<float> decode(const bits_t& bits, const pdm::chain_config& config) {
    const auto blocks = static_cast<int32_t>(bits.size() / static_cast<size_t>(pdm::chain_block_bits(config)));
    std::vector<float> out(static_cast<size_t>(blocks) * pdm::samples_per_block);
    pdm::chain_state state{};
    pdm::chain_decode(state, config, pack(bits).data(), out.data(), blocks);
    return out;
}

// Equal bit for bit, so that signed zeros count too.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Multiples of 8 and of 32 and neither, so that outputs start at every kind
// of bit position; 126 is the largest odd CIC ratio.
const int decimations[] = {16, 18, 22, 32, 48, 64, 80, 96, 126, 128};

// Both random runs (steady stretches that drive the stages to full scale)
// and busy random bits, over several of the chain's internal chunks.
bits_t mixed_bits(std::mt19937& rng, size_t count) {
    bits_t bits = bit_streams::random_bits(rng, count / 2);
    while (bits.size() < count) bits.push_back(static_cast<int>(rng() % 2));
    return bits;
}

TEST(ChainConfig, EveryRatioMatchesTheReferenceDecoder) {
    std::mt19937 rng(101);
    for (int d : decimations) {
        const bits_t bits = mixed_bits(rng, 3 * static_cast<size_t>(d) * 700 + 17);
        naive::variant v;
        v.decimation = static_cast<size_t>(d);
        pdm::chain_config config;
        config.decimation = d;
        EXPECT_EQ(decode(bits, config), naive::decode_variant(bits, v)) << "D = " << d;
    }
}

TEST(ChainConfig, OptionsTogetherMatchTheReferenceDecoder) {
    std::mt19937 rng(102);
    struct {
        int decimation;
        double gain_db;
        bool invert, highpass;
    } const cases[] = {
        {128, 0.0, false, false}, {128, -40.0, true, true}, {18, 12.5, false, false},
        {64, -3.0, true, false},  {80, 6.0, true, true},    {16, 0.0, true, true},
    };
    for (const auto& c : cases) {
        const bits_t bits = mixed_bits(rng, 3 * static_cast<size_t>(c.decimation) * 400);
        naive::variant v{static_cast<size_t>(c.decimation), c.gain_db, c.invert, c.highpass};
        const pdm::chain_config config{c.decimation, c.gain_db, c.invert, c.highpass};
        EXPECT_EQ(decode(bits, config), naive::decode_variant(bits, v))
            << "D " << c.decimation << ", gain " << c.gain_db << ", invert " << c.invert << ", highpass "
            << c.highpass;
    }
}

TEST(ChainConfig, DefaultIsTodaysChainBitForBit) {
    std::mt19937 rng(103);
    const bits_t bits = mixed_bits(rng, 384 * 900);
    std::vector<float> today(900 * pdm::samples_per_block);
    pdm::chain_state state{};
    pdm::chain_decode(state, pack(bits).data(), today.data(), 900);
    EXPECT_TRUE(same_bits(decode(bits, pdm::chain_config{}), today));
    std::vector<long> lines;
    for (float s : today) lines.push_back(pdm::sample_to_int32(s));
    EXPECT_EQ(lines, naive::decode(bits));
}

// A run of clear bits: the CIC settles at 2^30 for every ratio; without the
// DC blocker the output settles at 2^30 times the half-band's gain for a
// constant, the same for every ratio (a power-of-two input scales exactly).
TEST(ChainConfig, ClearBitsSettleAtFullScaleForEveryRatio) {
    const std::vector<float> ones(200, 1.0f);
    const float halfband_dc = naive::halfband(ones).back();
    for (int d : decimations) {
        const int r = d / 2;
        const bits_t clear(static_cast<size_t>(r) * 12, 0);
        std::vector<int32_t> comb(12);
        pdm::cic_state cic{};
        pdm::cic5_decimate(cic, r, pack(clear).data(), 0, comb.data(), 12);
        const double scale = pdm::chain_cic_scale(pdm::chain_config{d});
        const auto r5 = static_cast<int32_t>(r) * r * r * r * r;
        EXPECT_EQ(comb.back(), r5) << "D = " << d;
        EXPECT_EQ(static_cast<float>(static_cast<double>(comb.back()) * scale), 0x1p30f) << "D = " << d;

        pdm::chain_config config{d};
        config.highpass = false;
        const std::vector<float> out = decode(bits_t(3 * static_cast<size_t>(d) * 20, 0), config);
        EXPECT_EQ(out.back(), 0x1p30f * halfband_dc) << "D = " << d;
    }
}

TEST(ChainConfig, InvertIsTheExactNegation) {
    std::mt19937 rng(104);
    for (int d : {128, 18, 64}) {
        for (double gain : {0.0, 7.25}) {
            const bits_t bits = mixed_bits(rng, 3 * static_cast<size_t>(d) * 500);
            pdm::chain_config plain{d, gain};
            pdm::chain_config inverted{d, gain, true};
            std::vector<float> negated = decode(bits, plain);
            for (float& x : negated) x = -x;
            const std::vector<float> out = decode(bits, inverted);
            EXPECT_EQ(out, negated) << "D = " << d << ", gain " << gain;
            // Bit for bit what counting a set bit +1 in every stage gives,
            // zeros as +0 included.
            naive::variant v{static_cast<size_t>(d), gain, true};
            EXPECT_TRUE(same_bits(out, naive::decode_variant(bits, v))) << "D = " << d;
            EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }))
                << "the fixture must hold zero samples to tell the signs of zero apart";
        }
    }
}

TEST(ChainConfig, GainZeroIsIdentityAndSixDecibelsDoubles) {
    std::mt19937 rng(105);
    const bits_t bits = mixed_bits(rng, 384 * 500);
    const std::vector<float> plain = decode(bits, pdm::chain_config{});
    EXPECT_TRUE(same_bits(decode(bits, pdm::chain_config{128, 0.0}), plain));
    EXPECT_TRUE(same_bits(decode(bits, pdm::chain_config{128, -0.0}), plain));
    // 20 log10(2) = 6.0206 within 1e-7 dB: the factor is 2 within 1e-8, so
    // every sample is twice the plain one within the float rounding.
    const std::vector<float> doubled = decode(bits, pdm::chain_config{128, 6.0206});
    ASSERT_EQ(doubled.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        const double twice = 2.0 * static_cast<double>(plain[i]);
        EXPECT_LE(std::fabs(static_cast<double>(doubled[i]) - twice), std::fabs(twice) * 0x1p-24) << i;
    }
}

TEST(ChainConfig, UnusableConfigurationsAreNamed) {
    struct {
        pdm::chain_config config;
        bool usable;
    } const cases[] = {
        {{128}, true},         {{16}, true},          {{18}, true},           {{126}, true},
        {{14}, false},         {{130}, false},        {{17}, false},          {{0}, false},
        {{-64}, false},        {{64, NAN}, false},    {{64, INFINITY}, false}, {{64, -8000.0}, false},
        {{64, 7000.0}, false}, {{64, 300.0}, true},   {{64, -300.0}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pdm::chain_config_error(c.config) == nullptr, c.usable)
            << "D " << c.config.decimation << ", gain " << c.config.gain_db;
    // Decoding with an unusable decimation writes nothing and reads nothing.
    for (int d : {0, 15, 17, 130, 256}) {
        float out[3] = {1.0f, 2.0f, 3.0f};
        pdm::chain_state state{};
        pdm::chain_decode(state, pdm::chain_config{d}, nullptr, out, 1);
        EXPECT_EQ(out[0] + out[1] + out[2], 6.0f) << "D " << d;
    }
}

// The CIC by 64 at any bit position equals the word-pair form on the words
// shifted into place.
TEST(ChainConfig, CicByAnyRatioAgreesWithTheWordPairForm) {
    std::mt19937 rng(106);
    const bits_t bits = mixed_bits(rng, 64 * 40 + 64);
    for (size_t offset : {size_t{0}, size_t{5}, size_t{24}, size_t{33}}) {
        bits_t shifted(offset, 1);
        shifted.insert(shifted.end(), bits.begin(), bits.end() - 64);
        std::vector<int32_t> any(40);
        pdm::cic_state a{};
        pdm::cic5_decimate(a, 64, pack(shifted).data(), offset, any.data(), 40);
        std::vector<float> pair(40);
        pdm::cic_state b{};
        pdm::cic5_decimate64(b, pack(bits).data(), pair.data(), 1.0f, 40);
        for (size_t i = 0; i < 40; ++i) EXPECT_EQ(static_cast<float>(any[i]), pair[i]) << "offset " << offset;
    }
}

}  // namespace
