#include "io/mapped_file.hpp"

#include <cstdint>

#if defined(__unix__) || defined(__APPLE__)
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>
#define PDM_IO_CAN_MAP 1
#endif

namespace pdm::io {

#if defined(PDM_IO_CAN_MAP)
namespace {

// The guarded read running on this thread, if any.
struct guard {
    const char* low;
    const char* high;
    sigjmp_buf resume;
};
thread_local guard* active_guard = nullptr;

struct sigaction earlier_action;

void on_bus_error(int signal, siginfo_t* info, void* context) {
    guard* const g = active_guard;
    const auto* address = static_cast<const char*>(info->si_addr);
    if (g != nullptr && address >= g->low && address < g->high) siglongjmp(g->resume, 1);
    // Not a guarded read: as if this handler were not there.
    if ((earlier_action.sa_flags & SA_SIGINFO) != 0) {
        earlier_action.sa_sigaction(signal, info, context);
    } else if (earlier_action.sa_handler != SIG_DFL && earlier_action.sa_handler != SIG_IGN) {
        earlier_action.sa_handler(signal);
    } else {
        // Returning runs the faulting access again, which now ends the
        // process as SIGBUS does by default.
        ::signal(SIGBUS, SIG_DFL);
    }
}

void install_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        // SA_NODEFER: the jump out of the handler leaves SIGBUS unblocked
        // without saving and restoring the signal mask at every read.
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &earlier_action);
    });
}

}  // namespace

mapped_file::mapped_file(int fd, uint64_t begin, uint64_t end) {
    const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    base_offset_ = begin / page * page;
    if (end <= base_offset_ || end - base_offset_ > SIZE_MAX / 2) return;
    length_ = static_cast<size_t>(end - base_offset_);
    void* p = ::mmap(nullptr, length_, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(base_offset_));
    if (p == MAP_FAILED) return;
    install_handler();
    base_ = p;
}

mapped_file::~mapped_file() {
    if (base_ != nullptr) ::munmap(base_, length_);
}

void mapped_file::prefault(uint64_t from, uint64_t to) const {
#if defined(MADV_POPULATE_READ)
    // Past a truncation this fails with EFAULT, harmlessly: the read's guard
    // catches what the file no longer holds.
    advise(from, to, MADV_POPULATE_READ);
#else
    (void)from;
    (void)to;
#endif
}

void mapped_file::release(uint64_t from, uint64_t to) const { advise(from, to, MADV_DONTNEED); }

void mapped_file::advise(uint64_t from, uint64_t to, int advice) const {
    const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    const uint64_t low = from / page * page;
    if (base_ == nullptr || to <= low) return;
    (void)::madvise(const_cast<char*>(at(low)), static_cast<size_t>(to - low), advice);
}

bool read_guarded(const void* bytes, size_t size, void (*fn)(void*), void* context) {
    guard g;
    g.low = static_cast<const char*>(bytes);
    g.high = g.low + size;
    guard* const outer = active_guard;
    if (sigsetjmp(g.resume, 0) != 0) {
        active_guard = outer;
        return false;
    }
    active_guard = &g;
    fn(context);
    active_guard = outer;
    return true;
}

#else  // no mmap: every read is a copy

mapped_file::mapped_file(int, uint64_t, uint64_t) {}
mapped_file::~mapped_file() = default;
void mapped_file::prefault(uint64_t, uint64_t) const {}
void mapped_file::release(uint64_t, uint64_t) const {}
void mapped_file::advise(uint64_t, uint64_t, int) const {}

bool read_guarded(const void*, size_t, void (*fn)(void*), void* context) {
    fn(context);
    return true;
}

#endif

}  // namespace pdm::io
