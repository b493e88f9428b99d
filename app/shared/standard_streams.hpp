// Standard input, output and error as a program finds them. A descriptor the
// parent left closed is taken by /dev/null at once, so that no file opened
// later becomes "standard input" or "standard output" by accident (and is
// then read as the input or emptied as the output); the program remembers it
// was closed and treats "-" on it as an error.
#pragma once

#include <iosfwd>

namespace pdm::app {

// Call first thing in main().
void guard_standard_descriptors();

// Whether descriptor 0, 1 or 2 was closed when the program started.
bool standard_descriptor_closed(int fd);

// Whether all that went to standard output through `out` has arrived:
// flushed without an error, and standard output was open. Help, version and
// reports are output like any other: a failed write of them fails.
bool standard_output_written(std::ostream& out);

}  // namespace pdm::app
