// The forms without a state argument share one process-wide state per stage.
// This program is the only user of that state, each test touches a different
// stage, so each stage's state starts at zero here.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "filters/cic.hpp"
#include "filters/dc_block.hpp"
#include "filters/halfband.hpp"

namespace {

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

TEST(Halfband, ProcessWideFormsShareOneHistory) {
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> noise(-1e6f, 1e6f);
    std::vector<float> in(600);
    for (float& x : in) x = noise(rng);
    // Mix the forms call by call; the shared history must behave exactly like
    // one explicit state given the same calls.
    pdm::halfband_state mirror{};
    for (size_t i = 0; i < in.size(); i += 6) {
        const bool dot = (i / 6) % 3 == 1;
        float got[3], want[3];
        if (dot) {
            pdm::halfband_decimate2_dot(&in[i], got, 6);
            pdm::halfband_decimate2_dot(mirror, &in[i], want, 6);
        } else {
            pdm::halfband_decimate2(&in[i], got, 6);
            pdm::halfband_decimate2(mirror, &in[i], want, 6);
        }
        for (int k = 0; k < 3; ++k) ASSERT_EQ(got[k], want[k]) << "call " << i / 6;
    }
}

TEST(DcBlock, ProcessWideFormKeepsItsState) {
    const float in[5] = {1000, 1000, -3, 0, 7};
    float got[5], want[5];
    pdm::dc_state mirror{};
    pdm::dc_block(in, got, 2);
    pdm::dc_block(in + 2, got + 2, 3);
    pdm::dc_block(mirror, in, want, 5);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(got[k], want[k]) << k;
}

}  // namespace
