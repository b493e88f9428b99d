// Counts, on their way to another writer, the samples that the output's
// conversion saturates, and keeps the largest magnitude of all, so that
// clipping is reported instead of passing silently.
#pragma once

#include <cstdint>

#include "output/sample_writer.hpp"

namespace pdm::io {

class clip_meter final : public sample_writer {
public:
    // pcm_bits 16, 24 or 32: the integer PCM conversion (to_pcm); 0: the
    // text output's truncation to a 32-bit integer (sample_to_int32).
    clip_meter(sample_writer& next, int channels, int pcm_bits);
    bool write(const float* frames, size_t frame_count) override;
    bool finish() override { return next_.finish(); }

    uint64_t samples() const { return samples_; }
    uint64_t clipped() const { return clipped_; }
    // The largest magnitude seen, in the chain's scale (full scale 2^30),
    // when some sample reached half of full scale; 0 otherwise (nothing
    // below that clips).
    float peak() const { return peak_; }
    // peak() in dB relative to full scale.
    double peak_dbfs() const;

private:
    sample_writer& next_;
    size_t channels_;
    int pcm_bits_;
    uint64_t samples_ = 0;
    uint64_t clipped_ = 0;
    float peak_ = 0.0f;
};

}  // namespace pdm::io
