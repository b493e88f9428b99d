#include "app/shared/interruption.hpp"

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#if !defined(_WIN32)
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace pdm::app {
namespace {

volatile std::sig_atomic_t caught = 0;
// A signal one thread caught and passed to the main thread, whose blocked
// read it must interrupt.
volatile std::sig_atomic_t passed_on = 0;
volatile std::sig_atomic_t live_input = -1;

constexpr int watched[] = {
    SIGINT, SIGTERM,
#if defined(SIGHUP)
    SIGHUP,
#endif
};

#if defined(_WIN32)

extern "C" void on_signal(int signal) {
    if (caught != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    caught = signal;
    std::signal(signal, on_signal);
}

#else

// A read that is waiting on fd, or the next one, finds the end of /dev/null.
// Only calls that are safe in a signal handler.
void read_null_on(int fd) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd < 0) return;
    ::dup2(null_fd, fd);
    ::close(null_fd);
}

extern "C" void on_signal(int signal) {
    const int saved_errno = errno;
#if defined(__linux__)
    // Another thread (a worker, the progress line) took the signal; the main
    // thread may be the one waiting in a read.
    const bool main_thread = ::syscall(SYS_gettid) == ::getpid();
    if (main_thread && passed_on != 0) {
        passed_on = 0;
        errno = saved_errno;
        return;
    }
#else
    constexpr bool main_thread = true;
#endif
    if (caught != 0) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    caught = signal;
    if (live_input >= 0) read_null_on(live_input);
#if defined(__linux__)
    if (!main_thread) {
        passed_on = 1;
        ::syscall(SYS_tgkill, ::getpid(), ::getpid(), signal);
    }
#endif
    errno = saved_errno;
}

#endif

}  // namespace

void catch_interruptions() {
    for (const int signal : watched) {
#if defined(_WIN32)
        if (std::signal(signal, on_signal) == SIG_IGN) std::signal(signal, SIG_IGN);
#else
        struct sigaction was {};
        if (::sigaction(signal, nullptr, &was) != 0 || was.sa_handler == SIG_IGN) continue;
        struct sigaction now {};
        now.sa_handler = on_signal;
        sigemptyset(&now.sa_mask);
        // No SA_RESTART: a read that waits returns, and the reader's next
        // try reads /dev/null.
        now.sa_flags = 0;
        ::sigaction(signal, &now, nullptr);
#endif
    }
}

int interruption() { return caught; }

void end_input_on_interruption(int fd) {
    live_input = fd;
#if !defined(_WIN32)
    // Caught while the input was being opened.
    if (caught != 0) read_null_on(fd);
#endif
}

void end_as_interrupted(int signal) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    // Where raising returns (the signal blocked), the status says it.
    std::_Exit(128 + signal);
}

bool reader_gone([[maybe_unused]] int error_number) {
#if defined(SIGPIPE)
    return error_number == EPIPE;
#else
    return false;
#endif
}

void end_as_reader_gone() {
#if defined(SIGPIPE)
    end_as_interrupted(SIGPIPE);
#else
    std::_Exit(255);  // not reached: reader_gone() is false here
#endif
}

std::string signal_name(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
#if defined(SIGHUP)
        case SIGHUP: return "SIGHUP";
#endif
        default: return "signal " + std::to_string(signal);
    }
}

}  // namespace pdm::app
