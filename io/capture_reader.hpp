// Captures of a clock and data lines (a simulator's VCD, a logic analyser's
// sigrok session or CSV export) read as PDM bits: a format's parser hands
// the lines' values to the edge sampler, which makes the bits. The reader
// streams: memory stays the same for any length of capture.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/bit_source.hpp"
#include "io/capture_lines.hpp"
#include "io/edge_sampler.hpp"

namespace pdm::io {

enum class capture_format { vcd, sigrok, csv };

// The format a file's name asks for: .vcd, .sr or .csv, in any case.
std::optional<capture_format> capture_format_named_by(const std::string& path);

// One capture format. Opening reads the file's header (its lines, its time
// unit); then read_some() hands the values of the routed lines on.
class capture_parser {
public:
    virtual ~capture_parser() = default;
    const std::vector<capture_signal>& signals() const { return signals_; }
    double tick_seconds() const { return tick_seconds_; }
    // Which bits of which signals are the clock and the data lines 0, 1, ...
    virtual void route(const line_choice& clock, const std::vector<line_choice>& data) = 0;
    // Reads on through a part of the capture, handing every change of a
    // routed line to the sampler; false once the capture has ended (error()
    // then says whether it ended at something it could not read).
    virtual bool read_some(edge_sampler& sampler) = 0;
    // Where reading stopped early, in words for the user; empty at a clean end.
    const std::string& error() const { return error_; }
    // The system error of a failed read, 0 otherwise.
    int error_number() const { return errno_; }

protected:
    std::vector<capture_signal> signals_;
    double tick_seconds_ = 1e-9;
    std::string error_;
    int errno_ = 0;
};

struct capture_open {
    std::unique_ptr<capture_parser> parser;
    std::string error;  // why there is none
    int error_number = 0;
};

// How a CSV export is read when its rows are samples without a time column.
struct csv_options {
    double sample_rate = 0;  // Hz; 0: read times from the time column
};

// Reads the header of a capture on fd (the caller keeps fd open). A capture
// format that needs the whole file (a sigrok session is a zip archive)
// needs a regular file.
capture_open open_capture(int fd, capture_format format, const csv_options& csv = {});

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
