// Preloaded into pdmdec by the end-to-end tests to stage a read error in the
// middle of the input: after PDMDEC_FAIL_READ_AFTER bytes have been read from
// files the program opened itself, every further read fails with EIO.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern "C" ssize_t read(int fd, void* buf, size_t count) {
    using read_fn = ssize_t (*)(int, void*, size_t);
    static const auto real_read = reinterpret_cast<read_fn>(dlsym(RTLD_NEXT, "read"));
    static const char* const limit = std::getenv("PDMDEC_FAIL_READ_AFTER");
    static size_t budget = limit ? std::strtoul(limit, nullptr, 10) : 0;
    if (!limit || fd <= STDERR_FILENO) return real_read(fd, buf, count);
    if (budget == 0) {
        errno = EIO;
        return -1;
    }
    const ssize_t got = real_read(fd, buf, count < budget ? count : budget);
    if (got > 0) budget -= static_cast<size_t>(got);
    return got;
}
