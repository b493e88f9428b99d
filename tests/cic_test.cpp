#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "filters/cic.hpp"
#include "naive_decoder.hpp"

namespace {

using decimator = void (*)(pdm::cic_state&, const uint32_t*, float*, float, int32_t);

struct steady_case {
    const char* name;
    decimator decimate;
    int words_per_output;
    std::vector<float> clear_bits;  // outputs from zero state, the last one repeating
};

const steady_case steady_cases[] = {
    {"cic5_decimate64", pdm::cic5_decimate64, 2, {7624512, 226443840, 816543168, 1063317696, 1073741824}},
    {"cic4_decimate64", pdm::cic4_decimate64, 2, {635376, 8126496, 16010736, 16777216}},
    {"cic4_decimate32", pdm::cic4_decimate32, 1, {35960, 491536, 996216, 1048576}},
};

TEST(Cic, ClearBitsSettleAtGainAndSetBitsAtItsNegative) {
    for (const auto& c : steady_cases) {
        SCOPED_TRACE(c.name);
        const int outputs = 40;  // far past the point where I5 wraps (bit 194)
        for (uint32_t word : {0x00000000u, 0xFFFFFFFFu}) {
            const float sign = word == 0 ? 1.0f : -1.0f;
            pdm::cic_state state{};
            std::vector<uint32_t> words(static_cast<size_t>(outputs * c.words_per_output), word);
            std::vector<float> out(outputs);
            c.decimate(state, words.data(), out.data(), 1.0f, outputs);
            for (size_t n = 0; n < out.size(); ++n) {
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
    const std::vector<float> expected = {307520, 3712064, 3974080, 394944};
    for (size_t n = 0; n < out.size(); ++n) EXPECT_EQ(out[n], n < 4 ? expected[n] : 0.0f) << "output " << n;
}

TEST(Cic, ScaleIsAppliedOnceInDouble) {
    pdm::cic_state state{};
    std::vector<uint32_t> words(12, 0);
    std::vector<float> out(6);
    pdm::cic5_decimate64(state, words.data(), out.data(), 0.1f, 6);
    EXPECT_EQ(out[0], static_cast<float>(7624512.0 * static_cast<double>(0.1f)));
    EXPECT_EQ(out[5], static_cast<float>(1073741824.0 * static_cast<double>(0.1f)));
}

TEST(Cic, CountOfZeroOrLessLeavesStateAlone) {
    for (const auto& c : steady_cases) {
        const decimator d = c.decimate;
        pdm::cic_state state{};
        uint32_t words[2] = {0x12345678u, 0x9ABCDEF0u};
        float out = 0.0f;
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
        for (int count : {1, 7, 0, 92, 400}) {
            pdm::cic5_decimate64(state, words.data() + 2 * done, out.data() + done, 1.0f, count);
            done += count;
        }
        EXPECT_EQ(out, naive::cic5(bits)) << "density " << density;
    }
}

// A naive fourth/fifth-order integrator on the shared I1..I5 / D1..D5, to
// check that the process-wide decimators continue each other's state.
struct shared_oracle {
    uint32_t i[5] = {}, d[5] = {};
    void bit(int set, int order) {
        const uint32_t x = set ? 0xFFFFFFFFu : 1u;
        if (order == 5) i[4] += i[3];
        i[3] += i[2];
        i[2] += i[1];
        i[1] += i[0];
        i[0] += x;
    }
    float output(int order) {
        uint32_t v = i[order - 1];
        for (int s = 0; s < order; ++s) {
            const uint32_t t = v - d[s];
            d[s] = v;
            v = t;
        }
        return static_cast<float>(static_cast<int32_t>(v));
    }
};

TEST(Cic, ProcessWideVariantsShareOneState) {
    // Every process-wide call in this program happens here, so the shared
    // state starts at zero.
    std::mt19937 rng(99);
    shared_oracle oracle;
    for (int round = 0; round < 300; ++round) {
        // 0: cic5_decimate64, 1: cic4_decimate64, 2: cic4_decimate32, 3: integrate_word5 alone
        const int which = static_cast<int>(rng() % 4);
        uint32_t words[4];
        for (uint32_t& w : words) w = static_cast<uint32_t>(rng());
        float out[2] = {};
        std::vector<float> expected;
        const int order = which == 0 ? 5 : 4;
        const int words_per_output = which == 2 ? 1 : 2;
        const int count = which == 3 ? 0 : 2;
        auto feed = [&](int w) {
            for (int b = 0; b < 32; ++b) oracle.bit((words[w] >> b) & 1, order);
        };
        for (int n = 0; n < count; ++n) {
            for (int w = 0; w < words_per_output; ++w) feed(n * words_per_output + w);
            expected.push_back(oracle.output(order));
        }
        switch (which) {
            case 0: pdm::cic5_decimate64(words, out, 1.0f, 2); break;
            case 1: pdm::cic4_decimate64(words, out, 1.0f, 2); break;
            case 2: pdm::cic4_decimate32(words, out, 1.0f, 2); break;
            default:
                pdm::integrate_word5(words[0]);
                for (int b = 0; b < 32; ++b) oracle.bit((words[0] >> b) & 1, 5);
        }
        for (size_t n = 0; n < expected.size(); ++n) ASSERT_EQ(out[n], expected[n]) << "round " << round;
    }
}

}  // namespace
