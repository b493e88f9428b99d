#include "output/clip_meter.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "filters/chain.hpp"
#include "output/pcm_format.hpp"

namespace pdm::io {

clip_meter::clip_meter(sample_writer& next, int channels, int pcm_bits)
    : next_(next), channels_(static_cast<size_t>(channels)), pcm_bits_(pcm_bits) {}

bool clip_meter::write(const float* frames, size_t frame_count) {
    const size_t count = frame_count * channels_;
    // Only a batch that comes near full scale can clip (16 bits clip from
    // 2^30 - 2^14 up). The test for it compares magnitudes as the integers
    // their bit patterns are, which vectorises; a float maximum would not.
    uint32_t near_full_scale = 0;
    for (size_t i = 0; i < count; ++i)
        near_full_scale |= (std::bit_cast<uint32_t>(frames[i]) & 0x7FFFFFFFu) >= std::bit_cast<uint32_t>(0x1p29f);
    if (near_full_scale != 0) {
        float peak = peak_;
        uint64_t clipped = 0;
        for (size_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(frames[i]));
        if (pcm_bits_ == 0) {
            for (size_t i = 0; i < count; ++i)
                clipped += static_cast<double>(sample_to_int32(frames[i])) != std::trunc(frames[i]);
        } else {
            for (size_t i = 0; i < count; ++i) clipped += pcm_clips(frames[i], pcm_bits_);
        }
        peak_ = peak;
        clipped_ += clipped;
    }
    samples_ += count;
    return next_.write(frames, frame_count);
}

double clip_meter::peak_dbfs() const { return 20.0 * std::log10(static_cast<double>(peak_) / 0x1p30); }

}  // namespace pdm::io
