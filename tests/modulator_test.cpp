// The sigma-delta modulator and its signals, checked through the decoder:
// what comes out must be what went in.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "filters/chain.hpp"
#include "modulator/stimulus.hpp"
#include "naive_decoder.hpp"

namespace {

using pdm::mod::modulator_order;
using pdm::mod::signal_kind;
using pdm::mod::signal_spec;

constexpr double clock_hz = 3072000.0;
constexpr double full_scale = 1073741824.0;  // 2^30

std::vector<uint8_t> modulate(const signal_spec& spec, modulator_order order, int64_t bits, uint64_t seed = 1) {
    pdm::mod::channel_stimulus stimulus(spec, order, clock_hz, bits, seed);
    std::vector<uint8_t> out(static_cast<size_t>(bits));
    EXPECT_TRUE(stimulus.next(out.data(), out.size()));
    return out;
}

std::vector<float> decode(const std::vector<uint8_t>& bits) {
    const size_t blocks = bits.size() / pdm::bits_per_block;
    std::vector<uint32_t> words(blocks * pdm::words_per_block, 0);
    for (size_t n = 0; n < words.size() * 32; ++n) words[n / 32] |= static_cast<uint32_t>(bits[n]) << (n % 32);
    std::vector<float> out(blocks * pdm::samples_per_block);
    pdm::chain_state state{};
    pdm::chain_decode(state, words.data(), out.data(), static_cast<int32_t>(blocks));
    return out;
}

// The chain's gain at a frequency, from its definition: the CIC's sinc^5
// droop, the half-band taps' response, the DC blocker's high-pass.
double chain_gain_db(double freq) {
    const double pi = std::numbers::pi;
    const double x = pi * freq / clock_hz;
    const double cic = std::pow(std::sin(64 * x) / (64 * std::sin(x)), 5);
    const std::vector<float> h = naive::halfband_taps();
    double re = 0, im = 0;
    for (size_t k = 0; k < h.size(); ++k) {
        re += h[k] * std::cos(2 * pi * freq * static_cast<double>(k) * 64 / clock_hz);
        im -= h[k] * std::sin(2 * pi * freq * static_cast<double>(k) * 64 / clock_hz);
    }
    const double w = 2 * pi * freq * 128 / clock_hz;
    const double dc = 2 * std::sin(w / 2) / std::hypot(1 - pdm::dc_block_pole * std::cos(w), pdm::dc_block_pole * std::sin(w));
    return 20 * std::log10(cic * std::hypot(re, im) * dc);
}

signal_spec sine(double freq, double dbfs) {
    signal_spec s;
    s.kind = signal_kind::sine;
    s.freq = freq;
    s.level = std::pow(10.0, dbfs / 20.0);
    return s;
}

TEST(Modulator, DecodedSineHasTheRequestedFrequencyAndLevel) {
    const double rate = clock_hz / 128;
    for (const auto order : {modulator_order::two, modulator_order::four}) {
        for (const double freq : {1000.0, 3000.0}) {
            SCOPED_TRACE(testing::Message() << "order " << static_cast<int>(order) << ", " << freq << " Hz");
            const std::vector<float> out = decode(modulate(sine(freq, -6.0), order, 3072000 / 2));
            // Skip the first 0.1 s, where the DC blocker settles.
            const size_t first = 2400;
            // Amplitude by least squares at the requested frequency.
            double ss = 0, sc = 0, ys = 0, yc = 0;
            for (size_t n = first; n < out.size(); ++n) {
                const double w = 2.0 * std::numbers::pi * freq * static_cast<double>(n) / rate;
                ss += std::sin(w) * std::sin(w);
                sc += std::cos(w) * std::cos(w);
                ys += out[n] * std::sin(w);
                yc += out[n] * std::cos(w);
            }
            const double amplitude = std::hypot(ys / ss, yc / sc);
            const double level = 20.0 * std::log10(amplitude / full_scale);
            if (freq == 1000.0) {
                EXPECT_NEAR(level, -6.0, 0.1);
            }
            // The modulator passes the signal unchanged: what the chain's own
            // response leaves of it is the level asked for.
            EXPECT_NEAR(level, -6.0 + chain_gain_db(freq), 0.01);

            // Frequency from the rising zero crossings, interpolated.
            double first_crossing = -1, last_crossing = -1;
            int crossings = 0;
            for (size_t n = first + 1; n < out.size(); ++n) {
                if (out[n - 1] < 0 && out[n] >= 0) {
                    const double t = static_cast<double>(n - 1) + out[n - 1] / (out[n - 1] - out[n]);
                    if (first_crossing < 0) first_crossing = t;
                    last_crossing = t;
                    ++crossings;
                }
            }
            ASSERT_GT(crossings, 100);
            const double measured = (crossings - 1) * rate / (last_crossing - first_crossing);
            EXPECT_NEAR(measured, freq, freq * 1e-4);
        }
    }
}

// The loudest allowed levels of the hardest signals stay stable for a long
// run; the first level refused would not be refused for nothing.
TEST(Modulator, StableAtItsLimitAndRefusedBeyond) {
    for (const auto order : {modulator_order::two, modulator_order::four}) {
        const double limit = pdm::mod::max_stable_level(order);
        for (const auto kind : {signal_kind::dc, signal_kind::square, signal_kind::sine}) {
            SCOPED_TRACE(testing::Message() << "order " << static_cast<int>(order) << " " << pdm::mod::signal_name(kind));
            signal_spec s = pdm::mod::default_spec(kind);
            s.freq = 100.0;
            s.level = kind == signal_kind::dc ? -limit : limit;
            EXPECT_EQ(pdm::mod::check_signal(s, order, clock_hz), "");
            pdm::mod::channel_stimulus stimulus(s, order, clock_hz, 1 << 21, 1);
            std::vector<uint8_t> bits(1 << 21);
            EXPECT_TRUE(stimulus.next(bits.data(), bits.size()));
            s.level *= 1.01;
            EXPECT_NE(pdm::mod::check_signal(s, order, clock_hz), "");
        }
    }
    // The order-4 loop does run away a little past its measured limit (0.61
    // of full scale for DC), which the modulator reports.
    pdm::mod::sigma_delta_state state{};
    std::vector<double> dc(1 << 20, 0.7);
    std::vector<uint8_t> bits(dc.size());
    EXPECT_FALSE(pdm::mod::sigma_delta_modulate(state, modulator_order::four, dc.data(), bits.data(), dc.size()));
}

TEST(Modulator, RefusesSignalsItCannotMake) {
    const auto spec = [](signal_kind kind, double level, double freq = 1000.0) {
        signal_spec s = pdm::mod::default_spec(kind);
        s.level = level;
        s.freq = freq;
        return s;
    };
    const struct {
        const char* name;
        signal_spec spec;
        bool accepted;
    } cases[] = {
        {"overload past full scale", spec(signal_kind::overload, 2.0), true},
        {"overload below full scale", spec(signal_kind::overload, 0.9), false},
        {"negative dc", spec(signal_kind::dc, -0.5), true},
        {"negative sine level", spec(signal_kind::sine, -0.5), false},
        {"sine at half the clock", spec(signal_kind::sine, 0.5, clock_hz / 2), false},
        {"sine at 0 Hz", spec(signal_kind::sine, 0.5, 0.0), false},
        {"silence", spec(signal_kind::silence, 0.0), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pdm::mod::check_signal(c.spec, modulator_order::two, clock_hz).empty(), c.accepted) << c.name;
}

// Past full scale the bits hold one value, and the loop recovers after.
TEST(Modulator, OverloadGivesRunsOfOneValueAndRecovers) {
    signal_spec s = pdm::mod::default_spec(signal_kind::overload);  // 1 kHz, +6 dBFS
    const std::vector<uint8_t> bits = modulate(s, modulator_order::four, 3072 * 3);
    // At the first peak (clock 768) the sine is at 2.0: a run of clear bits;
    // at the trough (clock 2304), set bits.
    for (size_t n = 700; n < 830; ++n) EXPECT_EQ(bits[n], 0) << n;
    for (size_t n = 2240; n < 2360; ++n) EXPECT_EQ(bits[n], 1) << n;
    // Near the zero crossings the bits alternate again (both values appear).
    int ones = 0;
    for (size_t n = 1536 - 32; n < 1536 + 32; ++n) ones += bits[n];
    EXPECT_GT(ones, 16);
    EXPECT_LT(ones, 48);
}

TEST(Modulator, SameSeedSameBits) {
    signal_spec noise = pdm::mod::default_spec(signal_kind::noise);
    const auto a = modulate(noise, modulator_order::two, 100000, 7);
    EXPECT_EQ(a, modulate(noise, modulator_order::two, 100000, 7));
    EXPECT_NE(a, modulate(noise, modulator_order::two, 100000, 8));
}

}  // namespace
