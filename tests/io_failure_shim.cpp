// Preloaded into pdmdec by the end-to-end tests to stage failures that real
// files give only on a bad day, on the descriptors the program opened itself:
//   PDMDEC_FAIL_READ_AFTER=N  every read after the first N bytes fails (EIO);
//   PDMDEC_FAIL_READ_AT=N     every read or pread of a file's bytes from
//                             offset N on fails (EIO), as a bad sector does;
//                             a read that reaches N returns the bytes before
//                             it, whatever order threads read them in;
//   PDMDEC_FAIL_CLOSE=1       every close fails (EIO), as a network file
//                             system reports a late write error.
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

const char* const fail_at_text = std::getenv("PDMDEC_FAIL_READ_AT");
const off_t fail_at = fail_at_text ? static_cast<off_t>(std::strtoll(fail_at_text, nullptr, 10)) : 0;

// The count a read of `count` bytes at `offset` may return, or -1 when it fails.
ssize_t allowed_at(off_t offset, size_t count) {
    if (offset >= fail_at) return -1;
    return static_cast<ssize_t>(static_cast<off_t>(count) < fail_at - offset ? static_cast<off_t>(count)
                                                                             : fail_at - offset);
}

}  // namespace

extern "C" ssize_t read(int fd, void* buf, size_t count) {
    using read_fn = ssize_t (*)(int, void*, size_t);
    static const auto real_read = reinterpret_cast<read_fn>(dlsym(RTLD_NEXT, "read"));
    static const char* const limit = std::getenv("PDMDEC_FAIL_READ_AFTER");
    static size_t budget = limit ? std::strtoul(limit, nullptr, 10) : 0;
    if (fd <= STDERR_FILENO) return real_read(fd, buf, count);
    if (fail_at_text) {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at < 0) return real_read(fd, buf, count);  // not a file
        const ssize_t allowed = allowed_at(at, count);
        if (allowed < 0) {
            errno = EIO;
            return -1;
        }
        return real_read(fd, buf, static_cast<size_t>(allowed));
    }
    if (!limit) return real_read(fd, buf, count);
    if (budget == 0) {
        errno = EIO;
        return -1;
    }
    const ssize_t got = real_read(fd, buf, count < budget ? count : budget);
    if (got > 0) budget -= static_cast<size_t>(got);
    return got;
}

extern "C" ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
    using pread_fn = ssize_t (*)(int, void*, size_t, off_t);
    static const auto real_pread = reinterpret_cast<pread_fn>(dlsym(RTLD_NEXT, "pread"));
    if (!fail_at_text || fd <= STDERR_FILENO) return real_pread(fd, buf, count, offset);
    const ssize_t allowed = allowed_at(offset, count);
    if (allowed < 0) {
        errno = EIO;
        return -1;
    }
    return real_pread(fd, buf, static_cast<size_t>(allowed), offset);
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
