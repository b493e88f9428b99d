// One self-updating line on standard error for a long job: how far it is,
// how fast it goes and how long it has left, rewritten from a thread of its
// own at most ten times a second and erased when the job ends. On a
// terminal only, unless asked for: in a log, it writes a plain line a
// second and a last one at the end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace pdm::app {

// Whether a job shows its progress: `asked` (--progress) always; otherwise
// when standard error is a terminal, the input's size is known and the
// notes are not silenced (-q).
bool progress_wanted(bool asked, bool quiet, bool size_known);

class progress_line {
public:
    // `done` gives how many of `total` units (bytes of input, bits of
    // stimulus) are done; `unit_bytes` turns units into bytes for the rate.
    progress_line(std::string program, uint64_t total, std::function<uint64_t()> done, double unit_bytes = 1.0);
    ~progress_line();  // erases the line (a terminal) or writes the last one
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;

    // The line's text for `done` of `total` after `seconds`; `unit_bytes` as
    // above.
    static std::string text(uint64_t done, uint64_t total, double seconds, double unit_bytes);

private:
    void run();
    void show();

    std::string program_;
    uint64_t total_;
    std::function<uint64_t()> done_;
    double unit_bytes_;
    bool terminal_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace pdm::app
