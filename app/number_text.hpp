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

// A frequency in whole Hz: decimal digits with an optional fraction and an
// optional k (10^3) or M (10^6), as clocks are written: "3072000",
// "3.072M", "2048k". nullopt when the text is none of these or the value is
// not a whole number of Hz ("3.0721234M").
std::optional<int64_t> parse_hz(std::string_view text);

}  // namespace pdm::app
