#include "input/raw_bit_reader.hpp"

#include <bit>
#include <cerrno>
#include <cstring>

#include "io/fd_io.hpp"

namespace pdm::io {
namespace {

uint32_t from_little_endian(uint32_t x) {
    if constexpr (std::endian::native == std::endian::little) return x;
    return (x >> 24) | ((x >> 8) & 0xFF00u) | ((x << 8) & 0xFF0000u) | (x << 24);
}

}  // namespace

raw_bit_reader::raw_bit_reader(int fd, bit_order order) : fd_(fd), order_(order) {}

size_t raw_bit_reader::read_words(uint32_t* words, size_t count) {
    if (end_ != input_end::none || count == 0) return 0;
    // The bytes land straight in the caller's words, after those carried
    // over from the last call; a pipe may hand them over in pieces of any
    // size, so keep reading until the words are full (live: until there is
    // at least one).
    auto* bytes = reinterpret_cast<unsigned char*>(words);
    const size_t wanted = count * sizeof(uint32_t);
    std::memcpy(bytes, carry_, carried_);
    const size_t carried = carried_;
    size_t have = carried_;
    carried_ = 0;
    while (have < wanted) {
        const ssize_t got = read_some(fd_, bytes + have, wanted - have);
        if (got > 0) {
            have += static_cast<size_t>(got);
            if (live_ && have >= sizeof(uint32_t) && !read_ready(fd_)) break;
            continue;
        }
        if (got < 0) {
            errno_ = errno;
            end_ = input_end::read_error;
        } else {
            end_ = input_end::end_of_file;
        }
        break;
    }
    bits_read_ += uint64_t{8} * (have - carried);
    const size_t complete = have / sizeof(uint32_t);
    for (size_t w = 0; w < complete; ++w) {
        const uint32_t word = from_little_endian(words[w]);
        words[w] = order_ == bit_order::msb_first ? reverse_bits_in_bytes(word) : word;
    }
    const size_t extra = have % sizeof(uint32_t);
    if (end_ == input_end::none) {
        carried_ = extra;
        std::memcpy(carry_, bytes + 4 * complete, extra);
        return complete;
    }
    leftover_ = 0;
    for (size_t i = 0; i < extra; ++i) leftover_ |= uint32_t{bytes[4 * complete + i]} << (8 * i);
    if (order_ == bit_order::msb_first) leftover_ = reverse_bits_in_bytes(leftover_);
    leftover_count_ = static_cast<unsigned>(8 * extra);
    return complete;
}

unsigned raw_bit_reader::leftover_bits(uint32_t& bits) const {
    bits = leftover_;
    return leftover_count_;
}

}  // namespace pdm::io
