// Comparing two files of samples channel by channel, as a hardware team
// checks its decimator against the reference: where they first differ, by
// how much at most, and how large the difference is overall. Both files are
// read in chunks, side by side, so any length takes the same memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pdm::app {

struct channel_comparison {
    size_t expected_count = 0, actual_count = 0;
    size_t compared = 0;     // the shorter of the two
    size_t differing = 0;    // samples apart by more than the tolerance
    int64_t first_difference = -1;  // index, -1 if none
    double largest = 0.0;           // the largest |actual - expected|, in LSB
    int64_t largest_at = -1;
    double rms = 0.0;  // of actual - expected over the compared samples, in LSB
    double rms_dbfs = 0.0;  // the same relative to full scale; -inf when 0
};

struct comparison {
    size_t expected_channels = 0, actual_channels = 0;
    double full_scale = 0.0;  // of the expected file, in LSB
    std::vector<channel_comparison> channels;  // the channels both files have
    // same channels, same lengths, same sample rates (where both files
    // state one), nothing beyond the tolerance
    bool equal = false;
    // The expected file's sample rate if it is audio, else the actual
    // file's if that is, else 0.
    int sample_rate = 0;
    // The rates the files state: an audio file's, 0 for text. Two rates that
    // differ are a difference.
    int expected_rate = 0, actual_rate = 0;
};

// The unit of comparison (the LSB) is one step of the expected file: 1 for
// text and integer audio, 2^-30 of full scale for float audio (one step of
// the decoder's integer output). The actual file is brought to the expected
// file's full scale first. Text files have `text_full_scale`. Files of
// different lengths are compared over the shorter, and the longer is read
// to its end for its count. Nothing, with `error` set, when a file cannot be
// read; the expected file's trouble is the one told when both have some.
// `chunk_frames` (at least 1) is how many frames are read at a time.
std::optional<comparison> compare_sample_files(const std::string& expected_path, const std::string& actual_path,
                                               double tolerance, double text_full_scale, std::string& error,
                                               size_t chunk_frames = 4096);

}  // namespace pdm::app
