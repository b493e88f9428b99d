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

// One differing sample, with the values as each file holds them (in its own
// units).
struct sample_difference {
    int64_t index = 0;
    double expected = 0.0, actual = 0.0;
    double difference = 0.0;  // |actual - expected| in LSB, the actual brought to the expected full scale
    bool expected_unknown = false, actual_unknown = false;  // a hex value with x or z digits
};

// What the actual file is, where it differs, when it is the expected one
// changed in a way a design often gets wrong: multiplied by `factor` (-1:
// negated; another power of two: scaled, maybe negated too), or `shift`
// samples late (> 0) or early (< 0).
struct difference_hint {
    double factor = 0.0;  // 0 when there is no such hint
    int shift = 0;
    bool any() const { return factor != 0.0 || shift != 0; }
};

struct channel_comparison {
    std::string name;  // from a header line naming the columns, or empty
    // The columns compared: the same one by position; by name, where each
    // file holds that name.
    size_t expected_column = 0, actual_column = 0;
    size_t expected_count = 0, actual_count = 0;
    size_t compared = 0;     // the shorter of the two
    size_t differing = 0;    // samples apart by more than the tolerance
    size_t unknown = 0;      // of those, samples whose hex value has x or z digits (in either file)
    int64_t first_difference = -1;  // index, -1 if none
    double largest = 0.0;           // the largest |actual - expected|, in LSB
    int64_t largest_at = -1;
    double rms = 0.0;  // of actual - expected over the compared samples, in LSB
    double rms_dbfs = 0.0;  // the same relative to full scale; -inf when 0
    // The first `listed` differences (at least the first, when any).
    std::vector<sample_difference> differences;
    difference_hint hint;
};

struct comparison {
    size_t expected_channels = 0, actual_channels = 0;
    double full_scale = 0.0;  // of the expected file, in LSB
    double actual_full_scale = 0.0;  // of the actual file, in its own units
    std::vector<channel_comparison> channels;  // the channels both files have
    // When both files have a header line naming their columns, columns are
    // matched by name: `channels` are the expected columns the actual file
    // also names, in the expected file's order. An expected column the actual
    // file lacks is only listed (a design may dump one stage); an actual
    // column the expected file lacks is a difference (a misspelt name would
    // otherwise check nothing).
    bool by_name = false;
    std::vector<std::string> expected_only, actual_only;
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
// file's full scale first. Text files have the full scale given for them. Files of
// different lengths are compared over the shorter, and the longer is read
// to its end for its count. Nothing, with `error` set, when a file cannot be
// read; the expected file's trouble is the one told when both have some.
// `chunk_frames` (at least 1) is how many frames are read at a time. A file
// whose header names a column twice cannot be matched by name, and is
// trouble when the other file has a header too.
struct compare_options {
    double tolerance = 0.0;
    // Full scale of each file when it is text, in its own units.
    double expected_full_scale = 1073741824.0, actual_full_scale = 1073741824.0;
    size_t listed = 1;  // how many differences per channel to keep, the first ones
    // Text whose values are hex registers of this many bits, as a
    // simulator's $fwrite("%h") dumps them (io::parse_hex_register); 0:
    // decimal and float text. An unknown value (x, z) is always a difference.
    int expected_hex_bits = 0, actual_hex_bits = 0;
    size_t chunk_frames = 4096;
};

std::optional<comparison> compare_sample_files(const std::string& expected_path, const std::string& actual_path,
                                               const compare_options& options, std::string& error);
std::optional<comparison> compare_sample_files(const std::string& expected_path, const std::string& actual_path,
                                               double tolerance, double text_full_scale, std::string& error,
                                               size_t chunk_frames = 4096);

// How far a hint looks: shifts of up to this many samples, factors 2^k for
// |k| up to max_hint_bits.
inline constexpr int max_hint_shift = 8;
inline constexpr int max_hint_bits = 24;

}  // namespace pdm::app
