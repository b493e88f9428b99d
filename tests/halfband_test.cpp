/*
 * Runs the two half-band decimators, folded and dot, through the same checks against the naive
 * decoder's half-band. The checks cover the tap bit patterns, where an impulse lands, and exact
 * agreement of the folded form with straight evaluation. They also cover a rounding bound between
 * the two forms and the output counts of single calls. Both forms carry a halfband_state whose
 * history holds the last 31 inputs, so a run of calls of any sizes must equal one window per
 * output over the zero history followed by the input. The file ends with the count-of-zero rule
 * and how dot_product4 sums.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "filters/halfband.hpp"
#include "naive_decoder.hpp"

namespace {

using halfband_fn = void (*)(pdm::halfband_state&, const float*, float*, int16_t);

struct form {
    const char* name;
    halfband_fn decimate;
};
// Both forms have the same signature, so every loop below runs each of them and names it in
// failure messages.
const form forms[] = {{"folded", pdm::halfband_decimate2}, {"dot", pdm::halfband_decimate2_dot}};

// Feeds `in` six samples per call from zero history and returns all outputs.
std::vector<float> six_at_a_time(halfband_fn decimate, const std::vector<float>& in) {
    // A value-initialised state is the zero history that every reference here pads its input with.
    pdm::halfband_state state{};
    std::vector<float> out(in.size() / 2);
    // The output for input i lands at i / 2, and a tail shorter than six inputs is never fed, so
    // its outputs stay 0.
    for (size_t i = 0; i + 6 <= in.size(); i += 6) decimate(state, &in[i], &out[i / 2], 6);
    return out;
}

TEST(Halfband, TapsHaveTheirBitPatterns) {
    const std::vector<float> h = naive::halfband_taps();
    for (size_t k = 0; k < 31; ++k) EXPECT_EQ(std::bit_cast<uint32_t>(pdm::halfband_coeffs[k]), std::bit_cast<uint32_t>(h[k])) << k;
}

TEST(Halfband, ImpulseComesOutWhereTheDelayPutsIt) {
    const std::vector<float> h = naive::halfband_taps();
    for (const auto& f : forms) {
        SCOPED_TRACE(f.name);
        // Sample 6 lands on the centre tap of output 11 and nowhere else.
        std::vector<float> in(60, 0.0f);
        // With 31 zeros of history ahead, output m reads padded[2m .. 2m+30] and sample 6 is
        // padded[37]. Solving 2m + k = 37 for the centre tap k = 15 gives m = 11.
        in[6] = 1.0f;
        std::vector<float> out = six_at_a_time(f.decimate, in);
        for (size_t m = 0; m < out.size(); ++m) EXPECT_EQ(out[m], m == 11 ? 0.5f : 0.0f) << "output " << m;

        // Sample 7 meets every even tap, h[30] first, in outputs 4 to 19.
        in.assign(60, 0.0f);
        in[7] = 1.0f;
        out = six_at_a_time(f.decimate, in);
        for (size_t m = 0; m < out.size(); ++m) {
            // Sample 7 is padded[38], so 2m + k = 38 and k is always even. k = 30 gives m = 4 and
            // k = 0 gives m = 19, so tap index 30 - 2(m - 4).
            const float expected = m >= 4 && m <= 19 ? h[30 - 2 * (m - 4)] : 0.0f;
            EXPECT_EQ(out[m], expected) << "output " << m;
        }
    }
}

TEST(Halfband, FirstOutputSeesOnlyZeroHistory) {
    for (const auto& f : forms) {
        pdm::halfband_state state{};
        // Output 0's window is the 31 history values alone, so even 1e30 in the first input must
        // not reach it.
        const float in[6] = {1e30f, -5, 7, 1, 2, 3};
        float out[3];
        f.decimate(state, in, out, 6);
        EXPECT_EQ(out[0], 0.0f) << f.name;
    }
}

TEST(Halfband, FoldedFormMatchesStraightEvaluation) {
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 1e8f);
    std::vector<float> in(6000);
    for (float& x : in) x = noise(rng);
    // Exact vector equality: the folded form must add in the naive order to the bit, not just come
    // close.
    EXPECT_EQ(six_at_a_time(pdm::halfband_decimate2, in), naive::halfband(in));
}

TEST(Halfband, DotFormAgreesWithFoldedWithinRounding) {
    std::mt19937 rng(6);
    std::normal_distribution<float> noise(0.0f, 1e8f);
    std::vector<float> in(6000);
    for (float& x : in) x = noise(rng);
    const auto folded = six_at_a_time(pdm::halfband_decimate2, in);
    const auto dot = six_at_a_time(pdm::halfband_decimate2_dot, in);
    const std::vector<float> h = naive::halfband_taps();
    std::vector<float> padded(31, 0.0f);
    padded.insert(padded.end(), in.begin(), in.end());
    for (size_t m = 0; m < folded.size(); ++m) {
        // Each form rounds its accumulator at most 31 times; each rounding
        // errs by at most half an ulp of a partial sum no larger than
        // sum |h[k] x[k]|. Two forms may then differ by twice that.
        double magnitude = 0.0;
        for (size_t k = 0; k < 31; ++k) magnitude += std::fabs(double(h[k]) * double(padded[2 * m + k]));
        // The terms reduce to 31 * magnitude * FLT_EPSILON, since half an ulp is at most
        // FLT_EPSILON / 2 of the value.
        const double bound = 2.0 * 31.0 * magnitude * FLT_EPSILON / 2.0;
        ASSERT_LE(std::fabs(double(folded[m]) - double(dot[m])), bound) << "output " << m;
    }
}

TEST(Halfband, AnyCountMatchesSixAtATime) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1e9f, 1e9f);
    for (const auto& f : forms) {
        for (int n : {1, 2, 7, 31, 32, 255, 256, 257, 1000, 32767}) {
            SCOPED_TRACE(std::string(f.name) + " n=" + std::to_string(n));
            // The input is rounded past n to a multiple of six so that six_at_a_time can reproduce
            // it. For example n = 7 gives 12 and n = 32 gives 36.
            std::vector<float> in(static_cast<size_t>(n + 6 - n % 6));
            for (float& x : in) x = noise(rng);
            pdm::halfband_state state{};
            // One slot beyond ceil(n/2) holds the 12345 sentinel that shows whether the call wrote
            // too far.
            std::vector<float> out(static_cast<size_t>((n + 1) / 2) + 1, 12345.0f);
            f.decimate(state, in.data(), out.data(), static_cast<int16_t>(n));
            EXPECT_EQ(out.back(), 12345.0f) << "wrote past ceil(n/2) outputs";
            out.pop_back();
            const auto reference = six_at_a_time(f.decimate, in);
            ASSERT_EQ(out, std::vector<float>(reference.begin(), reference.begin() + static_cast<long>(out.size())));
            // Only even n is continued here: after an odd call the later outputs shift by one
            // input, as the next test shows, and would not match the six-at-a-time reference.
            if (n % 2 == 0) {
                // The history holds the last 31 inputs: a further call continues the stream.
                const auto rest = static_cast<int16_t>(in.size() - static_cast<size_t>(n));
                // rest is always even here. For example n = 256 gives an input of 258 and rest =
                // 2, so one more output.
                std::vector<float> more(static_cast<size_t>(rest + 1) / 2);
                f.decimate(state, in.data() + n, more.data(), rest);
                out.insert(out.end(), more.begin(), more.end());
                EXPECT_EQ(out, reference);
            }
        }
    }
}

// Whatever the parity of a call, the history then holds its last 31 inputs
// and the next call takes the windows at even distances from its own first
// new sample: after an odd call the outputs move by one input.
TEST(Halfband, CallsOfOddSizeContinueFromTheirLastInputs) {
    const std::vector<std::vector<int>> call_sizes = {
        {7, 6}, {7, 7, 7, 7}, {1, 1, 2, 3, 5, 8, 13, 21}, {31, 1, 30}, {33, 29, 2},
        {255, 3, 256, 257, 1}, {513, 511, 1}, {2, 4, 6, 300},
    };
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> noise(-1e9f, 1e9f);
    for (const auto& f : forms) {
        for (const auto& sizes : call_sizes) {
            std::vector<float> in;
            for (int n : sizes)
                for (int i = 0; i < n; ++i) in.push_back(noise(rng));
            std::vector<float> padded(31, 0.0f);  // the zero history, then the input
            padded.insert(padded.end(), in.begin(), in.end());

            pdm::halfband_state state{};
            std::vector<float> out;
            size_t done = 0;
            for (int n : sizes) {
                std::vector<float> part(static_cast<size_t>(n + 1) / 2);
                f.decimate(state, in.data() + done, part.data(), static_cast<int16_t>(n));
                out.insert(out.end(), part.begin(), part.end());
                done += static_cast<size_t>(n);
                // After done inputs, the last 31 are padded[done .. done+30], because the padding
                // shifts every input index by 31.
                const std::vector<float> last_31(padded.begin() + static_cast<long>(done),
                                                 padded.begin() + static_cast<long>(done + 31));
                ASSERT_EQ(std::vector<float>(state.history, state.history + 31), last_31)
                    << f.name << ", after " << done << " inputs";
            }
            std::vector<float> expected;
            for (size_t start : naive::halfband_window_starts(sizes))
                expected.push_back(std::string(f.name) == "folded"
                                       ? naive::halfband_window(&padded[start])
                                       : pdm::dot_product4(pdm::halfband_coeffs.data(), &padded[start], 7, 3));
            EXPECT_EQ(out, expected) << f.name << ", " << sizes.size() << " calls starting with " << sizes[0];
        }
    }
}

TEST(Halfband, CountOfZeroLeavesHistoryAlone) {
    for (const auto& f : forms) {
        pdm::halfband_state state{};
        const float in[6] = {1, 2, 3, 4, 5, 6};
        float out[3];
        f.decimate(state, in, out, 6);
        // The state is copied byte for byte so that memcmp can catch any write to the history,
        // padding included.
        const pdm::halfband_state before = state;
        out[0] = 42.0f;
        f.decimate(state, in, out, 0);
        // A negative count must be ignored just as zero is.
        f.decimate(state, in, out, -1);
        EXPECT_EQ(out[0], 42.0f);
        EXPECT_EQ(0, std::memcmp(&before, &state, sizeof state)) << f.name;
    }
}

TEST(Halfband, DotProductSumsBlocksThenRemainder) {
    const float c[7] = {1, 2, 3, 4, 5, 6, 7};
    const float s[7] = {1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(pdm::dot_product4(c, s, 0, 0), 0.0f);
    // One block of four sums 1+2+3+4 = 10, and three more terms add 5+6+7 to make 28.
    EXPECT_EQ(pdm::dot_product4(c, s, 1, 0), 10.0f);
    EXPECT_EQ(pdm::dot_product4(c, s, 1, 3), 28.0f);
    // The accumulator is rounded to float after every step: 2^24 + 1 is lost.
    const float big[2] = {16777216.0f, 1.0f};
    const float ones[2] = {1, 1};
    // No blocks and a remainder of two: 2^24 + 1 has no float, so it rounds back to 2^24.
    EXPECT_EQ(pdm::dot_product4(big, ones, 0, 2), 16777216.0f);
}

}  // namespace
