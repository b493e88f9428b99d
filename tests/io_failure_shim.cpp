// Preloaded into pdmdec by the end-to-end tests to stage failures that real
// files give only on a bad day, on the descriptors the program opened itself:
//   PDMDEC_FAIL_READ_AFTER=N  every read after the first N bytes fails (EIO);
//   PDMDEC_FAIL_CLOSE=1       every close fails (EIO), as a network file
//                             system reports a late write error.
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

extern "C" int close(int fd) {
    using close_fn = int (*)(int);
    static const auto real_close = reinterpret_cast<close_fn>(dlsym(RTLD_NEXT, "close"));
    static const bool fail = std::getenv("PDMDEC_FAIL_CLOSE") != nullptr;
    const int result = real_close(fd);
    if (!fail || fd <= STDERR_FILENO || result != 0) return result;
    errno = EIO;
    return -1;
}
