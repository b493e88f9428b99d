/*
 * Records which of descriptors 0 to 2 were closed at start and fills each with /dev/null. Later,
 * "-" on such a descriptor, or a write to standard output through it, is reported as EBADF.
 */
#include "app/shared/standard_streams.hpp"

#include <fcntl.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <ostream>

namespace pdm::app {
namespace {

bool closed_at_start[3] = {false, false, false};

}  // namespace

void guard_standard_descriptors() {
#if !defined(_WIN32)
    for (int fd = 0; fd < 3; ++fd) {
        // F_GETFD fails with EBADF only for a closed descriptor; an open one is left alone.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        closed_at_start[fd] = true;
        // The lowest free descriptor is this one, as the lower ones are open.
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
#endif
}

bool standard_descriptor_closed(int fd) { return fd >= 0 && fd < 3 && closed_at_start[fd]; }

bool standard_output_written(std::ostream& out) {
    out.flush();
    if (std::fflush(stdout) != 0 || !out) return false;
    if (standard_descriptor_closed(1)) {
        errno = EBADF;
        return false;
    }
    return true;
}

}  // namespace pdm::app
