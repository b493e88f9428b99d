// Numbers as people type them on the command line. They are decimal, always:
// a leading zero does not make "010" octal, and "0x10" is not a number.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pdm::app {

// An optional minus sign, then decimal digits; nullopt for anything else or
// a value beyond int64_t.
std::optional<int64_t> parse_decimal(std::string_view text);

// A frequency in whole Hz, as clocks are written: decimal digits with an
// optional fraction, an optional k (10^3) or M (10^6), an optional unit Hz
// (in any case): "3072000", "3072000Hz", "3.072M", "3.072MHz", "2048k",
// "2048kHz". nullopt for anything else, such as exponents ("1e6", "3.072e6")
// or K and m, and when the value is not a whole number of Hz ("3.0721234M").
// Both programs read --pdm-clock with it, so a clock copied from one command
// line to the other means the same.
std::optional<int64_t> parse_hz(std::string_view text);

// What to say after a clock parse_hz refuses.
constexpr const char* hz_examples = "write 3072000, 3.072M, 3.072MHz or 3072k";
std::optional<int64_t> parse_hz(std::string_view text);

}  // namespace pdm::app
