// SIGINT, SIGTERM and SIGHUP while a program writes: the program stops at
// the next batch instead of dying in the middle of one, so that no file is
// left half-written under a name that poses as a whole one. pdmdec finishes
// its output (a WAV or FLAC gets its header, text and raw keep their whole
// lines), pdmgen removes its outputs; then each ends as the signal would
// have ended it, so its caller sees the signal's status.
#pragma once

#include <cstddef>
#include <string>

#include "output/sample_writer.hpp"

namespace pdm::app {

// From here on the three signals are caught (those the program was started
// ignoring stay ignored, as under nohup or in a background job). A second
// one while the first is being answered ends the program at once.
void catch_interruptions();

// The signal caught, or 0.
int interruption();

// A pipe or terminal read through fd ends as soon as a signal is caught (fd
// then reads as /dev/null), so that a program waiting for bits that may
// never come stops too. Never for a regular file, whose reads end soon by
// themselves.
void end_input_on_interruption(int fd);

// Ends the program as `signal` does by default: its status is the signal's.
[[noreturn]] void end_as_interrupted(int signal);

// A write that failed because the reader of a pipe or socket has gone
// (EPIPE, as after `| head -c 100`): the program then ends as SIGPIPE ends
// cat or sox, without a word and with that signal's status (141 in the
// shell), once it has tidied up what it would on a signal. SIGPIPE itself is
// ignored while the programs write, so that they get that chance. Windows has
// no SIGPIPE: there the write stays a write problem.
bool reader_gone(int error_number);
[[noreturn]] void end_as_reader_gone();

// "SIGTERM", or "signal N".
std::string signal_name(int signal);

// Passes frames on; once a signal is caught, a write still goes through but
// reports failure, so that a decode stops after the batch at hand.
class interruptible_writer final : public io::sample_writer {
public:
    explicit interruptible_writer(io::sample_writer& next) : next_(next) {}
    bool write(const float* frames, size_t frame_count) override {
        return next_.write(frames, frame_count) && interruption() == 0;
    }
    bool finish() override { return next_.finish(); }
    std::string failure_reason() const override { return next_.failure_reason(); }

private:
    io::sample_writer& next_;
};

}  // namespace pdm::app
