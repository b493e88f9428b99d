#include "io/channel_split.hpp"

namespace pdm::io {
namespace {

// Gathers the even-numbered bits of x into its low 16 bits, in order.
uint32_t gather_even_bits(uint32_t x) {
    x &= 0x55555555u;
    x = (x | (x >> 1)) & 0x33333333u;
    x = (x | (x >> 2)) & 0x0F0F0F0Fu;
    x = (x | (x >> 4)) & 0x00FF00FFu;
    return (x | (x >> 8)) & 0x0000FFFFu;
}

// Two channels are the common case (a stereo pair on one line): a few
// shifts and masks per word instead of a loop over every bit.
void split_two(const uint32_t* stream, size_t words_per_channel, uint32_t* left, uint32_t* right) {
    for (size_t k = 0; k < words_per_channel; ++k) {
        const uint32_t a = stream[2 * k], b = stream[2 * k + 1];
        left[k] = gather_even_bits(a) | gather_even_bits(b) << 16;
        right[k] = gather_even_bits(a >> 1) | gather_even_bits(b >> 1) << 16;
    }
}

}  // namespace

void split_bits(const uint32_t* stream, int channels, size_t words_per_channel, uint32_t* const* out) {
    if (channels == 2) return split_two(stream, words_per_channel, out[0], out[1]);
    const auto n = static_cast<size_t>(channels);
    for (size_t c = 0; c < n; ++c) {
        size_t i = c;  // the stream bit that becomes the channel's next bit
        for (size_t k = 0; k < words_per_channel; ++k) {
            uint32_t word = 0;
            for (unsigned j = 0; j < 32; ++j, i += n) word |= ((stream[i / 32] >> (i % 32)) & 1u) << j;
            out[c][k] = word;
        }
    }
}

void split_bytes(const uint32_t* stream, int channels, size_t words_per_channel, uint32_t* const* out) {
    const auto n = static_cast<size_t>(channels);
    for (size_t c = 0; c < n; ++c) {
        size_t m = c;  // the stream byte that becomes the channel's next byte
        for (size_t k = 0; k < words_per_channel; ++k) {
            uint32_t word = 0;
            for (unsigned b = 0; b < 4; ++b, m += n) word |= ((stream[m / 4] >> (8 * (m % 4))) & 0xFFu) << (8 * b);
            out[c][k] = word;
        }
    }
}

}  // namespace pdm::io
