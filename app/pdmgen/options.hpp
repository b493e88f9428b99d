// The pdmgen command line: which signals, how long, in what form.
#pragma once

#include <iosfwd>
#include <string>

#include "app/shared/options.hpp"
#include "app/pdmgen/stimulus_stream.hpp"

namespace pdm::app {

enum class stimulus_format { text, raw_lsb, raw_msb, c_array, c_array_msb };

struct generator_options {
    stimulus_config stimulus;
    stimulus_format format = stimulus_format::text;
    std::string out_path;            // "-" is standard output
    std::string array_name = "pdm_stimulus";
    std::string expect_path;         // empty: no expected output
    bool expect_c_array = false;     // the expected output as a C header, named array_name + "_expected"
    options decoder;                 // how the expected output is decoded and written
    bool quiet = false;              // no progress line
    bool progress = false;           // the progress line even off a terminal
    std::string verilog_path;        // empty: no design
    std::string testbench_path;      // empty: no test bench
    std::string module_name = "pdm_chain";  // the design's module (the test bench's is this and _tb)
};

struct generator_command_line {
    generator_options opts;
    bool run = false;  // false: nothing more to do, end with `status`
    int status = 0;
};

// Parses and checks argv, as parse_command_line does for pdmdec: help to
// `out`, a mistake as one line on `err` with status 2.
generator_command_line parse_generator_command_line(int argc, const char* const* argv, std::ostream& out,
                                                    std::ostream& err);

}  // namespace pdm::app
