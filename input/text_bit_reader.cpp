#include "input/text_bit_reader.hpp"


#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

#include "engine/prefault.hpp"
#include "input/text_parse_kernels.hpp"
#include "io/fd_io.hpp"

namespace pdm::io {
namespace {

using detail::token_state;

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool cpu_has_avx2() {
#if defined(PDM_IO_X86_PARSERS)
    __builtin_cpu_init();  // in case a reader is made before main
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

detail::block_parser block_parser_for(text_parser parser) {
    switch (parser) {
        case text_parser::scalar: return nullptr;
        case text_parser::portable: return detail::parse_blocks_portable;
#if defined(PDM_IO_X86_PARSERS)
        case text_parser::sse2: return detail::parse_blocks_sse2;
        case text_parser::avx2: return detail::parse_blocks_avx2;
#else
        default: return nullptr;
#endif
    }
    return nullptr;
}

text_parser fastest_parser() {
#if defined(PDM_IO_X86_PARSERS)
    return cpu_has_avx2() ? text_parser::avx2 : text_parser::sse2;
#else
    return text_parser::portable;
#endif
}

}  // namespace

bool parser_available(text_parser parser) {
    switch (parser) {
        case text_parser::scalar:
        case text_parser::portable: return true;
        case text_parser::sse2: return block_parser_for(parser) != nullptr;
        case text_parser::avx2: return block_parser_for(parser) != nullptr && cpu_has_avx2();
    }
    return false;
}

text_bit_reader::text_bit_reader(int fd, size_t buffer_size)
    : fd_(fd), buffer_(new char[buffer_size]), capacity_(buffer_size), start_(::lseek(fd, 0, SEEK_CUR)) {
    // The threaded decode makes a reader for every segment; the buffer's
    // memory is often fresh.
    prefault_for_writing(buffer_.get(), buffer_size);
    cursor_.in = cursor_.in_end = chunk_ = buffer_.get();
    use_parser(fastest_parser());
}

text_bit_reader::text_bit_reader(const char* bytes, size_t size)
    : fd_(-1), memory_(bytes), chunk_(bytes), capacity_(size), start_(-1) {
    cursor_.in = cursor_.in_end = bytes;
    use_parser(fastest_parser());
}

text_bit_reader::text_bit_reader(int fd, uint64_t begin, uint64_t end, size_t buffer_size)
    : text_bit_reader(fd, buffer_size) {
    start_ = static_cast<off_t>(begin);
    next_ = static_cast<int64_t>(begin);
    range_end_ = end;
}

uint64_t text_value_boundary(int fd, uint64_t from, uint64_t end, bool* read_failed) {
    if (from == 0) return 0;  // the start is a boundary too
    char bytes[4096];
    uint64_t at = from - 1;  // the byte before the candidate
    while (at < end) {
        ssize_t got;
        do {
            got = read_at(fd, bytes, static_cast<size_t>(std::min<uint64_t>(sizeof bytes, end - at)),
                          static_cast<int64_t>(at));
        } while (got < 0 && errno == EINTR);
        if (got < 0 && read_failed != nullptr) *read_failed = true;
        if (got <= 0) return end;
        for (ssize_t i = 0; i < got; ++i)
            if (is_space(static_cast<unsigned char>(bytes[i]))) return at + static_cast<uint64_t>(i) + 1;
        at += static_cast<uint64_t>(got);
    }
    return end;
}

bool text_bit_reader::use_parser(text_parser parser, bool fast_layouts) {
    if (!parser_available(parser)) return false;
    block_parser_ = block_parser_for(parser);
    fast_layouts_ = fast_layouts;
    return true;
}

bool text_bit_reader::refill() {
    if (eof_) return false;
    if (memory_ != nullptr) {
        // All of it at once: the bytes are there already.
        eof_ = true;
        if (capacity_ == 0) return false;
        filled_ = capacity_;
        cursor_.in = memory_;
        cursor_.in_end = memory_ + capacity_;
        return true;
    }
    // Input that cannot be read again has its lines counted as it goes, so
    // that a stop far into a pipe still says its line.
    const uint64_t lines =
        start_ < 0 ? static_cast<uint64_t>(std::count(buffer_.get(), buffer_.get() + filled_, '\n')) : 0;
    const char last_byte = filled_ > 0 ? buffer_[filled_ - 1] : 0;
    for (;;) {
        ssize_t got;
        if (next_ < 0) {
            got = read_some(fd_, buffer_.get(), capacity_);
        } else {
            const auto want = static_cast<size_t>(std::min<uint64_t>(capacity_, range_end_ - static_cast<uint64_t>(next_)));
            do {
                got = want == 0 ? 0 : read_at(fd_, buffer_.get(), want, static_cast<int64_t>(next_));
            } while (got < 0 && errno == EINTR);
            if (got > 0) next_ += got;
        }
        if (got > 0) {
            last_byte_before_ = last_byte;
            earlier_lines_ += lines;
            earlier_bytes_ += filled_;
            filled_ = static_cast<size_t>(got);
            cursor_.in = chunk_ = buffer_.get();
            cursor_.in_end = cursor_.in + got;
            return true;
        }
        if (got < 0) {
            errno_ = errno;
            end_ = input_end::read_error;
        }
        eof_ = true;
        return false;
    }
}

// Counting lines costs nothing here, where the input has ended: a file is
// read again up to the stop; a pipe's earlier buffers were counted as they
// went by.
void text_bit_reader::note_stop() {
    const char* at = cursor_.in;
    const auto in_buffer = static_cast<size_t>(at - chunk_);
    stop_.byte = earlier_bytes_ + in_buffer;
    // A sign without its digits is where the text that is not a number
    // begins (fscanf takes it and then fails to match).
    if (cursor_.state == token_state::after_sign) {
        --stop_.byte;
        stop_.text += in_buffer > 0 ? at[-1] : last_byte_before_;
    }
    for (const char* p = at; p < cursor_.in_end && *p != '\n' && stop_.text.size() < 24; ++p) stop_.text += *p;
    uint64_t newlines = 0;
    if (earlier_bytes_ == 0 || start_ < 0) {
        newlines = earlier_lines_ + static_cast<uint64_t>(std::count(chunk_, at, '\n'));
    } else {
        // The buffer is free now: the input has ended.
        uint64_t done = 0;
        while (done < stop_.byte) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(capacity_, stop_.byte - done));
            const ssize_t got = read_at(fd_, buffer_.get(), want, start_ + static_cast<int64_t>(done));
            if (got <= 0) return;
            newlines += static_cast<uint64_t>(std::count(buffer_.get(), buffer_.get() + got, '\n'));
            done += static_cast<uint64_t>(got);
        }
        cursor_.in = cursor_.in_end = buffer_.get();
    }
    stop_.line = newlines + 1;
}

// fscanf's "%d" one byte at a time; it stops at `stop`, when the words are
// full, or at text that does not begin a number.
bool text_bit_reader::parse_scalar(const char* stop) {
    detail::parse_cursor& c = cursor_;
    while (c.in < stop && c.out < c.out_end) {
        const auto b = static_cast<unsigned char>(*c.in);
        switch (c.state) {
            case token_state::in_digits:
                if (detail::is_digit(b)) {
                    c.parity = b & 1u;
                    ++c.in;
                } else {
                    // The value ends; the byte is read again as what follows.
                    detail::push_bits(c, c.parity, 1);
                    c.state = token_state::between;
                }
                break;
            case token_state::after_sign:
                if (!detail::is_digit(b)) return false;
                c.state = token_state::in_digits;
                c.parity = b & 1u;
                ++c.in;
                break;
            case token_state::between:
                if (detail::is_digit(b)) {
                    c.state = token_state::in_digits;
                    c.parity = b & 1u;
                } else if (b == '+' || b == '-') {
                    c.state = token_state::after_sign;
                } else if (!is_space(b)) {
                    return false;
                }
                ++c.in;
                break;
        }
    }
    return true;
}

size_t text_bit_reader::read_words(uint32_t* words, size_t count) {
    if (end_ != input_end::none) return 0;
    detail::parse_cursor& c = cursor_;
    c.out = words;
    c.out_end = words + count;
    while (c.out < c.out_end) {
        // Live: what has come is decoded before waiting for more.
        if (c.in == c.in_end && live_ && c.out > words && !read_ready(fd_)) break;
        if (c.in == c.in_end && !refill()) {
            if (c.state == token_state::in_digits) {
                // The input's last value runs up to its end.
                detail::push_bits(c, c.parity, 1);
                c.state = token_state::between;
                continue;
            }
            if (c.state == token_state::after_sign && end_ == input_end::none) {
                // A sign at the very end: fscanf fails to match it, as it
                // fails on any text that is not a number.
                end_ = input_end::not_a_number;
                note_stop();
                break;
            }
            if (end_ == input_end::none) end_ = input_end::end_of_file;
            break;
        }
        if (block_parser_ != nullptr) block_parser_(c, fast_layouts_);
        // What the block parser left: a buffer's last bytes, or a block it
        // could not vouch for.
        if (!parse_scalar(c.in + std::min<std::ptrdiff_t>(c.in_end - c.in, 64))) {
            end_ = input_end::not_a_number;
            note_stop();
            break;
        }
    }
    const auto filled = static_cast<size_t>(c.out - words);
    bits_read_ += uint64_t{32} * filled;
    if (end_ != input_end::none) bits_read_ += c.pending_count;
    return filled;
}

unsigned text_bit_reader::leftover_bits(uint32_t& bits) const {
    bits = static_cast<uint32_t>(cursor_.pending) & ((uint32_t{1} << cursor_.pending_count) - 1u);
    return cursor_.pending_count;
}

}  // namespace pdm::io
