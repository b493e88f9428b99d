// The input, opened so that a mistake costs nothing: the output that goes
// with it is emptied only once the input has shown it can be read.
#pragma once

#include <string>

namespace pdm::app {

class input_file {
public:
    // "-" is standard input, never closed here; an error (EBADF) when it
    // was closed when the program started.
    explicit input_file(const std::string& path);
    ~input_file();
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int error_number() const { return errno_; }

    // Waits until the input has something to give, its first bytes or its
    // clean end, without taking any of it. False (errno in error_number())
    // when it has neither: a directory, or a read that fails at the start.
    // A pipe or a terminal is waited for as long as it takes.
    bool wait_for_data();

private:
    int fd_ = -1;
    bool owned_ = false;
    int errno_ = 0;
};

// How messages name a path: "-" is "standard input" or "standard output";
// control characters and bytes that are not UTF-8 escaped, a long one cut.
std::string input_name(const std::string& path);
std::string output_name(const std::string& path);

}  // namespace pdm::app
