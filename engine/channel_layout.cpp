/*
 * Checks that a channel layout can be decoded and builds a bus word's layout, in which each bit of
 * the word is one microphone's channel.
 */
#include "engine/channel_layout.hpp"

namespace pdm {

namespace {
constexpr int most_channels = 64;
}

std::string channel_layout_error(const channel_layout& layout) {
    if (layout.channels < 1 || layout.channels > most_channels)
        return "the channel count must be from 1 to " + std::to_string(most_channels);
    std::vector<bool> seen(static_cast<size_t>(layout.channels), false);
    for (const int c : layout.decoded) {
        if (c < 0 || c >= layout.channels)
            return "channel " + std::to_string(c) + " is not in a stream of " + std::to_string(layout.channels) +
                   " channels (0 to " + std::to_string(layout.channels - 1) + ")";
        if (seen[static_cast<size_t>(c)]) return "channel " + std::to_string(c) + " is named twice";
        seen[static_cast<size_t>(c)] = true;
    }
    return "";
}

channel_layout bus_word_layout(int word_bits, byte_order order, const std::vector<int>& microphones) {
    channel_layout layout;
    layout.channels = word_bits;
    layout.mode = interleave::bit;
    const int bytes = word_bits / 8;
    std::vector<int> all;
    // Big-endian words with no microphones named list all of them, so each is renumbered;
    // little-endian ones keep the list empty, meaning all in order.
    if (microphones.empty() && order == byte_order::big_endian)
        for (int k = 0; k < word_bits; ++k) all.push_back(k);
    for (const int k : microphones.empty() ? all : microphones)
        layout.decoded.push_back(order == byte_order::little_endian || k < 0 || k >= word_bits
                                     ? k
                                     : 8 * (bytes - 1 - k / 8) + k % 8);
    return layout;
}

}  // namespace pdm
