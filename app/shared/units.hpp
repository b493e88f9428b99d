// Quantities as people write them on a command line: 1k, 1.5kHz, 3.072M,
// -6dBFS, 0.5s, 250ms, 307200bits. Each parser returns nothing for text it
// does not read completely, so "1x" or "fast" is an error, never a silent 1.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pdm::app {

// A frequency in Hz: a number, an optional k, M or G, an optional "Hz"
// (any case): 440, 1k, 1.5kHz, 3.072M, 3072000Hz.
std::optional<double> parse_frequency(std::string_view text);

// A level as a fraction of full scale: decibels with "dB" or "dBFS"
// (-6dBFS is 0.501), or a plain number, taken as the fraction itself (0.5).
std::optional<double> parse_level(std::string_view text);

// A length of time, in seconds or in PDM clocks: "0.5s", "250ms", "2"
// (seconds), or "307200bits" / "307200b" (a whole number of clocks).
struct duration {
    double seconds = 0.0;  // used when bits < 0
    int64_t bits = -1;
    int64_t clocks(double clock_hz) const;  // the length in clocks, rounded to nearest
};
std::optional<duration> parse_duration(std::string_view text);

}  // namespace pdm::app
