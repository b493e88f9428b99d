#include "app/shared/decode_loop.hpp"

#if defined(__linux__)
#include <sched.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "engine/parallel_decode.hpp"
#include "io/file_segments.hpp"
#include "io/raw_bit_reader.hpp"

namespace pdm::app {
namespace {

// Stream words read per batch and channel: 256 blocks at the default ratio,
// so that a batch's words (12 KiB a channel) are still in the first-level
// cache when the CIC reads them. Reads and writes go through their own large
// buffers.
constexpr size_t batch_words = 256 * words_per_block;

std::unique_ptr<io::bit_source> make_reader(input_format format, int fd) {
    switch (format) {
        case input_format::raw_lsb: return std::make_unique<io::raw_bit_reader>(fd, bit_order::lsb_first);
        case input_format::raw_msb: return std::make_unique<io::raw_bit_reader>(fd, bit_order::msb_first);
        default: return std::make_unique<io::text_bit_reader>(fd);
    }
}

// A segment's bits and frames stay near a MiB or two, whatever the ratio
// and channels (a text value takes at least two bytes, a raw byte holds 8
// bits), and a file of a few hundred MB still makes many more segments than
// there are threads.
uint64_t default_segment_bytes(const options& o) { return o.input == input_format::text ? 8 << 20 : 1 << 20; }

// PDMDEC_READ=map reads a file's segments from a map of the file instead
// of copying them out with pread: the same bits, for comparing the two. Copies
// are the default: on the machines measured, the first touch of each mapped
// page from user space cost more than the kernel's copy saves (see the
// README's performance section).
io::read_method read_method_asked() {
    const char* asked = std::getenv("PDMDEC_READ");
    return asked != nullptr && std::strcmp(asked, "map") == 0 ? io::read_method::map : io::read_method::copy;
}

// Input bytes per thread for the default thread count. Each thread costs a
// fixed few milliseconds (its segments' buffers touched for the first time,
// start and join) that a one-thread decode of a few tens of MB would take in
// all: a file gets one thread until it is large enough to pay a second one
// back, and one more for each such amount, up to the cores. A raw byte
// carries 8 bits, a text value at least two bytes: raw pays back 4 times
// sooner.
constexpr uint64_t text_bytes_per_thread = 64 << 20, raw_bytes_per_thread = 16 << 20;

int default_threads(uint64_t input_bytes, const options& o) {
    const uint64_t per_thread = o.input == input_format::text ? text_bytes_per_thread : raw_bytes_per_thread;
    return static_cast<int>(std::clamp<uint64_t>(input_bytes / per_thread, 1, static_cast<uint64_t>(available_cores())));
}

}  // namespace

bool decode_stream(io::bit_source& source, int channels, interleave mode, io::sample_writer& writer,
                   const chain_config& config, io::stage_sink* stages) {
    return decode_stream(source, channel_layout{channels, mode, {}}, writer, config, stages);
}

bool decode_stream(io::bit_source& source, const channel_layout& layout, io::sample_writer& writer,
                   const chain_config& config, io::stage_sink* stages) {
    stream_decoder decoder(layout, config, stages != nullptr);
    const auto hand_on = [&](const float* frames, size_t count) {
        if (stages) stages->stages(decoder.tap_cic(), decoder.tap_halfband(), decoder.tap_dc());
        return writer.write(frames, count);
    };
    std::vector<uint32_t> stream(static_cast<size_t>(layout.channels) * batch_words);
    std::vector<float> frames(decoder.max_frames(stream.size() * sizeof(uint32_t)) *
                              static_cast<size_t>(layout.frame_channels()));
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

// The cores this process may run on (Linux knows its affinity mask; elsewhere
// all of the machine's).
int available_cores() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
#endif
    return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
}

namespace {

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

decode_report decode_input(int fd, const options& o, bool live, io::sample_writer& writer, io::stage_sink* stages,
                           uint64_t segment_bytes, std::atomic<uint64_t>* segments_read) {
    decode_report report;
    struct stat st;
    const off_t begin = o.threads != 1 && !live && stages == nullptr ? ::lseek(fd, 0, SEEK_CUR) : -1;
    const int threads = begin < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= begin ? 1
                        : o.threads > 0 ? o.threads
                                        : default_threads(static_cast<uint64_t>(st.st_size - begin), o);
    if (threads > 1) {
        if (segment_bytes == 0) segment_bytes = default_segment_bytes(o);
        const auto from = static_cast<uint64_t>(begin), to = static_cast<uint64_t>(st.st_size);
        std::unique_ptr<io::file_segments> segments;
        const io::read_method method = read_method_asked();
        if (o.input == input_format::text)
            segments = std::make_unique<io::text_file_segments>(fd, from, to, segment_bytes, method);
        else
            segments = std::make_unique<io::raw_file_segments>(
                fd, from, to, segment_bytes, o.input == input_format::raw_msb ? bit_order::msb_first : bit_order::lsb_first,
                method);
        if (segments->segment_count() > 1) {
            report.threads_asked = threads;
            bool handed_on = false;
            std::atomic<uint64_t> unused{0};
            counted_segments counted(*segments, to - from,
                                     segments_read != nullptr ? *segments_read : unused);
            const parallel_result r = decode_in_parallel(counted, o.layout(), o.chain, threads,
                                                         [&](const float* frames, size_t count) {
                                                             handed_on = true;
                                                             return writer.write(frames, count);
                                                         });
            report.threads = r.threads;
            if (r.out_of_memory && handed_on) {
                report.out_of_memory = true;
                return report;
            }
            if (!r.out_of_memory) {
                report.written = !r.sink_failed;
                report.end = segments->end();
                report.error_number = segments->error_number();
                report.bits = r.bits;
                report.stop = segments->stop();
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
    }
    const std::unique_ptr<io::bit_source> reader = make_reader(o.input, fd);
    reader->set_live(live);
    report.written = decode_stream(*reader, o.layout(), writer, o.chain, stages);
    report.end = reader->end();
    report.error_number = reader->error_number();
    report.bits = reader->bits_read();
    if (report.end == io::input_end::not_a_number) report.stop = static_cast<const io::text_bit_reader&>(*reader).stop();
    return report;
}

decode_report decode_capture(io::capture_reader& reader, const options& o, io::sample_writer& writer,
                             io::stage_sink* stages) {
    decode_report report;
    report.written = decode_stream(reader, o.layout(), writer, o.chain, stages);
    report.end = reader.end();
    report.error_number = reader.error_number();
    report.bits = reader.bits_read();
    return report;
}

}  // namespace pdm::app
