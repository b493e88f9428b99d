// Decodes two PDM streams (say, a stereo pair) held in memory, each with its
// own chain state, and prints the first samples of each. Links only the
// filter library.
#include <cstdio>
#include <vector>

#include "filters/chain.hpp"

int main() {
    // 100 blocks of 12 packed words per channel; the earliest bit is bit 0.
    const int blocks = 100;
    std::vector<uint32_t> left(blocks * pdm::words_per_block, 0x00000000u);   // all +1: full scale
    std::vector<uint32_t> right(blocks * pdm::words_per_block, 0x55555555u);  // alternating: silence
    std::vector<float> left_out(blocks * pdm::samples_per_block), right_out(left_out.size());

    pdm::chain_state left_chain{}, right_chain{};
    // Any number of blocks per call: state carries over, so feeding the
    // stream in pieces gives the same samples as feeding it whole.
    pdm::chain_decode(left_chain, left.data(), left_out.data(), blocks / 2);
    pdm::chain_decode(left_chain, left.data() + blocks / 2 * pdm::words_per_block,
                      left_out.data() + blocks / 2 * pdm::samples_per_block, blocks - blocks / 2);
    pdm::chain_decode(right_chain, right.data(), right_out.data(), blocks);

    for (int i = 0; i < 6; ++i)
        std::printf("%d\t%d\n", pdm::sample_to_int32(left_out[static_cast<size_t>(i)]),
                    pdm::sample_to_int32(right_out[static_cast<size_t>(i)]));
    return 0;
}
