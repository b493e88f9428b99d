// Clipped samples are counted and reported on standard error with the peak
// level, for every integer output; --quiet silences the note, and the
// samples written stay the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bit_streams.hpp"
#include "output/clip_meter.hpp"
#include "test_files.hpp"

namespace {

using namespace bit_streams;
using namespace testing_files;

// Whether the output saturates the sample: bits 0 for the text output's
// truncation to int32, else the integer PCM formats' rounding to `bits`.
bool saturates(float x, int bits) {
    if (bits == 0) return x >= 2147483648.0f || x < -2147483648.0f;
    const double r = std::nearbyint(std::ldexp(static_cast<double>(x), bits - 31));
    const double top = std::ldexp(1.0, bits - 1);
    return r > top - 1 || r < -top;
}

struct null_writer final : pdm::io::sample_writer {
    bool write(const float*, size_t) override { return true; }
    bool finish() override { return true; }
};

// The edges, derived by hand: 16 bits keep x / 2^15 rounded to even, so
// 2^30 - 2^14 (32767.5) rounds up to 32768 and clips while -2^30 - 2^14
// (-32768.5) rounds to -32768 and does not; text keeps [-2^31, 2^31).
TEST(ClipReport, TheMeterCountsExactlyTheSamplesThatSaturate) {
    const float fs = 0x1p30f;
    struct edge {
        int bits;  // 0: text
        float below, at;  // the last value kept, the first clipped
    };
    const edge edges[] = {
        {16, fs - 0x1p14f - 64, fs - 0x1p14f},   {16, -fs - 0x1p14f, -fs - 0x1p14f - 128},
        {24, fs - 128, fs - 64},                 {24, -fs, -fs - 128},
        {32, fs - 64, fs},                       {32, -fs, -fs - 128},
        {0, 2147483520.0f, 2147483648.0f},       {0, -2147483648.0f, -2147483904.0f},
    };
    for (const edge& e : edges) {
        null_writer sink;
        pdm::io::clip_meter meter(sink, 1, e.bits);
        const float samples[] = {0.0f, e.below, e.at, e.below, 1.0f};
        ASSERT_TRUE(meter.write(samples, 5));
        EXPECT_EQ(meter.clipped(), 1u) << e.bits << " bits, " << e.at;
        EXPECT_EQ(meter.samples(), 5u);
        EXPECT_EQ(meter.peak(), std::fabs(e.at));
    }
}

std::string expected_note(const std::vector<float>& samples, int bits) {
    size_t clipped = 0;
    double peak = 0;
    for (float x : samples) {
        clipped += saturates(x, bits);
        peak = std::max(peak, std::fabs(static_cast<double>(x)));
    }
    if (clipped == 0) return "";
    char level[32];
    std::snprintf(level, sizeof level, "%+.2f", 20 * std::log10(peak / 1073741824.0));
    const std::string limits =
        bits == 0 ? "the 32-bit limits of the text output" : "the limits of " + std::to_string(bits) + "-bit samples";
    return "pdmdec: note: " + std::to_string(clipped) + " of " + std::to_string(samples.size()) + " samples clipped at " +
           limits + "; peak level " + level + " dBFS (full scale 2^30)\n";
}

// A long run of one value, a pulse of 320 bits each way, then the other
// value: the DC blocker's stored offset adds to a full-scale swing that
// passes 2^31.
bits_t swing(size_t lead) {
    bits_t bits(300 * 384 + lead, 1);
    bits.insert(bits.end(), 320, 0);
    bits.insert(bits.end(), 320, 1);
    bits.insert(bits.end(), 8 * 384, 0);
    bits.resize(bits.size() / 384 * 384);
    return bits;
}

TEST(ClipReport, CountsTheClippedSamplesAndThePeakForEachIntegerOutput) {
    temp_dir dir;
    std::mt19937 rng(110);
    bits_t beyond_int32;
    for (size_t lead = 0; lead < 384 && beyond_int32.empty(); lead += 7)
        if (!expected_note(reference_samples(swing(lead)), 0).empty()) beyond_int32 = swing(lead);
    ASSERT_FALSE(beyond_int32.empty());
    const bits_t long_runs = random_bits(rng, 384 * 300, 40000);
    const bits_t short_runs = random_bits(rng, 384 * 300, 3000);
    bits_t quiet_input(384 * 300);  // alternating bits: near zero throughout
    for (size_t i = 0; i < quiet_input.size(); i += 2) quiet_input[i + 1] = 1;

    struct clip_case {
        const char* name;
        const bits_t& bits;
        std::vector<std::string> options;
        int bits_compared;  // 0: text
        bool silent;        // no note expected whatever the samples
    };
    const clip_case cases[] = {
        {"text past 2^31", beyond_int32, {}, 0, false},
        {"text within int32", short_runs, {}, 0, false},
        {"wav s16", long_runs, {"--output-format", "wav", "--sample-format", "s16"}, 16, false},
        {"flac s24", long_runs, {"--output-format", "flac"}, 24, false},
        {"raw s32", long_runs, {"--output-format", "raw", "--sample-format", "s32"}, 32, false},
        {"wav f32 never clips", long_runs, {"--output-format", "wav", "--sample-format", "f32"}, 0, true},
        {"s16 of a quiet input", quiet_input, {"--output-format", "raw", "--sample-format", "s16"}, 16, false},
    };
    for (const clip_case& c : cases) {
        write_file(dir / "in.txt", as_text(c.bits));
        const std::string note = c.silent ? "" : expected_note(reference_samples(c.bits), c.bits_compared);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {dir / "in.txt", dir / "loud"});
        const run_result loud = run_pdmdec(args);
        EXPECT_EQ(loud.status, 0) << c.name;
        EXPECT_EQ(loud.errors, note) << c.name;

        args.insert(args.begin(), "--quiet");
        args.back() = dir / "quiet";
        const run_result quiet = run_pdmdec(args);
        EXPECT_EQ(quiet.status, 0) << c.name;
        EXPECT_EQ(quiet.errors, "") << c.name;
        EXPECT_TRUE(read_file(dir / "quiet") == read_file(dir / "loud")) << c.name;
    }
    // The table covers both outcomes.
    EXPECT_NE(expected_note(reference_samples(beyond_int32), 0), "");
    EXPECT_EQ(expected_note(reference_samples(short_runs), 0), "");
    EXPECT_NE(expected_note(reference_samples(long_runs), 16), "");
    EXPECT_EQ(expected_note(reference_samples(quiet_input), 16), "");
}

}  // namespace
