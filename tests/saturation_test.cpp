// Samples beyond the 32-bit range are clamped, never wrapped: the conversion
// on its own, then real input that drives the chain past 2^31.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "filters/chain.hpp"
#include "naive_decoder.hpp"
#include "test_files.hpp"

namespace {

using namespace testing_files;

struct conversion_case {
    float sample;
    int32_t expected;
};

TEST(Saturation, SampleToInt32TruncatesAndClamps) {
    const float inf = std::numeric_limits<float>::infinity();
    const conversion_case cases[] = {
        {0.0f, 0},
        {0.9f, 0},
        {-0.9f, 0},
        {1.5f, 1},
        {-1.5f, -1},
        {-165852.75f, -165852},
        {2147483520.0f, 2147483520},    // the largest float below 2^31
        {2147483648.0f, 2147483647},    // 2^31: one past the top
        {4294967296.0f, 2147483647},
        {1e30f, 2147483647},
        {inf, 2147483647},
        {-2147483520.0f, -2147483520},
        {-2147483648.0f, -2147483648},  // -2^31 fits exactly
        {-2147483904.0f, -2147483648},  // the next float below
        {-1e30f, -2147483648},
        {-inf, -2147483648},
    };
    for (const auto& c : cases) EXPECT_EQ(pdm::sample_to_int32(c.sample), c.expected) << c.sample;
}

// A long run of one bit value, a pulse of 320 bits each way, then the other
// value: the DC blocker's stored offset adds to a full-scale swing. `lead`
// shifts the pulse against the 384-bit blocks.
std::vector<int> swing(int first, size_t lead) {
    std::vector<int> bits(300 * 384 + lead, first);
    bits.insert(bits.end(), 320, 1 - first);
    bits.insert(bits.end(), 320, first);
    bits.insert(bits.end(), 8 * 384, 1 - first);
    return bits;
}

TEST(Saturation, RealInputClampsAtTheLimits) {
    temp_dir dir;
    // A run of set bits settles the CIC output at -2^30, so the swing goes up.
    const struct {
        int first;
        long limit;
    } directions[] = {{1, 2147483647L}, {0, -2147483648L}};
    for (const auto& d : directions) {
        std::vector<int> bits;
        std::vector<long> expected;
        for (size_t lead = 0; lead < 384 && expected.empty(); lead += 7) {
            bits = swing(d.first, lead);
            std::vector<long> lines = naive::decode(bits);
            for (long v : lines)
                if (v == d.limit) expected = lines;
        }
        ASSERT_FALSE(expected.empty()) << "no alignment reaches " << d.limit;
        // The limit comes from clamping, not from a value that happens to fit.
        bits.resize(bits.size() / 384 * 384);
        bool beyond = false;
        for (float v : naive::dc_block(naive::halfband(naive::cic5(bits))))
            beyond = beyond || (d.limit > 0 ? v >= 2147483648.0f : v < -2147483648.0f);
        EXPECT_TRUE(beyond);

        std::string text;
        for (int b : bits) text += b ? "1\n" : "0\n";
        write_file(dir / "in.txt", text);
        const run_result r = run_pdmdec({dir / "in.txt", dir / "out.txt"});
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(parse_lines(read_file(dir / "out.txt")), expected) << "towards " << d.limit;
    }
}

}  // namespace
