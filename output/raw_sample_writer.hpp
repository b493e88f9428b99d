// Samples as headerless little-endian PCM, frames interleaved: the bytes a
// WAV file of the same encoding holds in its data chunk, for `aplay`,
// `sox -t raw` and raw imports.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "output/pcm_format.hpp"
#include "output/sample_writer.hpp"

namespace pdm::io {

class raw_sample_writer final : public sample_writer {
public:
    // Writes to fd through a fixed buffer; the caller keeps fd open and
    // closes it.
    raw_sample_writer(int fd, pcm_encoding encoding, int channels, size_t buffer_size = 1 << 16);
    // Each returns false once a write has failed; error_number() tells why.
    bool write(const float* frames, size_t frame_count) override;
    bool finish() override { return flush(); }
    bool flush();
    int error_number() const override { return errno_; }
    std::string failure_reason() const override { return errno_ != 0 ? std::strerror(errno_) : ""; }
    // Every write() hands its bytes on before it returns (for a reader at
    // the other end of a pipe).
    void flush_each_write(bool on) { flush_each_write_ = on; }

private:
    int fd_;
    pcm_encoding encoding_;
    size_t frame_bytes_;
    bool flush_each_write_ = false;
    std::unique_ptr<unsigned char[]> buffer_;
    size_t capacity_;  // a whole number of frames
    size_t len_ = 0;
    int errno_ = 0;
};

}  // namespace pdm::io
