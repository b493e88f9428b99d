// Fresh memory faulted in by one call instead of one fault per page.
//
// A page written for the first time costs a page fault. On a virtual
// machine that shadows the guest's page tables that was 10 to 14 us a page,
// and the faults of all threads were served one at a time: the threaded
// decode's first segments, a few MiB of fresh buffers, took longer than the
// rest of a 16 MB file. Asking the kernel to fill a whole range at once
// cost a tenth of that. Where the kernel cannot (before Linux 5.14, or
// another system), nothing happens and the pages fault in as they are
// first written.
#pragma once

#include <cstddef>
#include <vector>

namespace pdm {

// Makes the whole pages inside data..data+bytes present and writable, for
// ranges large enough to be worth a call.
void prefault_for_writing(void* data, size_t bytes);

// Room for at least n elements, fresh memory faulted in at once. An eighth
// more than asked, so that a slightly larger request later (the next
// segment's) finds room instead of new memory.
template <typename T>
void reserve_prefaulted(std::vector<T>& v, size_t n) {
    if (v.capacity() >= n) return;
    v.reserve(n + n / 8);
    prefault_for_writing(v.data(), v.capacity() * sizeof(T));
}

}  // namespace pdm
