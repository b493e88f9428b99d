// --arithmetic fixed from the command line: pdmdec's samples and taps are
// the per-sample integer model's, pdmgen --expect writes what pdmdec does,
// mistakes are refused with a reason, and the coefficient table prints.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bit_streams.hpp"
#include "fixed_point_model.hpp"
#include "test_files.hpp"

namespace {

using namespace testing_files;

// Narrow enough that the accumulator saturates and the outputs clip.
const std::vector<std::string> narrow = {"--arithmetic", "fixed",      "--cic-bits",   "20",        "--coeff-bits",
                                         "16",           "--acc-bits", "32",           "--acc-overflow", "saturate",
                                         "--output-bits", "16",        "--rounding",   "half-up",   "--dc-fraction-bits",
                                         "4"};

// The values follow the `narrow` option list in the order those options appear there, with
// saturate given as true, so the model and the command line describe one chain.
pdm::chain_config narrow_config() {
    pdm::chain_config c;
    c.arith = pdm::arithmetic::fixed;
    c.fixed = {20, 16, 32, true, 16, pdm::rounding::half_up, 4};
    return c;
}

// Takes `args` by value and appends `more` to that copy, so a shared list such as `narrow` is
// never changed; the options land after IN and OUT, which pdmdec must accept.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(CliFixedPoint, SamplesAndTapsAreTheModels) {
    temp_dir dir;
    std::mt19937 rng(2111);
    // 400 blocks come from random_bits and the loop tops them up with single random bits to 700
    // blocks of 384, 268800 bits in all.
    bit_streams::bits_t bits = bit_streams::random_bits(rng, 384 * 400);
    while (bits.size() < 384 * 700) bits.push_back(static_cast<int>(rng() % 2));
    write_file(dir / "in.txt", bit_streams::as_text(bits));
    // The model gives each stage's integers separately, so a mismatch in the taps can be traced to
    // the CIC, half-band or DC stage.
    const fixed_model::model_out m = fixed_model::model(bits, narrow_config());

    // 16-bit PCM of a 16-bit chain holds the output integers themselves;
    // text holds them in the floating chain's scale, times 2^15.
    ASSERT_EQ(run_pdmdec(with({"-q", dir / "in.txt", dir / "out.raw", "--sample-format", "s16"}, narrow)).status, 0);
    std::string expected_raw, expected_text;
    // Each output integer becomes two little-endian bytes (-2 gives 0xFE then 0xFF) and a text
    // line at 2^15 times its value (1000 gives 32768000).
    for (int32_t y : m.dc) {
        expected_raw += static_cast<char>(y & 0xFF);
        expected_raw += static_cast<char>((y >> 8) & 0xFF);
        expected_text += std::to_string(int64_t{y} * 32768) + "\n";
    }
    EXPECT_TRUE(read_file(dir / "out.raw") == expected_raw);
    // Three threads must give exactly what the single-sample model gives, so any seam between
    // segments would show as a differing line.
    ASSERT_EQ(run_pdmdec(with({"-q", dir / "in.txt", dir / "out.txt", "--threads", "3"}, narrow)).status, 0);
    EXPECT_EQ(read_file(dir / "out.txt"), expected_text);

    std::string expected_taps = "cic0\tcic1\thalfband\tdc\toutput\n";
    // The model holds two CIC values per output sample, read at 2i and 2i+1, beside one half-band
    // and one DC value per sample.
    for (size_t i = 0; i < m.dc.size(); ++i)
        expected_taps += std::to_string(m.cic[2 * i]) + "\t" + std::to_string(m.cic[2 * i + 1]) + "\t" +
                         std::to_string(m.halfband[i]) + "\t" + std::to_string(m.dc[i]) + "\t" +
                         std::to_string(int64_t{m.dc[i]} * 32768) + "\n";
    ASSERT_EQ(run_pdmdec(with({"-q", dir / "in.txt", dir / "taps.txt", "--tap", "all"}, narrow)).status, 0);
    EXPECT_EQ(read_file(dir / "taps.txt"), expected_taps);
}

TEST(CliFixedPoint, PdmgenExpectsWhatPdmdecWrites) {
    temp_dir dir;
    using args = std::vector<std::string>;
    const struct {
        args gen, dec;  // the same choice in each program's words
    } shapes[] = {{{}, {}},
                  {{"--tap", "all"}, {"--tap", "all"}},
                  {{"--expect-format", "wav", "--highpass", "off"}, {"--output-format", "wav", "--highpass", "off"}}};
    // For each shape pdmgen writes the tone and its expected output, then pdmdec decodes that tone
    // with the same fixed options; both files must match byte for byte.
    for (const auto& shape : shapes) {
        // Truncation and 20 output bits differ from the defaults, so both programs must carry
        // these settings through.
        const args fixed = {"--arithmetic", "fixed", "--rounding", "truncate", "--output-bits", "20"};
        const run_result gen = run_pdmgen(with(
            with({"sine,f=1k,level=-3dBFS", "--duration", "20ms", "-o", dir / "tone.txt", "--expect", dir / "expected"},
                 fixed),
            shape.gen));
        ASSERT_EQ(gen.status, 0) << gen.errors;
        ASSERT_EQ(run_pdmdec(with(with({"-q", dir / "tone.txt", dir / "decoded"}, fixed), shape.dec)).status, 0);
        EXPECT_FALSE(read_file(dir / "expected").empty());
        // Compared with == so that a failure prints the shape's option count rather than both
        // whole files.
        EXPECT_TRUE(read_file(dir / "expected") == read_file(dir / "decoded")) << shape.dec.size();
    }
}

TEST(CliFixedPoint, MistakesAreRefusedWithAReason) {
    temp_dir dir;
    write_file(dir / "in.txt", "0\n1\n");
    const struct {
        std::vector<std::string> args;
        const char* says;
    } rows[] = {
        {{"--cic-bits", "20"}, "--cic-bits applies to the fixed-point chain: add --arithmetic fixed"},
        {{"--rounding", "truncate"}, "--rounding applies to the fixed-point chain"},
        {{"--arithmetic", "fixed", "--gain", "6"}, "no gain stage"},
        {{"--arithmetic", "fixed", "--cic-bits", "8", "--coeff-bits", "4"}, "the output is wider than"},
        {{"--arithmetic", "fixed", "--output-bits", "25"}, "--output-bits"},
        {{"--arithmetic", "fixed", "--rounding", "nearest"}, "--rounding"},
    };
    // Each row must end with status 2 and contain its phrase as a substring, so a row pins only
    // the part of the message that matters.
    for (const auto& r : rows) {
        const run_result got = run_pdmdec(with({dir / "in.txt", dir / "out.txt"}, r.args));
        EXPECT_EQ(got.status, 2) << r.says;
        EXPECT_NE(got.errors.find(r.says), std::string::npos) << got.errors;
    }
    // pdmgen refuses --arithmetic when no --expect file is asked for.
    const run_result gen = run_pdmgen({"sine", "-o", dir / "bits.txt", "--arithmetic", "fixed"});
    EXPECT_EQ(gen.status, 2);
    EXPECT_NE(gen.errors.find("--arithmetic shapes the expected output"), std::string::npos) << gen.errors;
}

// 18 bits: the centre tap 1/2 is 2^16; h[14] = 0x3EA10FF9 = 0.3145747..., times
// 2^17 = 41231.97, so 41232; the outermost h[0] = 0xBA400002 = -0.000732422...,
// times 2^17 = -96.00002, so -96.
TEST(CliFixedPoint, PrintsTheCoefficientTable) {
    temp_dir dir;
    // The redirect sends the table on standard output into a file, which is then read back as
    // whitespace-separated integers.
    const run_result r = run_pdmdec({"--print-coefficients", "--coeff-bits", "18"}, "> " + quoted(dir / "table"));
    ASSERT_EQ(r.status, 0) << r.errors;
    std::istringstream lines(read_file(dir / "table"));
    std::vector<long> q;
    for (long v; lines >> v;) q.push_back(v);
    // 31 taps with the centre at index 15; equal values at 14 and 16 show symmetry, and index 1,
    // an even distance from the centre, is zero as in any half-band filter.
    ASSERT_EQ(q.size(), 31u);
    EXPECT_EQ(q[15], 65536);
    EXPECT_EQ(q[14], 41232);
    EXPECT_EQ(q[16], 41232);
    EXPECT_EQ(q[0], -96);
    EXPECT_EQ(q[1], 0);
}

}  // namespace
