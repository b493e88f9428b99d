// What every capture format's parser is: the lines a capture holds, its
// time unit, and the changes of the routed lines handed to the edge sampler.
// The parsers (VCD, sigrok, CSV) build on this alone; capture_reader.hpp
// chooses among them.
#pragma once

#include <string>
#include <vector>

#include "capture/capture_lines.hpp"
#include "capture/edge_sampler.hpp"

namespace pdm::io {

// One capture format. Opening reads the file's header (its lines, its time
// unit); then read_some() hands the values of the routed lines on.
class capture_parser {
public:
    virtual ~capture_parser() = default;
    const std::vector<capture_signal>& signals() const { return signals_; }
    // 0 where the capture states no time base (a sigrok session without a
    // sample rate): then a tick is one sample.
    double tick_seconds() const { return tick_seconds_; }
    // How the capture is read where that may surprise (a time column left
    // unread), one line each.
    const std::vector<std::string>& notes() const { return notes_; }
    // Which bits of which signals are the clock and the data lines 0, 1, ...
    virtual void route(const line_choice& clock, const std::vector<line_choice>& data) = 0;
    // Reads on through a part of the capture, handing every change of a
    // routed line to the sampler; false once the capture has ended (error()
    // then says whether it ended at something it could not read).
    virtual bool read_some(edge_sampler& sampler) = 0;
    // Where reading stopped early, in words for the user; empty at a clean end.
    const std::string& error() const { return error_; }
    // Whether it stopped because the capture's data cannot be read (a
    // damaged archive, a chunk missing): a read error, not an early end;
    // error() says what.
    bool unreadable() const { return unreadable_; }
    // The system error of a failed read, 0 otherwise.
    int error_number() const { return errno_; }

protected:
    std::vector<capture_signal> signals_;
    double tick_seconds_ = 1e-9;
    std::string error_;
    int errno_ = 0;
    bool unreadable_ = false;
    std::vector<std::string> notes_;
};

// How a CSV export is read when its rows are samples without a time column.
struct csv_options {
    double sample_rate = 0;  // Hz; 0: read times from the time column
};

}  // namespace pdm::io
