// The firmware library (firmware/pdmfw.h) against the engine's fixed-point
// chain, the one `pdmdec --arithmetic fixed` runs: every sample of every
// configuration equal, fed in pieces of random sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/stream_decoder.hpp"
#include "filters/chain.hpp"
#include "modulator/sigma_delta.hpp"
#include "pdmfw.h"

namespace {

struct fw_case {
    int decimation, microphones, msb, invert, highpass;
    int cic_bits, coeff_bits, acc_bits, acc_saturate, output_bits, rounding, dc_fraction_bits;
};

// A loud sine through the modulator, full-scale runs of each sign (the CIC's
// extremes, where a pair sum or an accumulator could overflow), and noise.
std::vector<uint8_t> fw_stimulus(int decimation, uint32_t seed) {
    const size_t bits = static_cast<size_t>(decimation) * 8 * 40;
    std::vector<double> signal(bits);
    const double level = pdm::mod::max_stable_level(pdm::mod::modulator_order::two);
    for (size_t n = 0; n < bits; ++n) signal[n] = level * std::sin(2.0 * 3.14159265358979 * 0.37 * double(n) / decimation);
    std::vector<uint8_t> bit(bits);
    pdm::mod::sigma_delta_state state{};
    EXPECT_TRUE(pdm::mod::sigma_delta_modulate(state, pdm::mod::modulator_order::two, signal.data(), bit.data(), bits));
    std::vector<uint8_t> bytes(bits / 8);
    for (size_t i = 0; i < bytes.size(); ++i)
        for (int b = 0; b < 8; ++b) bytes[i] = static_cast<uint8_t>(bytes[i] | bit[8 * i + size_t(b)] << b);
    const size_t run = size_t(decimation) * 8;
    bytes.insert(bytes.end(), run, 0x00);
    bytes.insert(bytes.end(), run, 0xFF);
    bytes.insert(bytes.end(), run / 2, 0x00);
    std::mt19937 random(seed);
    for (size_t i = 0; i < run; ++i) bytes.push_back(static_cast<uint8_t>(random()));
    bytes.insert(bytes.end(), run, 0xFF);
    bytes.push_back(0x5A);  // an odd length: two microphones keep half a byte back
    return bytes;
}

pdmfw_config fw_config(const fw_case& c) {
    pdmfw_config config;
    pdmfw_config_init(&config);
    config.decimation = c.decimation;
    config.microphones = c.microphones;
    config.bit_order = c.msb ? PDMFW_MSB_FIRST : PDMFW_LSB_FIRST;
    config.invert = c.invert;
    config.highpass = c.highpass;
    config.cic_bits = c.cic_bits;
    config.coeff_bits = c.coeff_bits;
    config.acc_bits = c.acc_bits;
    config.acc_saturate = c.acc_saturate;
    config.output_bits = c.output_bits;
    config.rounding = c.rounding;
    config.dc_fraction_bits = c.dc_fraction_bits;
    return config;
}

pdm::chain_config fw_model_config(const fw_case& c) {
    pdm::chain_config config(c.decimation, 0.0, c.invert != 0, c.highpass != 0);
    config.arith = pdm::arithmetic::fixed;
    config.fixed.cic_bits = c.cic_bits;
    config.fixed.coeff_bits = c.coeff_bits;
    config.fixed.acc_bits = c.acc_bits;
    config.fixed.acc_saturate = c.acc_saturate != 0;
    config.fixed.output_bits = c.output_bits;
    const pdm::rounding rules[] = {pdm::rounding::truncate, pdm::rounding::half_up, pdm::rounding::half_even};
    // A rounding number past the three (a firmware refusal under test) has no
    // model form; the model is then shown the first and not asked.
    config.fixed.round = c.rounding >= 0 && c.rounding < 3 ? rules[c.rounding] : rules[0];
    config.fixed.dc_fraction_bits = c.dc_fraction_bits;
    return config;
}

std::string fw_describe(const fw_case& c) {
    char text[200];
    std::snprintf(text, sizeof text, "D %d, %d mic(s), %s, invert %d, highpass %d, W %d B %d A %d %s O %d rounding %d F %d",
                  c.decimation, c.microphones, c.msb ? "msb" : "lsb", c.invert, c.highpass, c.cic_bits, c.coeff_bits,
                  c.acc_bits, c.acc_saturate ? "saturate" : "wrap", c.output_bits, c.rounding, c.dc_fraction_bits);
    return text;
}

// The firmware's integers and the model's for one case; the model's frames
// hold y * 2^(31 - O), exact in float.
void fw_expect_equal(const fw_case& c, uint32_t seed) {
    SCOPED_TRACE(fw_describe(c));
    const std::vector<uint8_t> line = fw_stimulus(c.decimation, seed);
    pdm::stream_decoder model(c.microphones, pdm::interleave::bit, fw_model_config(c));
    std::vector<float> frames(model.max_frames(line.size()) * size_t(c.microphones));
    const size_t expected = model.feed_bytes(line.data(), line.size(), c.msb ? pdm::bit_order::msb_first : pdm::bit_order::lsb_first,
                                             frames.data());

    const pdmfw_config config = fw_config(c);
    pdmfw_instance instance;
    const char* why = nullptr;
    ASSERT_EQ(pdmfw_init(&instance, &config, &why), PDMFW_OK) << why;
    std::vector<int32_t> out(line.size() * 8 + 64);
    std::mt19937 random(seed);
    size_t pos = 0, got = 0;
    while (pos < line.size()) {
        // Mostly DMA-sized pieces, some single bytes and empty calls.
        const size_t piece = std::min<size_t>(line.size() - pos, random() % 4 == 0 ? random() % 3 : random() % 700);
        const size_t made = pdmfw_decode(&instance, line.data() + pos, piece, out.data() + got * size_t(c.microphones));
        ASSERT_LE(made, pdmfw_max_samples(&instance, piece));
        got += made;
        pos += piece;
    }
    // Sample m is out once (m + 1) * D bits of each microphone are in; the
    // model gives whole blocks of three.
    const size_t bits_each = line.size() * 8 / size_t(c.microphones);
    EXPECT_EQ(got, bits_each / size_t(c.decimation));
    ASSERT_GE(got, expected);
    const float unit = std::ldexp(1.0f, 31 - c.output_bits);
    for (size_t i = 0; i < expected * size_t(c.microphones); ++i)
        ASSERT_EQ(out[i], static_cast<int32_t>(frames[i] / unit)) << "sample " << i / size_t(c.microphones) << ", microphone "
                                                                  << i % size_t(c.microphones);
}

TEST(Firmware, ChosenConfigurationsEqualTheModel) {
    // Each CIC form (the table by 32 alone and with integrators by 2, the
    // table by 8 with integrators by 1 to 7, bit by bit), both layouts, the
    // extremes of every width; the rows with small accumulators wrap and
    // saturate, the one at D = 128 with W = 32 keeps the CIC unpruned (a
    // symmetric pair's sum exceeds 32 bits).
    const fw_case cases[] = {
        {64, 1, 0, 0, 1, 25, 18, 48, 0, 24, 2, 8},  {64, 2, 1, 1, 1, 25, 18, 48, 0, 24, 2, 8},
        {128, 1, 0, 0, 1, 25, 18, 48, 0, 24, 2, 8}, {128, 2, 0, 1, 0, 32, 24, 63, 0, 24, 0, 16},
        {128, 1, 1, 0, 1, 32, 24, 40, 1, 16, 1, 0}, {16, 1, 0, 0, 1, 25, 18, 48, 0, 24, 2, 8},
        {16, 2, 1, 0, 1, 8, 4, 16, 1, 8, 0, 0},     {32, 1, 1, 1, 0, 20, 12, 24, 0, 16, 1, 4},
        {48, 2, 0, 0, 1, 25, 18, 30, 1, 20, 2, 12}, {112, 1, 0, 1, 1, 28, 16, 36, 0, 18, 0, 8},
        {18, 1, 0, 0, 1, 25, 18, 48, 0, 24, 2, 8},  {18, 2, 1, 1, 0, 16, 10, 20, 1, 12, 1, 3},
        {126, 1, 1, 0, 1, 30, 20, 44, 1, 22, 2, 16}, {66, 2, 0, 0, 1, 25, 18, 48, 0, 24, 0, 8},
        {64, 1, 0, 0, 1, 27, 18, 32, 1, 24, 1, 8},  {64, 1, 1, 0, 0, 25, 18, 30, 0, 24, 2, 8},
    };
    uint32_t seed = 1;
    for (const fw_case& c : cases) fw_expect_equal(c, seed++);
}

TEST(Firmware, RandomConfigurationsEqualTheModel) {
    std::mt19937 random(41);
    int tried = 0;
    while (tried < 40) {
        auto pick = [&](int low, int high) { return low + int(random() % uint32_t(high - low + 1)); };
        fw_case c{2 * pick(8, 64), pick(1, 2), pick(0, 1), pick(0, 1), pick(0, 1), pick(8, 32), pick(4, 24),
                  pick(16, 63), pick(0, 1), pick(8, 24), pick(0, 2), pick(0, 16)};
        if (pdm::chain_config_error(fw_model_config(c)) != nullptr) continue;  // refused alike below
        fw_expect_equal(c, uint32_t(100 + tried++));
    }
}

TEST(Firmware, RefusesWhatTheModelRefuses) {
    struct refusal {
        fw_case c;
        pdmfw_status status;
    };
    const refusal refusals[] = {
        {{15, 1, 0, 0, 1, 25, 18, 48, 0, 24, 2, 8}, PDMFW_ERROR_DECIMATION},
        {{130, 1, 0, 0, 1, 25, 18, 48, 0, 24, 2, 8}, PDMFW_ERROR_DECIMATION},
        {{14, 1, 0, 0, 1, 25, 18, 48, 0, 24, 2, 8}, PDMFW_ERROR_DECIMATION},
        {{64, 3, 0, 0, 1, 25, 18, 48, 0, 24, 2, 8}, PDMFW_ERROR_MICROPHONES},
        {{64, 1, 0, 2, 1, 25, 18, 48, 0, 24, 2, 8}, PDMFW_ERROR_LAYOUT},
        {{64, 1, 0, 0, 1, 7, 18, 48, 0, 24, 2, 8}, PDMFW_ERROR_WIDTH},
        {{64, 1, 0, 0, 1, 25, 25, 48, 0, 24, 2, 8}, PDMFW_ERROR_WIDTH},
        {{64, 1, 0, 0, 1, 25, 18, 64, 0, 24, 2, 8}, PDMFW_ERROR_WIDTH},
        {{64, 1, 0, 0, 1, 25, 18, 48, 0, 25, 2, 8}, PDMFW_ERROR_WIDTH},
        {{64, 1, 0, 0, 1, 25, 18, 48, 0, 24, 3, 8}, PDMFW_ERROR_WIDTH},
        {{64, 1, 0, 0, 1, 25, 18, 48, 0, 24, 2, 17}, PDMFW_ERROR_WIDTH},
        // T < 0: a 24-bit output from a CIC pruned to 14 bits and 10-bit taps.
        {{48, 1, 0, 0, 1, 14, 10, 23, 1, 24, 2, 0}, PDMFW_ERROR_WIDTH},
    };
    for (const refusal& r : refusals) {
        SCOPED_TRACE(fw_describe(r.c));
        const pdmfw_config config = fw_config(r.c);
        pdmfw_instance instance;
        std::memset(&instance, 0xA5, sizeof instance);
        const char* why = nullptr;
        EXPECT_EQ(pdmfw_init(&instance, &config, &why), r.status);
        ASSERT_NE(why, nullptr);
        EXPECT_GT(std::strlen(why), 20u);
        const std::string model = pdm::chain_config_error(fw_model_config(r.c)) ? "refused" : "accepted";
        // The model's rounding is an enum: a number past its three has no model form.
        if ((r.status == PDMFW_ERROR_WIDTH || r.status == PDMFW_ERROR_DECIMATION) && r.c.rounding < 3) {
            EXPECT_EQ(model, "refused");
        }
        EXPECT_EQ(reinterpret_cast<const unsigned char*>(&instance)[0], 0xA5) << "an error changed the instance";
    }
    pdmfw_config config;
    pdmfw_config_init(&config);
    EXPECT_EQ(pdmfw_init(nullptr, &config, nullptr), PDMFW_ERROR_ARGUMENT);
    config.chain = 7;
    pdmfw_instance instance;
    EXPECT_EQ(pdmfw_init(&instance, &config, nullptr), PDMFW_ERROR_CHAIN);
}

TEST(Firmware, ResetStartsANewStream) {
    const fw_case c{64, 2, 0, 0, 1, 25, 18, 48, 0, 24, 2, 8};
    const std::vector<uint8_t> line = fw_stimulus(64, 7);
    const pdmfw_config config = fw_config(c);
    pdmfw_instance instance;
    ASSERT_EQ(pdmfw_init(&instance, &config, nullptr), PDMFW_OK);
    std::vector<int32_t> first(line.size() * 8), again(first.size());
    const size_t n = pdmfw_decode(&instance, line.data(), 333, first.data());
    pdmfw_reset(&instance);
    EXPECT_EQ(pdmfw_decode(&instance, line.data(), 333, again.data()), n);
    EXPECT_EQ(first, again);
}

}  // namespace
