/*
 * Turns text integers into packed bits: refill fills the buffer from the descriptor, next_char
 * hands out its bytes, next_bit skips white space and an optional sign and returns the parity of a
 * value's last digit, and read_words packs 32 such bits per word with the first bit lowest. Once
 * end_ records why the input stopped, every later read_words call returns 0.
 */
#include "io/text_bit_reader.hpp"

#include <cerrno>
#include <unistd.h>

namespace pdm::io {
namespace {

// Space plus '\t' through '\r', the set isspace gives in the C locale.
bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

}  // namespace

text_bit_reader::text_bit_reader(int fd, size_t buffer_size)
    : fd_(fd), buffer_(new char[buffer_size]), capacity_(buffer_size) {}

bool text_bit_reader::refill() {
    if (eof_) return false;
    for (;;) {
        // A read interrupted by EINTR is retried; end of file or any other error sets eof_, so
        // later calls never read again.
        const ssize_t got = ::read(fd_, buffer_.get(), capacity_);
        if (got > 0) {
            pos_ = 0;
            len_ = static_cast<size_t>(got);
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            errno_ = errno;
            end_ = input_end::read_error;
        }
        eof_ = true;
        return false;
    }
}

int text_bit_reader::next_char() {
    // -1 past the end; the unsigned char cast keeps byte 255 apart from it.
    if (pos_ == len_ && !refill()) return -1;
    return static_cast<unsigned char>(buffer_[pos_++]);
}

int text_bit_reader::next_bit() {
    int c = next_char();
    while (is_space(c)) c = next_char();
    // A sign followed by a non-digit is consumed and then reported as not_a_number.
    if (c == '+' || c == '-') c = next_char();
    if (!is_digit(c)) {
        // Only the first reason is kept, so a read error recorded by refill survives.
        if (end_ == input_end::none) end_ = c < 0 ? input_end::end_of_file : input_end::not_a_number;
        return -1;
    }
    int last;
    do {
        last = c;
        c = next_char();
    } while (is_digit(c));
    // pos_ is at least 1 here, since next_char has just taken that byte from the current buffer.
    if (c >= 0) --pos_;  // the byte after the digits belongs to what follows
    // "-37" ends in '7' and gives 1; "10" gives 0.
    return (last - '0') & 1;
}

size_t text_bit_reader::read_words(uint32_t* words, size_t count) {
    if (end_ != input_end::none) return 0;
    for (size_t w = 0; w < count; ++w) {
        uint32_t word = 0;
        for (unsigned b = 0; b < 32; ++b) {
            const int bit = next_bit();
            // The partial word is not stored: 40 values give one word and return 1.
            if (bit < 0) return w;
            word |= static_cast<uint32_t>(bit) << b;
        }
        words[w] = word;
    }
    return count;
}

}  // namespace pdm::io
