/*
 * Builds the stages in front of the file's writer, from the file outward, since each stage wraps
 * the one made before it. The clip meter wraps the writer for text or integer samples, and the
 * resampler wraps whatever came before it. first_ ends up pointing at the outermost stage, which
 * is where the decoder writes.
 */
#include "app/shared/output_stages.hpp"

#include <cstdio>

#include "app/shared/interruption.hpp"
#include "output/pcm_format.hpp"

namespace pdm::app {

output_stages::output_stages(const options& o, std::unique_ptr<io::sample_writer> file) : file_(std::move(file)) {
    first_ = file_.get();
    if (o.output == output_format::text) {
        meter_ = std::make_unique<io::clip_meter>(*first_, o.decoded_channels(), 0);
        limits_ = "the 32-bit limits of the text output";
    } else if (o.sample_format != io::pcm_encoding::f32) {
        const int bits = io::pcm_bits(o.sample_format);
        meter_ = std::make_unique<io::clip_meter>(*first_, o.decoded_channels(), bits);
        limits_ = "the limits of " + std::to_string(bits) + "-bit samples";
    }
    // Since the resampler wraps the meter, clipping is counted on the resampled samples.
    if (meter_) first_ = meter_.get();
    if (o.resamples()) {
        resampler_ = std::make_unique<io::resampling_writer>(*first_, o.decoded_channels(), o.decoded_rate(),
                                                             static_cast<double>(o.rate));
        // A signal ends a long resampling between two output chunks.
        resampler_->set_stop_check([] { return interruption() != 0; });
        first_ = resampler_.get();
    }
}

std::string output_stages::clip_note() const {
    // There is no meter for f32 output, so that output never gets a note.
    if (!meter_ || meter_->clipped() == 0) return "";
    char peak[32];
    std::snprintf(peak, sizeof peak, "%+.2f", meter_->peak_dbfs());
    return "pdmdec: note: " + std::to_string(meter_->clipped()) + " of " + std::to_string(meter_->samples()) +
           " samples clipped at " + limits_ + "; peak level " + peak + " dBFS (full scale 2^30)";
}

}  // namespace pdm::app
