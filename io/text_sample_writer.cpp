#include "io/text_sample_writer.hpp"

#include <cerrno>
#include <charconv>
#include <unistd.h>

#include "filters/chain.hpp"

namespace pdm::io {

// Room for one line: "-2147483648\n".
constexpr size_t max_line = 12;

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

text_sample_writer::text_sample_writer(int fd, int channels, size_t buffer_size)
    : fd_(fd),
      channels_(static_cast<size_t>(channels)),
      buffer_(new char[buffer_size < 2 * max_line ? 2 * max_line : buffer_size]),
      capacity_(buffer_size < 2 * max_line ? 2 * max_line : buffer_size) {}

bool text_sample_writer::write(const float* frames, size_t frame_count) {
    if (errno_ != 0) return false;
    for (size_t f = 0; f < frame_count; ++f) {
        for (size_t c = 0; c < channels_; ++c) {
            if (capacity_ - len_ < max_line && !flush()) return false;
            char* at = buffer_.get() + len_;
            at = std::to_chars(at, at + max_line, sample_to_int32(*frames++)).ptr;
            *at++ = c + 1 == channels_ ? '\n' : '\t';
            len_ = static_cast<size_t>(at - buffer_.get());
        }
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
