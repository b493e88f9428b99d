// Captures of a clock and data lines (a simulator's VCD, a logic analyser's
// sigrok session or CSV export) read as PDM bits: a format's parser hands
// the lines' values to the edge sampler, which makes the bits. The reader
// streams: memory stays the same for any length of capture.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "capture/capture_parser.hpp"
#include "capture/edge_sampler.hpp"
#include "input/bit_source.hpp"

namespace pdm::io {

enum class capture_format { vcd, sigrok, csv };

// The format a file's name asks for: .vcd, .sr or .csv (.vcd.gz, .csv.gz;
// .fst, to be told to convert it), in any case.
std::optional<capture_format> capture_format_named_by(const std::string& path);

struct capture_open {
    std::unique_ptr<capture_parser> parser;
    std::string error;  // why there is none
    int error_number = 0;
    bool unreadable = false;  // the error is data that cannot be read (a damaged archive)
};

// Reads the header of a capture on fd (the caller keeps fd open). A capture
// format that needs the whole file (a sigrok session is a zip archive)
// needs a regular file. `buffer_bytes` is how much is read at a time; tests
// and the fuzzer make it small so that headers, rows and samples cross the
// buffer's edges.
constexpr size_t capture_buffer_bytes = 256 << 10;
capture_open open_capture(int fd, capture_format format, const csv_options& csv = {},
                          size_t buffer_bytes = capture_buffer_bytes);

class capture_reader final : public bit_source {
public:
    capture_reader(std::unique_ptr<capture_parser> parser, const sampler_config& config);
    // Reads until the clock has been measured over at least `periods` periods
    // (and glitches can be told), or the capture has ended, so that
    // measured_clock() is known before any bit is handed on. The bits read
    // meanwhile wait in memory: about `periods` bits a channel.
    void prime(uint64_t periods = 0);
    clock_measurement measured_clock() const { return sampler_.measured_clock(); }
    size_t read_words(uint32_t* words, size_t count) override;
    unsigned leftover_bits(uint32_t& bits) const override;
    // Complete once read_words has returned the last words.
    const capture_report& report() const { return sampler_.report(); }
    const capture_parser& parser() const { return *parser_; }

private:
    bool read_more();  // false at the end of the capture

    std::unique_ptr<capture_parser> parser_;
    edge_sampler sampler_;
    bool done_ = false;
};

}  // namespace pdm::io
