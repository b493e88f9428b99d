// Text from outside (file names, option values) as the programs show it in
// messages and JSON: whatever bytes it holds, a message stays one readable
// line of bounded length, and JSON stays valid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pdm::app {

// Control characters and bytes that are not UTF-8 as \n, \t or \xHH;
// beyond `max_bytes`, the start and "... (N bytes)".
std::string printable(std::string_view text, size_t max_bytes = 256);

// How long a message about the command line may grow: an option's value of
// any length is shown by its start.
inline constexpr size_t message_bytes = 300;

// A JSON string literal: quotes and backslashes escaped, control characters
// as \u00XX, each byte that is not part of valid UTF-8 as U+FFFD.
std::string json_string(std::string_view text);

}  // namespace pdm::app
