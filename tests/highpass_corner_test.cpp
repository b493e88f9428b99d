// The DC blocker's corner in Hz: where its pole comes from, that the default
// chain keeps 63/64, and that the measured -3 dB corner is the one asked for,
// in the filter and through the programs.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.hpp"
#include "filters/chain.hpp"
#include "naive_decoder.hpp"
#include "test_files.hpp"
#include "tone_fit.hpp"

namespace {

using namespace testing_files;

using tone_fit::amplitude_at;

// The corner a first-order high-pass has when its gain at f is g:
// g^2 = (f/fc)^2 / (1 + (f/fc)^2).
double corner_from_gain(double f, double g) { return f * std::sqrt(1 - g * g) / g; }

TEST(HighpassCorner, PolesComeFromTheCornerAndTheDefaultChainKeeps63Over64) {
    // The default at D = 128 is 63/64 to the bit, for any clock.
    EXPECT_EQ(pdm::chain_dc_pole(pdm::chain_config{}), 0.984375);
    for (int d = 16; d <= 128; d += 2) {
        pdm::chain_config c;
        c.decimation = d;
        const naive::variant v{static_cast<size_t>(d)};
        EXPECT_EQ(pdm::chain_dc_pole(c), v.pole()) << "D " << d;
        c.highpass_corner = 20.0 / 3072000;
        naive::variant twenty = v;
        twenty.highpass_corner = c.highpass_corner;
        EXPECT_EQ(pdm::chain_dc_pole(c), twenty.pole()) << "D " << d << ", 20 Hz";
    }
    // The default's corner in Hz, from the pole's equation: 59.22 Hz at
    // 3.072 MHz.
    EXPECT_NEAR(naive::corner_of_pole(0.984375) * 24000, 59.2228, 1e-3);
    EXPECT_NEAR(pdm::chain_default_highpass_corner() * 3072000, 59.2228, 1e-3);
    // Beyond the corners a first-order blocker can have: refused.
    pdm::chain_config high;
    high.decimation = 64;
    high.highpass_corner = 3500.0 / 3072000;  // 7.3 % of 48 kHz
    EXPECT_NE(pdm::chain_config_error(high), nullptr);
    high.highpass_corner = 3000.0 / 3072000;
    EXPECT_EQ(pdm::chain_config_error(high), nullptr);
    high.highpass_corner = -1;
    EXPECT_NE(pdm::chain_config_error(high), nullptr);
}

// docs/chain.md publishes the default pole of every decimation as
// p = 1 - N * 2^-24, worked out from the page's steps apart from this code;
// the library must give each of the 57 to the bit.
TEST(HighpassCorner, TheDefaultPolesAreThePublishedTable) {
    std::istringstream page(read_file(std::string(PDMDEC_SOURCE_DIR) + "/docs/chain.md"));
    std::map<int, long> published;
    bool in_table = false;
    for (std::string line; std::getline(page, line);) {
        const size_t first = line.find_first_not_of(' ');
        if (first == std::string::npos || line[first] != '|') {
            in_table = false;
            continue;
        }
        if (line.find("| D | N |") != std::string::npos) in_table = true;
        if (!in_table) continue;
        std::istringstream cells(line.substr(first));
        std::string bar;
        int d = 0;
        long n = 0;
        while (cells >> bar >> d >> bar >> n) published[d] = n;
    }
    ASSERT_EQ(published.size(), 57u);
    for (int d = 16; d <= 128; d += 2) {
        ASSERT_EQ(published.count(d), 1u) << "D " << d;
        pdm::chain_config c;
        c.decimation = d;
        EXPECT_EQ(pdm::chain_dc_pole(c), 1.0 - std::ldexp(static_cast<double>(published[d]), -24)) << "D " << d;
    }
}

// A sine at the corner through the DC blocker: 3 dB down, so the corner
// measured is the one asked for, within 1 %.
TEST(HighpassCorner, TheMeasuredCornerIsTheRequestedOne) {
    const struct {
        double clock;
        int decimation;
        double hz;  // 0: the default
        double expected_hz;
    } cases[] = {
        {3072000, 128, 0, 59.2228}, {3072000, 64, 0, 59.2228}, {3072000, 16, 0, 59.2228},
        {2048000, 32, 0, 39.4819},  {3072000, 64, 20, 20},     {1024000, 16, 5, 5},
        {3072000, 48, 300, 300},    {3072000, 128, 1000, 1000},
    };
    for (const auto& c : cases) {
        pdm::chain_config config;
        config.decimation = c.decimation;
        config.highpass_corner = c.hz / c.clock;
        const double rate = c.clock / c.decimation, cycles = c.expected_hz / rate;
        // Ten time constants to settle, then whole periods to measure.
        const auto settle = static_cast<size_t>(10 * rate / (2 * std::numbers::pi * c.expected_hz));
        const auto period = static_cast<size_t>(std::ceil(1 / cycles));
        std::vector<float> x(settle + 4 * period);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<float>(1e6 * std::sin(2 * std::numbers::pi * cycles * static_cast<double>(i)));
        std::vector<float> y(x.size());
        pdm::dc_state state{};
        for (size_t done = 0; done < x.size(); done += 30000) {
            const auto n = static_cast<int16_t>(std::min<size_t>(30000, x.size() - done));
            pdm::dc_block(state, pdm::chain_dc_pole(config), x.data() + done, y.data() + done, n);
        }
        const std::vector<double> tail(y.begin() + static_cast<std::ptrdiff_t>(settle), y.end());
        const double gain = amplitude_at(tail, cycles) / 1e6;
        EXPECT_NEAR(corner_from_gain(c.expected_hz, gain) / c.expected_hz, 1.0, 0.01)
            << c.clock << " Hz clock, D " << c.decimation << ", " << c.expected_hz << " Hz: gain " << gain;
    }
}

// Through pdmgen and pdmdec: a 20 Hz tone comes out 3 dB below the same
// decode without the DC blocker, at 48 kHz; --highpass on gives the default
// pole, the one the library computes.
TEST(HighpassCorner, TheProgramsTakeTheCornerInHertz) {
    temp_dir dir;
    const run_result made = run_shell(quoted(PDMGEN_PATH) + " sine,f=20,level=-6dBFS --duration 0.3s --order 4 "
                                      "--format raw-lsb -o " + quoted(dir / "tone.bin"));
    ASSERT_EQ(made.status, 0) << made.errors;
    const auto decode = [&](const std::string& highpass) {
        const std::string out = dir / ("out-" + highpass + ".raw");
        const run_result r = run_shell(quoted(PDMDEC_PATH) + " --input-format raw-lsb --decimation 64 --highpass " +
                                       highpass + " --output-format raw --sample-format f32 " +
                                       quoted(dir / "tone.bin") + " " + quoted(out));
        EXPECT_EQ(r.status, 0) << highpass << ": " << r.errors;
        const std::vector<double> x = tone_fit::raw_f32_samples(read_file(out));
        // 0.1 s to settle (12 time constants), then 4 periods.
        return std::vector<double>(x.begin() + 4800, x.begin() + 4800 + 9600);
    };
    const double off = amplitude_at(decode("off"), 20.0 / 48000);
    const double at20 = amplitude_at(decode("20Hz"), 20.0 / 48000);
    EXPECT_NEAR(corner_from_gain(20, at20 / off), 20, 0.4);
    // The default corner, 59.2 Hz, at 20 Hz: a gain of 0.32.
    const double on = amplitude_at(decode("on"), 20.0 / 48000);
    EXPECT_NEAR(corner_from_gain(20, on / off), 59.2228, 1.2);
    // A corner the blocker cannot have is refused before anything is written.
    const run_result refused = run_shell(quoted(PDMDEC_PATH) + " --decimation 64 --highpass 4k " +
                                         quoted(dir / "tone.bin") + " " + quoted(dir / "no.txt"));
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.errors.find("--highpass: 4000 Hz"), std::string::npos) << refused.errors;
    EXPECT_FALSE(fs::exists(dir / "no.txt"));
}

}  // namespace
