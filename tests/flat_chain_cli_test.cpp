// --chain flat through the programs: its response measured as an audio
// engineer would (pdmgen's fourth-order tones, levels fitted in pdmdec's
// output, high-pass off, relative to 1 kHz) against the targets it is made
// for; pdmgen --expect gives pdmdec's bits; the options' mistakes are named.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "test_files.hpp"
#include "tone_fit.hpp"

namespace flat_cli {

using namespace testing_files;

// The level in dB of `cycles` per sample in the f32 output of a tone at
// `tone` Hz through the flat chain at D from a 3.072 MHz clock, after the
// filters settle.
double level_db(const temp_dir& dir, const std::string& tone, int d, double at_hz) {
    const std::string bits = dir / ("t" + tone + ".bin"), out = dir / ("t" + tone + ".raw");
    const run_result gen = run_pdmgen({"sine,f=" + tone + ",level=-6dBFS", "--order", "4", "--duration", "0.25s",
                                       "--pdm-clock", "3.072M", "--format", "raw-lsb", "-o", bits});
    EXPECT_EQ(gen.status, 0) << gen.errors;
    const run_result dec = run_pdmdec({"--input-format", "raw-lsb", "--pdm-clock", "3.072M", "--chain", "flat",
                                       "--decimation", std::to_string(d), "--highpass", "off", "--output-format",
                                       "raw", "--sample-format", "f32", "-q", bits, out});
    EXPECT_EQ(dec.status, 0) << dec.errors;
    std::vector<double> x = tone_fit::raw_f32_samples(read_file(out));
    x.erase(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(x.size() / 5));
    return 20 * std::log10(tone_fit::amplitude_at(x, at_hz * d / 3072000.0));
}

TEST(FlatChainProgram, FlatToTheBandEdgeAndAliasesFarDown) {
    struct tone {
        const char* name;
        int d;
        double at_hz;         // where it lands
        double low, high;     // dB relative to 1 kHz at that D
    };
    // 48 kHz (D 64) and 32 kHz (D 96): the band edge is 0.4167 of the rate,
    // the aliases come from 0.5833 of the rate up to half the clock.
    const tone tones[] = {
        {"20", 64, 20, -0.05, 0.05},        {"10k", 64, 10000, -0.05, 0.05},
        {"20k", 64, 20000, -0.05, 0.05},    {"28k", 64, 20000, -200, -100},   // folds onto 20 kHz
        {"172k", 64, 20000, -200, -100},    // the CIC's first image of 20 kHz: 4 x 48 kHz - 20 kHz
        {"1.228M", 64, 20000, -200, -100},  // 26 x 48 kHz - 20 kHz, high in the clock
        {"13.33k", 96, 13330, -0.05, 0.05}, {"18.67k", 96, 13330, -200, -100},
    };
    temp_dir dir;
    for (const int d : {64, 96}) {
        const double ref = level_db(dir, "1k", d, 1000);
        for (const tone& t : tones) {
            if (t.d != d) continue;
            const double rel = level_db(dir, t.name, d, t.at_hz) - ref;
            EXPECT_GE(rel, t.low) << t.name << " Hz at D " << d;
            EXPECT_LE(rel, t.high) << t.name << " Hz at D " << d;
        }
    }
}

TEST(FlatChainProgram, PdmgenExpectsWhatPdmdecDecodes) {
    temp_dir dir;
    for (const std::string arithmetic : {"float", "fixed"}) {
        SCOPED_TRACE(arithmetic);
        const std::vector<std::string> chain = {"--chain", "flat", "--decimation", "48", "--arithmetic", arithmetic};
        std::vector<std::string> gen = {"sine,f=3k", "--duration", "0.05s", "-o", dir / "in.txt", "--expect",
                                        dir / "want.txt"};
        gen.insert(gen.end(), chain.begin(), chain.end());
        ASSERT_EQ(run_pdmgen(gen).status, 0);
        std::vector<std::string> dec = chain;
        dec.insert(dec.end(), {"-q", dir / "in.txt", dir / "got.txt"});
        ASSERT_EQ(run_pdmdec(dec).status, 0);
        EXPECT_EQ(read_file(dir / "got.txt"), read_file(dir / "want.txt"));
        ASSERT_EQ(run_pdmdec({"--decimation", "48", "--arithmetic", arithmetic, "-q", dir / "in.txt",
                              dir / "default.txt"}).status, 0);
        EXPECT_NE(read_file(dir / "default.txt"), read_file(dir / "got.txt")) << "the chains should differ";
    }
}

TEST(FlatChainProgram, MistakesAreNamed) {
    struct mistake {
        std::vector<std::string> args;
        const char* says;
    };
    temp_dir dir;
    write_file(dir / "in.txt", "0\n1\n");
    const mistake mistakes[] = {
        {{"--chain", "flat", "--decimation", "18"}, "--decimation: the flat chain's decimation must be a multiple of 4"},
        {{"--chain", "flat", "--decimation", "132"}, "--decimation"},
        {{"--chain", "smooth"}, "--chain"},
    };
    for (const mistake& m : mistakes) {
        std::vector<std::string> args = m.args;
        args.insert(args.end(), {dir / "in.txt", dir / "out.txt"});
        const run_result r = run_pdmdec(args);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.errors.find(m.says), std::string::npos) << r.errors;
    }
}

// --print-coefficients --chain flat: each filter headed by its name and
// length, its taps symmetric; the half-bands' centre is one half and their
// even-offset taps zero; each filter's gain at DC is 1 to within the floats
// within its passband ripple (in fixed point, 2^(B-1) within a few units).
TEST(FlatChainProgram, CoefficientsPrinted) {
    temp_dir dir;
    for (const std::string arithmetic : {"float", "fixed"}) {
        SCOPED_TRACE(arithmetic);
        ASSERT_EQ(run_pdmdec({"--print-coefficients", "--chain", "flat", "--decimation", "64", "--arithmetic",
                              arithmetic},
                             "> " + quoted(dir / "taps.txt"))
                      .status,
                  0);
        std::istringstream in(read_file(dir / "taps.txt"));
        std::vector<std::pair<std::string, std::vector<double>>> filters;
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("# ")) {
                filters.push_back({line.substr(2, line.find(':') - 2), {}});
                EXPECT_NE(line.find(" taps"), std::string::npos) << line;
            } else {
                ASSERT_FALSE(filters.empty());
                filters.back().second.push_back(std::strtod(line.c_str(), nullptr));
            }
        }
        ASSERT_EQ(filters.size(), 3u);
        const double unit = arithmetic == "fixed" ? std::ldexp(1.0, 17) : 1.0;
        const size_t lengths[] = {23, 79, 9};
        for (size_t f = 0; f < 3; ++f) {
            const std::vector<double>& h = filters[f].second;
            ASSERT_EQ(h.size(), lengths[f]) << filters[f].first;
            double sum = 0;
            for (size_t k = 0; k < h.size(); ++k) {
                EXPECT_EQ(h[k], h[h.size() - 1 - k]) << filters[f].first << " tap " << k;
                sum += h[k];
            }
            if (f < 2) {
                EXPECT_EQ(h[h.size() / 2], unit / 2) << filters[f].first;
                for (size_t k = 2; k < h.size() / 2; k += 2) EXPECT_EQ(h[h.size() / 2 + k], 0.0);
                EXPECT_NEAR(sum / unit, 1.0, 1e-4) << filters[f].first;
            }
        }
    }
}

}  // namespace flat_cli
