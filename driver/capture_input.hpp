// Opening a capture (a simulator's VCD, a logic analyser's sigrok session
// or CSV export) for a decode, the same way for every door (the pdmdec
// program, the Python module): its header read, its lines found by name or,
// where the names are left out and the capture leaves no doubt, chosen by
// how they toggle, and its clock measured, all before a frame is decoded.
//
//   pdm::capture_request r;
//   r.clock = "clk";
//   r.data = {"dat"};
//   pdm::opened_capture c = pdm::open_capture_input(fd, pdm::input_format::vcd, r);
//   if (!c.reader) ... c.error_number ? strerror(c.error_number) : c.problem
//   settings.chain.decimation = 64;
//   const int64_t clock = pdm::capture_bit_clock(c.measured, 64, 64);
//   pdm::decode_capture(*c.reader, settings, writer);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture_reader.hpp"
#include "driver/decode_input.hpp"

namespace pdm {

// Which lines of a capture to read and how.
struct capture_request {
    std::string clock;              // empty: chosen when the capture leaves no doubt
    std::vector<std::string> data;  // empty: likewise
    io::clock_edge edge = io::clock_edge::rising;
    double sample_delay = 0;        // seconds after the edge; 0: just before it
    double csv_rate = 0;            // Hz of a CSV export's rows; 0: from its time column
    // Hz, when given: a capture that states no time base (a sigrok session
    // converted without a sample rate) is timed by it.
    double pdm_clock = 0;
    // What the door calls these settings, for its messages: the program's
    // options, or the Python module's arguments.
    struct setting_names {
        std::string clock = "--clock", data = "--data", sample_delay = "--sample-delay", pdm_clock = "--pdm-clock";
    } names;
};

struct opened_capture {
    // Read up to its measured clock; null when the capture cannot be decoded.
    std::unique_ptr<io::capture_reader> reader;
    std::string clock_name;  // the lines as the capture names them
    std::vector<std::string> data_names;
    // Where a line was chosen without its name: one line that says which
    // lines were taken and why; empty otherwise.
    std::string chosen;
    // Other notes on how the capture is read (a time column left unread,
    // samples timed by the clock given), one line each.
    std::vector<std::string> notes;
    // The clock measured over the first periods (up to measuring_periods).
    io::clock_measurement measured;
    // Without a reader: the system error of a failed read, or else the
    // problem in words (which names match nothing, no usable clock...).
    int error_number = 0;
    std::string problem;
    // The problem is data that cannot be read (a damaged sigrok archive): a
    // read error, as a failed read is, rather than a capture to refuse.
    bool unreadable = false;
};

// Reads the capture on fd (a capture format) up to its measured clock. Where
// the clock is not named, the one-bit lines are surveyed over the first
// periods: the clock is the line that changes most often, half as often
// again as any other at least, and at a steady period. Choosing a line the
// survey did not start from reads the capture again from where fd stood,
// which a regular file allows and a pipe does not. The caller keeps fd open
// while the reader is used.
opened_capture open_capture_input(int fd, input_format format, const capture_request& request);

// The channels a capture decodes into at most (data lines times edges).
constexpr size_t max_capture_channels = 64;

// How many clock periods a capture's clock is measured over before the
// decode starts: at an analyser's 8 samples a period, to about a part in a
// million; their bits wait in memory meanwhile (32 KiB a channel).
constexpr uint64_t measuring_periods = uint64_t{1} << 18;

// The bit clock a capture decodes at when none is given. A standard audio
// clock within the measurement's uncertainty (one whose output rate at
// `decimation` is a standard sample rate, or a usual microphone clock) is
// taken as the clock, so that 3071744 +- 400 Hz decodes at 3072000 Hz;
// otherwise the measured clock rounded to a multiple of `multiple` Hz (the
// decimation, so that the output has a whole number of Hz; 1 where the
// output's rate is given). Either way a multiple of `multiple`, 128 Hz at
// least.
int64_t capture_bit_clock(const io::clock_measurement& measured, int decimation, int multiple);

// The clocks a capture may measure, those --pdm-clock takes: a capture
// whose clock measures outside them is refused.
constexpr double min_capture_clock_hz = 128, max_capture_clock_hz = 2147483647;

// The note on the clock a capture decodes at: what was measured, over how
// many periods and how surely, and the clock chosen (`out_hz` at the output).
std::string capture_clock_note(const io::clock_measurement& measured, int64_t clock, int decimation, double out_hz);

// Whether `clock` is a standard audio clock (as capture_bit_clock() snaps
// to) at `decimation`.
bool standard_audio_clock(int64_t clock, int decimation);

}  // namespace pdm
