// Resamples frames on their way to another writer, with libsoxr at its
// very-high-quality setting (28-bit precision, linear phase), in one thread
// so that a given build gives the same output every run. The input rate may
// be any real number (a PDM clock over the decimation ratio). Memory is fixed:
// the resampler's state and one output chunk.
#pragma once

#include <string>
#include <vector>

#include "output/sample_writer.hpp"

typedef struct soxr* soxr_t;

namespace pdm::io {

class resampling_writer final : public sample_writer {
public:
    resampling_writer(sample_writer& next, int channels, double input_rate, double output_rate);
    ~resampling_writer() override;
    resampling_writer(const resampling_writer&) = delete;
    resampling_writer& operator=(const resampling_writer&) = delete;

    // False when libsoxr refused the rates; error_text() says why.
    bool is_open() const { return soxr_ != nullptr; }
    const std::string& error_text() const { return error_; }

    bool write(const float* frames, size_t frame_count) override;
    // Lets the resampler's tail out (the samples its filter still holds),
    // then finishes the next writer.
    bool finish() override;

private:
    // Runs the resampler over the frames (nullptr: the end of the input) and
    // hands on what comes out.
    bool process(const float* frames, size_t frame_count);

    sample_writer& next_;
    size_t channels_;
    soxr_t soxr_ = nullptr;
    std::string error_;
    std::vector<float> out_;
    bool failed_ = false;
};

}  // namespace pdm::io
