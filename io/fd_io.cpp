#include "io/fd_io.hpp"

#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace pdm::io {
namespace {

// True when the call should be tried again: it was interrupted, or the
// descriptor was not ready and now is.
// Windows' descriptors always block, so only an interruption is retried.
#if defined(_WIN32)
constexpr short POLLIN = 1, POLLOUT = 4;
bool try_again(int, short) { return errno == EINTR; }
// Windows' read and write take an unsigned count; larger calls are split.
unsigned io_count(size_t len) { return static_cast<unsigned>(std::min<size_t>(len, size_t{1} << 30)); }
#else
size_t io_count(size_t len) { return len; }
bool try_again(int fd, short events) {
    if (errno == EINTR) return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p{fd, events, 0};
    while (::poll(&p, 1, -1) < 0)
        if (errno != EINTR) return false;
    return true;
}
#endif

}  // namespace

ssize_t read_some(int fd, void* buffer, size_t len) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, io_count(len));
        if (got >= 0 || !try_again(fd, POLLIN)) return got;
    }
}

#if defined(_WIN32)
// Windows has no poll() for descriptors: a regular file is always ready,
// anything else is taken as one that may wait.
bool read_ready(int fd) {
    struct _stat64 st;
    return ::_fstat64(fd, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}
#else
bool read_ready(int fd) {
    pollfd p{fd, POLLIN, 0};
    int n;
    while ((n = ::poll(&p, 1, 0)) < 0)
        if (errno != EINTR) return true;  // let the read itself report it
    return n > 0;
}
#endif

int write_all(int fd, const char* data, size_t len) {
    while (len > 0) {
        const ssize_t put = ::write(fd, data, io_count(len));
        if (put < 0) {
            if (try_again(fd, POLLOUT)) continue;
            return errno;
        }
        data += put;
        len -= static_cast<size_t>(put);
    }
    return 0;
}

#if defined(_WIN32)
ssize_t read_at(int fd, void* buffer, size_t len, int64_t offset) {
    const int64_t was = ::_lseeki64(fd, 0, SEEK_CUR);
    if (was < 0 || ::_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
    const int got = ::_read(fd, buffer, io_count(len));
    ::_lseeki64(fd, was, SEEK_SET);
    return got;
}

ssize_t write_at(int fd, const void* data, size_t len, int64_t offset) {
    const int64_t was = ::_lseeki64(fd, 0, SEEK_CUR);
    if (was < 0 || ::_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
    const int put = ::_write(fd, data, io_count(len));
    ::_lseeki64(fd, was, SEEK_SET);
    return put;
}
#else
ssize_t read_at(int fd, void* buffer, size_t len, int64_t offset) {
    return ::pread(fd, buffer, len, static_cast<off_t>(offset));
}

ssize_t write_at(int fd, const void* data, size_t len, int64_t offset) {
    return ::pwrite(fd, data, len, static_cast<off_t>(offset));
}
#endif

}  // namespace pdm::io
