#include "output/text_sample_writer.hpp"

#include <algorithm>
#include <cstring>
#include "filters/chain.hpp"
#include "io/fd_io.hpp"
#include "output/decimal_format.hpp"

namespace pdm::io {

// Room for one line: "-2147483648\n", which is also all that
// place_decimal may store past its start.
constexpr size_t max_line = max_int32_chars + 1;

text_sample_writer::text_sample_writer(int fd, int channels, size_t buffer_size)
    : fd_(fd),
      channels_(static_cast<size_t>(channels)),
      buffer_(new char[buffer_size < 2 * max_line ? 2 * max_line : buffer_size]),
      capacity_(buffer_size < 2 * max_line ? 2 * max_line : buffer_size) {}

bool text_sample_writer::write(const float* frames, size_t frame_count) {
    if (errno_ != 0) return false;
    // Locals: stores through the write position could otherwise alias the
    // members and force them through memory at every line.
    char* const start = buffer_.get();
    char* const end = start + capacity_;
    const size_t channels = channels_;
    char* at = start + len_;
    const size_t count = frame_count * channels;
    size_t column = 0;
    for (size_t i = 0; i < count;) {
        // Lines that surely fit in what is left of the buffer.
        const size_t fit = static_cast<size_t>(end - at) / max_line;
        if (fit == 0) {
            len_ = static_cast<size_t>(at - start);
            if (!flush()) return false;
            at = start;
            continue;
        }
        const auto run = static_cast<int>(std::min({count - i, fit, static_cast<size_t>(decimal_run)}));
        int32_t values[decimal_run];
        for (int k = 0; k < run; ++k) values[k] = sample_to_int32(frames[i + static_cast<size_t>(k)]);
        split_decimal(values, run, digits_);
        for (int k = 0; k < run; ++k) {
            at = place_decimal(at, digits_, k);
            if (++column == channels) column = 0;
            *at++ = column == 0 ? '\n' : '\t';
        }
        i += static_cast<size_t>(run);
    }
    len_ = static_cast<size_t>(at - start);
    return !flush_each_write_ || flush();
}

std::string text_sample_writer::failure_reason() const { return errno_ != 0 ? std::strerror(errno_) : ""; }

bool text_sample_writer::flush() {
    if (errno_ != 0) return false;
    errno_ = write_all(fd_, buffer_.get(), len_);
    len_ = 0;
    return errno_ == 0;
}

}  // namespace pdm::io
