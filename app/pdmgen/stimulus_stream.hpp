// The generator's bit stream: one test signal per channel through the
// modulator, the channels interleaved bit by bit or byte by byte, as one PDM
// data line or one DMA buffer carries them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "input/bit_source.hpp"
#include "input/channel_split.hpp"
#include "modulator/stimulus.hpp"

namespace pdm::app {

struct stimulus_config {
    std::vector<mod::signal_spec> signals;  // one per channel
    mod::modulator_order order = mod::modulator_order::two;
    double pdm_clock = 3072000.0;  // Hz, one channel's bit clock
    int64_t bits = 0;              // per channel
    io::interleave interleave = io::interleave::bit;
    bool invert = false;  // a set bit for a positive signal
    uint64_t seed = 1;    // channel c's noise uses seed + c
};

class stimulus_stream {
public:
    explicit stimulus_stream(const stimulus_config& config);
    // Writes up to `max` stream bits (0 or 1), fewer only at the end; a
    // multiple of 8 times the channel count except at the end. 0 at the end.
    size_t next(uint8_t* bits, size_t max);
    // False once any channel's loop has run away.
    bool stable() const { return stable_; }

private:
    stimulus_config config_;
    std::vector<mod::channel_stimulus> channels_;
    std::vector<std::vector<uint8_t>> channel_bits_;
    int64_t done_ = 0;  // bits per channel so far
    bool stable_ = true;
};

// The stream as packed words for the decoder, as a reader of the written
// file gives them: whole words, then the bits of an incomplete last one.
class stimulus_bit_source final : public io::bit_source {
public:
    explicit stimulus_bit_source(const stimulus_config& config) : stream_(config) {}
    size_t read_words(uint32_t* words, size_t count) override;
    unsigned leftover_bits(uint32_t& bits) const override;
    bool stable() const { return stream_.stable(); }

private:
    stimulus_stream stream_;
    std::vector<uint8_t> pending_;  // made, not yet packed, from taken_ on
    size_t taken_ = 0;
};

}  // namespace pdm::app
