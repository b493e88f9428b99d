// Samples as an audio file (WAV or FLAC) through libsndfile. The chain's full
// scale, 2^30 (the steady CIC output for a run of clear bits), becomes the
// file's digital full scale.
#pragma once

#include <cstdint>
#include <vector>

#include "io/sample_writer.hpp"

typedef struct sf_private_tag SNDFILE;

namespace pdm::io {

enum class audio_container { wav, flac };
enum class pcm_encoding { s16, s24, s32, f32 };

// FLAC holds integers of at most 24 bits.
bool container_holds(audio_container container, pcm_encoding encoding);
// Whether the file can go to a pipe: a WAV header is completed by seeking
// back once the length is known, FLAC needs no seek.
bool container_streams(audio_container container);

// A sample as a signed integer of `bits` bits (16, 24 or 32): scaled by
// 2^(bits-31), rounded to nearest (ties to even) and saturated at the
// integer's limits.
int32_t to_pcm(float sample, int bits);
// A sample as a float with full scale 1.0: times 2^-30, which is exact.
float to_unit_float(float sample);

class audio_sample_writer final : public sample_writer {
public:
    // Starts the file on fd; the caller keeps fd open and closes it after
    // finish(). Check is_open() before writing.
    audio_sample_writer(int fd, audio_container container, pcm_encoding encoding, int channels, int sample_rate);
    ~audio_sample_writer() override;
    audio_sample_writer(const audio_sample_writer&) = delete;
    audio_sample_writer& operator=(const audio_sample_writer&) = delete;

    bool is_open() const { return file_ != nullptr; }
    // libsndfile's description of the last failure.
    const char* error_text() const;

    bool write(const float* frames, size_t frame_count) override;
    // Completes the header and closes the file (not fd).
    bool finish() override;

private:
    SNDFILE* file_ = nullptr;
    pcm_encoding encoding_;
    size_t channels_;
    bool failed_ = false;
    // Converted samples, one chunk at a time so memory stays fixed.
    std::vector<int32_t> ints_;
    std::vector<float> floats_;
};

}  // namespace pdm::io
