// pdmdec: decodes a PDM bit stream (text or packed bytes, one or more
// channels) into PCM samples (text, WAV or FLAC). `pdmdec --help` for the
// options; `pdmdec IN OUT` decodes text to text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "app/decode_loop.hpp"
#include "app/options.hpp"
#include "app/same_file.hpp"
#include "filters/chain.hpp"
#include "io/audio_sample_writer.hpp"
#include "io/raw_bit_reader.hpp"
#include "io/text_bit_reader.hpp"
#include "io/text_sample_writer.hpp"

namespace {

using pdm::app::input_format;
using pdm::app::options;
using pdm::app::output_format;

// The shell sees this as 255.
constexpr int failure_status = -1;

int write_problem(const std::string& path) {
    std::fprintf(stderr, "\n %s write problem\n", path.c_str());
    return failure_status;
}

int read_problem(const std::string& path) {
    std::fprintf(stderr, "\n %s read problem\n", path.c_str());
    return failure_status;
}

bool is_pipe(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// Standard input and output are never closed here: they are not ours.
class file_descriptor {
public:
    explicit file_descriptor(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~file_descriptor() { close(); }
    file_descriptor(const file_descriptor&) = delete;
    file_descriptor& operator=(const file_descriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // False when closing reports a failure, such as a late write error.
    bool close() {
        const bool ok = !owned_ || fd_ < 0 || ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

private:
    int fd_;
    bool owned_;
};

file_descriptor open_output(const std::string& path) {
    if (path == "-") return file_descriptor(STDOUT_FILENO, false);
    return file_descriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666), true);
}

file_descriptor open_input(const std::string& path) {
    if (path == "-") return file_descriptor(STDIN_FILENO, false);
    return file_descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC), true);
}

std::unique_ptr<pdm::io::bit_source> make_reader(input_format format, int fd) {
    switch (format) {
        case input_format::raw_lsb: return std::make_unique<pdm::io::raw_bit_reader>(fd, pdm::io::bit_order::lsb_first);
        case input_format::raw_msb: return std::make_unique<pdm::io::raw_bit_reader>(fd, pdm::io::bit_order::msb_first);
        default: return std::make_unique<pdm::io::text_bit_reader>(fd);
    }
}

// Null when libsndfile cannot start the file.
std::unique_ptr<pdm::io::sample_writer> make_writer(const options& o, int fd) {
    if (o.output == output_format::text) return std::make_unique<pdm::io::text_sample_writer>(fd, o.channels);
    const auto container = o.output == output_format::wav ? pdm::io::audio_container::wav : pdm::io::audio_container::flac;
    auto writer = std::make_unique<pdm::io::audio_sample_writer>(fd, container, o.sample_format, o.channels,
                                                                 o.sample_rate());
    if (!writer->is_open()) return nullptr;
    return writer;
}

}  // namespace

int main(int argc, char** argv) {
    const pdm::app::command_line cl = pdm::app::parse_command_line(argc, argv, std::cout, std::cerr);
    if (!cl.run) return cl.status;
    const options& o = cl.opts;

    if (o.out_path == "-" && o.output == output_format::wav && is_pipe(STDOUT_FILENO)) {
        std::fprintf(stderr,
                     "pdmdec: a wav file cannot be written to a pipe (its header is completed by seeking back); "
                     "give a file name, or use --output-format flac\n");
        return pdm::app::usage_status;
    }

    // A reader that has gone away is a write problem to report, not a
    // silent death by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    pdm::build_bit_sign_table();
    // Opening the output first would truncate the input before a bit is read.
    if (pdm::app::same_file(o.in_path, o.out_path)) {
        const std::string in_name = o.in_path == "-" ? "standard input" : o.in_path;
        const std::string out_name = o.out_path == "-" ? "standard output" : o.out_path;
        std::fprintf(stderr, "\n %s and %s are the same file; nothing written\n", in_name.c_str(), out_name.c_str());
        return failure_status;
    }
    file_descriptor out = open_output(o.out_path);
    if (!out.valid()) return write_problem(o.out_path);
    file_descriptor in = open_input(o.in_path);
    if (!in.valid()) return read_problem(o.in_path);

    const std::unique_ptr<pdm::io::bit_source> reader = make_reader(o.input, in.get());
    const std::unique_ptr<pdm::io::sample_writer> writer = make_writer(o, out.get());
    if (!writer) return write_problem(o.out_path);

    bool write_ok = pdm::app::decode_stream(*reader, o.channels, o.interleave, *writer);
    write_ok = writer->finish() && write_ok;
    write_ok = out.close() && write_ok;
    in.close();

    if (!write_ok) return write_problem(o.out_path);
    if (reader->end() == pdm::io::input_end::read_error) return read_problem(o.in_path);
    return 0;
}
