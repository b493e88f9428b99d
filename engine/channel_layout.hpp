// Where each microphone's bits sit in a shared stream, and which of them are
// decoded. A stream interleaves `channels` channels bit by bit or byte by
// byte; a bus word (one word of 8 to 64 bits per PDM clock, bit k for
// microphone k) is the bit interleave of as many channels as the word has
// bits, its microphones renumbered when the word's bytes are stored most
// significant first.
#pragma once

#include <string>
#include <vector>

#include "engine/channel_split.hpp"

namespace pdm {

struct channel_layout {
    int channels = 1;                   // channels interleaved in the stream, 1 to 64
    interleave mode = interleave::bit;  // how they take turns
    // The stream channels decoded, in the order of the frames' channels;
    // empty: all of them, in stream order. Each at most once.
    std::vector<int> decoded;

    // Channels in a frame.
    int frame_channels() const { return decoded.empty() ? channels : static_cast<int>(decoded.size()); }
    // The stream channel of frame channel i.
    int stream_channel(int i) const { return decoded.empty() ? i : decoded[static_cast<size_t>(i)]; }
};

// Why the layout cannot be decoded, in words; empty when it can.
std::string channel_layout_error(const channel_layout& layout);

// How a bus word's bytes are stored.
enum class byte_order { little_endian, big_endian };

// The layout of words of `word_bits` bits (8, 16, 32 or 64), read as packed
// bytes with the earliest bit in bit 0: decoding `microphones` (numbers below
// word_bits, in the frames' order; empty: all, in order). With little-endian words microphone k is
// stream channel k; with big-endian ones the bytes come in reverse, so
// microphone k is channel 8 * (word_bits / 8 - 1 - k / 8) + k % 8.
channel_layout bus_word_layout(int word_bits, byte_order order, const std::vector<int>& microphones);

}  // namespace pdm
