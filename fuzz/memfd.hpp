// An in-memory file for the fuzzers: the reader and writer under test take a
// file descriptor, and a memfd needs no disk and never blocks.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "output/text_sample_writer.hpp"

namespace fuzz_files {

class memfd {
public:
    memfd() : fd_(open_fd()) {
        if (fd_ < 0) __builtin_trap();
    }
    ~memfd() { ::close(fd_); }
    memfd(const memfd&) = delete;
    memfd& operator=(const memfd&) = delete;

    int fd() const { return fd_; }

    // Empties the file; the next read or write starts at its beginning.
    void clear() {
        if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) __builtin_trap();
    }

    // Replaces the contents with data, positioned at its start.
    void load(const uint8_t* data, size_t size) {
        clear();
        if (pdm::io::write_all(fd_, reinterpret_cast<const char*>(data), size) != 0) __builtin_trap();
        if (::lseek(fd_, 0, SEEK_SET) != 0) __builtin_trap();
    }

    // The next read starts at the beginning again.
    void rewind() const {
        if (::lseek(fd_, 0, SEEK_SET) != 0) __builtin_trap();
    }

    std::string contents() const {
        std::string text;
        char chunk[4096];
        ssize_t got;
        for (off_t at = 0; (got = ::pread(fd_, chunk, sizeof chunk, at)) > 0; at += got)
            text.append(chunk, static_cast<size_t>(got));
        return text;
    }

private:
    // memfd_create is Linux's; elsewhere (macOS) a temporary file, removed
    // at once, serves with a little disk traffic.
    static int open_fd() {
#if defined(__linux__)
        return ::memfd_create("pdmdec-fuzz", MFD_CLOEXEC);
#else
        char name[] = "/tmp/pdmdec-fuzz-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0) ::unlink(name);
        return fd;
#endif
    }

    int fd_;
};

}  // namespace fuzz_files
