/*
 * Converts float frames to little-endian PCM bytes in a fixed buffer and hands them to fd through
 * write_all. After a failed write its errno stays in errno_, and every later write and flush
 * returns false.
 */
#include "output/raw_sample_writer.hpp"

#include <algorithm>

#include "output/text_sample_writer.hpp"

namespace pdm::io {

raw_sample_writer::raw_sample_writer(int fd, pcm_encoding encoding, int channels, size_t buffer_size)
    : fd_(fd),
      encoding_(encoding),
      frame_bytes_(pcm_bytes(encoding) * static_cast<size_t>(channels)),
      capacity_(std::max(buffer_size / frame_bytes_, size_t{1}) * frame_bytes_) {
    buffer_.reset(new unsigned char[capacity_]);
}

bool raw_sample_writer::write(const float* frames, size_t frame_count) {
    if (errno_ != 0) return false;
    const size_t samples_per_frame = frame_bytes_ / pcm_bytes(encoding_);
    while (frame_count > 0) {
        if (len_ == capacity_ && !flush()) return false;
        // Only whole frames are placed, so the buffer never holds part of one.
        const size_t n = std::min(frame_count, (capacity_ - len_) / frame_bytes_);
        to_pcm_bytes(frames, n * samples_per_frame, encoding_, buffer_.get() + len_);
        len_ += n * frame_bytes_;
        frames += n * samples_per_frame;
        frame_count -= n;
    }
    return !flush_each_write_ || flush();
}

bool raw_sample_writer::flush() {
    if (errno_ != 0) return false;
    errno_ = write_all(fd_, reinterpret_cast<const char*>(buffer_.get()), len_);
    len_ = 0;
    return errno_ == 0;
}

}  // namespace pdm::io
