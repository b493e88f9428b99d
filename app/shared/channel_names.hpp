// The words that name channels on a command line: a list such as 0,3,8-15
// (--select), and a file-name pattern with one number in it (--split).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pdm::app {

// Channel numbers and rising ranges, comma-separated, each below `channels`
// and named once: "0,3,8-15" is 0, 3, 8, 9, ..., 15 in that order. nullopt
// with `why` set when the list is not of that form.
std::optional<std::vector<int>> parse_channel_list(const std::string& text, int channels, std::string& why);

// Why a --split pattern cannot name the files, in words; empty when it can:
// exactly one integer conversion (%d, %i or %u, with flags, a width of at
// most three digits and a precision), any number of %%, nothing else after %.
std::string split_pattern_problem(const std::string& pattern);

// The pattern with `channel` in place of its conversion, as printf writes it.
// The pattern must have passed split_pattern_problem.
std::string split_name(const std::string& pattern, int channel);

}  // namespace pdm::app
