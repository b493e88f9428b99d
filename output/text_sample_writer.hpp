// Samples as text: each truncated toward zero to a 32-bit integer (clamped at
// the int32 limits) and written in decimal, one frame per line: the channels'
// values separated by a tab, the line ended by LF.
#pragma once

#include <cstddef>
#include <memory>

#include "io/fd_io.hpp"
#include "output/decimal_format.hpp"
#include "output/sample_writer.hpp"

namespace pdm::io {

class text_sample_writer final : public sample_writer {
public:
    // Writes to fd through a fixed buffer; the caller keeps fd open and
    // closes it.
    explicit text_sample_writer(int fd, int channels = 1, size_t buffer_size = 1 << 16);
    // Each returns false once a write has failed; error_number() tells why.
    bool write(const float* frames, size_t frame_count) override;
    bool flush();
    bool finish() override { return flush(); }
    int error_number() const override { return errno_; }
    // Every write() hands its lines on before it returns (for a reader at
    // the other end of a pipe).
    void flush_each_write(bool on) { flush_each_write_ = on; }
    std::string failure_reason() const override;

private:
    int fd_;
    size_t channels_;
    std::unique_ptr<char[]> buffer_;
    size_t capacity_;
    size_t len_ = 0;
    int errno_ = 0;
    bool flush_each_write_ = false;
    decimal_digits digits_;  // a run of samples split into digits
};

}  // namespace pdm::io
