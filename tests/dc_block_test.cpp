#include <gtest/gtest.h>

#include <vector>

#include "filters/dc_block.hpp"

namespace {

TEST(DcBlock, ZeroStaysZero) {
    pdm::dc_state state{};
    std::vector<float> in(100, 0.0f), out(100, 1.0f);
    pdm::dc_block(state, in.data(), out.data(), 100);
    EXPECT_EQ(out, in);
}

TEST(DcBlock, StepDecaysBy63Over64) {
    pdm::dc_state state{};
    std::vector<float> in(200, 1000.0f), out(200);
    pdm::dc_block(state, in.data(), out.data(), 200);
    const float first[] = {1000.0f, 984.375f, 968.994140625f, 953.853515625f, 938.94970703125f};
    for (size_t n = 0; n < 5; ++n) EXPECT_EQ(out[n], first[n]) << n;
    for (size_t n = 1; n < out.size(); ++n) {
        EXPECT_LT(out[n], out[n - 1]);
        // W climbs towards 64000, where floats are 1/256 apart: each output
        // is off by a rounding or two of W.
        EXPECT_NEAR(out[n], out[n - 1] * 0.984375f, 2.0f / 256);
    }
}

TEST(DcBlock, StateCarriesAcrossCallsAndZeroCountDoesNothing) {
    std::vector<float> in = {5, -3, 1000, 7, 7, 7, 0, -1e6f, 3};
    pdm::dc_state whole{}, split{};
    std::vector<float> a(in.size()), b(in.size(), 99.0f);
    pdm::dc_block(whole, in.data(), a.data(), static_cast<int16_t>(in.size()));
    pdm::dc_block(split, in.data(), b.data(), 4);
    const pdm::dc_state before = split;
    pdm::dc_block(split, in.data() + 4, b.data() + 4, 0);
    EXPECT_EQ(b[4], 99.0f);
    EXPECT_EQ(before.W, split.W);
    pdm::dc_block(split, in.data() + 4, b.data() + 4, 5);
    EXPECT_EQ(a, b);
}

// After a call, W is the state after the last sample and W_prev the state
// before it, the pair the last output was the difference of.
TEST(DcBlock, StateHoldsTheLastTwoW) {
    const std::vector<float> in = {1000, -3, 7.5f, 1e6f, -1e6f, 0, 0, 42, 1, 2, 3, 4, 5};
    std::vector<float> w = {0.0f};  // w[k]: the state after k samples
    for (float x : in) w.push_back(static_cast<float>(static_cast<double>(w.back()) * 0.984375 + double(x)));

    pdm::dc_state state{};
    size_t done = 0;
    for (int n : {1, 1, 4, 0, 2, 5}) {
        std::vector<float> out(static_cast<size_t>(n) + 1);
        pdm::dc_block(state, in.data() + done, out.data(), static_cast<int16_t>(n));
        done += static_cast<size_t>(n);
        EXPECT_EQ(state.W, w[done]) << "after " << done << " samples";
        EXPECT_EQ(state.W_prev, w[done - 1]) << "after " << done << " samples";  // a call of 0 changes neither
        if (n > 0) {
            EXPECT_EQ(out[static_cast<size_t>(n) - 1], static_cast<float>(double(state.W) - double(state.W_prev)));
        }
    }
    EXPECT_EQ(done, in.size());
}

}  // namespace
