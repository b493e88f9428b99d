// IEEE 1364 Value Change Dump files as simulators write them: $timescale,
// nested $scopes, $vars of one bit and vectors, values 0, 1, x and z,
// $dumpvars, $dumpoff and $dumpon blocks, identifiers that several $vars
// share, and time that may jump ahead by any amount.
#pragma once

#include <memory>
#include <string>

#include "capture/capture_parser.hpp"

namespace pdm::io {

// Reads the header (up to $enddefinitions) of the VCD on fd; null with
// `error` (and `error_number` for a failed read) when it cannot.
// `buffer_bytes`: how much is read at a time (see open_capture).
std::unique_ptr<capture_parser> open_vcd(int fd, std::string& error, int& error_number, size_t buffer_bytes);

}  // namespace pdm::io
