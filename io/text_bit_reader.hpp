// PDM bits written as text, one integer per bit, read as scanf's "%d" reads
// them: any C white space between values, an optional sign, then decimal
// digits. An odd value is a 1 bit, an even value a 0 bit; the parity is the
// last digit's, however long the value. The input ends at end of file or at
// the first text that does not begin a decimal integer.
#pragma once

#include <memory>

#include "io/bit_source.hpp"

namespace pdm::io {

class text_bit_reader final : public bit_source {
public:
    // Reads from fd through a fixed buffer; the caller keeps fd open and
    // closes it.
    explicit text_bit_reader(int fd, size_t buffer_size = 1 << 20);
    size_t read_words(uint32_t* words, size_t count) override;

private:
    int next_char();  // the next byte, or -1 at the end of the input
    int next_bit();   // the next value's bit, or -1 when no value follows
    bool refill();

    int fd_;
    std::unique_ptr<char[]> buffer_;
    size_t capacity_;
    size_t pos_ = 0;
    size_t len_ = 0;
    bool eof_ = false;
};

}  // namespace pdm::io
