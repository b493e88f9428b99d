// The options of a capture input (a VCD, a sigrok session, a logic
// analyser's CSV): which lines are the clock and the data, which edges take
// the bits, when after an edge. Kept apart from the other options so that
// they read as one group in the help.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/capture_input.hpp"

// CLI11 itself only where the options are read: it is slow to compile.
namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace pdm::app {

using capture_options = pdm::capture_request;

// What the capture options read into, before they are checked.
struct capture_option_words {
    std::string edge = "rising";
    std::string data_list;  // NAME[,NAME...]
    std::string delay;
    std::string csv_rate;
    CLI::Option* clock = nullptr;
    CLI::Option* data = nullptr;
    CLI::Option* delay_option = nullptr;
    CLI::Option* csv_rate_option = nullptr;
};

void add_capture_options(CLI::App& app, capture_options& c, capture_option_words& words);

// Turns the words into `c`; the problem with them, or an empty string.
// `capture` says whether the input is a capture at all; for one, `channels`
// becomes the data lines (one when not named) times the edges.
std::string finish_capture_options(capture_options& c, const capture_option_words& words, bool capture,
                                   int channels_given, int& channels);

}  // namespace pdm::app
