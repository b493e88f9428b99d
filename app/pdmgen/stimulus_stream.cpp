/*
 * Turns one test signal per channel into the generator's bit stream. The constructor sets up a
 * channel_stimulus for each signal, seeded seed + c, with a chunk_bits buffer of its own. next has
 * every channel make the same number of bits into its buffer, then interleaves them into the
 * caller's array, flipping each bit when invert is set. stimulus_bit_source pulls from next into
 * pending_ and packs 32 bits per word, the earliest bit lowest.
 */
#include "app/pdmgen/stimulus_stream.hpp"

#include <algorithm>

namespace pdm::app {
namespace {

// Bits per channel made in one step.
constexpr size_t chunk_bits = 4096;
// Stream bits the decoder's source makes at a time: a whole step of the
// largest channel count.
constexpr size_t refill_bits = chunk_bits * 8;

}  // namespace

stimulus_stream::stimulus_stream(const stimulus_config& config) : config_(config) {
    for (size_t c = 0; c < config.signals.size(); ++c) {
        channels_.emplace_back(config.signals[c], config.order, config.pdm_clock, config.bits, config.seed + c);
        channel_bits_.emplace_back(chunk_bits);
    }
}

size_t stimulus_stream::next(uint8_t* bits, size_t max) {
    const size_t n = channels_.size();
    // Whole bytes per channel that fit in max, capped by one step and by the bits still due: max
    // 100 with 3 channels gives 100/3 = 33, rounded down to 32. A max below 8 per channel gives 0.
    const size_t per_channel =
        std::min({chunk_bits, max / n / 8 * 8, static_cast<size_t>(config_.bits - done_)});
    for (size_t c = 0; c < n; ++c)
        stable_ = channels_[c].next(channel_bits_[c].data(), per_channel) && stable_;
    done_ += static_cast<int64_t>(per_channel);

    const uint8_t flip = config_.invert ? 1 : 0;
    if (config_.interleave == io::interleave::bit) {
        for (size_t i = 0; i < per_channel; ++i)
            for (size_t c = 0; c < n; ++c) bits[i * n + c] = channel_bits_[c][i] ^ flip;
    } else {
        // Byte j of channel c is byte j*n + c of the stream.
        for (size_t i = 0; i < per_channel; ++i)
            for (size_t c = 0; c < n; ++c) bits[((i / 8) * n + c) * 8 + i % 8] = channel_bits_[c][i] ^ flip;
    }
    return per_channel * n;
}

size_t stimulus_bit_source::read_words(uint32_t* words, size_t count) {
    size_t filled = 0;
    while (filled < count) {
        if (pending_.size() - taken_ < 32) {
            // Keep the few bits left over, then make more.
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken_));
            taken_ = 0;
            const size_t kept = pending_.size();
            pending_.resize(kept + refill_bits);
            pending_.resize(kept + stream_.next(pending_.data() + kept, refill_bits));
            if (pending_.size() < 32) break;
        }
        uint32_t word = 0;
        for (unsigned b = 0; b < 32; ++b) word |= static_cast<uint32_t>(pending_[taken_ + b]) << b;
        taken_ += 32;
        words[filled++] = word;
    }
    // A short fill means the stream ran dry, and this state is what lets leftover_bits report the
    // remaining bits.
    if (filled < count) end_ = io::input_end::end_of_file;
    return filled;
}

unsigned stimulus_bit_source::leftover_bits(uint32_t& bits) const {
    bits = 0;
    if (end_ == io::input_end::none) return 0;
    const size_t left = pending_.size() - taken_;
    for (size_t b = 0; b < left; ++b) bits |= static_cast<uint32_t>(pending_[taken_ + b]) << b;
    return static_cast<unsigned>(left);
}

}  // namespace pdm::app
