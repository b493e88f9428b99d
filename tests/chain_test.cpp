/*
 * Exercises the block decoder through `chain_decode` and `sample_to_int32`: random streams decoded
 * in one call are compared, as truncated integer lines, with the naive decoder, and very long
 * single calls with the reference samples. Two states fed in uneven interleaved pieces must give
 * what each gives alone, so everything a stream needs between calls lives in its own
 * `chain_state`. The last test pins the truncation and clamping of the float-to-int32 conversion
 * at zero, at fractions and at both ends of the int32 range.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "filters/chain.hpp"
#include "bit_streams.hpp"
#include "naive_decoder.hpp"

namespace {

using bit_streams::as_words;

// Each bit is set when `rng() % 100` falls below `percent_set`, so about that share of bits are
// ones; the length is a whole number of blocks.
std::vector<int> random_bits(std::mt19937& rng, size_t blocks, int percent_set) {
    std::vector<int> bits(blocks * pdm::bits_per_block);
    for (int& b : bits) b = static_cast<int>(rng() % 100) < percent_set;
    return bits;
}

// Truncates each sample with `sample_to_int32`, the form in which output is compared with
// `naive::decode`.
std::vector<long> to_lines(const std::vector<float>& samples) {
    std::vector<long> lines;
    for (float s : samples) lines.push_back(pdm::sample_to_int32(s));
    return lines;
}

TEST(Chain, MatchesNaiveDecoder) {
    std::mt19937 rng(11);
    // 3 and 90 bias the stream heavily toward zeros or ones; 50 keeps it balanced.
    for (int percent : {3, 50, 90}) {
        const std::vector<int> bits = random_bits(rng, 600, percent);  // several internal chunks
        const std::vector<uint32_t> words = as_words(bits);
        pdm::chain_state state{};
        std::vector<float> out(600 * pdm::samples_per_block);
        pdm::chain_decode(state, words.data(), out.data(), 600);
        EXPECT_EQ(to_lines(out), naive::decode(bits)) << percent << "% set";
    }
}

// One call may take any number of blocks. Past 5461 blocks a call holds
// more than 32767 samples at the half-band's input, where a 16-bit count
// would wrap.
TEST(Chain, ThousandsOfBlocksInOneCall) {
    std::mt19937 rng(13);
    // 5461 is the last count at or below the 32767-sample limit named above, 5462 the first past
    // it, and 2 * 5462 + 17 passes it twice over.
    for (int32_t blocks : {5461, 5462, 6000, 2 * 5462 + 17}) {
        const std::vector<int> bits = bit_streams::random_bits(rng, static_cast<size_t>(blocks) * pdm::bits_per_block);
        const std::vector<uint32_t> words = as_words(bits);
        pdm::chain_state state{};
        // One slot past the last block is preset to 12345.0f, so a write beyond `blocks *
        // samples_per_block` shows up before the slot is dropped.
        std::vector<float> out(static_cast<size_t>(blocks) * pdm::samples_per_block + 1, 12345.0f);
        pdm::chain_decode(state, words.data(), out.data(), blocks);
        EXPECT_EQ(out.back(), 12345.0f) << "wrote past the last block";
        out.pop_back();
        EXPECT_EQ(out, bit_streams::reference_samples(bits)) << blocks << " blocks";
    }
}

TEST(Chain, IndependentStatesDoNotInterfere) {
    std::mt19937 rng(12);
    const std::vector<uint32_t> a = as_words(random_bits(rng, 90, 30));
    const std::vector<uint32_t> b = as_words(random_bits(rng, 90, 70));
    const size_t samples = 90 * pdm::samples_per_block;

    std::vector<float> a_alone(samples), b_alone(samples);
    pdm::chain_state sa{}, sb{};
    pdm::chain_decode(sa, a.data(), a_alone.data(), 90);
    pdm::chain_decode(sb, b.data(), b_alone.data(), 90);

    // Interleave the two streams block by block, in uneven pieces.
    std::vector<float> a_mixed(samples), b_mixed(samples);
    pdm::chain_state ma{}, mb{};
    // Pieces grow 1, 2, ..., 7 and then restart at 1; 90 blocks end exactly after three full
    // cycles (84) plus pieces of 1, 2 and 3, and the `min` keeps any last piece within the stream.
    for (int done = 0, step = 1; done < 90; done += step, step = step % 7 + 1) {
        const int n = std::min(step, 90 - done);
        // Word and sample offsets advance by whole blocks, so every call starts on a block
        // boundary of both input and output.
        const size_t w = static_cast<size_t>(done) * pdm::words_per_block;
        const size_t s = static_cast<size_t>(done) * pdm::samples_per_block;
        pdm::chain_decode(ma, a.data() + w, a_mixed.data() + s, n);
        pdm::chain_decode(mb, b.data() + w, b_mixed.data() + s, n);
    }
    EXPECT_EQ(a_mixed, a_alone);
    EXPECT_EQ(b_mixed, b_alone);
}

TEST(Chain, SampleToInt32TruncatesAndClamps) {
    struct {
        float in;
        int32_t out;
    } const cases[] = {
        {0.0f, 0},
        {0.9f, 0},
        {-0.9f, 0},
        {-165852.75f, -165852},
        {2147483520.0f, 2147483520},  // the largest float below 2^31
        {2147483648.0f, INT32_MAX},
        {1e20f, INT32_MAX},
        {-2147483648.0f, INT32_MIN},
        {-2147483904.0f, INT32_MIN},  // the next float below -2^31
        {-1e20f, INT32_MIN},
    };
    // Cases cover truncation toward zero for both signs, the largest float below 2^31, and
    // clamping at and beyond each end.
    for (const auto& c : cases) EXPECT_EQ(pdm::sample_to_int32(c.in), c.out) << c.in;
}

}  // namespace
