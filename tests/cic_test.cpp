/*
 * Checks the CIC decimators against exact expected outputs. Steady inputs from a zeroed state must
 * settle on fixed values, alternating bits must die out to exact zero, and random streams must
 * match the naive per-bit reference bit for bit. Each decimator takes a state that carries over
 * between calls, packed words, an output buffer, a scale and an output count, so several tests
 * split one stream over many calls to check that carry. The scale must multiply the exact integer
 * comb value in double, with one rounding to float. A count of zero or less must touch neither the
 * output nor the state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "filters/cic.hpp"
#include "naive_decoder.hpp"

namespace {

using decimator = void (*)(pdm::cic_state&, const uint32_t*, float*, float, int32_t);

// Pairs a decimator with the number of words one output consumes (2 words, 64 bits, or 1 word, 32
// bits) and its expected outputs; the shared decimator signature lets one loop drive all three
// cases.
struct steady_case {
    const char* name;
    decimator decimate;
    int words_per_output;
    std::vector<float> clear_bits;  // outputs from zero state, the last one repeating
};

// Each list ends on its settled value: 2^30 = 64^5, 2^24 = 64^4 and 2^20 = 32^4.
const steady_case steady_cases[] = {
    {"cic5_decimate64", pdm::cic5_decimate64, 2, {7624512, 226443840, 816543168, 1063317696, 1073741824}},
    {"cic4_decimate64", pdm::cic4_decimate64, 2, {635376, 8126496, 16010736, 16777216}},
    {"cic4_decimate32", pdm::cic4_decimate32, 1, {35960, 491536, 996216, 1048576}},
};

TEST(Cic, ClearBitsSettleAtGainAndSetBitsAtItsNegative) {
    for (const auto& c : steady_cases) {
        SCOPED_TRACE(c.name);
        const int outputs = 40;  // far past the point where I5 wraps (bit 194)
        // All-zero words must settle on the list as given and all-ones words on its negation, so a
        // clear bit counts positive.
        for (uint32_t word : {0x00000000u, 0xFFFFFFFFu}) {
            const float sign = word == 0 ? 1.0f : -1.0f;
            pdm::cic_state state{};
            // outputs * words_per_output sizes the input exactly: 40 outputs take 80 words at 64
            // bits per output and 40 words at 32 bits.
            std::vector<uint32_t> words(static_cast<size_t>(outputs * c.words_per_output), word);
            std::vector<float> out(outputs);
            c.decimate(state, words.data(), out.data(), 1.0f, outputs);
            for (size_t n = 0; n < out.size(); ++n) {
                // The index is clamped to the last entry: for cic4_decimate32, outputs 3 to 39 all
                // expect 1048576.
                const float expected = c.clear_bits[std::min(n, c.clear_bits.size() - 1)];
                EXPECT_EQ(out[n], sign * expected) << "output " << n;
            }
        }
    }
}

TEST(Cic, AlternatingBitsDieOutToExactZero) {
    pdm::cic_state state{};
    std::vector<uint32_t> words(40, 0xAAAAAAAAu);
    std::vector<float> out(20);
    pdm::cic5_decimate64(state, words.data(), out.data(), 1.0f, 20);
    // The first four outputs are transients from the zero state; from output 4 on, the alternating
    // pattern must give exactly 0.0f, with no residue left over.
    const std::vector<float> expected = {307520, 3712064, 3974080, 394944};
    for (size_t n = 0; n < out.size(); ++n) EXPECT_EQ(out[n], n < 4 ? expected[n] : 0.0f) << "output " << n;
}

TEST(Cic, ScaleIsAppliedOnceInDouble) {
    pdm::cic_state state{};
    std::vector<uint32_t> words(12, 0);
    std::vector<float> out(6);
    pdm::cic5_decimate64(state, words.data(), out.data(), 0.1f, 6);
    // The expected values are formed the same way as the library's: the exact comb value times the
    // float scale widened to double, then a single rounding to float.
    EXPECT_EQ(out[0], static_cast<float>(7624512.0 * static_cast<double>(0.1f)));
    EXPECT_EQ(out[5], static_cast<float>(1073741824.0 * static_cast<double>(0.1f)));
}

// Library callers scale the output. The comb value is multiplied in double
// and rounded once: values above 2^24 are not exact in float, and rounding
// them before the multiplication changes the last bit of many products.
TEST(Cic, ScaleMultipliesTheExactCombValue) {
    std::mt19937 rng(99);
    std::vector<int> bits(64 * 600);
    for (int& b : bits) b = rng() % 100 < 4;  // comb values near 0.92 * 2^30
    std::vector<uint32_t> words(bits.size() / 32, 0);
    // Bit n goes to bit n % 32 of word n / 32, the same least-significant-first packing used for
    // the naive reference.
    for (size_t n = 0; n < bits.size(); ++n) words[n / 32] |= static_cast<uint32_t>(bits[n]) << (n % 32);
    const std::vector<int32_t> comb = naive::cic5_values(bits);

    int rounded_first_differs = 0;
    for (float scale : {0.1f, -0.7f, 3.0f, 1.0f / 3.0f, 1e-9f, 0.999999f}) {
        pdm::cic_state state{};
        std::vector<float> out(comb.size());
        int done = 0;
        // 5 + 1 + 194 + 400 = 600 outputs, one per 64 input bits, so the uneven calls cover the
        // whole stream.
        for (int count : {5, 1, 194, 400}) {
            pdm::cic5_decimate64(state, words.data() + 2 * done, out.data() + done, scale, count);
            done += count;
        }
        for (size_t n = 0; n < comb.size(); ++n) {
            const auto expected = static_cast<float>(static_cast<double>(comb[n]) * static_cast<double>(scale));
            ASSERT_EQ(out[n], expected) << "scale " << scale << ", output " << n << ", comb " << comb[n];
            // Counts products where rounding the comb value to float before multiplying gives
            // another result; more than 100 are needed for the fixture to tell the two orders
            // apart.
            rounded_first_differs += static_cast<float>(comb[n]) * scale != expected;
        }
    }
    EXPECT_GT(rounded_first_differs, 100) << "the fixture no longer tells the two orders apart";
}

TEST(Cic, CountOfZeroOrLessLeavesStateAlone) {
    for (const auto& c : steady_cases) {
        const decimator d = c.decimate;
        pdm::cic_state state{};
        uint32_t words[2] = {0x12345678u, 0x9ABCDEF0u};
        float out = 0.0f;
        // One output from real words first leaves a nonzero state, so a call that reset or
        // advanced it would show in the byte comparison below.
        pdm::cic5_decimate64(state, words, &out, 1.0f, 1);
        const pdm::cic_state before = state;
        out = 42.0f;
        d(state, words, &out, 1.0f, 0);
        d(state, words, &out, 1.0f, -3);
        EXPECT_EQ(out, 42.0f);
        EXPECT_EQ(0, std::memcmp(&before, &state, sizeof state));
    }
}

TEST(Cic, MatchesPerBitIntegratorOnRandomStreams) {
    std::mt19937 rng(1234);
    for (int density : {1, 50, 99}) {  // percent of set bits
        std::vector<int> bits(64 * 500);
        std::vector<uint32_t> words(bits.size() / 32, 0);
        for (size_t n = 0; n < bits.size(); ++n) {
            bits[n] = static_cast<int>(rng() % 100) < density;
            words[n / 32] |= static_cast<uint32_t>(bits[n]) << (n % 32);
        }
        pdm::cic_state state{};
        std::vector<float> out(500);
        // Uneven call sizes: the state must carry over between calls.
        int done = 0;
        // 1 + 7 + 0 + 92 + 400 = 500 outputs consume all 1000 words, and the zero count sits
        // between two real calls.
        for (int count : {1, 7, 0, 92, 400}) {
            pdm::cic5_decimate64(state, words.data() + 2 * done, out.data() + done, 1.0f, count);
            done += count;
        }
        EXPECT_EQ(out, naive::cic5(bits)) << "density " << density;
    }
}

}  // namespace
