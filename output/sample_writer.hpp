// Where decoded samples go. Samples arrive as frames: one sample per channel,
// channel 0 first, in the chain's own scale (a steady full-scale input gives
// 2^30).
#pragma once

#include <cstddef>
#include <string>

namespace pdm::io {

class sample_writer {
public:
    virtual ~sample_writer() = default;
    // Each returns false once a write has failed.
    virtual bool write(const float* frames, size_t frame_count) = 0;
    // Writes out whatever is still held back; call once, at the end.
    virtual bool finish() = 0;
    // Why a write failed, in words ("No space left on device"); empty when
    // unknown.
    virtual std::string failure_reason() const { return ""; }
    // The errno of the failed write, or 0 when there was none or it is
    // unknown; EPIPE tells that the reader of a pipe has gone.
    virtual int error_number() const { return 0; }
};

}  // namespace pdm::io
