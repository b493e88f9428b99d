// The stream decoder: interleaved channels fed in pieces of any size, as
// bytes in either bit order or as words, against the reference decoder run
// on each channel's bits alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bit_streams.hpp"
#include "engine/stream_decoder.hpp"
#include "naive_decoder.hpp"

namespace {

using bit_streams::bits_t;
using bit_streams::pick;

// The frames the reference decoder makes of the stream: each channel alone,
// cut to the blocks that every channel has complete.
std::vector<float> reference_frames(const bits_t& stream, size_t channels, pdm::interleave mode,
                                    const pdm::chain_config& config) {
    const size_t unit = mode == pdm::interleave::bit ? 1 : 8;
    naive::variant v{static_cast<size_t>(config.decimation), config.gain_db, config.invert, config.highpass};
    std::vector<std::vector<float>> alone;
    size_t count = SIZE_MAX;
    for (size_t c = 0; c < channels; ++c) {
        alone.push_back(naive::decode_variant(pick(stream, channels, c, unit), v));
        count = std::min(count, alone.back().size());
    }
    std::vector<float> frames;
    for (size_t i = 0; i < count; ++i)
        for (size_t c = 0; c < channels; ++c) frames.push_back(alone[c][i]);
    return frames;
}

enum class feed { lsb_bytes, msb_bytes, words };

// Feeds the stream cut at the given byte offsets; each piece's output array
// is exactly as large as max_frames asks, so that an overrun shows under the
// sanitizers.
std::vector<float> decode_in_pieces(pdm::stream_decoder& dec, const bits_t& stream, feed how,
                                    const std::vector<size_t>& cuts) {
    const std::string bytes = bit_streams::as_bytes(stream, how == feed::msb_bytes);
    const auto n = static_cast<size_t>(dec.channels());
    std::vector<float> frames;
    size_t at = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const size_t end = i < cuts.size() ? cuts[i] : bytes.size();
        const size_t len = end - at;
        std::vector<float> out(dec.max_frames(len) * n);
        size_t got;
        if (how == feed::words) {
            std::vector<uint32_t> words(len / 4);
            for (size_t b = 0; b < 4 * words.size(); ++b)
                words[b / 4] |= uint32_t{static_cast<unsigned char>(bytes[at + b])} << (8 * (b % 4));
            got = dec.feed_words(words.data(), words.size(), out.data());
        } else {
            got = dec.feed_bytes(reinterpret_cast<const uint8_t*>(bytes.data()) + at, len,
                                 how == feed::lsb_bytes ? pdm::bit_order::lsb_first : pdm::bit_order::msb_first,
                                 out.data());
        }
        EXPECT_LE(got, dec.max_frames(len));
        frames.insert(frames.end(), out.begin(), out.begin() + static_cast<long>(got * n));
        at = end;
    }
    return frames;
}

// Random cut points; for words, at multiples of four bytes.
std::vector<size_t> random_cuts(std::mt19937& rng, size_t bytes, size_t pieces, size_t granule) {
    std::vector<size_t> cuts;
    for (size_t i = 0; i < pieces; ++i) cuts.push_back(rng() % (bytes / granule + 1) * granule);
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

TEST(StreamDecoder, PiecesOfAnySizeGiveTheReferenceFrames) {
    std::mt19937 rng(201);
    struct {
        int channels;
        pdm::interleave mode;
        int decimation;
    } const cases[] = {
        {1, pdm::interleave::bit, 128},  {1, pdm::interleave::bit, 18},  {2, pdm::interleave::bit, 128},
        {2, pdm::interleave::byte, 80},  {3, pdm::interleave::bit, 22},  {3, pdm::interleave::byte, 128},
        {4, pdm::interleave::bit, 18},   {5, pdm::interleave::byte, 16}, {8, pdm::interleave::bit, 64},
        {8, pdm::interleave::byte, 126},
    };
    for (const auto& c : cases) {
        const auto n = static_cast<size_t>(c.channels);
        // Long enough for several of the decoder's internal steps, and a
        // length that leaves an incomplete frame at the end.
        const size_t bits = n * 3 * static_cast<size_t>(c.decimation) * 1400 + 8 * 13 * n;
        bits_t stream = bit_streams::random_bits(rng, bits / 2);
        while (stream.size() < bits) stream.push_back(static_cast<int>(rng() % 2));
        pdm::chain_config config{c.decimation};
        const std::vector<float> expected = reference_frames(stream, n, c.mode, config);
        ASSERT_FALSE(expected.empty());
        const std::string name = std::to_string(c.channels) + " channels, " +
                                 (c.mode == pdm::interleave::bit ? "bit" : "byte") + ", D " +
                                 std::to_string(c.decimation);
        for (feed how : {feed::lsb_bytes, feed::msb_bytes, feed::words}) {
            const size_t granule = how == feed::words ? 4 : 1;
            const size_t bytes = stream.size() / 8;
            pdm::stream_decoder dec(c.channels, c.mode, config);
            EXPECT_EQ(decode_in_pieces(dec, stream, how, {}), expected) << name << ", one call";
            dec.reset();
            EXPECT_EQ(decode_in_pieces(dec, stream, how, random_cuts(rng, bytes, 40, granule)), expected)
                << name << ", pieces";
            dec.reset();
            std::vector<size_t> small;  // many tiny pieces at the start
            for (size_t at = granule; at < std::min<size_t>(bytes, 300); at += granule * (1 + rng() % 3))
                small.push_back(at);
            EXPECT_EQ(decode_in_pieces(dec, stream, how, small), expected) << name << ", tiny pieces";
        }
    }
}

// Pieces cut at any bit, as a text reader's last incomplete word gives them,
// and a stream whose length is no whole number of bytes.
TEST(StreamDecoder, PiecesCutAtAnyBitGiveTheReferenceFrames) {
    std::mt19937 rng(203);
    struct {
        int channels;
        pdm::interleave mode;
        int decimation;
    } const cases[] = {
        {1, pdm::interleave::bit, 18}, {1, pdm::interleave::bit, 128}, {3, pdm::interleave::bit, 22},
        {2, pdm::interleave::byte, 18}, {4, pdm::interleave::bit, 128},
    };
    for (const auto& c : cases) {
        const auto n = static_cast<size_t>(c.channels);
        bits_t stream(n * 3 * static_cast<size_t>(c.decimation) * 300 + 1 + rng() % 300);
        for (int& b : stream) b = static_cast<int>(rng() % 2);
        const pdm::chain_config config{c.decimation};
        std::vector<size_t> cuts;
        for (int i = 0; i < 60; ++i) cuts.push_back(rng() % stream.size());
        cuts.push_back(stream.size());
        std::sort(cuts.begin(), cuts.end());
        pdm::stream_decoder dec(c.channels, c.mode, config);
        std::vector<float> frames;
        size_t at = 0;
        for (size_t end : cuts) {
            std::vector<uint32_t> words((end - at) / 32 + 1, 0);
            for (size_t i = at; i < end; ++i) words[(i - at) / 32] |= static_cast<uint32_t>(stream[i]) << ((i - at) % 32);
            std::vector<float> out(dec.max_frames((end - at + 7) / 8) * n);
            const size_t got = dec.feed_bits(words.data(), end - at, out.data());
            frames.insert(frames.end(), out.begin(), out.begin() + static_cast<long>(got * n));
            at = end;
        }
        EXPECT_EQ(frames, reference_frames(stream, n, c.mode, config))
            << c.channels << " channels, D " << c.decimation << ", " << stream.size() << " bits";
    }
}

TEST(StreamDecoder, WordsAfterAnOddNumberOfBytesStayInOrder) {
    std::mt19937 rng(202);
    bits_t stream(2 * 3 * 18 * 300);
    for (int& b : stream) b = static_cast<int>(rng() % 2);
    const pdm::chain_config config{18};
    const std::string bytes = bit_streams::as_bytes(stream);
    pdm::stream_decoder dec(2, pdm::interleave::bit, config);
    std::vector<float> frames(dec.max_frames(bytes.size()) * 2);
    size_t got = dec.feed_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), 3, pdm::bit_order::lsb_first,
                                frames.data());
    std::vector<uint32_t> words((bytes.size() - 3) / 4);
    for (size_t b = 0; b < 4 * words.size(); ++b)
        words[b / 4] |= uint32_t{static_cast<unsigned char>(bytes[3 + b])} << (8 * (b % 4));
    got += dec.feed_words(words.data(), words.size(), frames.data() + 2 * got);
    frames.resize(2 * got);
    const bits_t fed(stream.begin(), stream.begin() + static_cast<long>(8 * (3 + 4 * words.size())));
    EXPECT_EQ(frames, reference_frames(fed, 2, pdm::interleave::bit, config));
}

// A frame comes out with the byte that completes it, not later: fed one
// byte at a time, the count of frames so far follows the bits each channel
// has, worked out by hand for blocks that end inside a byte.
TEST(StreamDecoder, FramesComeOutWithTheByteThatCompletesThem) {
    struct {
        int channels;
        pdm::interleave mode;
        int decimation;
        size_t first_frame_byte;  // 1-based: the byte after which 3 frames are out
    } const cases[] = {
        {1, pdm::interleave::bit, 18, 7},     // 54 bits: byte 7 holds bit 53
        {4, pdm::interleave::bit, 18, 27},    // channel 3's bit 53 is stream bit 215, in byte 27
        {3, pdm::interleave::bit, 22, 25},    // 66 bits: channel 2's bit 65 is stream bit 197
        {2, pdm::interleave::byte, 18, 14},   // 7 bytes a channel, channel 1's 7th is byte 14
        {1, pdm::interleave::bit, 128, 48},   // today's 384 bits
    };
    for (const auto& c : cases) {
        pdm::stream_decoder dec(c.channels, c.mode, pdm::chain_config{c.decimation});
        std::vector<float> out(dec.max_frames(1) * static_cast<size_t>(c.channels));
        size_t total = 0, first_at = 0;
        for (size_t b = 1; b <= 2 * c.first_frame_byte && first_at == 0; ++b) {
            const uint8_t byte = 0x5A;
            total += dec.feed_bytes(&byte, 1, pdm::bit_order::lsb_first, out.data());
            if (total > 0) first_at = b;
        }
        EXPECT_EQ(first_at, c.first_frame_byte) << c.channels << " channels, D " << c.decimation;
        EXPECT_EQ(total, 3u);
    }
}

// max_frames promises 3 * floor((3D + 8 + 8 * ceil(bytes / channels)) / 3D),
// worked out by hand at the edges where rounding the channel's share of the
// bytes down instead of up would give three frames fewer (and next to them).
// Every feed after any amount of earlier input stays within it.
TEST(StreamDecoder, MaxFramesIsTheStatedBoundAndNoFeedExceedsIt) {
    struct bound_case {
        int channels;
        pdm::interleave mode;
        int decimation;
        size_t bytes;
        size_t frames;
    } const cases[] = {
        {1, pdm::interleave::bit, 64, 0, 3},       // (192 + 8) / 192 = 1 block
        {1, pdm::interleave::bit, 64, 23, 6},      // (200 + 184) / 192 = 2
        {1, pdm::interleave::bit, 64, 22, 3},      // (200 + 176) / 192 = 1
        {3, pdm::interleave::bit, 64, 66, 3},      // a share of 22 bytes: 376 / 192 = 1
        {3, pdm::interleave::bit, 64, 67, 6},      // 67 / 3 rounds up to 23: 384 / 192 = 2 (down: 1)
        {3, pdm::interleave::byte, 64, 69, 6},     // 23 each
        {2, pdm::interleave::bit, 16, 9, 6},       // 5 each: (48 + 8 + 40) / 48 = 2 (down, 4: 1)
        {64, pdm::interleave::bit, 128, 2945, 6},  // 47 each: (392 + 376) / 384 = 2 (down, 46: 1)
        {64, pdm::interleave::byte, 128, 2944, 3}, // 46 each: 760 / 384 = 1
        {64, pdm::interleave::bit, 128, 1, 3},     // 1 each: 400 / 384 = 1
    };
    std::mt19937 rng(77);
    for (const bound_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, D " + std::to_string(c.decimation) + ", " +
                     std::to_string(c.bytes) + " bytes");
        pdm::stream_decoder dec(c.channels, c.mode, pdm::chain_config{c.decimation});
        EXPECT_EQ(dec.max_frames(c.bytes), c.frames);

        // Whatever the decoder holds from before (a prefix of a few bytes,
        // or just short of, at and past a frame's worth), this feed stays in
        // bounds.
        const size_t frame_bytes = 3 * static_cast<size_t>(c.decimation * c.channels) / 8;
        std::vector<uint8_t> data(c.bytes + frame_bytes + 2);
        for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
        std::vector<float> out(dec.max_frames(data.size()) * static_cast<size_t>(c.channels));
        const auto next = [&](size_t p) { return p == 3 ? std::max<size_t>(4, frame_bytes - 12) : p + 1; };
        for (size_t prefix = 0; prefix + c.bytes <= data.size(); prefix = next(prefix)) {
            dec.reset();
            dec.feed_bytes(data.data(), prefix, pdm::bit_order::lsb_first, out.data());
            ASSERT_LE(dec.feed_bytes(data.data() + prefix, c.bytes, pdm::bit_order::lsb_first, out.data()), c.frames)
                << "after " << prefix << " bytes";
        }
    }
}

TEST(StreamDecoder, RefusesWhatItCannotDecode) {
    EXPECT_THROW(pdm::stream_decoder(0, pdm::interleave::bit), std::invalid_argument);
    EXPECT_THROW(pdm::stream_decoder(pdm::stream_decoder::max_channels + 1, pdm::interleave::bit),
                 std::invalid_argument);
    EXPECT_THROW(pdm::stream_decoder(1, pdm::interleave::bit, pdm::chain_config{17}), std::invalid_argument);
    EXPECT_NO_THROW(pdm::stream_decoder(pdm::stream_decoder::max_channels, pdm::interleave::byte));
}

}  // namespace
