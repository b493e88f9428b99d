#include "capture/chunked_text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "io/fd_io.hpp"

namespace pdm::io {

chunked_text::chunked_text(int fd, size_t buffer_size)
    : fd_(fd), buffer_(new char[buffer_size]), capacity_(buffer_size) {}

bool chunked_text::next(cut at, const char*& begin, const char*& end) {
    char* b = buffer_.get();
    // What was handed out leaves the buffer; the rest moves to its start.
    earlier_lines_ += static_cast<uint64_t>(std::count(b, b + used_, '\n'));
    earlier_bytes_ += used_;
    std::memmove(b, b + used_, held_ - used_);
    held_ -= used_;
    used_ = 0;
    size_t searched = 0;
    for (;;) {
        while (!eof_ && held_ < capacity_) {
            const ssize_t got = read_some(fd_, b + held_, capacity_ - held_);
            if (got < 0) {
                errno_ = errno;
                return false;
            }
            if (got == 0) eof_ = true;
            held_ += static_cast<size_t>(got);
        }
        // The last cut in the buffer.
        size_t k = held_;
        while (k > searched) {
            const char c = b[k - 1];
            if (at == cut::line_end ? c == '\n' : static_cast<unsigned char>(c) <= ' ') break;
            --k;
        }
        if (k > searched) {
            used_ = eof_ && held_ == k ? held_ : k;
            break;
        }
        if (eof_) {
            if (held_ == 0) return false;
            clean_end_ = false;
            used_ = held_;
            break;
        }
        if (capacity_ >= longest_piece) {
            too_long_ = true;
            return false;
        }
        searched = held_;
        std::unique_ptr<char[]> bigger(new char[capacity_ * 2]);
        std::memcpy(bigger.get(), b, held_);
        buffer_ = std::move(bigger);
        b = buffer_.get();
        capacity_ *= 2;
    }
    begin = b;
    end = b + used_;
    // A UTF-8 byte-order mark, as spreadsheet programs and some analysers'
    // exports begin with: not part of the first word or column name.
    if (earlier_bytes_ == 0 && used_ >= 3 && std::memcmp(b, "\xEF\xBB\xBF", 3) == 0) begin += 3;
    if (earlier_bytes_ == 0) first_byte_ = static_cast<unsigned char>(b[0]);
    return true;
}

uint64_t chunked_text::line_of(const char* p) const {
    return earlier_lines_ + 1 + static_cast<uint64_t>(std::count(static_cast<const char*>(buffer_.get()), p, '\n'));
}

std::string chunked_text::text_at(const char* p) const {
    std::string out;
    const char* end = buffer_.get() + held_;
    for (int n = 0; p < end && *p != '\n' && *p != '\r' && n < 40; ++p, ++n) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += *p;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace pdm::io
