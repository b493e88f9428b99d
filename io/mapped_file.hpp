// A regular file's bytes mapped into memory, so that they are read where the
// page cache holds them instead of copied out by read(2).
//
// A mapped file can change under the reader: another program truncates it,
// or the disk fails. Touching a mapped page that the file no longer holds
// (or cannot deliver) raises SIGBUS, which by default ends the process. Reads
// of a mapping therefore go through read_guarded: a SIGBUS on the guarded
// bytes, on the thread that touched them, cuts the read short and reports
// it, and the caller reads that range again with pread, which tells the
// file's new end or its error as for any file. Faults elsewhere are left to
// whoever handled SIGBUS before (by default, the end of the process).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pdm::io {

class mapped_file {
public:
    // Maps bytes begin..end-1 of fd read-only. mapped() is false when the
    // system cannot (no mmap, or no room in a 32-bit address space); the
    // caller then reads with pread.
    mapped_file(int fd, uint64_t begin, uint64_t end);
    ~mapped_file();
    mapped_file(const mapped_file&) = delete;
    mapped_file& operator=(const mapped_file&) = delete;

    bool mapped() const { return base_ != nullptr; }
    // The byte at file offset `offset` (begin <= offset <= end).
    const char* at(uint64_t offset) const { return static_cast<const char*>(base_) + (offset - base_offset_); }
    // Asks the system to map bytes from..to-1 in one call, where it can:
    // cheaper than a page fault every few pages. A hint: failures are ignored.
    void prefault(uint64_t from, uint64_t to) const;
    // Drops bytes from..to-1 from this process's page tables once read, so
    // that its resident memory stays that of the segments in flight, not
    // the file's size (the pages stay in the page cache).
    void release(uint64_t from, uint64_t to) const;

private:
    void advise(uint64_t from, uint64_t to, int advice) const;  // madvise on the whole pages around the bytes

    void* base_ = nullptr;
    size_t length_ = 0;
    uint64_t base_offset_ = 0;  // the file offset of base_, a page boundary
};

// Runs fn(context). Returns false when fn touched bytes in [bytes, bytes +
// size) that raised SIGBUS: fn was then cut short there, so it must leave
// nothing that needs cleaning up when it stops at any point (no objects
// made inside it that own memory, no locks taken).
bool read_guarded(const void* bytes, size_t size, void (*fn)(void*), void* context);

template <typename F>
bool read_guarded(const void* bytes, size_t size, F&& fn) {
    return read_guarded(bytes, size, [](void* f) { (*static_cast<F*>(f))(); }, &fn);
}

}  // namespace pdm::io
