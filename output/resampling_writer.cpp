/*
 * Puts a libsoxr resampler between the caller and the next writer. write feeds frames through
 * process, which runs soxr_process into one fixed output chunk and writes each chunk on. finish
 * then drains the filter's tail before finishing the next writer. Without libsoxr the constructor
 * only records an error, so is_open stays false and every write fails. A failure or a stop is
 * latched in failed_ or stopped_ for the calls that follow.
 */
#include "output/resampling_writer.hpp"

#if PDMDEC_HAVE_SOXR
#include <soxr.h>
#endif

#include <cmath>
#include <cstdio>

namespace pdm::io {
namespace {

constexpr size_t chunk_frames = 4096;

}  // namespace

std::string resampling_ratio_problem(double input_rate, double output_rate) {
    if (!(std::isfinite(input_rate) && input_rate > 0 && std::isfinite(output_rate) && output_rate > 0))
        return "the rates must be positive numbers of Hz";
    const double ratio = output_rate / input_rate;
    // Both directions are bounded: 48000 Hz from 3072000 Hz is a ratio of 1/64, well inside
    // 1/65536 to 65536.
    if (ratio <= max_resampling_ratio && ratio >= 1 / max_resampling_ratio) return "";
    char text[200];
    std::snprintf(text, sizeof text, "%.6g Hz from %.6g Hz is a ratio of %.3g; the resampler takes at most %.0f either way",
                  output_rate, input_rate, ratio >= 1 ? ratio : 1 / ratio, max_resampling_ratio);
    return text;
}

#if !PDMDEC_HAVE_SOXR
resampling_writer::resampling_writer(sample_writer& next, int channels, double, double)
    : next_(next), channels_(static_cast<size_t>(channels)) {
    error_ = "resampling needs libsoxr, which this build lacks";
}

resampling_writer::~resampling_writer() = default;

bool resampling_writer::process(const float*, size_t) { return false; }
#else
resampling_writer::resampling_writer(sample_writer& next, int channels, double input_rate, double output_rate)
    : next_(next), channels_(static_cast<size_t>(channels)), out_(chunk_frames * channels_) {
    // A rejected ratio returns before soxr_create, leaving soxr_ null, so is_open() is false.
    if (error_ = resampling_ratio_problem(input_rate, output_rate); !error_.empty()) return;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_ = soxr_create(input_rate, output_rate, static_cast<unsigned>(channels), &error, &io, &quality, &runtime);
    if (error != nullptr) {
        error_ = error;
        // Any object made along with the error is freed, so soxr_ stays null and is_open() reports
        // the failure.
        if (soxr_ != nullptr) soxr_delete(soxr_);
        soxr_ = nullptr;
    }
}

resampling_writer::~resampling_writer() {
    if (soxr_ != nullptr) soxr_delete(soxr_);
}

bool resampling_writer::process(const float* frames, size_t frame_count) {
    // At the end (no frames), libsoxr gives out its tail over as many calls
    // as it takes, until a call gives nothing.
    const bool end = frames == nullptr;
    for (;;) {
        if (stop_ != nullptr && stop_()) {
            stopped_ = true;
            return true;
        }
        size_t used = 0, made = 0;
        const soxr_error_t error = soxr_process(soxr_, frames, frame_count, &used, out_.data(), chunk_frames, &made);
        if (error != nullptr) {
            error_ = error;
            failed_ = true;
            return false;
        }
        if (made > 0 && !next_.write(out_.data(), made)) {
            failed_ = true;
            return false;
        }
        if (!end) {
            frames += used * channels_;
            frame_count -= used;
            // A full output chunk can mean more output is waiting for the same input, so the loop
            // goes on after the input is used up. It stops only once no input is left and the
            // chunk came back short.
            if (frame_count == 0 && made < chunk_frames) return true;
        } else if (made == 0) {
            return true;
        }
    }
}

#endif

bool resampling_writer::write(const float* frames, size_t frame_count) {
    if (failed_ || soxr_ == nullptr) return false;
    if (frame_count == 0 || stopped_) return true;
    return process(frames, frame_count);
}

bool resampling_writer::finish() {
    // The next writer is finished even after a failure here, so its file still gets completed. A
    // stop skips the tail.
    const bool ok = !failed_ && soxr_ != nullptr && (stopped_ || process(nullptr, 0));
    return next_.finish() && ok;
}

}  // namespace pdm::io
