/*
 * Writes float frames as WAV or FLAC to a file descriptor. WAV samples are converted into one byte
 * buffer that begins with a header and is written out when full; finish pads, flushes and, unless
 * streams_wav holds, rewrites the header at the start position with the real data length. FLAC
 * goes through libsndfile's virtual I/O, whose callbacks write to the descriptor through sink_ and
 * track a position and an end, so that an output that cannot seek drops the bytes sent back into
 * earlier positions. fail keeps the first error, and after it write returns false. Call write any
 * number of times, then finish once.
 */
#include "output/audio_sample_writer.hpp"

#if PDMDEC_HAVE_SNDFILE
#include <sndfile.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "io/fd_io.hpp"

namespace pdm::io {
namespace {

// Frames per sf_writef_int call; ints_ holds this many frames.
constexpr size_t chunk_frames = 4096;
// WAV bytes gathered before each write; the header shares this buffer.
constexpr size_t wav_buffer_bytes = 1 << 16;

#if PDMDEC_HAVE_SNDFILE
using sink = audio_sample_writer::sink;

// libsndfile's FLAC encoder writes the stream front to back, then seeks back
// to fill in the length and checksum. An output that cannot seek keeps what
// it has been given, so those late bytes are dropped: the header then says
// "length unknown", which a FLAC stream may.
sf_count_t sink_length(void* user) { return static_cast<sink*>(user)->end; }

sf_count_t sink_seek(sf_count_t offset, int whence, void* user) {
    auto& s = *static_cast<sink*>(user);
    // Positions are relative to the sink's start, where this writer's output began; lseek adds
    // start back.
    const int64_t target = offset + (whence == SEEK_CUR ? s.pos : whence == SEEK_END ? s.end : 0);
    if (target < 0) return -1;
    // Without seeking only pos moves, and sink_write then drops bytes written before end.
    if (s.seekable && ::lseek(s.fd, s.start + target, SEEK_SET) < 0) {
        s.error = errno;
        return -1;
    }
    s.pos = target;
    return s.pos;
}

// Reads return nothing; the sink only takes output.
sf_count_t sink_read(void*, sf_count_t, void*) { return 0; }

sf_count_t sink_write(const void* data, sf_count_t count, void* user) {
    auto& s = *static_cast<sink*>(user);
    // Bytes reach the descriptor only when the output seeks or the write lands at the end;
    // otherwise they are counted as written and dropped, so the encoder goes on.
    if (s.seekable || s.pos == s.end) {
        const int error = write_all(s.fd, static_cast<const char*>(data), static_cast<size_t>(count));
        if (error != 0) {
            s.error = error;
            return 0;
        }
    }
    s.pos += count;
    s.end = std::max(s.end, s.pos);
    return count;
}

sf_count_t sink_tell(void* user) { return static_cast<sink*>(user)->pos; }

#endif

}  // namespace

bool container_holds(audio_container container, pcm_encoding encoding) {
    // WAV takes every encoding, FLAC only s16 and s24.
    return container == audio_container::wav || encoding == pcm_encoding::s16 || encoding == pcm_encoding::s24;
}

std::string container_channels_problem(audio_container container, int channels) {
    // Nine channels in FLAC give "flac holds at most 8 channels; 9 were asked for".
    const int most = container == audio_container::flac ? 8 : 65535;
    if (channels <= most) return "";
    return std::string(container == audio_container::flac ? "flac" : "wav") + " holds at most " +
           std::to_string(most) + " channels; " + std::to_string(channels) + " were asked for";
}

std::string container_rate_problem(audio_container container, int sample_rate, int channels, pcm_encoding encoding) {
    if (container == audio_container::wav) {
        // The header's 32-bit byte-rate field is the bound: 768000 Hz of 8 channels of 4 bytes is
        // 24,576,000, well inside it.
        const uint64_t bytes_per_second =
            static_cast<uint64_t>(sample_rate) * static_cast<uint64_t>(channels) * pcm_bytes(encoding);
        if (bytes_per_second <= std::numeric_limits<uint32_t>::max()) return "";
        return "a wav header holds at most 4294967295 bytes a second; " + std::to_string(sample_rate) + " Hz of " +
               std::to_string(channels) + " channels of " + std::to_string(pcm_bytes(encoding)) +
               "-byte samples is more";
    }
    // 705600 Hz is refused here; 96000 passes the next test as a multiple of 10, and 88201 fails
    // it.
    if (sample_rate > 655350)
        return "flac holds sample rates up to 655350 Hz; " + std::to_string(sample_rate) + " Hz is more";
    if (sample_rate > 65535 && sample_rate % 10 != 0)
        return "flac holds sample rates above 65535 Hz only in steps of 10 Hz; " + std::to_string(sample_rate) +
               " Hz is not one";
    return "";
}

audio_sample_writer::audio_sample_writer(int fd, audio_container container, pcm_encoding encoding, int channels,
                                         int sample_rate, audio_output output)
    : container_(container),
      encoding_(encoding),
      channels_(static_cast<size_t>(channels)),
      sink_{fd, output.seekable, 0} {
    if (output.seekable) {
        // start is where this writer's bytes begin, the offset for the header rewrite and for
        // sink_seek; if lseek fails, 0 is used.
        sink_.start = ::lseek(fd, 0, SEEK_CUR);
        if (sink_.start < 0) sink_.start = 0;
    }
    if (container == audio_container::wav) {
        layout_ = {channels, sample_rate, pcm_bits(encoding), encoding == pcm_encoding::f32,
                   output.rf64_room && output.seekable};
        // On a seekable output the first header describes zero data bytes and is replaced in
        // finish.
        const std::vector<unsigned char> header = output.seekable ? wav_header(layout_, 0) : wav_stream_header(layout_);
        out_.reserve(wav_buffer_bytes);
        out_.assign(header.begin(), header.end());
        open_ = true;
        return;
    }
#if !PDMDEC_HAVE_SNDFILE
    // open_ stays false, so write and finish both return false.
    fail(0, "flac output needs libsndfile, which this build lacks");
#else
    SF_INFO info{};
    info.samplerate = sample_rate;
    info.channels = channels;
    // s16 maps to 16-bit PCM and any other encoding to 24-bit.
    info.format = SF_FORMAT_FLAC | (encoding == pcm_encoding::s16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
    SF_VIRTUAL_IO io{sink_length, sink_seek, sink_read, sink_write, sink_tell};
    // &sink_ is passed to every callback, so sink_ must keep its address while file_ is open.
    file_ = sf_open_virtual(&io, SFM_WRITE, &info, &sink_);
    if (file_ == nullptr) {
        // fail shows strerror of sink_.error when it is nonzero, otherwise libsndfile's text.
        fail(sink_.error, sf_strerror(nullptr));
        return;
    }
    ints_.resize(chunk_frames * channels_);
    open_ = true;
#endif
}

audio_sample_writer::~audio_sample_writer() {
#if PDMDEC_HAVE_SNDFILE
    // Closes an encoder that finish did not close.
    if (file_ != nullptr) sf_close(file_);
#endif
}

std::string audio_sample_writer::error_text() const { return error_; }

bool audio_sample_writer::fail(int error_number, std::string text) {
    failed_ = true;
    // Only the first error number and the first text are kept; a nonzero number's strerror takes
    // the place of the text.
    if (error_number_ == 0) error_number_ = error_number;
    if (error_.empty()) error_ = error_number != 0 ? std::strerror(error_number) : std::move(text);
    return false;
}

bool audio_sample_writer::write(const float* frames, size_t frame_count) {
    if (failed_ || !open_) return false;
    return container_ == audio_container::wav ? write_wav(frames, frame_count) : write_flac(frames, frame_count);
}

bool audio_sample_writer::write_wav(const float* frames, size_t frame_count) {
    const size_t sample_bytes = pcm_bytes(encoding_);
    // Frames are interleaved, so values counts samples over all channels.
    size_t values = frame_count * channels_;
    const uint64_t bytes = values * sample_bytes;
    while (values > 0) {
        // The buffer is flushed only when not even one more sample fits.
        if (out_.size() + sample_bytes > wav_buffer_bytes && !flush_wav()) return false;
        // With 3-byte samples and an empty buffer, 65536 / 3 = 21845 samples fit in one round.
        const size_t n = std::min(values, (wav_buffer_bytes - out_.size()) / sample_bytes);
        const size_t at = out_.size();
        out_.resize(at + n * sample_bytes);
        to_pcm_bytes(frames, n, encoding_, out_.data() + at);
        frames += n;
        values -= n;
    }
    // Only sample bytes are counted, never the header or the pad byte.
    data_bytes_ += bytes;
    return true;
}

bool audio_sample_writer::flush_wav() {
    const int error = write_all(sink_.fd, reinterpret_cast<const char*>(out_.data()), out_.size());
    out_.clear();
    // The buffer is cleared whether or not the write succeeded.
    return error == 0 || fail(error);
}

#if PDMDEC_HAVE_SNDFILE
bool audio_sample_writer::write_flac(const float* frames, size_t frame_count) {
    const int bits = pcm_bits(encoding_);
    while (frame_count > 0) {
        const size_t n = std::min(frame_count, chunk_frames);
        const size_t values = n * channels_;
        // libsndfile takes integers left-justified in 32 bits and keeps
        // the top `bits` of each.
        const int shift = 32 - bits;
        to_pcm_ints(frames, values, bits, ints_.data());
        for (size_t i = 0; i < values; ++i)
            ints_[i] = static_cast<int32_t>(static_cast<uint32_t>(ints_[i]) << shift);
        // Set before the call, so finish does not start the encoder a second time.
        flac_started_ = true;
        if (sf_writef_int(file_, ints_.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n))
            return fail(sink_.error, sf_strerror(file_));
        // frames moves by values, the interleaved sample count.
        frames += values;
        frame_count -= n;
    }
    return true;
}
#else
bool audio_sample_writer::write_flac(const float*, size_t) { return false; }
#endif

bool audio_sample_writer::finish() {
    if (!open_) return false;
    // Cleared first, so a second finish returns false.
    open_ = false;
    if (container_ == audio_container::flac) {
#if PDMDEC_HAVE_SNDFILE
        // The encoder starts with the first samples: without any, asking for
        // the header starts it, so that an empty stream is still a FLAC file
        // (its STREAMINFO, no frames) rather than no bytes at all.
        if (!failed_ && !flac_started_) sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, SF_FALSE);
        // Taken before sf_close, which file_ cannot be asked about afterwards.
        const bool ok = !failed_ && sf_error(file_) == SF_ERR_NO_ERROR;
        const int closed = sf_close(file_);
        file_ = nullptr;
        if (closed != 0 || sink_.error != 0) return fail(sink_.error, "the flac encoder failed");
        return ok;
#else
        return false;
#endif
    }
    if (failed_) return false;
    // A stream's data chunk runs to its end, whatever its length: no pad
    // byte, which a reader would take for part of a sample.
    if (streams_wav()) return flush_wav();
    // Without rf64_room, a RIFF size past 32 bits cannot be written; with it, wav_header switches
    // to RF64.
    if (!layout_.rf64_room && !fits_plain_wav(layout_, data_bytes_))
        return fail(0, "the samples outgrew the 4 GiB that a wav header can describe");
    if (data_bytes_ & 1) out_.push_back(0);  // chunks start at even offsets
    if (!flush_wav()) return false;
    const std::vector<unsigned char> header = wav_header(layout_, data_bytes_);
    // The header length depends only on the layout, so this header covers the placeholder exactly;
    // a short write is reported as EIO.
    const ssize_t put = write_at(sink_.fd, header.data(), header.size(), sink_.start);
    if (put != static_cast<ssize_t>(header.size())) return fail(put < 0 ? errno : EIO);
    return true;
}

}  // namespace pdm::io
