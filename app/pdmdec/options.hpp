// The pdmdec command line: what it may say, and what it asks for.
#pragma once

#include <iosfwd>

#include "app/shared/options.hpp"

namespace pdm::app {

struct command_line {
    options opts;
    bool run = false;  // false: nothing more to do, end with `status`
    int status = 0;
};

// Parses and checks argv. Help and version go to `out`; a mistake becomes one
// line and the usage hint on `err`, and status 2. Every check that needs no
// file happens here, so a wrong command line never creates the output.
command_line parse_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace pdm::app
