#include "io/fd_io.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace pdm::io {
namespace {

// True when the call should be tried again: it was interrupted, or the
// descriptor was not ready and now is.
bool try_again(int fd, short events) {
    if (errno == EINTR) return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd, events, 0};
    while (::poll(&p, 1, -1) < 0)
        if (errno != EINTR) return false;
    return true;
}

}  // namespace

ssize_t read_some(int fd, void* buffer, size_t len) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, len);
        if (got >= 0 || !try_again(fd, POLLIN)) return got;
    }
}

bool read_ready(int fd) {
    pollfd p{fd, POLLIN, 0};
    int n;
    while ((n = ::poll(&p, 1, 0)) < 0)
        if (errno != EINTR) return true;  // let the read itself report it
    return n > 0;
}

int write_all(int fd, const char* data, size_t len) {
    while (len > 0) {
        const ssize_t put = ::write(fd, data, len);
        if (put < 0) {
            if (try_again(fd, POLLOUT)) continue;
            return errno;
        }
        data += put;
        len -= static_cast<size_t>(put);
    }
    return 0;
}

}  // namespace pdm::io
