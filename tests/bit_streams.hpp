// PDM bit sequences for the tests: random ones, their text and packed-byte
// spellings, interleaving several channels into one stream, and what the
// plain reference decoder makes of them before the text output's truncation.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "naive_decoder.hpp"

namespace bit_streams {

using bits_t = std::vector<int>;

// Runs of random length, so that the chain sees both steady stretches (which
// drive the DC blocker to full scale and beyond) and busy ones.
inline bits_t random_bits(std::mt19937& rng, size_t count, size_t longest_run = 3000) {
    bits_t bits;
    int bit = static_cast<int>(rng() % 2);
    while (bits.size() < count) {
        const size_t run = 1 + rng() % longest_run;
        for (size_t i = 0; i < run && bits.size() < count; ++i) bits.push_back(bit);
        bit = 1 - bit;
    }
    return bits;
}

inline std::string as_text(const bits_t& bits) {
    std::string text;
    for (int b : bits) text += b ? "1\n" : "0\n";
    return text;
}

// Eight bits to a byte, the earliest in bit 0 (or bit 7 when msb_first);
// bits of an incomplete last byte are left out.
inline std::string as_bytes(const bits_t& bits, bool msb_first = false) {
    std::string bytes;
    for (size_t i = 0; i + 8 <= bits.size(); i += 8) {
        unsigned v = 0;
        for (unsigned k = 0; k < 8; ++k) v |= static_cast<unsigned>(bits[i + k]) << (msb_first ? 7 - k : k);
        bytes += static_cast<char>(v);
    }
    return bytes;
}

// 32 bits to a word, the earliest in bit 0; bits of an incomplete last word
// are left out.
inline std::vector<uint32_t> as_words(const bits_t& bits) {
    std::vector<uint32_t> words(bits.size() / 32, 0);
    for (size_t i = 0; i < words.size() * 32; ++i) words[i / 32] |= static_cast<uint32_t>(bits[i]) << (i % 32);
    return words;
}

// One stream from several channels taking turns every `unit` bits (1 for
// bit interleave, 8 for byte interleave); all channels have the same length.
inline bits_t interleave_channels(const std::vector<bits_t>& channels, size_t unit) {
    bits_t stream;
    for (size_t at = 0; at < channels[0].size(); at += unit)
        for (const bits_t& c : channels) stream.insert(stream.end(), c.begin() + static_cast<long>(at),
                                                       c.begin() + static_cast<long>(at + unit));
    return stream;
}

// Channel c's bits of a stream whose channels take turns every `unit` bits,
// picked one by one.
inline bits_t pick(const bits_t& stream, size_t channels, size_t c, size_t unit) {
    bits_t bits;
    for (size_t i = 0; i < stream.size(); ++i)
        if (i / unit % channels == c) bits.push_back(stream[i]);
    return bits;
}

// The bytes a capture of bus words holds: at every clock one word of
// `word_bits` bits, bit k for microphone k (bits of absent microphones
// clear), its bytes stored least or most significant first.
inline std::string bus_words(const std::vector<bits_t>& mics, int word_bits, bool big_endian) {
    std::string bytes;
    for (size_t t = 0; t < mics[0].size(); ++t) {
        uint64_t word = 0;
        for (size_t k = 0; k < mics.size(); ++k) word |= static_cast<uint64_t>(mics[k][t]) << k;
        for (int b = 0; b < word_bits / 8; ++b) {
            const int shift = 8 * (big_endian ? word_bits / 8 - 1 - b : b);
            bytes += static_cast<char>((word >> shift) & 0xFF);
        }
    }
    return bytes;
}

// The DC-blocked samples of complete 384-bit blocks, before any conversion.
inline std::vector<float> reference_samples(bits_t bits) {
    bits.resize(bits.size() / 384 * 384);
    return naive::dc_block(naive::halfband(naive::cic5(bits)));
}

}  // namespace bit_streams
