// Separating channels that share one PDM stream. Both functions read
// channels * words_per_channel packed words of the shared stream and write
// words_per_channel packed words for each channel, out[c] for channel c. A
// null out[c] means channel c is not wanted: where the method works on
// groups of channels, a group that no one wants is skipped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pdm {

enum class interleave { bit, byte };

// Bit i of the stream belongs to channel i mod channels, as a data line
// shared by several microphones and sampled on both clock edges gives.
void split_bits(const uint32_t* stream, int channels, size_t words_per_channel, uint32_t* const* out);

// Byte j of the stream belongs to channel j mod channels.
void split_bytes(const uint32_t* stream, int channels, size_t words_per_channel, uint32_t* const* out);

inline void split_channels(interleave mode, const uint32_t* stream, int channels, size_t words_per_channel,
                           uint32_t* const* out) {
    if (mode == interleave::bit)
        split_bits(stream, channels, words_per_channel, out);
    else
        split_bytes(stream, channels, words_per_channel, out);
}

}  // namespace pdm
