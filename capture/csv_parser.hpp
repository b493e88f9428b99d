// Logic analysers' CSV exports: a header row naming a time column and one
// column per channel, then one row per change (the common export) or one
// row per sample (the sample rate given, or read from a "Samplerate"
// comment as sigrok writes it).
#pragma once

#include <memory>
#include <string>

#include "capture/capture_parser.hpp"

namespace pdm::io {

// Reads the comments and the header row of the CSV on fd; null with `error`
// (and `error_number` for a failed read) when it cannot.
// `buffer_bytes`: how much is read at a time (see open_capture).
std::unique_ptr<capture_parser> open_csv(int fd, const csv_options& options, std::string& error, int& error_number,
                                         size_t buffer_bytes);

}  // namespace pdm::io
