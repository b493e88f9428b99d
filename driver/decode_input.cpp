#include "driver/decode_input.hpp"

#if defined(__linux__)
#include <sched.h>
#endif
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "engine/parallel_decode.hpp"
#include "engine/threaded_stream_decoder.hpp"
#include "capture/capture_reader.hpp"
#include "input/file_segments.hpp"
#include "input/input_kind.hpp"
#include "input/raw_bit_reader.hpp"
#include "io/fd_io.hpp"

namespace pdm {
namespace {

bit_order order_of(input_format format) {
    return format == input_format::raw_msb ? bit_order::msb_first : bit_order::lsb_first;
}

// A small file's text is read through a buffer of about its size: a full
// one is mapped and unmapped afresh, page-table changes that a virtual
// machine makes dear in a decode of a few ms. The size only changes how
// many reads the file takes.
size_t text_buffer_for(int fd) {
    struct stat st;
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= at) return io::text_read_buffer_bytes;
    return static_cast<size_t>(
        std::clamp<uint64_t>(static_cast<uint64_t>(st.st_size - at), 4096, io::text_read_buffer_bytes));
}

std::unique_ptr<io::bit_source> make_reader(input_format format, int fd) {
    if (format == input_format::text) return std::make_unique<io::text_bit_reader>(fd, text_buffer_for(fd));
    return std::make_unique<io::raw_bit_reader>(fd, order_of(format));
}

// A segment holds about 2 Mbit (4 MiB of LF text, 256 KiB of raw bytes),
// the size that decoded fastest on eight threads: larger ones made the
// threads wait longer at the start (fresh buffers, the first in-order
// segment), smaller ones cost more in locks and warm-ups. And at least 128
// warm-up units (a unit grows with the channels), so that a wide stream's
// segments spend under 1 % of their work warming up: eight channels
// measured fastest at about 384 KiB, 64 at 2 to 3 MiB. A text value takes
// at least two bytes. But at most 16 Mbit (2 MiB of 64 channels: 81 units,
// 1.2 % warm-up), as memory grows with a segment's size times the threads.
uint64_t default_segment_bytes(const decode_settings& s) {
    const uint64_t unit_bits = static_cast<uint64_t>(parallel_warmup_blocks()) * s.block_bits();
    const uint64_t bits = std::clamp<uint64_t>(128 * unit_bits, uint64_t{2} << 20, uint64_t{16} << 20);
    return s.input == input_format::text ? 2 * bits : bits / 8;
}

// Passes frames on and counts them.
class counting_writer final : public io::sample_writer {
public:
    explicit counting_writer(io::sample_writer& next) : next_(next) {}
    bool write(const float* frames, size_t frame_count) override {
        frames_ += frame_count;
        return next_.write(frames, frame_count);
    }
    bool finish() override { return next_.finish(); }
    uint64_t frames() const { return frames_; }

private:
    io::sample_writer& next_;
    uint64_t frames_ = 0;
};

// PDMDEC_READ=map reads a file's segments from a map of the file instead
// of copying them out with pread: the same bits, for comparing the two. Copies
// are the default: on the machines measured, the first touch of each mapped
// page from user space cost more than the kernel's copy saves (see the
// README's performance section).
io::read_method read_method_asked() {
    const char* asked = std::getenv("PDMDEC_READ");
    return asked != nullptr && std::strcmp(asked, "map") == 0 ? io::read_method::map : io::read_method::copy;
}

// Input bytes per thread for the default thread count. Going threaded costs
// a fixed few ms (threads started and joined, the first segments' buffers),
// what one thread takes for 20 to 30 MB of LF text or 3 to 5 MB of raw
// bytes: a file gets one thread until it is large enough to pay a second
// one back, and one more for each such amount, up to the cores. Two
// threads measured even with one at about 64 MB of text and 10 MB of raw
// bytes, four threads 1.4 to 1.7 times as fast at 64 to 128 MB of text and
// 16 MB of raw bytes (docs/performance.md).
constexpr uint64_t text_bytes_per_thread = 32 << 20, raw_bytes_per_thread = 4 << 20;

// The segments of a regular file worth several threads, from `begin` to its
// end (`bytes` long); null otherwise.
std::unique_ptr<io::file_segments> parallel_segments(int fd, off_t begin, const decode_settings& s, uint64_t& bytes) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= begin) return nullptr;
    const uint64_t segment_bytes = s.segment_bytes != 0 ? s.segment_bytes : default_segment_bytes(s);
    const auto from = static_cast<uint64_t>(begin), to = static_cast<uint64_t>(st.st_size);
    bytes = to - from;
    std::unique_ptr<io::file_segments> segments;
    if (s.input == input_format::text)
        segments = std::make_unique<io::text_file_segments>(fd, from, to, segment_bytes, read_method_asked());
    else
        segments = std::make_unique<io::raw_file_segments>(fd, from, to, segment_bytes, order_of(s.input),
                                                           read_method_asked());
    if (segments->segment_count() < 2) return nullptr;
    return segments;
}

// Adds each segment's share of the bytes once it has been read.
class counted_segments final : public segment_source {
public:
    counted_segments(segment_source& inner, uint64_t bytes, std::atomic<uint64_t>& read)
        : inner_(inner), bytes_(bytes), read_(read) {}
    size_t segment_count() const override { return inner_.segment_count(); }
    bool read_segment(size_t k, std::vector<uint32_t>& words, uint64_t& bits, bool& last) override {
        const bool ok = inner_.read_segment(k, words, bits, last);
        const uint64_t count = inner_.segment_count();
        read_.fetch_add((k + 1) * bytes_ / count - k * bytes_ / count, std::memory_order_relaxed);
        return ok;
    }

private:
    segment_source& inner_;
    uint64_t bytes_;
    std::atomic<uint64_t>& read_;
};

}  // namespace

uint64_t decode_settings::block_bits() const {
    return static_cast<uint64_t>(chain_block_bits(chain)) * static_cast<uint64_t>(layout.channels);
}

// Linux knows the process's affinity mask; elsewhere all of the machine's
// cores count.
int available_cores() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
#endif
    return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
}

int default_threads(uint64_t input_bytes, input_format format, int cores) {
    const uint64_t per_thread = format == input_format::text ? text_bytes_per_thread : raw_bytes_per_thread;
    return static_cast<int>(
        std::clamp<uint64_t>(input_bytes / per_thread, 1, static_cast<uint64_t>(std::max(cores, 1))));
}

bool is_live_input(int fd) {
    if (::isatty(fd) == 1) return true;
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
#if defined(S_ISSOCK)
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
#else
    return S_ISFIFO(st.st_mode);
#endif
}

std::string first_bytes(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "";
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return "";
    std::string bytes(io::input_kind_window, '\0');
    const ssize_t got = io::read_at(fd, bytes.data(), bytes.size(), at);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

bool decode_stream(io::bit_source& source, int channels, interleave mode, io::sample_writer& writer,
                   const chain_config& config, io::stage_sink* stages) {
    return decode_stream(source, channel_layout{channels, mode, {}}, writer, config, stages);
}

namespace {

// Feeds the source to its end through the decoder (a stream_decoder or a
// threaded_stream_decoder), a batch at a time, handing each batch's frames on.
template <typename Decoder, typename HandOn>
bool feed_to_end(io::bit_source& source, Decoder& decoder, const HandOn& hand_on) {
    // A batch is the decoder's step, so that its words are still in the
    // cache when the split and the CIC read them. Reads and writes go
    // through their own large buffers.
    std::vector<uint32_t> stream(decoder.step_words());
    std::vector<float> frames(decoder.max_frames(stream.size() * sizeof(uint32_t)) *
                              static_cast<size_t>(decoder.channels()));
    // A live source may return fewer words than asked before its end.
    while (source.end() == io::input_end::none) {
        const size_t got = source.read_words(stream.data(), stream.size());
        const size_t complete = decoder.feed_words(stream.data(), got, frames.data());
        if (!hand_on(frames.data(), complete)) return false;
    }
    // The bits after the last whole word complete a frame where blocks end
    // inside a word.
    uint32_t bits;
    const unsigned count = source.leftover_bits(bits);
    return hand_on(frames.data(), decoder.feed_bits(&bits, count, frames.data()));
}

// Threads for a stream read in order (a pipe): its channels are shared
// among them. By default sixteen channels to a thread at least: every
// thread splits the whole stream again for its own channels and waits for
// the others at each batch, which a few channels' chains do not pay back.
int channel_threads(const decode_settings& s) {
    const int most = s.layout.frame_channels();
    // Only when asked: each thread splits the whole batch again and the next
    // read waits for the slowest, so on a loaded machine the default of one
    // thread per 16 channels ran at half the speed of one thread.
    return std::clamp(s.threads > 0 ? s.threads : 1, 1, most);
}

}  // namespace

bool decode_stream(io::bit_source& source, const channel_layout& layout, io::sample_writer& writer,
                   const chain_config& config, io::stage_sink* stages) {
    stream_decoder decoder(layout, config, stages != nullptr);
    return feed_to_end(source, decoder, [&](const float* frames, size_t count) {
        if (stages) stages->stages(decoder.tap_cic(), decoder.tap_halfband(), decoder.tap_dc());
        return writer.write(frames, count);
    });
}

decode_report decode_input(int fd, const decode_settings& s, io::sample_writer& writer, io::stage_sink* stages) {
    decode_report report;
    if (is_capture(s.input)) {
        report.end = io::input_end::read_error;
        report.error_number = EINVAL;
        return report;
    }
    report.start = first_bytes(fd);
    counting_writer counted(writer);
    const off_t begin = s.threads != 1 && !s.live && stages == nullptr ? ::lseek(fd, 0, SEEK_CUR) : -1;
    struct stat st;
    const int threads = begin < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= begin ? 1
                        : s.threads > 0 ? s.threads
                                        : default_threads(static_cast<uint64_t>(st.st_size - begin), s.input,
                                                          available_cores());
    uint64_t bytes = 0;
    if (std::unique_ptr<io::file_segments> segments = threads > 1 ? parallel_segments(fd, begin, s, bytes) : nullptr) {
        report.threads_asked = threads;
        std::atomic<uint64_t> unused{0};
        counted_segments counted_reads(*segments, bytes, s.segments_read != nullptr ? *s.segments_read : unused);
        const parallel_result r = decode_in_parallel(counted_reads, s.layout, s.chain, threads,
                                                     [&counted](const float* frames, size_t count) {
                                                         return counted.write(frames, count);
                                                     });
        report.threads_asked = r.threads_asked;
        report.threads = r.threads;
        report.frames = counted.frames();
        if (r.out_of_memory && report.frames > 0) {
            report.out_of_memory = true;
            return report;
        }
        if (!r.out_of_memory) {
            report.written = !r.sink_failed;
            report.end = segments->end();
            report.error_number = segments->error_number();
            report.bits = r.bits;
            report.stop = segments->stop();
            report.shrank = segments->shrank();
            return report;
        }
        // Without memory for the threads' segments, one thread decodes
        // from the start, as nothing has been written yet.
        segments.reset();
        report.threads = 1;
        if (::lseek(fd, begin, SEEK_SET) != begin) {
            report.end = io::input_end::read_error;
            report.error_number = errno;
            return report;
        }
    }
    const std::unique_ptr<io::bit_source> reader = make_reader(s.input, fd);
    reader->set_live(s.live);
    // A stream that cannot be cut into segments shares its channels among
    // the threads instead.
    const bool in_order = begin < 0 || !S_ISREG(st.st_mode);
    if (const int asked = stages == nullptr && s.threads != 1 && in_order ? channel_threads(s) : 1; asked > 1) {
        threaded_stream_decoder decoder(s.layout, s.chain, asked);
        report.threads_asked = asked;
        report.threads = decoder.threads();
        report.written = feed_to_end(*reader, decoder, [&counted](const float* frames, size_t count) {
            return counted.write(frames, count);
        });
    } else {
        report.written = decode_stream(*reader, s.layout, counted, s.chain, stages);
    }
    report.end = reader->end();
    report.error_number = reader->error_number();
    report.bits = reader->bits_read();
    report.frames = counted.frames();
    if (report.end == io::input_end::not_a_number) report.stop = static_cast<const io::text_bit_reader&>(*reader).stop();
    return report;
}

decode_report decode_capture(io::capture_reader& reader, const decode_settings& s, io::sample_writer& writer,
                             io::stage_sink* stages) {
    decode_report report;
    counting_writer counted(writer);
    report.written = decode_stream(reader, s.layout, counted, s.chain, stages);
    report.end = reader.end();
    report.error_number = reader.error_number();
    if (reader.parser().unreadable()) report.read_problem = reader.parser().error();
    report.bits = reader.bits_read();
    report.frames = counted.frames();
    return report;
}

}  // namespace pdm
