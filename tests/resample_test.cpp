// --rate: the decoded stream resampled to another rate keeps a tone's
// frequency and level, and its length is the input's duration times the rate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "bit_streams.hpp"
#include "test_files.hpp"

namespace {

using namespace bit_streams;
using namespace testing_files;

constexpr double tone_hz = 1000.0;

// A sine as PDM bits from a second-order sigma-delta modulator; a clear bit
// stands for +1.
bits_t tone_bits(double clock_hz, double seconds, double amplitude) {
    const auto count = static_cast<size_t>(seconds * clock_hz);
    bits_t bits(count);
    double i1 = 0, i2 = 0, y = 0;
    for (size_t n = 0; n < count; ++n) {
        const double x = amplitude * std::sin(2 * std::numbers::pi * tone_hz * static_cast<double>(n) / clock_hz);
        i1 += x - y;
        i2 += i1 - y;
        y = i2 >= 0 ? 1.0 : -1.0;
        bits[n] = y > 0 ? 0 : 1;
    }
    return bits;
}

std::vector<float> floats_of(const std::string& raw) {
    std::vector<float> v(raw.size() / 4);
    for (size_t i = 0; i < v.size(); ++i) {
        uint32_t u = 0;
        for (size_t b = 0; b < 4; ++b) u |= static_cast<uint32_t>(static_cast<unsigned char>(raw[4 * i + b])) << (8 * b);
        std::memcpy(&v[i], &u, 4);
    }
    return v;
}

struct sine_fit {
    double amplitude;
    double phase;  // of the cosine at t = 0, radians
};

// Least squares of a*cos(wt) + b*sin(wt) + c over samples [from, to) at `rate`.
sine_fit fit_tone(const std::vector<float>& x, double rate, size_t from, size_t to) {
    double m[3][4] = {};
    for (size_t n = from; n < to; ++n) {
        const double t = static_cast<double>(n) / rate;
        const double basis[3] = {std::cos(2 * std::numbers::pi * tone_hz * t),
                                 std::sin(2 * std::numbers::pi * tone_hz * t), 1.0};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) m[i][j] += basis[i] * basis[j];
            m[i][3] += basis[i] * x[n];
        }
    }
    for (int p = 0; p < 3; ++p)  // Gauss-Jordan; the matrix is well conditioned
        for (int r = 0; r < 3; ++r) {
            if (r == p) continue;
            const double f = m[r][p] / m[p][p];
            for (int k = 0; k < 4; ++k) m[r][k] -= f * m[p][k];
        }
    const double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1];
    return {std::hypot(a, b), std::atan2(-b, a)};
}

TEST(Resample, KeepsTheTonesFrequencyLevelAndDuration) {
    temp_dir dir;
    struct rate_case {
        double clock;
        int decimation;
        int rate;
        size_t channels;  // channel c holds the tone at amplitude 0.5 / (c + 1)
    };
    // 2.5 MHz / 128 = 19531.25 Hz and 2.8224 MHz / 58 = 48662.07 Hz: decoded
    // rates that are not whole numbers. Up to 1 MHz out, the resampler's
    // tail takes more than one call to drain.
    for (const rate_case c : {rate_case{3072000, 128, 16000, 1}, rate_case{3072000, 128, 44100, 2},
                              rate_case{3072000, 128, 48000, 1}, rate_case{2500000, 128, 16000, 1},
                              rate_case{2822400, 58, 48000, 1}, rate_case{3072000, 128, 384000, 1},
                              rate_case{3072000, 128, 655350, 1}, rate_case{3072000, 128, 1000000, 1}}) {
        const std::string name = std::to_string(c.clock) + " Hz / " + std::to_string(c.decimation) + " to " +
                                 std::to_string(c.rate);
        const double seconds = 0.5;
        std::vector<bits_t> tones;
        for (size_t ch = 0; ch < c.channels; ++ch)
            tones.push_back(tone_bits(c.clock, seconds, 0.5 / static_cast<double>(ch + 1)));
        write_file(dir / "in.bin", as_bytes(interleave_channels(tones, 1)));
        const std::vector<std::string> common = {"--input-format", "raw-lsb", "--output-format", "raw", "--sample-format",
                                                 "f32", "--pdm-clock", std::to_string(static_cast<long>(c.clock)),
                                                 "--decimation", std::to_string(c.decimation), "--channels",
                                                 std::to_string(c.channels)};
        std::vector<std::string> plain = common, resampled = common;
        plain.insert(plain.end(), {dir / "in.bin", dir / "plain.f32"});
        resampled.insert(resampled.end(), {"--rate", std::to_string(c.rate), dir / "in.bin", dir / "resampled.f32"});
        ASSERT_EQ(run_pdmdec(plain).status, 0) << name;
        const run_result r = run_pdmdec(resampled);
        ASSERT_EQ(r.status, 0) << name << r.errors;
        const std::vector<float> all_decoded = floats_of(read_file(dir / "plain.f32"));
        const std::vector<float> all_out = floats_of(read_file(dir / "resampled.f32"));

        for (size_t ch = 0; ch < c.channels; ++ch) {
            const std::string channel = name + ", channel " + std::to_string(ch);
            std::vector<float> decoded, out;
            for (size_t i = ch; i < all_decoded.size(); i += c.channels) decoded.push_back(all_decoded[i]);
            for (size_t i = ch; i < all_out.size(); i += c.channels) out.push_back(all_out[i]);

            const double decoded_rate = c.clock / c.decimation;
            const double duration = static_cast<double>(decoded.size()) / decoded_rate;
            EXPECT_NEAR(static_cast<double>(out.size()), duration * c.rate, 3.0) << channel;

            // Level: the same fitted amplitude within 0.05 dB, past the start.
            const auto at = [](double seconds_in, double rate) { return static_cast<size_t>(seconds_in * rate); };
            const sine_fit want = fit_tone(decoded, decoded_rate, at(0.1, decoded_rate), at(0.45, decoded_rate));
            const sine_fit got = fit_tone(out, c.rate, at(0.1, c.rate), at(0.45, c.rate));
            ASSERT_GT(want.amplitude, 0.2 / static_cast<double>(ch + 1)) << channel;
            EXPECT_NEAR(20 * std::log10(got.amplitude / want.amplitude), 0.0, 0.05) << channel;

            // Frequency: the phase against an exact 1 kHz stays put from one
            // stretch to another 0.3 s later (0.01 Hz would turn it by 1.1
            // degrees).
            const sine_fit early = fit_tone(out, c.rate, at(0.1, c.rate), at(0.15, c.rate));
            const sine_fit late = fit_tone(out, c.rate, at(0.4, c.rate), at(0.45, c.rate));
            const double turn = std::remainder(late.phase - early.phase, 2 * std::numbers::pi);
            EXPECT_NEAR(turn / (2 * std::numbers::pi * 0.3), 0.0, 0.01) << channel << ": Hz off";
        }
    }
}

}  // namespace
