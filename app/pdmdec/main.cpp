// pdmdec: decodes a PDM bit stream (text or packed bytes, one or more
// channels) into PCM samples (text, WAV or FLAC). `pdmdec --help` for the
// options; `pdmdec IN OUT` decodes text to text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "app/pdmdec/options.hpp"
#include "app/shared/capture_input.hpp"
#include "app/shared/channel_names.hpp"
#include "app/shared/input_file.hpp"
#include "app/shared/interruption.hpp"
#include "app/shared/output_file.hpp"
#include "app/shared/output_stages.hpp"
#include "app/shared/platform.hpp"
#include "app/shared/progress.hpp"
#include "app/shared/same_file.hpp"
#include "app/shared/split_output.hpp"
#include "app/shared/standard_streams.hpp"
#include "driver/decode_input.hpp"
#include "driver/input_notes.hpp"
#include "filters/chain.hpp"
#include "output/audio_sample_writer.hpp"
#include "output/raw_sample_writer.hpp"
#include "output/text_sample_writer.hpp"

namespace {

using pdm::app::input_format;
using pdm::app::options;
using pdm::app::output_format;

// The shell sees this as 255.
constexpr int failure_status = -1;

// The first line is what scripts have always seen; the second says why.
// `path` is as output_name() or input_name() shows it.
int problem(const char* what, const std::string& path, const std::string& reason) {
    std::fprintf(stderr, "\n %s %s problem\n", path.c_str(), what);
    if (!reason.empty()) std::fprintf(stderr, " %s\n", reason.c_str());
    return failure_status;
}

int write_problem(const std::string& path, const std::string& reason) { return problem("write", path, reason); }
int write_problem(const std::string& path, int error_number) {
    return write_problem(path, error_number != 0 ? std::strerror(error_number) : "");
}
int read_problem(const std::string& path, int error_number) {
    return problem("read", path, error_number != 0 ? std::strerror(error_number) : "");
}

// The channel's file that failed, or the pattern when no one file did.
std::string failed_split_name(const pdm::app::split_output& files, const std::string& pattern) {
    return pdm::app::output_name(files.failed_name().empty() ? pattern : files.failed_name());
}

// The fewest input bits that make one sample of a channel, whatever the
// decimation chosen.
constexpr uint64_t fewest_bits_per_sample = 16;

// Whether a WAV of this input might outgrow 4 GiB, and so needs room for an
// RF64 header. Only a regular file's size bounds what it holds; a text bit
// takes at least a digit and a separator.
bool may_outgrow_wav(const options& o, int in_fd, const pdm::io::wav_layout& layout) {
    struct stat st;
    if (::fstat(in_fd, &st) != 0 || !S_ISREG(st.st_mode)) return true;
    const auto size = static_cast<uint64_t>(st.st_size);
    const uint64_t bits = o.input == input_format::text ? size / 2 + 1 : size * 8;
    uint64_t samples = bits / fewest_bits_per_sample;
    // Resampled, there are about rate / clock as many samples as bits, and
    // the resampler's tail.
    if (o.resamples())
        samples = std::max(samples, static_cast<uint64_t>(static_cast<double>(bits) * static_cast<double>(o.rate) /
                                                          static_cast<double>(o.pdm_clock)) + 4096);
    const uint64_t data_bytes = samples * static_cast<uint64_t>(layout.bits / 8);
    return !pdm::io::fits_plain_wav(layout, data_bytes);
}

// The writer of one output file on fd, of o.file_channels() channels; null
// when the file cannot be started. A live writer hands on each batch as soon
// as it is decoded.
std::unique_ptr<pdm::io::sample_writer> make_writer(const options& o, int out_fd, bool seekable, int in_fd,
                                                    bool live) {
    const int channels = o.file_channels();
    if (o.tap)
        return std::make_unique<pdm::io::stage_text_writer>(out_fd, channels, *o.tap, o.float_format, o.tap_header,
                                                            o.chain.chain == pdm::chain_kind::flat);
    if (o.output == output_format::text) {
        auto writer = std::make_unique<pdm::io::text_sample_writer>(out_fd, channels);
        writer->flush_each_write(live);
        return writer;
    }
    if (o.output == output_format::raw) {
        auto writer = std::make_unique<pdm::io::raw_sample_writer>(out_fd, o.sample_format, channels);
        writer->flush_each_write(live);
        return writer;
    }
    const auto container = o.output == output_format::wav ? pdm::io::audio_container::wav : pdm::io::audio_container::flac;
    pdm::io::audio_output target;
    target.seekable = seekable;
    if (container == pdm::io::audio_container::wav) {
        pdm::io::wav_layout layout;
        layout.bits = o.sample_format == pdm::io::pcm_encoding::s16 ? 16 : o.sample_format == pdm::io::pcm_encoding::s24 ? 24 : 32;
        target.rf64_room = may_outgrow_wav(o, in_fd, layout);
    }
    auto writer = std::make_unique<pdm::io::audio_sample_writer>(out_fd, container, o.sample_format, channels,
                                                                 o.sample_rate(), target);
    if (!writer->is_open()) return nullptr;
    return writer;
}

// --split: the file of each decoded channel, named by its channel number.
std::vector<std::string> split_names(const options& o) {
    std::vector<std::string> names;
    for (int i = 0; i < o.decoded_channels(); ++i) names.push_back(pdm::app::split_name(o.split, o.channel_number(i)));
    return names;
}

// A WAV goes to a pipe, a socket or another output that cannot seek as a
// stream whose header leaves the length unknown. Appended to a file, its
// header would sit in the middle, with a length that never comes; on a
// terminal it is noise.
int refuse_wav_to(const std::string& what, const char* instead) {
    std::fprintf(stderr, "pdmdec: a wav file cannot be written to %s; %s, or use --output-format flac\n",
                 what.c_str(), instead);
    return pdm::app::usage_status;
}

// The write failed: the reader of a pipe that has gone ends the program
// quietly, as SIGPIPE does; anything else is a write problem.
int write_failure(pdm::app::output_file& out, const std::string& out_name, const pdm::io::sample_writer& file) {
    out.close();
    if (pdm::app::reader_gone(file.error_number())) pdm::app::end_as_reader_gone();
    return write_problem(out_name, file.failure_reason());
}

}  // namespace

// A copy of the options: a capture input sets the clock unless given.
int decode(options o) {

    const bool split = !o.split.empty();
    const std::vector<std::string> names = split ? split_names(o) : std::vector<std::string>{o.out_path};
    const bool wav_out = o.output == output_format::wav && !split;

    pdm::app::platform::binary_standard_streams();
    pdm::app::platform::ignore_broken_pipes();
    pdm::app::catch_interruptions();
    pdm::build_bit_sign_table();
    // Opening the output first would truncate the input before a bit is read.
    const std::string in_name = pdm::app::input_name(o.in_path);
    const std::string out_name = pdm::app::output_name(o.out_path);
    for (const std::string& name : names) {
        if (!pdm::app::same_file(o.in_path, name)) continue;
        std::fprintf(stderr, "\n %s and %s are the same file; nothing written\n", in_name.c_str(),
                     pdm::app::output_name(name).c_str());
        return failure_status;
    }
    // A capture is opened, its lines found and its clock measured before the
    // output is touched: one that cannot be decoded leaves no file behind.
    std::unique_ptr<pdm::app::input_file> capture_in;
    pdm::app::capture_input capture;
    if (pdm::app::is_capture(o.input)) {
        capture_in = std::make_unique<pdm::app::input_file>(o.in_path);
        if (capture_in->valid() && pdm::is_live_input(capture_in->fd())) pdm::app::end_input_on_interruption(capture_in->fd());
        if (!capture_in->valid() || !capture_in->wait_for_data())
            return read_problem(in_name, capture_in->error_number());
        capture = pdm::app::open_capture_input(capture_in->fd(), o.in_path, o, stderr);
        if (capture.status != 0) return capture.status;
    }
    // The output opens first, but what an existing file holds is kept until
    // the input has shown it can be read: a mistyped input name costs
    // nothing, nor does a directory. The
    // files of --split open once the input has.
    std::unique_ptr<pdm::app::output_file> out;
    if (!split) {
        out = std::make_unique<pdm::app::output_file>(o.out_path);
        if (!out->valid()) return write_problem(out_name, out->error_number());
        if (wav_out && out->appending())
            return refuse_wav_to("standard output opened for appending (>>)", "redirect it with > instead");
        if (wav_out && out->is_terminal()) return refuse_wav_to("a terminal", "redirect it to a file or a pipe");
    }
    std::unique_ptr<pdm::app::input_file> plain_in;
    if (!capture_in) {
        plain_in = std::make_unique<pdm::app::input_file>(o.in_path);
        if (!plain_in->valid()) return read_problem(in_name, plain_in->error_number());
        if (pdm::is_live_input(plain_in->fd())) pdm::app::end_input_on_interruption(plain_in->fd());
        if (!plain_in->wait_for_data()) return read_problem(in_name, plain_in->error_number());
    }
    const pdm::app::input_file& in = capture_in ? *capture_in : *plain_in;
    // Stopped before a sample was decoded: the output stays as it was.
    if (const int signal = pdm::app::interruption()) {
        if (out) out->discard_if_created(o.out_path);
        pdm::app::end_as_interrupted(signal);
    }
    if (out && !out->empty_it()) return write_problem(out_name, out->error_number());

    const bool live = pdm::is_live_input(in.fd());
    std::unique_ptr<pdm::io::sample_writer> file_writer;
    pdm::app::split_output* files = nullptr;
    if (split) {
        auto split_files = std::make_unique<pdm::app::split_output>(names);
        files = split_files.get();
        if (!split_files->open([&](int fd) { return make_writer(o, fd, true, in.fd(), live); }))
            return write_problem(failed_split_name(*files, o.split), files->failure_reason());
        file_writer = std::move(split_files);
    } else {
        file_writer = make_writer(o, out->fd(), out->seekable(), in.fd(), live);
        if (!file_writer) return write_problem(out_name, "the audio file could not be started");
    }
    const pdm::io::sample_writer& file = *file_writer;
    // The stages' values go straight to a tap writer; the samples reach it
    // through the same stages as always.
    auto* const stages = o.tap ? dynamic_cast<pdm::io::stage_sink*>(file_writer.get()) : nullptr;
    pdm::app::output_stages writer(o, std::move(file_writer));
    if (!writer.is_open()) {
        std::fprintf(stderr, "pdmdec: the resampler refused the rates: %s\n", writer.error_text().c_str());
        return write_problem(split ? pdm::app::output_name(o.split) : out_name, "");
    }

    pdm::app::interruptible_writer stoppable(writer.input());
    // How far the input is read: the threads count their segments, one
    // thread moves the file's offset.
    std::atomic<uint64_t> segments_read{0};
    std::unique_ptr<pdm::app::progress_line> progress;
    struct stat in_stat;
    const bool regular = ::fstat(in.fd(), &in_stat) == 0 && S_ISREG(in_stat.st_mode);
    if (pdm::app::progress_wanted(o.progress, o.quiet, regular)) {
        const off_t begin = regular ? ::lseek(in.fd(), 0, SEEK_CUR) : 0;
        const uint64_t total = regular && begin >= 0 && in_stat.st_size > begin
                                   ? static_cast<uint64_t>(in_stat.st_size - begin)
                                   : 0;
        progress = std::make_unique<pdm::app::progress_line>(
            "pdmdec", total, [fd = in.fd(), begin, &segments_read] {
                const off_t at = ::lseek(fd, 0, SEEK_CUR);
                const uint64_t read = at > begin ? static_cast<uint64_t>(at - begin) : 0;
                return std::max(read, segments_read.load(std::memory_order_relaxed));
            });
    }
    pdm::decode_settings settings = o.decoding(live);
    settings.segments_read = &segments_read;
    const pdm::decode_report input =
        capture.reader ? pdm::decode_capture(*capture.reader, settings, stoppable, stages)
                       : pdm::decode_input(in.fd(), settings, stoppable, stages);
    progress.reset();
    if (const int signal = pdm::app::interruption()) {
        // Stopped between two batches: the output is finished as at the
        // input's end, with the frames decoded so far.
        const bool finished = writer.finish() && (files ? files->commit() : out->close());
        if (!finished)
            write_problem(files ? failed_split_name(*files, o.split) : out_name,
                          files ? files->failure_reason() : file.failure_reason());
        else if (!o.quiet)
            std::fprintf(stderr, "pdmdec: stopped by %s; %s %s the %llu frames decoded before\n",
                         pdm::app::signal_name(signal).c_str(), split ? "each channel's file" : out_name.c_str(),
                         "holds", static_cast<unsigned long long>(input.frames));
        pdm::app::end_as_interrupted(signal);
    }
    if (!o.quiet && input.threads < input.threads_asked)
        std::fprintf(stderr, "pdmdec: note: %d of %d threads could be started or given memory; decoded on %d\n",
                     input.threads, input.threads_asked, input.threads);
    if (input.out_of_memory) {
        if (out) out->close();
        std::fprintf(stderr, "pdmdec: not enough memory to go on; %s holds the samples decoded before\n",
                     split ? "each channel's file" : out_name.c_str());
        return failure_status;
    }
    const bool decoded_ok = input.written;
    const bool finished_ok = writer.finish() && decoded_ok;
    if (files) {
        // A channel's file that failed is named; none of them is kept.
        if (!finished_ok || !files->commit())
            return write_problem(failed_split_name(*files, o.split), files->failure_reason());
    } else {
        if (!finished_ok) return write_failure(*out, out_name, file);
        if (!out->close()) return write_problem(out_name, out->error_number());
    }
    if (!o.quiet) {
        const std::string clip_note = writer.clip_note();
        if (!clip_note.empty()) std::fprintf(stderr, "%s\n", clip_note.c_str());
    }
    if (input.end == pdm::io::input_end::read_error)
        return input.read_problem.empty() ? read_problem(in_name, input.error_number)
                                          : problem("read", in_name, input.read_problem);

    pdm::app::note_capture_end(stderr, capture, o);
    if (!o.quiet)
        for (const pdm::input_note& note : pdm::input_end_notes(input, settings, in_name))
            std::fprintf(stderr, "pdmdec: note: %s\n", note.text.c_str());
    return 0;
}

int main(int argc, char** argv) {
    pdm::app::guard_standard_descriptors();
    try {
        const pdm::app::command_line cl = pdm::app::parse_command_line(argc, argv, std::cout, std::cerr);
        if (!cl.run) {
            if (!pdm::app::standard_output_written(std::cout)) return write_problem("standard output", errno);
            return cl.status;
        }
        const int status = decode(cl.opts);
        // A signal caught while the output was being closed: the file is
        // whole, and the caller still learns of the signal.
        if (const int signal = pdm::app::interruption()) pdm::app::end_as_interrupted(signal);
        return status;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "pdmdec: not enough memory\n");
        return failure_status;
    }
}
