// The decimation chosen for --rate: the largest even D whose band stays
// within 0.5 dB of flat up to 20 kHz (or 0.45 of the rate), checked against
// a response worked out from the chain's impulse response, and measured
// through pdmgen and pdmdec.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "filters/chain_response.hpp"
#include "filters/halfband.hpp"
#include "test_files.hpp"
#include "tone_fit.hpp"

namespace {

using namespace testing_files;

// The chain's gain at f Hz relative to DC, in dB, the plain way: the
// fifth-order CIC's impulse response (five boxcars of R ones convolved) and
// the half-band's taps, each summed as a DFT at its own rate.
double naive_gain_db(double f, double clock, int d) {
    const int r = d / 2;
    std::vector<double> cic{1.0};
    for (int stage = 0; stage < 5; ++stage) {
        std::vector<double> next(cic.size() + static_cast<size_t>(r) - 1, 0.0);
        for (size_t i = 0; i < cic.size(); ++i)
            for (int k = 0; k < r; ++k) next[i + static_cast<size_t>(k)] += cic[i];
        cic = next;
    }
    std::complex<double> c = 0.0, hb = 0.0;
    double c_dc = 0.0, hb_dc = 0.0;
    for (size_t n = 0; n < cic.size(); ++n) {
        c += cic[n] * std::exp(std::complex<double>(0, -2 * std::numbers::pi * f * static_cast<double>(n) / clock));
        c_dc += cic[n];
    }
    for (int k = 0; k < pdm::halfband_taps; ++k) {
        const auto h = static_cast<double>(pdm::halfband_coeffs[static_cast<size_t>(k)]);
        hb += h * std::exp(std::complex<double>(0, -2 * std::numbers::pi * f * k / (clock / r)));
        hb_dc += h;
    }
    return 20 * std::log10(std::abs(c) / c_dc * std::abs(hb) / hb_dc);
}

TEST(RateDecimation, TheLargestFlatDecimationIsChosen) {
    // Expected decimations worked out separately (numpy, from the stages'
    // closed forms): the microphone table's cells and the edges of the rule.
    const struct {
        double clock, rate;
        int decimation;
    } cases[] = {
        {3072000, 8000, 128},   // 24 kHz is already flat to 3.6 kHz
        {3072000, 16000, 70},  {3072000, 24000, 46}, {3072000, 44100, 26}, {3072000, 48000, 24},
        {3072000, 96000, 24},   // the band ends at 20 kHz whatever the rate
        {3072000, 192000, 16},  // the rate itself, no resampling
        {3072000, 400000, 16},  // beyond every decimation: the fastest
        {1024000, 48000, 16},   // none is flat enough: the flattest
        {1024000, 16000, 22},  {2048000, 8000, 94},  {2822400, 44100, 22}, {2400000, 32000, 28},
        {1536000, 32000, 18},
    };
    for (const auto& c : cases) {
        const int d = pdm::decimation_for_rate(c.clock, c.rate);
        EXPECT_EQ(d, c.decimation) << c.clock << " Hz to " << c.rate << " Hz";
        const double edge = std::min(20000.0, 0.45 * c.rate);
        if (c.clock / d >= c.rate && d != 16) {
            EXPECT_GE(naive_gain_db(edge, c.clock, d), -0.5) << c.clock << " " << c.rate;
        }
        if (d < 128 && c.clock / (d + 2) >= c.rate) {
            EXPECT_LT(naive_gain_db(edge, c.clock, d + 2), -0.5) << c.clock << " " << c.rate;
        }
        EXPECT_NEAR(pdm::chain_gain_db(edge, c.clock, d), naive_gain_db(edge, c.clock, d), 1e-9);
    }
}

// The flat chain's rule, worked by hand: clock / rate when that is a
// multiple of 4 from 16 to 128; otherwise the largest such D with
// clock / D >= rate and 0.4167 clock / D >= min(20 kHz, 0.45 rate).
TEST(RateDecimation, TheFlatChainTakesTheRateItselfWhereItCan) {
    const struct {
        double clock, rate;
        int decimation;
    } cases[] = {
        {3072000, 48000, 64},  {3072000, 32000, 96},  {2048000, 16000, 128}, {1536000, 48000, 32},
        {2822400, 44100, 64},  {3072000, 192000, 16},
        {3072000, 44100, 64},   // 19845 Hz wants 0.4167 clock / D >= 19845: D <= 64.5
        {3072000, 16000, 128},  // 192 is beyond the largest
        {1024000, 48000, 20},   // 51.2 kHz, flat to 21.3 kHz
        {2400000, 32000, 68},   // 75 is no multiple of 4; 14.4 kHz wants D <= 69.4
        {3072000, 400000, 16},  // beyond every decimation
    };
    for (const auto& c : cases)
        EXPECT_EQ(pdm::decimation_for_rate(c.clock, c.rate, pdm::chain_kind::flat), c.decimation)
            << c.clock << " Hz to " << c.rate << " Hz";
}

// 1 kHz and 20 kHz at -6 dBFS from a fourth-order modulator at 3.072 MHz:
// --rate 48000 alone takes the flat chain at D = 64 from 3.072 MHz: flat to
// 20 kHz, not resampled, the very bits of --chain flat --decimation 64.
// --chain default keeps the default chain's rule (D = 24, then the
// resampler, 0.43 dB down at 20 kHz); an explicit --decimation 64 is kept, in
// the default chain, and loses 3.5 dB there.
TEST(RateDecimation, TheRateAloneGivesAFlatBandAndAnExplicitDecimationWins) {
    temp_dir dir;
    const auto tone = [&](int hz) {
        const std::string bits = dir / ("tone" + std::to_string(hz) + ".bin");
        if (!fs::exists(bits)) {
            const run_result made = run_shell(quoted(PDMGEN_PATH) + " sine,f=" + std::to_string(hz) +
                                              ",level=-6dBFS --duration 0.25s --order 4 --format raw-lsb -o " +
                                              quoted(bits));
            EXPECT_EQ(made.status, 0) << made.errors;
        }
        return bits;
    };
    const auto decode = [&](int hz, const std::string& options, const std::string& name, std::string* notes) {
        const std::string out = dir / name;
        const run_result r = run_shell(quoted(PDMDEC_PATH) + " --input-format raw-lsb " + options +
                                       " --output-format raw --sample-format f32 " + quoted(tone(hz)) + " " +
                                       quoted(out));
        EXPECT_EQ(r.status, 0) << r.errors;
        if (notes) *notes = r.errors;
        return out;
    };
    const auto level = [&](int hz, const std::string& options, std::string* notes = nullptr) {
        std::vector<double> x = tone_fit::raw_f32_samples(read_file(decode(hz, options, "out.raw", notes)));
        // The filters and the resampler settle within 50 ms; 0.15 s then.
        x = std::vector<double>(x.begin() + 2400, x.begin() + 2400 + 7200);
        return 20 * std::log10(tone_fit::amplitude_at(x, hz / 48000.0));
    };
    struct rate_case {
        const char* options;
        const char* note;  // "" for none
        double droop_low, droop_high;  // 1 kHz less 20 kHz, dB
    };
    const rate_case cases[] = {
        {"--rate 48000",
         "pdmdec: note: --rate 48000 chose --decimation 64 of the flat chain: 48000 Hz decoded, 0.01 dB down at "
         "20000 Hz, not resampled",
         -0.05, 0.05},
        {"--rate 48000 --chain default",
         "pdmdec: note: --rate 48000 chose --decimation 24: 128000 Hz decoded, 0.43 dB down at 20000 Hz, then "
         "resampled",
         0.3, 0.55},
        {"--rate 48000 --decimation 64 -q", "", 3.39, 3.69},
    };
    for (const rate_case& c : cases) {
        SCOPED_TRACE(c.options);
        std::string notes;
        const double droop = level(1000, c.options, &notes) - level(20000, c.options);
        if (*c.note == '\0')
            EXPECT_EQ(notes, "");
        else
            EXPECT_NE(notes.find(c.note), std::string::npos) << notes;
        EXPECT_GT(droop, c.droop_low);
        EXPECT_LT(droop, c.droop_high);
    }
    const std::string by_rate = read_file(decode(20000, "--rate 48000 -q", "rate.raw", nullptr));
    EXPECT_EQ(by_rate, read_file(decode(20000, "--chain flat --decimation 64 --pdm-clock 3.072M -q", "flat.raw", nullptr)));
}

}  // namespace
