// Reading and writing a descriptor that the parent may have left
// non-blocking (O_NONBLOCK on a shared pipe): a call that would block waits
// with poll() until the descriptor is ready, instead of failing with EAGAIN.
#pragma once

#include <sys/types.h>

#include <cstddef>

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

}  // namespace pdm::io
