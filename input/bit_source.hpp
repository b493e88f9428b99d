// Where PDM bits come from: a stream of packed words, 32 bits each, the
// earliest bit in bit 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pdm::io {

enum class input_end {
    none,          // still reading
    end_of_file,   // the input ran out
    not_a_number,  // text that does not begin a decimal integer
    read_error,    // the system could not read the input; see error_number()
};

class bit_source {
public:
    virtual ~bit_source() = default;
    // Fills up to `count` complete words and returns how many it filled.
    // Unless live, it waits for the input until the words are full, so fewer
    // than `count` means the input has ended (see end()); bits of an
    // incomplete last word are left out.
    virtual size_t read_words(uint32_t* words, size_t count) = 0;
    // Once the input has ended: the bits after the last complete word, which
    // read_words leaves out (fewer than 32), earliest in bit 0; returns how
    // many. A chain whose blocks end inside a word may need them.
    virtual unsigned leftover_bits(uint32_t& bits) const {
        bits = 0;
        return 0;
    }
    input_end end() const { return end_; }
    int error_number() const { return errno_; }
    // Bits the input has held so far, those of an incomplete last word
    // included: once the input has ended, all of its bits.
    uint64_t bits_read() const { return bits_read_; }

    // Live: for an input that someone writes as it goes (a pipe, a socket, a
    // terminal), read_words returns as soon as it has filled at least one
    // word and the input has nothing more ready, rather than waiting to fill
    // them all; it returns 0 only at the end.
    void set_live(bool live) { live_ = live; }

protected:
    input_end end_ = input_end::none;
    int errno_ = 0;
    uint64_t bits_read_ = 0;
    bool live_ = false;
};

}  // namespace pdm::io
