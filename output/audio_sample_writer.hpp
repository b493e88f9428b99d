// Samples as an audio file (WAV or FLAC). The chain's full scale, 2^30 (the
// steady CIC output for a run of clear bits), becomes the file's digital full
// scale.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output/pcm_format.hpp"
#include "output/sample_writer.hpp"
#include "output/wav_header.hpp"

typedef struct sf_private_tag SNDFILE;

namespace pdm::io {

enum class audio_container { wav, flac };

// FLAC holds integers of at most 24 bits.
bool container_holds(audio_container container, pcm_encoding encoding);
// Why the container cannot hold this many channels, in words; empty when it
// can. FLAC holds 1 to 8; a WAV up to 65535.
std::string container_channels_problem(audio_container container, int channels);
// Why the container cannot hold this sample rate; empty when it can. FLAC's
// frame headers hold rates up to 65535 Hz in steps of 1 Hz, and up to
// 655350 Hz in steps of 10 Hz; a WAV header holds the bytes a second in 32
// bits.
std::string container_rate_problem(audio_container container, int sample_rate, int channels, pcm_encoding encoding);

// What the writer may do with its descriptor.
struct audio_output {
    // The writer may seek back to complete the header. Without it a WAV is
    // written as a stream (wav_stream_header: its length fields say
    // "unknown", and no pad byte follows odd data), and FLAC leaves the
    // length and checksum out of its header.
    bool seekable = true;
    // WAV to a seekable output only: leave room in the header for RF64, in
    // case the data outgrows 4 GiB. Without it, such data is a write failure.
    bool rf64_room = true;
};

class audio_sample_writer final : public sample_writer {
public:
    // Starts the file on fd, at its current position; the caller keeps fd
    // open and closes it after finish(). Check is_open() before writing.
    audio_sample_writer(int fd, audio_container container, pcm_encoding encoding, int channels, int sample_rate,
                        audio_output output = {});
    ~audio_sample_writer() override;
    audio_sample_writer(const audio_sample_writer&) = delete;
    audio_sample_writer& operator=(const audio_sample_writer&) = delete;

    bool is_open() const { return open_; }
    // Why the last failure happened, in words.
    std::string error_text() const;
    std::string failure_reason() const override { return error_text(); }
    int error_number() const override { return error_number_; }

    bool write(const float* frames, size_t frame_count) override;
    // Completes the header and closes the file (not fd).
    bool finish() override;

    // libsndfile's view of the output, for FLAC; public for its C callbacks.
    struct sink {
        int fd;
        bool seekable;
        off_t start;       // where the file begins on fd
        int64_t pos = 0;   // relative to start
        int64_t end = 0;
        int error = 0;     // errno of a failed write or seek
    };

private:
    bool write_wav(const float* frames, size_t frame_count);
    bool write_flac(const float* frames, size_t frame_count);
    bool flush_wav();
    bool fail(int error_number, std::string text = "");
    bool streams_wav() const { return container_ == audio_container::wav && !sink_.seekable; }

    audio_container container_;
    pcm_encoding encoding_;
    size_t channels_;
    bool open_ = false;
    bool failed_ = false;
    std::string error_;
    int error_number_ = 0;
    sink sink_;
    // FLAC: through libsndfile.
    SNDFILE* file_ = nullptr;
    bool flac_started_ = false;  // samples have reached the encoder
    std::vector<int32_t> ints_;
    // WAV: written here, the header completed at the end.
    wav_layout layout_;
    uint64_t data_bytes_ = 0;
    std::vector<unsigned char> out_;
};

}  // namespace pdm::io
