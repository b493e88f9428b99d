// The fuzzers' reference reader: fscanf("%d") over the bytes, value by value.
// glibc's %d clamps a value beyond 64 bits, which changes its parity, so each
// value's bit is taken from its last digit instead of from the number.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

namespace fuzz_oracle {

enum class scan_end { end_of_file, not_a_number };

struct scanned {
    std::vector<int> bits;
    scan_end end = scan_end::end_of_file;
};

inline scanned scanf_bits(const uint8_t* data, size_t size) {
    scanned s;
    if (size == 0) return s;  // fmemopen refuses an empty buffer
    std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!f) __builtin_trap();
    for (;;) {
        int value = 0;
        const int got = std::fscanf(f, "%d", &value);
        if (got != 1) {
            s.end = got == EOF ? scan_end::end_of_file : scan_end::not_a_number;
            break;
        }
        s.bits.push_back(data[std::ftell(f) - 1] & 1);  // the last digit read
    }
    std::fclose(f);
    return s;
}

}  // namespace fuzz_oracle
