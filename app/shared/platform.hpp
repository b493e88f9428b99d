// What the programs need from the system beyond standard C++, in POSIX's
// spelling and in Windows' (MinGW-w64, MSVC).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace pdm::app::platform {

// For every open(): not inherited by child processes; on Windows also binary
// mode (no CR LF translation, no end of file at Ctrl-Z).
#if defined(_WIN32)
inline constexpr int open_flags = O_BINARY | O_NOINHERIT;
#else
inline constexpr int open_flags = O_CLOEXEC;
#endif

// Standard input and output carry the bytes as they are: binary mode on
// Windows, as they always are elsewhere.
inline void binary_standard_streams() {
#if defined(_WIN32)
    ::_setmode(0, O_BINARY);
    ::_setmode(1, O_BINARY);
#endif
}

// A reader that has gone is then a write error to report rather than a
// silent death by SIGPIPE (which Windows does not have).
inline void ignore_broken_pipes() {
#if defined(SIGPIPE)
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

// A pipe or a socket; Windows' stat knows no sockets.
inline bool is_pipe_mode(unsigned mode) {
#if defined(S_ISSOCK)
    return S_ISFIFO(mode) || S_ISSOCK(mode);
#else
    return S_ISFIFO(mode);
#endif
}

// The descriptor's status flags (O_APPEND), or -1; Windows cannot tell, and
// gives 0.
inline int status_flags(int fd) {
#if defined(_WIN32)
    static_cast<void>(fd);
    return 0;
#else
    return ::fcntl(fd, F_GETFL);
#endif
}

}  // namespace pdm::app::platform
