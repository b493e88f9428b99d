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

// The files of one run, opened in the order that loses nothing: the input
// (a capture opened and its clock measured, or plain bits) and the output.
struct run_files {
    std::vector<std::string> names;  // the output files: OUT, or one a channel with --split
    std::string in_name, out_name;   // as messages show them
    std::unique_ptr<pdm::app::input_file> capture_in, plain_in;
    pdm::app::capture_input capture;
    std::unique_ptr<pdm::app::output_file> out;  // not with --split
    const pdm::app::input_file& in() const { return capture_in ? *capture_in : *plain_in; }
};

// Opens the input and the output. A failure status, or 0 to go on. `o` is
// the run's copy: a capture input sets its clock unless given.
int open_files(options& o, run_files& f) {
    const bool split = !o.split.empty();
    const bool wav_out = o.output == output_format::wav && !split;
    f.names = split ? split_names(o) : std::vector<std::string>{o.out_path};
    // Opening the output first would truncate the input before a bit is read.
    f.in_name = pdm::app::input_name(o.in_path);
    f.out_name = pdm::app::output_name(o.out_path);
    for (const std::string& name : f.names) {
        if (!pdm::app::same_file(o.in_path, name)) continue;
        std::fprintf(stderr, "\n %s and %s are the same file; nothing written\n", f.in_name.c_str(),
                     pdm::app::output_name(name).c_str());
        return failure_status;
    }
    // A capture is opened, its lines found and its clock measured before the
    // output is touched: one that cannot be decoded leaves no file behind.
    if (pdm::app::is_capture(o.input)) {
        f.capture_in = std::make_unique<pdm::app::input_file>(o.in_path);
        pdm::app::input_file& in = *f.capture_in;
        if (in.valid() && pdm::is_live_input(in.fd())) pdm::app::end_input_on_interruption(in.fd());
        if (!in.valid() || !in.wait_for_data()) return read_problem(f.in_name, in.error_number());
        f.capture = pdm::app::open_capture_input(in.fd(), o.in_path, o, stderr);
        if (f.capture.status != 0) return f.capture.status;
    }
    // The output opens first, but what an existing file holds is kept until
    // the input has shown it can be read: a mistyped input name costs
    // nothing, nor does a directory. The
    // files of --split open once the input has.
    if (!split) {
        f.out = std::make_unique<pdm::app::output_file>(o.out_path);
        if (!f.out->valid()) return write_problem(f.out_name, f.out->error_number());
        if (wav_out && f.out->appending())
            return refuse_wav_to("standard output opened for appending (>>)", "redirect it with > instead");
        if (wav_out && f.out->is_terminal()) return refuse_wav_to("a terminal", "redirect it to a file or a pipe");
    }
    if (!f.capture_in) {
        f.plain_in = std::make_unique<pdm::app::input_file>(o.in_path);
        pdm::app::input_file& in = *f.plain_in;
        if (!in.valid()) return read_problem(f.in_name, in.error_number());
        if (pdm::is_live_input(in.fd())) pdm::app::end_input_on_interruption(in.fd());
        if (!in.wait_for_data()) return read_problem(f.in_name, in.error_number());
    }
    // Stopped before a sample was decoded: the output stays as it was.
    if (const int signal = pdm::app::interruption()) {
        if (f.out) f.out->discard_if_created(o.out_path);
        pdm::app::end_as_interrupted(signal);
    }
    if (f.out && !f.out->empty_it()) return write_problem(f.out_name, f.out->error_number());
    return 0;
}

// Where the decoded frames go: the file's writer (or one a channel), behind
// the clip meter and the resampler.
struct run_output {
    std::unique_ptr<pdm::app::output_stages> writer;
    const pdm::io::sample_writer* file = nullptr;  // the file's own writer, for its failure
    pdm::app::split_output* files = nullptr;       // with --split
    pdm::io::stage_sink* stages = nullptr;         // with --tap
};

// Starts the writers. A failure status, or 0 to go on.
int start_output(const options& o, const run_files& f, bool live, run_output& w) {
    const int in_fd = f.in().fd();
    std::unique_ptr<pdm::io::sample_writer> file_writer;
    if (!o.split.empty()) {
        auto split_files = std::make_unique<pdm::app::split_output>(f.names);
        w.files = split_files.get();
        if (!split_files->open([&](int fd) { return make_writer(o, fd, true, in_fd, live); }))
            return write_problem(failed_split_name(*w.files, o.split), w.files->failure_reason());
        file_writer = std::move(split_files);
    } else {
        file_writer = make_writer(o, f.out->fd(), f.out->seekable(), in_fd, live);
        if (!file_writer) return write_problem(f.out_name, "the audio file could not be started");
    }
    w.file = file_writer.get();
    // The stages' values go straight to a tap writer; the samples reach it
    // through the same stages as always.
    w.stages = o.tap ? dynamic_cast<pdm::io::stage_sink*>(file_writer.get()) : nullptr;
    w.writer = std::make_unique<pdm::app::output_stages>(o, std::move(file_writer));
    if (!w.writer->is_open()) {
        std::fprintf(stderr, "pdmdec: the resampler refused the rates: %s\n", w.writer->error_text().c_str());
        return write_problem(!o.split.empty() ? pdm::app::output_name(o.split) : f.out_name, "");
    }
    return 0;
}

// The progress line, when wanted: how far the input is read, where the
// threads count their segments and one thread moves the file's offset.
std::unique_ptr<pdm::app::progress_line> start_progress(const options& o, int in_fd,
                                                        const std::atomic<uint64_t>& segments_read) {
    struct stat in_stat;
    const bool regular = ::fstat(in_fd, &in_stat) == 0 && S_ISREG(in_stat.st_mode);
    if (!pdm::app::progress_wanted(o.progress, o.quiet, regular)) return nullptr;
    const off_t begin = regular ? ::lseek(in_fd, 0, SEEK_CUR) : 0;
    const uint64_t total =
        regular && begin >= 0 && in_stat.st_size > begin ? static_cast<uint64_t>(in_stat.st_size - begin) : 0;
    return std::make_unique<pdm::app::progress_line>("pdmdec", total, [in_fd, begin, &segments_read] {
        const off_t at = ::lseek(in_fd, 0, SEEK_CUR);
        const uint64_t read = at > begin ? static_cast<uint64_t>(at - begin) : 0;
        return std::max(read, segments_read.load(std::memory_order_relaxed));
    });
}

// Stopped between two batches: the output is finished as at the input's
// end, with the frames decoded so far, and the run ends as the signal asks.
[[noreturn]] void end_interrupted(int signal, const options& o, run_files& f, run_output& w, uint64_t frames) {
    const bool split = !o.split.empty();
    const bool finished = w.writer->finish() && (w.files ? w.files->commit() : f.out->close());
    if (!finished)
        write_problem(w.files ? failed_split_name(*w.files, o.split) : f.out_name,
                      w.files ? w.files->failure_reason() : w.file->failure_reason());
    else if (!o.quiet)
        std::fprintf(stderr, "pdmdec: stopped by %s; %s %s the %llu frames decoded before\n",
                     pdm::app::signal_name(signal).c_str(), split ? "each channel's file" : f.out_name.c_str(),
                     "holds", static_cast<unsigned long long>(frames));
    pdm::app::end_as_interrupted(signal);
}

// Finishes the output after the input's end: every file whole, or a write
// problem. A failure status, or 0.
int finish_output(const options& o, run_files& f, run_output& w, const pdm::decode_report& input) {
    if (!o.quiet && input.threads < input.threads_asked)
        std::fprintf(stderr, "pdmdec: note: %d of %d threads could be started or given memory; decoded on %d\n",
                     input.threads, input.threads_asked, input.threads);
    if (input.out_of_memory) {
        if (f.out) f.out->close();
        std::fprintf(stderr, "pdmdec: not enough memory to go on; %s holds the samples decoded before\n",
                     !o.split.empty() ? "each channel's file" : f.out_name.c_str());
        return failure_status;
    }
    const bool decoded_ok = input.written;
    const bool finished_ok = w.writer->finish() && decoded_ok;
    if (w.files) {
        // A channel's file that failed is named; none of them is kept.
        if (!finished_ok || !w.files->commit())
            return write_problem(failed_split_name(*w.files, o.split), w.files->failure_reason());
    } else {
        if (!finished_ok) return write_failure(*f.out, f.out_name, *w.file);
        if (!f.out->close()) return write_problem(f.out_name, f.out->error_number());
    }
    if (!o.quiet) {
        const std::string clip_note = w.writer->clip_note();
        if (!clip_note.empty()) std::fprintf(stderr, "%s\n", clip_note.c_str());
    }
    return 0;
}

// How the input ended: a read problem, or the notes on a capture's lines
// and on bits that made no sample.
int report_input_end(const options& o, const run_files& f, const pdm::decode_report& input,
                     const pdm::decode_settings& settings) {
    if (input.end == pdm::io::input_end::read_error)
        return input.read_problem.empty() ? read_problem(f.in_name, input.error_number)
                                          : problem("read", f.in_name, input.read_problem);
    pdm::app::note_capture_end(stderr, f.capture, o);
    if (!o.quiet)
        for (const pdm::input_note& note : pdm::input_end_notes(input, settings, f.in_name))
            std::fprintf(stderr, "pdmdec: note: %s\n", note.text.c_str());
    return 0;
}

}  // namespace

// A copy of the options: a capture input sets the clock unless given.
int decode(options o) {
    pdm::app::platform::binary_standard_streams();
    pdm::app::platform::ignore_broken_pipes();
    pdm::app::catch_interruptions();
    pdm::build_bit_sign_table();

    run_files files;
    if (const int status = open_files(o, files)) return status;
    const pdm::app::input_file& in = files.in();
    const bool live = pdm::is_live_input(in.fd());
    run_output output;
    if (const int status = start_output(o, files, live, output)) return status;

    pdm::app::interruptible_writer stoppable(output.writer->input());
    std::atomic<uint64_t> segments_read{0};
    std::unique_ptr<pdm::app::progress_line> progress = start_progress(o, in.fd(), segments_read);
    pdm::decode_settings settings = o.decoding(live);
    settings.segments_read = &segments_read;
    const pdm::decode_report input =
        files.capture.reader ? pdm::decode_capture(*files.capture.reader, settings, stoppable, output.stages)
                             : pdm::decode_input(in.fd(), settings, stoppable, output.stages);
    progress.reset();
    if (const int signal = pdm::app::interruption()) end_interrupted(signal, o, files, output, input.frames);

    if (const int status = finish_output(o, files, output, input)) return status;
    return report_input_end(o, files, input, settings);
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
