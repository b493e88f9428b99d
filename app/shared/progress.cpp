/*
 * Runs the progress line on a thread of its own. The constructor starts run(), which waits
 * first_delay and then calls show() once a period until the destructor sets stop_ under the mutex
 * and wakes it. show() polls the done callback and formats the line with text(). After joining,
 * the destructor erases the terminal line or writes a last log line.
 */
#include "app/shared/progress.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "app/shared/platform.hpp"

namespace pdm::app {

namespace {

bool stderr_is_terminal() { return ::isatty(2) == 1; }

// A job shorter than this shows nothing on a terminal; the line is then
// rewritten every tenth of a second.
constexpr auto first_delay = std::chrono::milliseconds(300);
constexpr auto terminal_period = std::chrono::milliseconds(100);
constexpr auto log_period = std::chrono::seconds(1);

}  // namespace

bool progress_wanted(bool asked, bool quiet, bool size_known) {
    return asked || (!quiet && size_known && stderr_is_terminal());
}

std::string progress_line::text(uint64_t done, uint64_t total, double seconds, double unit_bytes) {
    char line[128];
    const double mb = static_cast<double>(done) * unit_bytes / 1e6;
    const double rate = seconds > 0 ? mb / seconds : 0;
    if (total == 0) {
        std::snprintf(line, sizeof line, "%.1f MB, %.1f MB/s", mb, rate);
        return line;
    }
    // The clamp keeps a count past total from showing more than 100% or a negative time left.
    done = std::min(done, total);
    const double fraction = static_cast<double>(done) / static_cast<double>(total);
    int n = std::snprintf(line, sizeof line, "%3d%%, %.1f MB/s", static_cast<int>(fraction * 100), rate);
    if (done > 0 && done < total && seconds > 0) {
        // This assumes the rate so far holds. For example, 30 s at 25% gives 30 × 0.75 / 0.25 = 90
        // s, shown as 1:30; the 0.5 rounds to the nearest second.
        const auto left = static_cast<long long>(seconds * (1 - fraction) / fraction + 0.5);
        std::snprintf(line + n, sizeof line - static_cast<size_t>(n), ", %lld:%02lld left", left / 60, left % 60);
    }
    return line;
}

progress_line::progress_line(std::string program, uint64_t total, std::function<uint64_t()> done, double unit_bytes)
    : program_(std::move(program)), total_(total), done_(std::move(done)), unit_bytes_(unit_bytes),
      terminal_(stderr_is_terminal()), start_(std::chrono::steady_clock::now()) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread: the job runs without its progress line.
    }
}

progress_line::~progress_line() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    // When the thread could not be made, nothing was shown, so nothing is erased or written.
    if (!thread_.joinable()) return;
    thread_.join();
    // The thread is joined by now, so show() here cannot overlap its calls. A terminal job stopped
    // within first_delay shows nothing, but a log always gets its last line.
    if (terminal_ && shown_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    } else if (!terminal_) {
        show();
    }
}

void progress_line::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    // This returns at once when stopped during the first delay.
    if (wake_.wait_for(lock, first_delay, [this] { return stop_; })) return;
    const auto period = terminal_ ? terminal_period : log_period;
    do show();
    while (!wake_.wait_for(lock, period, [this] { return stop_; }));
}

void progress_line::show() {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const uint64_t done = done_();
    const std::string line = program_ + ": " + text(done, total_, seconds, unit_bytes_);
    if (terminal_)
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
    else
        std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    shown_ = true;
}

}  // namespace pdm::app
