// PDM bits packed eight to a byte, as a DMA buffer or a logic analyser's
// binary export holds them. Either the earliest bit of each byte is bit 0
// (lsb_first) or bit 7 (msb_first); bytes follow one another in time order.
#pragma once

#include "engine/packed_bits.hpp"
#include "input/bit_source.hpp"

namespace pdm::io {

using pdm::bit_order;

class raw_bit_reader final : public bit_source {
public:
    // The caller keeps fd open and closes it.
    raw_bit_reader(int fd, bit_order order);
    // Bytes of an incomplete last word (fewer than 4) are dropped.
    size_t read_words(uint32_t* words, size_t count) override;
    unsigned leftover_bits(uint32_t& bits) const override;

private:
    int fd_;
    bit_order order_;
    uint32_t leftover_ = 0;  // the bytes of an incomplete last word, as bits
    unsigned leftover_count_ = 0;
    // Live: bytes read beyond the last complete word, held for the next call.
    unsigned char carry_[4] = {};
    size_t carried_ = 0;
};

}  // namespace pdm::io
