// The C++ snippets of the README and docs/ in context, so that building this program proves
// they compile: each function supplies what its snippet takes as given. The
// test ReadmeSnippets checks that every line of those snippets appears here,
// in order.
#include "filters/chain.hpp"
#include "engine/stream_decoder.hpp"

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace {

int32_t stereo_pair(const std::vector<uint32_t>& left_words, const std::vector<uint32_t>& right_words, int32_t blocks) {
    // words: packed PDM bits, 32 a word, the earliest bit in bit 0;
    // 12 words (384 bits) give 3 samples.
    pdm::chain_state left{}, right{};          // all state zero at the start
    std::vector<float> out_left(pdm::samples_per_block * size_t(blocks)), out_right(out_left.size());
    pdm::chain_decode(left, left_words.data(), out_left.data(), blocks);
    pdm::chain_decode(right, right_words.data(), out_right.data(), blocks);
    int32_t line = pdm::sample_to_int32(out_left[0]);  // what pdmdec prints
    return line + pdm::sample_to_int32(out_right[0]);
}

void process_wide(const uint32_t* words, float* out) {
    pdm::build_bit_sign_table();
    pdm::cic5_decimate64(words, out, 1.0f, 6);
}

void configured(pdm::chain_state& state, const uint32_t* words, float* out, int32_t blocks) {
    pdm::chain_config config;        // decimation 128, gain 0 dB, not inverted, high-pass on
    config.decimation = 64;          // 3.072 MHz in, 48 kHz out
    config.gain_db = 20.0;
    if (const char* why = pdm::chain_config_error(config)) throw std::invalid_argument(why);
    pdm::chain_decode(state, config, words, out, blocks);   // blocks of 3 * 64 bits
}

pdm::chain_config fixed_point() {
    pdm::chain_config config;
    config.arith = pdm::arithmetic::fixed;   // the defaults below: a 24-bit microphone chain
    config.fixed.output_bits = 20;
    config.fixed.round = pdm::rounding::half_up;
    return config;
}

size_t stream(const uint8_t* data, size_t n, const pdm::chain_config& config) {
    pdm::stream_decoder dec(2, pdm::interleave::bit, config);   // two microphones on one line
    std::vector<float> frames(dec.max_frames(n) * size_t(dec.channels()));
    size_t got = dec.feed_bytes(data, n, pdm::bit_order::lsb_first, frames.data());
    // frames[0 .. 2*got): left, right, left, right, ... in the chain's scale
    return got;
}

}  // namespace

// Runs each on silence (all bits clear), to show that they also work.
int main() {
    const int32_t blocks = 4;
    const std::vector<uint32_t> words(static_cast<size_t>(blocks) * pdm::words_per_block, 0);
    std::vector<float> out(static_cast<size_t>(blocks) * pdm::samples_per_block * 4);
    pdm::chain_state state{};
    const std::vector<uint8_t> bytes(words.size() * 8, 0);
    std::printf("%d\n", stereo_pair(words, words, blocks));
    process_wide(words.data(), out.data());
    configured(state, words.data(), out.data(), 2 * blocks);
    std::printf("%zu\n", stream(bytes.data(), bytes.size(), pdm::chain_config{}));
    std::printf("%zu\n", stream(bytes.data(), bytes.size(), fixed_point()));
    return 0;
}
