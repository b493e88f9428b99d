// The lines a capture holds and how a user names one of them: by its full
// name (scopes joined by dots, tb.mic.pdm_clk), by a last component that only
// one line has (pdm_clk), or one bit of a vector as name[3]. Shared by every
// capture format, so that names work the same in each.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pdm::io {

struct capture_signal {
    std::string name;  // the full name
    int width = 1;
    // The declared index range, msb first as written ([7:0] or [0:7]); a
    // single bit written as name [3] is msb = lsb = 3.
    int msb = 0, lsb = 0;
    bool ranged = false;  // declared with an index or range
    // Lines that are one signal under two names (a VCD identifier shared by
    // a port and the wire it connects to) have the same source.
    size_t source = 0;
    // Another name users know the line by, such as a logic analyser's probe
    // number; empty when none.
    std::string alias;
};

// One bit of one signal: what a clock or a data line is read from.
struct line_choice {
    size_t signal = 0;
    int bit = 0;  // counted from the least significant end
};

struct line_lookup {
    line_choice choice;
    std::string error;  // empty when found
};

// Finds `wanted` among the signals; a name as list_signals() shows it
// ("clk (3)") is taken too. The error names what the capture has when
// nothing matches, and the candidates when several do, with a name that
// picks each.
// With `whole`, a vector named without an index (pdm for pdm[3:0]) is found
// too: all of its bits go to `whole`, in the order of their indices
// (pdm[0], pdm[1], ...).
line_lookup find_line(const std::vector<capture_signal>& signals, const std::string& wanted,
                      std::vector<line_choice>* whole = nullptr);

// Gives each signal the number users know it by (from 1, in the order of
// the capture's channels), unless some line is itself named by a number:
// sigrok-cli names the probes of raw samples 0, 1, ..., and then a number
// means the probe of that name and no other.
void number_lines(std::vector<capture_signal>& signals);

// The signals as a user would type their names, for messages: at most
// `most` of them, then how many more.
std::string list_signals(const std::vector<capture_signal>& signals, size_t most = 40);

// A signal's full name with its range, as find_line() takes it (bus[7:0]).
std::string shown_name(const capture_signal& signal);

}  // namespace pdm::io
