/*
 * Writes interleaved float frames through libsndfile to a WAV or FLAC file on a descriptor the
 * caller owns, converting each sample to 16-, 24- or 32-bit integers or to float. The constructor
 * opens the file and sizes one conversion buffer for 4096 frames. Then write converts and hands
 * over the frames chunk by chunk, and finish closes the file and reports whether all writes and
 * the close succeeded. Both conversions take 2^30 as full scale. After a failed write, every later
 * write returns false.
 */
#include "io/audio_sample_writer.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>

namespace pdm::io {
namespace {

constexpr size_t chunk_frames = 4096;

int bits_of(pcm_encoding encoding) {
    switch (encoding) {
        case pcm_encoding::s16: return 16;
        case pcm_encoding::s24: return 24;
        default: return 32;
    }
}

int sndfile_format(audio_container container, pcm_encoding encoding) {
    // Any container other than wav gets FLAC.
    const int major = container == audio_container::wav ? SF_FORMAT_WAV : SF_FORMAT_FLAC;
    switch (encoding) {
        case pcm_encoding::s16: return major | SF_FORMAT_PCM_16;
        case pcm_encoding::s24: return major | SF_FORMAT_PCM_24;
        case pcm_encoding::s32: return major | SF_FORMAT_PCM_32;
        // f32 and any other encoding are written as float.
        default: return major | SF_FORMAT_FLOAT;
    }
}

}  // namespace

bool container_holds(audio_container container, pcm_encoding encoding) {
    // In FLAC only the 16- and 24-bit encodings are accepted; WAV takes all of them.
    return container == audio_container::wav || encoding == pcm_encoding::s16 || encoding == pcm_encoding::s24;
}

bool container_streams(audio_container container) { return container == audio_container::flac; }

int32_t to_pcm(float sample, int bits) {
    // Scaling by a power of two is exact in double; only the rounding and
    // the clamp change the value.
    const double scaled = std::nearbyint(std::ldexp(static_cast<double>(sample), bits - 31));
    const double top = std::ldexp(1.0, bits - 1);
    // Tracing bits 16: a sample of 2^30 scales to 32768, equal to top, and clamps to 32767. A
    // sample of -2^30 gives -32768 and is kept.
    return static_cast<int32_t>(std::clamp(scaled, -top, top - 1.0));
}

// Divides by 2^30, so 2^30 becomes 1.0.
float to_unit_float(float sample) { return std::ldexp(sample, -30); }

audio_sample_writer::audio_sample_writer(int fd, audio_container container, pcm_encoding encoding, int channels,
                                         int sample_rate)
    : encoding_(encoding), channels_(static_cast<size_t>(channels)) {
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    info.format = sndfile_format(container, encoding);
    // SF_FALSE leaves fd open when the file is closed, since the caller owns it.
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
    // When opening fails, file_ stays null and both write and finish return false.
    if (file_ == nullptr) return;
    if (encoding == pcm_encoding::f32) {
        // Floats pass through as they are: full scale is 1.0 and nothing is
        // clipped (libsndfile clips only when asked to).
        sf_command(file_, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_FALSE);
        // One chunk of interleaved values, reused by every write.
        floats_.resize(chunk_frames * channels_);
    } else {
        ints_.resize(chunk_frames * channels_);
    }
}

audio_sample_writer::~audio_sample_writer() {
    if (file_ != nullptr) sf_close(file_);
}

const char* audio_sample_writer::error_text() const { return sf_strerror(file_); }

bool audio_sample_writer::write(const float* frames, size_t frame_count) {
    if (failed_ || file_ == nullptr) return false;
    const int bits = bits_of(encoding_);
    while (frame_count > 0) {
        // Chunks of at most 4096 frames. 10000 frames go as 4096, 4096 and 1808.
        const size_t n = std::min(frame_count, chunk_frames);
        const size_t values = n * channels_;
        sf_count_t put;
        if (encoding_ == pcm_encoding::f32) {
            std::transform(frames, frames + values, floats_.begin(), to_unit_float);
            put = sf_writef_float(file_, floats_.data(), static_cast<sf_count_t>(n));
        } else {
            // libsndfile takes integers left-justified in 32 bits and keeps
            // the top `bits` of each.
            const int shift = 32 - bits;
            std::transform(frames, frames + values, ints_.begin(), [bits, shift](float s) {
                // The shift is done on the unsigned value so that negative samples shift without
                // signed overflow. For s24 the shift is 8, and -1 becomes 0xFFFFFF00.
                return static_cast<int32_t>(static_cast<uint32_t>(to_pcm(s, bits)) << shift);
            });
            put = sf_writef_int(file_, ints_.data(), static_cast<sf_count_t>(n));
        }
        // A short count sets failed_, which makes later writes and finish fail.
        if (put != static_cast<sf_count_t>(n)) {
            failed_ = true;
            return false;
        }
        frames += values;
        frame_count -= n;
    }
    return true;
}

bool audio_sample_writer::finish() {
    if (file_ == nullptr) return false;
    // Errors recorded by libsndfile count as failures, and so does a failed close.
    const bool ok = !failed_ && sf_error(file_) == SF_ERR_NO_ERROR;
    const int closed = sf_close(file_);
    // Cleared so that the destructor does not close the file a second time.
    file_ = nullptr;
    return ok && closed == 0;
}

}  // namespace pdm::io
