// What the three programs share in reading a command line with CLI11.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// CLI11 itself only where the options are read: it is slow to compile.
namespace CLI {
class App;
class Option;
class Validator;
}  // namespace CLI

namespace pdm::app {

// Reads argv into `app`. --help prints the help and --version "NAME VERSION"
// on `out`, and the run ends with 0; a mistake becomes "NAME: " its first
// line and `usage_hint` on `err` (an option the program does not know is
// named, with the nearest known one), and the run ends with 2. nullopt: all read,
// go on.
std::optional<int> parse_or_answer(CLI::App& app, int argc, const char* const* argv, const char* usage_hint,
                                   std::ostream& out, std::ostream& err);

// The program's long option nearest to `typed` (one a typo could have
// made: a few letters changed, added, dropped or swapped), or "" when none
// is near enough.
std::string nearest_option(const CLI::App& app, const std::string& typed);

// The value an option's word stands for. Only words CLI::IsMember has let
// through reach it; anything else falls back to the first.
template <typename E>
E choice(const std::string& name, std::initializer_list<std::pair<const char*, E>> names) {
    for (const auto& [n, e] : names)
        if (name == n) return e;
    return names.begin()->second;
}

// CLI11 reads "010" as octal and "0x10" as hex: an integer option is
// rewritten as plain decimal digits before it is converted, or refused with
// `refusal`. Every integer option of the three programs goes through one,
// so that a number copied from one command line to another means the same.
CLI::Validator rewritten_as_decimal(std::optional<int64_t> (*parse)(std::string_view), const char* refusal,
                                    const char* name);
// The same with parse_decimal: "010" is ten, "0x10" and "1e3" are refused.
CLI::Validator decimal_number();

}  // namespace pdm::app
