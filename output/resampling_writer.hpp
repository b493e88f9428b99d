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

// The largest ratio of the two rates, either way. libsoxr's work and memory
// for one input frame grow with the ratio (at 2^28 a 48 KB input took 6 GB
// and minutes before a frame came out); 2^16 keeps them at a few MiB and
// covers any audio rate from any PDM clock a microphone takes.
constexpr double max_resampling_ratio = 65536;
// A sentence saying why the rates cannot be resampled, "" when they can.
std::string resampling_ratio_problem(double input_rate, double output_rate);

class resampling_writer final : public sample_writer {
public:
    resampling_writer(sample_writer& next, int channels, double input_rate, double output_rate);
    ~resampling_writer() override;
    resampling_writer(const resampling_writer&) = delete;
    resampling_writer& operator=(const resampling_writer&) = delete;

    // False when libsoxr refused the rates; error_text() says why.
    bool is_open() const { return soxr_ != nullptr; }
    const std::string& error_text() const { return error_; }

    // Checked between output chunks: once it says stop, the frames left are
    // dropped, and finish() finishes the next writer without the tail.
    void set_stop_check(bool (*stop)()) { stop_ = stop; }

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
    bool (*stop_)() = nullptr;
    bool stopped_ = false;
};

}  // namespace pdm::io
