#include "app/decode_loop.hpp"

#include <vector>

namespace pdm::app {
namespace {

// Stream words read per batch and channel: 256 blocks at the default ratio,
// so that a batch's words (12 KiB a channel) are still in the first-level
// cache when the CIC reads them. Reads and writes go through their own large
// buffers.
constexpr size_t batch_words = 256 * words_per_block;

}  // namespace

bool decode_stream(io::bit_source& source, int channels, interleave mode, io::sample_writer& writer,
                   const chain_config& config, io::stage_sink* stages) {
    stream_decoder decoder(channels, mode, config, stages != nullptr);
    const auto hand_on = [&](const float* frames, size_t count) {
        if (stages) stages->stages(decoder.tap_cic(), decoder.tap_halfband(), decoder.tap_dc());
        return writer.write(frames, count);
    };
    const auto n = static_cast<size_t>(channels);
    std::vector<uint32_t> stream(n * batch_words);
    std::vector<float> frames(decoder.max_frames(stream.size() * sizeof(uint32_t)) * n);
    // A live source may return fewer words than asked before its end.
    while (source.end() == io::input_end::none) {
        const size_t got = source.read_words(stream.data(), stream.size());
        const size_t complete = decoder.feed_words(stream.data(), got, frames.data());
        if (!hand_on(frames.data(), complete)) return false;
    }
    // The bits after the last whole word complete a frame where blocks end
    // inside a word.
    uint32_t bits;
    const unsigned count = source.leftover_bits(bits);
    return hand_on(frames.data(), decoder.feed_bits(&bits, count, frames.data()));
}

}  // namespace pdm::app
