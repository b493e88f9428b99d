// A push-style decoder for a PDM stream of one or more channels.
//
// Feed it the stream in pieces of any size, as packed bytes, words or bits;
// each call gives back the frames that the new bits completed. A frame holds
// one sample of every channel, channel 0 first, as floats in the chain's scale
// (a run of clear bits settles at 2^30). Every channel is decoded by its own
// chain, configured by one chain_config, exactly as if its bits had been
// alone; a frame is complete when every channel has the 3*D bits of its next
// block, so a trailing incomplete frame never comes out. Whatever the split
// of the input into calls, the frames are those of one call with all of it.
//
//   pdm::stream_decoder dec(2, pdm::interleave::bit, pdm::chain_config{});
//   std::vector<float> frames(dec.max_frames(n) * dec.channels());
//   size_t got = dec.feed_bytes(data, n, pdm::bit_order::lsb_first, frames.data());
//
// Memory is fixed at construction: a few times 12 KiB per channel, whatever
// the input. A decoder is not shared between threads; decoders are
// independent of each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/channel_layout.hpp"
#include "engine/channel_split.hpp"
#include "engine/packed_bits.hpp"
#include "filters/chain.hpp"

namespace pdm {

class stream_decoder {
public:
    constexpr static int max_channels = 64;

    // channels from 1 to max_channels; the configuration must be usable
    // (chain_config_error gives null). Throws std::invalid_argument otherwise.
    // With taps, each feed call also keeps every stage's values for the
    // frames it gave (see tap_cic); the CIC then steps bit by bit, slower.
    stream_decoder(int channels, interleave mode, const chain_config& config = {}, bool taps = false);
    // Decodes the layout's chosen channels alone (channel_layout_error gives
    // an empty string): a channel left out costs its share of the split,
    // not a chain. Frames hold the chosen channels, in the layout's order.
    stream_decoder(const channel_layout& layout, const chain_config& config = {}, bool taps = false);
    ~stream_decoder();
    // A moved-from decoder may only be destroyed or assigned to.
    stream_decoder(stream_decoder&&) noexcept;
    stream_decoder& operator=(stream_decoder&&) noexcept;

    // The most frames that one call feeding `bytes` bytes (bytes/4 words,
    // 8*bytes bits) can give, whatever was fed before: size the output
    // array for it. It is exactly
    //   3 * floor((3D + 8 + 8 * ceil(bytes / channels)) / 3D),  D the decimation:
    // a channel holds fewer than 3D + 8 bits between calls, and takes at most
    // its share of the bytes rounded up; each whole block of 3D bits gives
    // three frames. Rounding the share down would be tighter, but this is the
    // bound callers may size arrays by, and it stays as written.
    size_t max_frames(size_t bytes) const;

    // Packed bytes of the interleaved stream, in time order.
    // Writes the completed frames to `frames` and returns how many.
    size_t feed_bytes(const uint8_t* bytes, size_t count, bit_order order, float* frames);
    // Packed words of the interleaved stream: 32 bits each, the earliest in
    // bit 0 (as four lsb-first bytes, least significant first).
    size_t feed_words(const uint32_t* words, size_t count, float* frames);
    // The first `bits` bits of packed words, for input whose length is not
    // a whole number of bytes (text with one value per bit).
    size_t feed_bits(const uint32_t* words, size_t bits, float* frames);

    // With taps: the stages' values (see chain_taps) for the frames that the
    // last feed call gave, frame after frame, channel 0 first, as the frames
    // are laid out: per channel and frame, chain_tap_counts(config) CIC
    // integers (the earlier first; 2 in the default chain, 4 in the flat one)
    // and filter values (the half-band's 1, the flat chain's 4), and one DC
    // blocker value. Valid until the next feed call or reset; null-like
    // without taps.
    const int32_t* tap_cic() const;
    const float* tap_halfband() const;
    const float* tap_dc() const;

    // Back to the state just after construction: all filters zero, no
    // pending bits.
    void reset();

    // Channels in a frame (the decoded ones).
    int channels() const;
    interleave mode() const;
    const channel_layout& layout() const;
    const chain_config& config() const;
    // Bits of the interleaved stream that give three frames: a block of
    // 3 * decimation bits for every channel of the stream.
    size_t block_bits() const;
    // Stream words that the decoder works on at a time (a whole number of
    // stream words for every channel): feeds of this many words, or a
    // multiple, cost least.
    size_t step_words() const;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace pdm
