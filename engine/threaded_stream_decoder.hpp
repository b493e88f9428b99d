// A stream decoder whose channels are shared among threads: for a stream
// that can only be read in order (a pipe, a capture device), where cutting
// it into segments is not possible. Each thread runs a stream_decoder for a
// run of the frame's channels over every batch; the frames are put together
// from the runs' columns. Each channel's chain is the one a single decoder
// runs, so the frames are the same, to the bit, and a batch's frames come
// out when that batch is fed, as from stream_decoder.
//
//   pdm::threaded_stream_decoder dec(layout, config, 4);
//   std::vector<float> frames(dec.max_frames(4 * n) * dec.channels());
//   size_t got = dec.feed_words(words, n, frames.data());
//
// Not for taps. The threads live as long as the decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/channel_layout.hpp"
#include "filters/chain.hpp"

namespace pdm {

class threaded_stream_decoder {
public:
    // threads: 1 or more, at most one per frame channel (fewer are used
    // otherwise, and fewer again when the system starts no more). Throws
    // std::invalid_argument as stream_decoder does.
    threaded_stream_decoder(const channel_layout& layout, const chain_config& config, int threads);
    ~threaded_stream_decoder();
    threaded_stream_decoder(const threaded_stream_decoder&) = delete;
    threaded_stream_decoder& operator=(const threaded_stream_decoder&) = delete;

    // As stream_decoder's.
    size_t max_frames(size_t bytes) const;
    size_t step_words() const;
    size_t feed_words(const uint32_t* words, size_t count, float* frames);
    size_t feed_bits(const uint32_t* words, size_t bits, float* frames);
    int channels() const;

    // The threads that decode, the calling one among them.
    int threads() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace pdm
