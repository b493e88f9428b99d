// The stream decoder fed in pieces against one call and against the naive
// decoder run on each channel's bits alone.
//
// Input: byte 0 picks the channel count (1 to 8), interleave, bit order,
// polarity and high-pass; byte 1 the decimation (16 to 128, even); byte 2
// the gain and the seed of the cut points; the rest is the packed stream.
// The pieces are fed as bytes, as words where they are whole words, and as
// bits, so that every entry point meets every phase of the stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/stream_decoder.hpp"
#include "tests/naive_decoder.hpp"

namespace {

constexpr size_t max_stream = 4096;

struct setup {
    int channels;
    pdm::interleave mode;
    pdm::bit_order order;
    pdm::chain_config config;
};

// Bit i of the stream, in time order.
int stream_bit(const uint8_t* bytes, size_t i, pdm::bit_order order) {
    const unsigned k = order == pdm::bit_order::lsb_first ? i % 8 : 7 - i % 8;
    return (bytes[i / 8] >> k) & 1;
}

std::vector<float> expected_frames(const setup& s, const uint8_t* bytes, size_t size) {
    const auto n = static_cast<size_t>(s.channels);
    const size_t unit = s.mode == pdm::interleave::bit ? 1 : 8;
    const naive::variant v{static_cast<size_t>(s.config.decimation), s.config.gain_db, s.config.invert,
                           s.config.highpass};
    std::vector<std::vector<float>> alone(n);
    std::vector<std::vector<int>> bits(n);
    for (size_t i = 0; i < 8 * size; ++i) bits[i / unit % n].push_back(stream_bit(bytes, i, s.order));
    size_t count = SIZE_MAX;
    for (size_t c = 0; c < n; ++c) {
        alone[c] = naive::decode_variant(bits[c], v);
        count = std::min(count, alone[c].size());
    }
    std::vector<float> frames;
    for (size_t i = 0; i < count; ++i)
        for (size_t c = 0; c < n; ++c) frames.push_back(alone[c][i]);
    return frames;
}

// The piece as lsb-first words (the last one partly filled).
std::vector<uint32_t> as_words(const setup& s, const uint8_t* bytes, size_t len) {
    std::vector<uint32_t> words((len + 3) / 4, 0);
    for (size_t i = 0; i < 8 * len; ++i) words[i / 32] |= static_cast<uint32_t>(stream_bit(bytes, i, s.order)) << (i % 32);
    return words;
}

std::vector<float> decode(const setup& s, const uint8_t* bytes, size_t size, uint32_t seed, bool pieces) {
    pdm::stream_decoder dec(s.channels, s.mode, s.config);
    const auto n = static_cast<size_t>(s.channels);
    std::vector<float> frames;
    size_t at = 0;
    while (at < size) {
        seed = seed * 1103515245u + 12345u;
        const size_t len = pieces ? std::min<size_t>(size - at, 1 + (seed >> 16) % 97) : size - at;
        std::vector<float> out(dec.max_frames(len) * n);
        size_t got;
        const unsigned how = pieces ? (seed >> 8) % 3 : 0;
        if (how == 1 && len % 4 == 0) {
            const std::vector<uint32_t> words = as_words(s, bytes + at, len);
            got = dec.feed_words(words.data(), words.size(), out.data());
        } else if (how == 2) {
            const std::vector<uint32_t> words = as_words(s, bytes + at, len);
            got = dec.feed_bits(words.data(), 8 * len, out.data());
        } else {
            got = dec.feed_bytes(bytes + at, len, s.order, out.data());
        }
        if (got > dec.max_frames(len)) std::abort();
        frames.insert(frames.end(), out.begin(), out.begin() + static_cast<long>(got * n));
        at += len;
    }
    return frames;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    setup s;
    s.channels = 1 + data[0] % 8;
    s.mode = (data[0] >> 3) & 1 ? pdm::interleave::byte : pdm::interleave::bit;
    s.order = (data[0] >> 4) & 1 ? pdm::bit_order::msb_first : pdm::bit_order::lsb_first;
    s.config.invert = (data[0] >> 5) & 1;
    s.config.highpass = !((data[0] >> 6) & 1);
    s.config.decimation = 16 + 2 * (data[1] % 57);
    s.config.gain_db = (data[2] & 7) == 0 ? 0.0 : static_cast<int8_t>(data[2]) / 4.0;
    const uint32_t seed = data[2];
    const uint8_t* stream = data + 3;
    const size_t stream_size = std::min(size - 3, max_stream);

    const std::vector<float> one = decode(s, stream, stream_size, seed, false);
    if (!same_bits(decode(s, stream, stream_size, seed, true), one)) __builtin_trap();
    if (!same_bits(one, expected_frames(s, stream, stream_size))) __builtin_trap();
    return 0;
}
