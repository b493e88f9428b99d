#include "app/decode_loop.hpp"

#include <vector>

#include "filters/chain.hpp"

namespace pdm::app {
namespace {

// Blocks decoded per channel and batch: few enough that a batch's words
// (12 KiB) are still in the first-level cache when the CIC reads what the
// parser wrote. Reads and writes go through their own large buffers.
constexpr size_t batch_blocks = 256;

}  // namespace

bool decode_stream(io::bit_source& source, int channels, io::interleave mode, io::sample_writer& writer) {
    const auto n = static_cast<size_t>(channels);
    const size_t channel_words = batch_blocks * words_per_block;
    const size_t channel_samples = batch_blocks * samples_per_block;

    std::vector<chain_state> chains(n);
    std::vector<uint32_t> stream(n * channel_words);
    // One channel needs neither splitting nor interleaving: it decodes
    // straight from the stream into the frames.
    std::vector<uint32_t> split(n > 1 ? n * channel_words : 0);
    std::vector<float> samples(n > 1 ? n * channel_samples : 0);
    std::vector<float> frames(n * channel_samples);
    std::vector<uint32_t*> channel_bits(n);
    for (size_t c = 0; c < n; ++c) channel_bits[c] = split.data() + c * channel_words;

    for (;;) {
        const size_t got = source.read_words(stream.data(), stream.size());
        const size_t blocks = got / (n * words_per_block);
        const auto block_count = static_cast<int32_t>(blocks);
        if (n == 1) {
            chain_decode(chains[0], stream.data(), frames.data(), block_count);
        } else {
            io::split_channels(mode, stream.data(), channels, blocks * words_per_block, channel_bits.data());
            for (size_t c = 0; c < n; ++c) {
                float* channel_out = samples.data() + c * channel_samples;
                chain_decode(chains[c], channel_bits[c], channel_out, block_count);
                for (size_t i = 0; i < blocks * samples_per_block; ++i) frames[i * n + c] = channel_out[i];
            }
        }
        if (!writer.write(frames.data(), blocks * samples_per_block)) return false;
        if (got < stream.size()) return true;
    }
}

}  // namespace pdm::app
