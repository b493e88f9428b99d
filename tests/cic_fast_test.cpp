// The word-at-a-time integrators against the one-bit step they stand for,
// from arbitrary states: the tables and the propagation matrix must hold
// modulo 2^32 for any integrator values, not just those reachable from zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "filters/cic.hpp"

namespace {

// The plain chain: five (or four) adds per bit, a comb per output.
struct per_bit_cic {
    pdm::cic_state s;
    void word(uint32_t w, int order) {
        for (int b = 0; b < 32; ++b) {
            const uint32_t x = ((w >> b) & 1) ? 0xFFFFFFFFu : 1u;
            if (order == 5) s.integrator[4] += s.integrator[3];
            s.integrator[3] += s.integrator[2];
            s.integrator[2] += s.integrator[1];
            s.integrator[1] += s.integrator[0];
            s.integrator[0] += x;
        }
    }
    int32_t comb_value(int order) {
        uint32_t v = s.integrator[order - 1];
        for (int k = 0; k < order; ++k) {
            const uint32_t t = v - s.comb_delay[k];
            s.comb_delay[k] = v;
            v = t;
        }
        return static_cast<int32_t>(v);
    }
    float comb(int order) { return static_cast<float>(comb_value(order)); }
};

pdm::cic_state random_state(std::mt19937& rng) {
    pdm::cic_state s;
    for (uint32_t& v : s.integrator) v = static_cast<uint32_t>(rng());
    for (uint32_t& v : s.comb_delay) v = static_cast<uint32_t>(rng());
    return s;
}

bool same(const pdm::cic_state& a, const pdm::cic_state& b) {
    for (int k = 0; k < 5; ++k)
        if (a.integrator[k] != b.integrator[k] || a.comb_delay[k] != b.comb_delay[k]) return false;
    return true;
}

// Words that single out each byte position and each bit in it.
std::vector<uint32_t> edge_words() {
    std::vector<uint32_t> words = {0u, 0xFFFFFFFFu, 0xAAAAAAAAu, 0x55555555u, 0x000000FFu, 0xFF000000u};
    for (int b = 0; b < 32; ++b) {
        words.push_back(uint32_t{1} << b);
        words.push_back(~(uint32_t{1} << b));
    }
    return words;
}

TEST(CicWordStep, EachWordMatchesThirtyTwoBitStepsFromAnyState) {
    std::mt19937 rng(77);
    std::vector<uint32_t> words = edge_words();
    for (int n = 0; n < 2000; ++n) words.push_back(static_cast<uint32_t>(rng()));
    for (int order : {4, 5}) {
        for (uint32_t w : words) {
            per_bit_cic expected{random_state(rng)};
            pdm::cic_state got = expected.s;
            expected.word(w, order);
            if (order == 5) pdm::integrate_word5(got, w);
            else pdm::integrate_word4(got, w);
            ASSERT_TRUE(same(got, expected.s)) << "order " << order << ", word " << std::hex << w;
        }
    }
}

TEST(CicWordStep, DecimatorsMatchPerBitChainOnRandomStreams) {
    struct decimator {
        const char* name;
        void (*run)(pdm::cic_state&, const uint32_t*, float*, float, int32_t);
        int order, words_per_output;
    };
    const decimator decimators[] = {
        {"cic5_decimate64", pdm::cic5_decimate64, 5, 2},
        {"cic4_decimate64", pdm::cic4_decimate64, 4, 2},
        {"cic4_decimate32", pdm::cic4_decimate32, 4, 1},
    };
    std::mt19937 rng(8);
    for (const auto& d : decimators) {
        for (int round = 0; round < 20; ++round) {
            const int32_t outputs = 1 + static_cast<int32_t>(rng() % 300);
            std::vector<uint32_t> words(static_cast<size_t>(outputs * d.words_per_output));
            const uint32_t density_mask = round % 3 == 0 ? 0u : round % 3 == 1 ? 0xFFFFFFFFu : 0x11111111u;
            for (auto& w : words) w = static_cast<uint32_t>(rng()) ^ (rng() % 8 == 0 ? 0u : density_mask);
            per_bit_cic expected{random_state(rng)};
            pdm::cic_state got = expected.s;
            std::vector<float> out(static_cast<size_t>(outputs)), want;
            d.run(got, words.data(), out.data(), 1.0f, outputs);
            for (size_t w = 0; w < words.size(); ++w) {
                expected.word(words[w], d.order);
                if ((w + 1) % static_cast<size_t>(d.words_per_output) == 0) want.push_back(expected.comb(d.order));
            }
            ASSERT_EQ(out, want) << d.name << ", round " << round;
            ASSERT_TRUE(same(got, expected.s)) << d.name << ", round " << round;
        }
    }
}

// The FIR form of the CIC by 64 from a zero state against the per-bit chain,
// the stream cut into calls of every length from 0 to 7 outputs and longer
// ones, so that the partial sums carried between calls are checked too. Runs
// of one bit value drive the output to its extremes, +-2^30.
TEST(CicFirForm, MatchesThePerBitChainAcrossCalls) {
    std::mt19937 rng(9);
    std::vector<uint32_t> words;
    for (int part = 0; part < 12; ++part) {
        for (int k = 0; k < 40; ++k) words.push_back(static_cast<uint32_t>(rng()));
        words.insert(words.end(), 14 + 2 * static_cast<size_t>(part), part % 2 ? 0xFFFFFFFFu : 0u);
        for (int k = 0; k < 30; ++k) words.push_back(static_cast<uint32_t>(rng()) & 0x01010101u);
    }
    if (words.size() % 2) words.push_back(0x80000001u);
    per_bit_cic expected{};
    std::vector<int32_t> want;
    for (size_t w = 0; w < words.size(); ++w) {
        expected.word(words[w], 5);
        if (w % 2 == 1) want.push_back(expected.comb_value(5));
    }
    EXPECT_TRUE(std::find(want.begin(), want.end(), 1 << 30) != want.end());
    EXPECT_TRUE(std::find(want.begin(), want.end(), -(1 << 30)) != want.end());

    pdm::cic5_fir64_state state{};
    std::vector<int32_t> got(want.size());
    size_t done = 0;
    for (int32_t call = 0; done < want.size(); ++call) {
        const auto n = std::min<size_t>(static_cast<size_t>(call % 8 == 7 ? 97 : call % 8), want.size() - done);
        pdm::cic5_fir_decimate64(state, words.data() + 2 * done, got.data() + done, static_cast<int32_t>(n));
        done += n;
    }
    EXPECT_EQ(got, want);
}

}  // namespace
