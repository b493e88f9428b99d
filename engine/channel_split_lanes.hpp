// The byte transpose under the 16-, 32- and 64-channel splits, shared by the
// SSE2 and the AVX2 kernels. With n channels a time step is n/8 bytes, byte
// b (a lane) holding channels 8b..8b+7. Sixteen steps of L lanes fill L
// vectors of 16 bytes; four rounds of byte interleaves turn them into L
// vectors that each hold one lane's bytes of the sixteen steps in time
// order, ready for the mask instruction.
//
// Why four rounds: number a byte by its vector r and place p. Interleaving
// the vectors r and r+d moves p's top bit into r's bit d and r's bit d into
// p's bottom. The step's four bits must end in p, top bit first, and the
// lane's bits in r; each round brings in the step bit that the vector number
// holds, or the one that went out in an earlier round.
//
// Internal linkage on purpose: this header is built once for SSE2 and once
// for AVX2, and the two copies must not be merged by the linker.
#pragma once

#include <immintrin.h>

#include <cstddef>

namespace pdm::detail {
namespace {

// V is __m128i (one run of 16 steps) or __m256i (two runs, one per half:
// the AVX2 interleaves work on each 128-bit half alone).
template <unsigned L, typename V, V (*lo)(V, V), V (*hi)(V, V)>
inline void transpose_lanes(V* v) {
    constexpr unsigned log_lanes = L == 8 ? 3 : L == 4 ? 2 : 1;
    for (unsigned round = 0; round < 4; ++round) {
        const unsigned d = L >> (1 + round % log_lanes);
        for (unsigned i = 0; i < L; ++i) {
            if (i & d) continue;
            const V a = lo(v[i], v[i + d]);
            v[i + d] = hi(v[i], v[i + d]);
            v[i] = a;
        }
    }
}

// The vector that holds lane b after transpose_lanes.
template <unsigned L>
constexpr unsigned lane_vector(unsigned b) {
    return L == 8 ? (b & 1u) << 2 | b >> 1 : b;
}

// Whether any of lane b's eight channels is wanted.
inline bool lane_wanted(uint32_t* const* out, size_t b) {
    for (size_t c = 8 * b; c < 8 * b + 8; ++c)
        if (out[c] != nullptr) return true;
    return false;
}

}  // namespace
}  // namespace pdm::detail
