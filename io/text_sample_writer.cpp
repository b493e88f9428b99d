#include "io/text_sample_writer.hpp"

#include <cerrno>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <unistd.h>

#include "filters/chain.hpp"

namespace pdm::io {
namespace {

// Room for one line, "-2147483648\n", and the slack that format_line's
// fixed-width copy writes past it.
constexpr size_t max_line = 1 + 16;

// "00" .. "99".
constexpr auto make_digit_pairs() {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[static_cast<size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        pairs[static_cast<size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}
constexpr std::array<char, 200> digit_pairs = make_digit_pairs();

unsigned decimal_length(uint32_t u) {
    unsigned n = 1;
    for (uint32_t power = 10; power <= 1000000000u; power *= 10) n += u >= power;
    return n;
}

// The two characters of v, 0 <= v < 100, as a little-endian 16-bit value.
uint64_t digit_pair(uint32_t v) {
    uint16_t pair;
    std::memcpy(&pair, &digit_pairs[2 * v], 2);
    return pair;
}

// Writes the value and a line end at p, with 17 bytes of room; returns the
// end of the line. All ten digits are made at once, in independent pairs,
// and the leading zeros shifted out in registers: assembling them in memory
// and reading them back at an offset would stall on store forwarding.
char* format_line(char* p, int32_t value) {
    uint32_t u = static_cast<uint32_t>(value);
    if (value < 0) {
        *p++ = '-';
        u = 0u - u;
    }
    if constexpr (std::endian::native != std::endian::little) {
        p = std::to_chars(p, p + 11, u).ptr;
        *p++ = '\n';
        return p;
    }
    const uint32_t high = u / 100000000u;  // at most 42
    const uint32_t low = u % 100000000u;
    const uint32_t a = low / 10000u, b = low % 10000u;
    const uint64_t low8 =
        digit_pair(a / 100u) | digit_pair(a % 100u) << 16 | digit_pair(b / 100u) << 32 | digit_pair(b % 100u) << 48;
    // Bytes 0 .. 15 of "dddddddddd\n": ten digits with leading zeros.
    uint64_t first = digit_pair(high) | low8 << 16;
    uint64_t second = low8 >> 48 | uint64_t{'\n'} << 16;
    const unsigned n = decimal_length(u);
    const unsigned skip = 8 * (10 - n);
    if (skip >= 64) {
        first = second >> (skip - 64);
        second = 0;
    } else if (skip > 0) {
        first = first >> skip | second << (64 - skip);
        second >>= skip;
    }
    std::memcpy(p, &first, 8);
    std::memcpy(p + 8, &second, 8);
    return p + n + 1;
}

}  // namespace

int write_all(int fd, const char* data, size_t len) {
    while (len > 0) {
        const ssize_t put = ::write(fd, data, len);
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += put;
        len -= static_cast<size_t>(put);
    }
    return 0;
}

text_sample_writer::text_sample_writer(int fd, size_t buffer_size)
    : fd_(fd), buffer_(new char[buffer_size < 2 * max_line ? 2 * max_line : buffer_size]),
      capacity_(buffer_size < 2 * max_line ? 2 * max_line : buffer_size) {}

bool text_sample_writer::write(const float* samples, size_t count) {
    if (errno_ != 0) return false;
    for (size_t i = 0; i < count; ++i) {
        if (capacity_ - len_ < max_line && !flush()) return false;
        char* at = format_line(buffer_.get() + len_, sample_to_int32(samples[i]));
        len_ = static_cast<size_t>(at - buffer_.get());
    }
    return true;
}

bool text_sample_writer::flush() {
    if (errno_ != 0) return false;
    errno_ = write_all(fd_, buffer_.get(), len_);
    len_ = 0;
    return errno_ == 0;
}

}  // namespace pdm::io
