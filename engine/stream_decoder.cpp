#include "engine/stream_decoder.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace pdm {
namespace {

// Stream words handled per channel and step: 256 blocks at the default
// ratio, few enough that the words split for a channel are still in the
// first-level cache when its chain reads them. Past four channels each gets
// fewer (16 blocks at least), so that a step's input and split words stay
// in the second-level cache and the buffers stay small: the 64-channel
// buffers are fresh memory that every thread's decoder touches first.
size_t step_words_for(int stream_channels) {
    constexpr size_t most = 256 * words_per_block, fewest = 16 * words_per_block;
    return std::clamp<size_t>(4 * most / static_cast<size_t>(stream_channels), fewest, most);
}

// Bits k.. k+n-1 of src (n from 1 to 32) in the low bits of the result; reads
// the second word only when the bits reach into it.
inline uint32_t read_bits(const uint32_t* src, size_t k, unsigned n) {
    const unsigned s = k % 32;
    uint32_t v = src[k / 32] >> s;
    if (s + n > 32) v |= src[k / 32 + 1] << (32 - s);
    return n == 32 ? v : v & ((1u << n) - 1u);
}

// Copies n bits from src bit sb on to dst bit db on, leaving dst's other bits
// below db+n as they were. dst may be src itself when db < sb.
void copy_bits(uint32_t* dst, size_t db, const uint32_t* src, size_t sb, size_t n) {
    if (db % 32 == 0 && sb % 32 == 0) {
        std::memmove(dst + db / 32, src + sb / 32, n / 32 * sizeof(uint32_t));
        db += n / 32 * 32;
        sb += n / 32 * 32;
        n %= 32;
    }
    while (n > 0) {
        const unsigned d = db % 32;
        const auto take = static_cast<unsigned>(std::min<size_t>(n, 32 - d));
        const uint32_t mask = (take == 32 ? 0xFFFFFFFFu : (1u << take) - 1u) << d;
        uint32_t& w = dst[db / 32];
        w = (w & ~mask) | ((read_bits(src, sb, take) << d) & mask);
        db += take;
        sb += take;
        n -= take;
    }
}

inline void set_bit(uint32_t* words, size_t k, unsigned bit) {
    const uint32_t mask = 1u << (k % 32);
    words[k / 32] = (words[k / 32] & ~mask) | (bit ? mask : 0u);
}

}  // namespace

struct stream_decoder::impl {
    channel_layout layout;
    int stream_channels;        // channels interleaved in the stream
    int channels;               // channels decoded: those of a frame
    interleave mode;
    chain_config config;
    size_t channel_block_bits;  // 3 * decimation
    size_t group_bits;          // 32 * stream_channels: a stream word for every channel
    size_t phase = 0;           // stream bits taken so far, modulo group_bits
    std::vector<int> slot;      // the frame channel of each stream channel; -1: not decoded

    std::vector<chain_state> chains;  // one per decoded channel, as the rows below
    // Each decoded channel's bits not yet decoded, from bit 0 of its row on.
    size_t step_words;
    size_t row_words;
    std::vector<uint32_t> rows;
    std::vector<size_t> row_bits;
    std::vector<uint32_t> split;     // split channels wait here when the rows do not end on a word
    std::vector<uint32_t*> targets;  // where split_channels writes each stream channel's words; null: not decoded
    std::vector<uint32_t> staging;  // packed bytes placed on the stream's word grid
    std::vector<float> samples;     // one channel's samples before interleaving

    // Stage taps: every stage's values of the frames given since the current
    // feed call began (tap_frames of them), interleaved as the frames are;
    // one channel's values wait in the channel_ vectors.
    bool taps;
    size_t tap_frames = 0;
    std::vector<int32_t> tap_cic, channel_cic;
    std::vector<float> tap_halfband, tap_dc, channel_halfband, channel_dc;

    impl(const channel_layout& l, const chain_config& c, bool with_taps)
        : layout(l), stream_channels(l.channels), channels(l.frame_channels()), mode(l.mode), config(c),
          channel_block_bits(static_cast<size_t>(chain_block_bits(c))),
          group_bits(32 * static_cast<size_t>(stream_channels)), slot(static_cast<size_t>(stream_channels), -1),
          chains(static_cast<size_t>(channels)),
          // A step's words, what a block leaves over, the odd bit of a
          // stream that stops inside a group, and a word of slack.
          step_words(step_words_for(stream_channels)), row_words(step_words + channel_block_bits / 32 + 4), rows(static_cast<size_t>(channels) * row_words),
          row_bits(static_cast<size_t>(channels)),
          split(stream_channels > 1 ? static_cast<size_t>(channels) * step_words : 0),
          targets(static_cast<size_t>(stream_channels)),
          staging(static_cast<size_t>(stream_channels) * step_words + 2),
          samples(channels > 1 ? (row_words * 32 / channel_block_bits + 1) * samples_per_block : 0),
          taps(with_taps) {
        for (int i = 0; i < channels; ++i) slot[static_cast<size_t>(l.stream_channel(i))] = i;
    }

    // Channel c's chain over `blocks` blocks of words, its samples to out;
    // with taps, its stages' values go to the tap arrays beside the frames'.
    void decode_channel(size_t c, const uint32_t* words, float* out, size_t blocks) {
        if (!taps) {
            chain_decode(chains[c], config, words, out, static_cast<int32_t>(blocks));
            return;
        }
        const size_t n = static_cast<size_t>(channels);
        const size_t count = blocks * samples_per_block;
        const chain_tap_count per = chain_tap_counts(config);
        const auto nc = static_cast<size_t>(per.cic), nf = static_cast<size_t>(per.filters);
        channel_cic.resize(nc * count);
        channel_halfband.resize(nf * count);
        channel_dc.resize(count);
        chain_decode_taps(chains[c], config, words, out,
                          chain_taps{channel_cic.data(), channel_halfband.data(), channel_dc.data()},
                          static_cast<int32_t>(blocks));
        const size_t frames = tap_frames + count;
        if (tap_dc.size() < frames * n) {
            tap_cic.resize(nc * frames * n);
            tap_halfband.resize(nf * frames * n);
            tap_dc.resize(frames * n);
        }
        for (size_t i = 0; i < count; ++i) {
            const size_t at = (tap_frames + i) * n + c;
            std::copy_n(channel_cic.data() + nc * i, nc, tap_cic.data() + nc * at);
            std::copy_n(channel_halfband.data() + nf * i, nf, tap_halfband.data() + nf * at);
            tap_dc[at] = channel_dc[i];
        }
    }

    uint32_t* row(size_t c) { return rows.data() + c * row_words; }

    // The stream's next bit goes to its channel's row, if it is decoded.
    void take_bit(unsigned bit) {
        const size_t n = static_cast<size_t>(stream_channels);
        const int s = slot[mode == interleave::bit ? phase % n : phase / 8 % n];
        if (s >= 0) {
            const auto c = static_cast<size_t>(s);
            set_bit(row(c), row_bits[c]++, bit);
        }
        phase = (phase + 1) % group_bits;
    }

    // Whole groups of stream words (the phase is 0): every channel gets
    // `count` words. The rows all hold the same number of bits here.
    void take_groups(const uint32_t* words, size_t count) {
        const size_t n = static_cast<size_t>(channels);
        const size_t at = row_bits[0];
        if (stream_channels == 1) {
            copy_bits(row(0), at, words, 0, 32 * count);
        } else {
            const bool aligned = at % 32 == 0;
            for (size_t s = 0; s < targets.size(); ++s) {
                const int c = slot[s];
                const auto cu = static_cast<size_t>(c);
                targets[s] = c < 0 ? nullptr : aligned ? row(cu) + at / 32 : split.data() + cu * step_words;
            }
            split_channels(mode, words, stream_channels, count, targets.data());
            if (!aligned)
                for (size_t c = 0; c < n; ++c)
                    copy_bits(row(c), at, split.data() + c * step_words, 0, 32 * count);
        }
        for (size_t& b : row_bits) b += 32 * count;
    }

    // Decodes every block that all channels have complete, writes the frames,
    // and moves the bits left over to the start of each row.
    size_t decode_rows(float* frames) {
        const size_t blocks = *std::min_element(row_bits.begin(), row_bits.end()) / channel_block_bits;
        if (blocks == 0) return 0;
        const size_t n = static_cast<size_t>(channels);
        const size_t count = blocks * samples_per_block;
        for (size_t c = 0; c < n; ++c) {
            float* out = n == 1 ? frames : samples.data();
            decode_channel(c, row(c), out, blocks);
            if (n > 1)
                for (size_t i = 0; i < count; ++i) frames[i * n + c] = out[i];
            const size_t used = blocks * channel_block_bits;
            copy_bits(row(c), 0, row(c), used, row_bits[c] - used);
            row_bits[c] -= used;
        }
        tap_frames += count;
        return count;
    }

    // Takes stream bits begin..end-1 of words, which sit on the stream's word
    // grid (bit k of the stream's phase is bit k % 32 of a word), and returns
    // the frames written. At most one step's words per call.
    size_t take(const uint32_t* words, size_t begin, size_t end, float* frames) {
        size_t pos = begin;
        for (; pos < end && phase != 0; ++pos) take_bit((words[pos / 32] >> (pos % 32)) & 1u);
        size_t written = 0;
        if (pos < end) {
            const size_t groups = (end - pos) / group_bits;
            const uint32_t* first = words + pos / 32;
            size_t used = 0;
            // One channel whose row is empty decodes straight from the input.
            if (stream_channels == 1 && row_bits[0] == 0) {
                const size_t blocks = 32 * groups / channel_block_bits;
                decode_channel(0, first, frames, blocks);
                written = blocks * samples_per_block;
                tap_frames += written;
                used = blocks * channel_block_bits;
                copy_bits(row(0), 0, first, used, 32 * groups - used);
                row_bits[0] = 32 * groups - used;
            } else {
                take_groups(first, groups);
            }
            pos += groups * group_bits;
        }
        for (; pos < end; ++pos) take_bit((words[pos / 32] >> (pos % 32)) & 1u);
        return written + decode_rows(frames + written * static_cast<size_t>(channels));
    }

    // The first `bits` bits of packed words; the frames written.
    size_t feed_bits(const uint32_t* words, size_t bits, float* frames) {
        const size_t n = static_cast<size_t>(channels);
        const size_t step_bits = 32 * static_cast<size_t>(stream_channels) * step_words;
        size_t written = 0;
        for (size_t from = 0; from < bits;) {
            // Words on the stream's word grid are read in place; otherwise
            // (after a piece that ended inside a word) they are shifted onto
            // it first.
            const size_t at = phase % 32;
            const size_t len = std::min(bits - from, step_bits - at);
            if (at == 0 && from % 32 == 0) {
                written += take(words + from / 32, 0, len, frames + written * n);
            } else {
                copy_bits(staging.data(), at, words, from, len);
                written += take(staging.data(), at, at + len, frames + written * n);
            }
            from += len;
        }
        return written;
    }
};

stream_decoder::stream_decoder(int channels, interleave mode, const chain_config& config, bool taps)
    : stream_decoder(channel_layout{channels, mode, {}}, config, taps) {}

stream_decoder::stream_decoder(const channel_layout& layout, const chain_config& config, bool taps) {
    if (const std::string error = channel_layout_error(layout); !error.empty()) throw std::invalid_argument(error);
    if (const char* error = chain_config_error(config)) throw std::invalid_argument(error);
    impl_ = std::make_unique<impl>(layout, config, taps);
}

stream_decoder::~stream_decoder() = default;
stream_decoder::stream_decoder(stream_decoder&&) noexcept = default;
stream_decoder& stream_decoder::operator=(stream_decoder&&) noexcept = default;

// A channel holds fewer than 3*D + 8 bits between calls: less than a block
// once the complete ones are decoded, and at most a byte more than another.
// With the share written q * block + r, the bound is
// 3 * (1 + 8q + (8 + 8r) / block): exact for any byte count, where 8 times
// the share would wrap past SIZE_MAX. It is at most about bytes / 2.
size_t stream_decoder::max_frames(size_t bytes) const {
    const size_t n = static_cast<size_t>(impl_->stream_channels);
    const size_t block = impl_->channel_block_bits;
    const size_t share = bytes / n + (bytes % n != 0 ? 1 : 0);
    const size_t q = share / block, r = share % block;
    return (1 + 8 * q + (8 + 8 * r) / block) * samples_per_block;
}

size_t stream_decoder::feed_bytes(const uint8_t* bytes, size_t count, bit_order order, float* frames) {
    impl& d = *impl_;
    d.tap_frames = 0;
    const size_t n = static_cast<size_t>(d.channels);
    const size_t step_bytes = 4 * static_cast<size_t>(d.stream_channels) * d.step_words;
    size_t written = 0;
    while (count > 0) {
        // The bytes go to the staging words at the byte where the stream's
        // word grid puts them.
        const size_t at = d.phase % 32 / 8;
        const size_t len = std::min(count, step_bytes - at);
        const size_t words = (at + len + 3) / 4;
        uint32_t* grid = d.staging.data();
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(reinterpret_cast<uint8_t*>(grid) + at, bytes, len);
        } else {
            std::fill_n(grid, words, 0u);
            for (size_t i = 0; i < len; ++i) grid[(at + i) / 4] |= uint32_t{bytes[i]} << (8 * ((at + i) % 4));
        }
        if (order == bit_order::msb_first)
            for (size_t w = 0; w < words; ++w) grid[w] = reverse_bits_in_bytes(grid[w]);
        written += d.take(grid, 8 * at, 8 * (at + len), frames + written * n);
        bytes += len;
        count -= len;
    }
    return written;
}

size_t stream_decoder::feed_words(const uint32_t* words, size_t count, float* frames) {
    impl_->tap_frames = 0;
    const size_t n = static_cast<size_t>(impl_->channels);
    size_t written = 0;
    while (count > 0) {
        const size_t m = std::min(count, static_cast<size_t>(impl_->stream_channels) * impl_->step_words);
        written += impl_->feed_bits(words, 32 * m, frames + written * n);
        words += m;
        count -= m;
    }
    return written;
}

size_t stream_decoder::feed_bits(const uint32_t* words, size_t bits, float* frames) {
    impl_->tap_frames = 0;
    return impl_->feed_bits(words, bits, frames);
}

// The buffers stay: a decoder reset for each piece of a long stream costs no
// allocation. What they hold past each row's bits is never read.
void stream_decoder::reset() {
    impl& d = *impl_;
    d.phase = 0;
    std::fill(d.chains.begin(), d.chains.end(), chain_state{});
    std::fill(d.row_bits.begin(), d.row_bits.end(), size_t{0});
    d.tap_frames = 0;
}

const int32_t* stream_decoder::tap_cic() const { return impl_->tap_cic.data(); }
const float* stream_decoder::tap_halfband() const { return impl_->tap_halfband.data(); }
const float* stream_decoder::tap_dc() const { return impl_->tap_dc.data(); }

int stream_decoder::channels() const { return impl_->channels; }
interleave stream_decoder::mode() const { return impl_->mode; }
const chain_config& stream_decoder::config() const { return impl_->config; }
const channel_layout& stream_decoder::layout() const { return impl_->layout; }
size_t stream_decoder::step_words() const {
    return impl_->step_words * static_cast<size_t>(impl_->stream_channels);
}
size_t stream_decoder::block_bits() const {
    return impl_->channel_block_bits * static_cast<size_t>(impl_->stream_channels);
}

}  // namespace pdm
