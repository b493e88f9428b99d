// Opening a capture input for a decode: its header read, its lines chosen,
// its clock measured, all before the output is touched, so that a capture
// with no usable clock or a name that matches nothing writes nothing.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/shared/options.hpp"
#include "capture/capture_reader.hpp"

namespace pdm::app {

struct capture_input {
    std::unique_ptr<io::capture_reader> reader;
    std::string clock_name;               // the lines as the capture names them
    std::vector<std::string> data_names;
    int status = 0;  // not 0: end with it; the reason is on err already
};

// Reads the capture on fd up to its measured clock. Sets o.pdm_clock when it
// was not given (the measured clock, made a whole
// number of Hz at the output). Notes go to err unless o.quiet.
capture_input open_capture_input(int fd, const std::string& path, options& o, std::FILE* err);

// The end-of-decode summary, unless o.quiet; and where the capture stopped
// early, if it did.
void note_capture_end(std::FILE* err, const capture_input& capture, const options& o);

}  // namespace pdm::app
