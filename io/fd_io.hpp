// Reading and writing a descriptor that the parent may have left
// non-blocking (O_NONBLOCK on a shared pipe): a call that would block waits
// with poll() until the descriptor is ready, instead of failing with EAGAIN.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace pdm::io {

// Reads up to len bytes: the count read, 0 at the end of the input, or -1
// with errno set. Retries after interruptions.
ssize_t read_some(int fd, void* buffer, size_t len);

// Whether a read would return at once: input is waiting, or the end or an
// error has come. Does not wait.
bool read_ready(int fd);

// Writes all of data to fd, retrying after interruptions and short writes.
// Returns 0, or the errno of the failure.
int write_all(int fd, const char* data, size_t len);

// pread and pwrite, which Windows lacks: there the file position is moved
// and put back.
ssize_t read_at(int fd, void* buffer, size_t len, int64_t offset);
ssize_t write_at(int fd, const void* data, size_t len, int64_t offset);

}  // namespace pdm::io
