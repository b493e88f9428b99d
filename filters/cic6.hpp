// The sixth-order CIC decimator of the flat chain: one-bit PDM words in, the
// comb's exact integers out.
//
// The same structure as the fifth-order CIC (cic.hpp) with one more
// integrator and one more comb: a clear bit counts +1, a set bit -1; each
// integrator adds what the stage below held before this bit (stage k lags a
// textbook integrator by k - 1 bits); after every R-th bit the six combs run
// once on the top integrator. Arithmetic is modulo 2^32: the true output
// never exceeds R^6 <= 2^30 in magnitude (R <= 32), so the comb differences
// undo every wrap exactly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pdm {

constexpr int cic6_max_ratio = 32;

struct cic6_state {
    uint32_t integrator[6];
    uint32_t comb_delay[6];
};

// Reads the count*ratio bits from stream bit first_bit on (stream bit k is bit
// k % 32 of words[k / 32]) and writes each output as the comb's exact integer
// (|value| <= ratio^6). A ratio outside 1..32 does nothing.
void cic6_decimate(cic6_state& state, int ratio, const uint32_t* words, size_t first_bit, int32_t* out,
                   int32_t count);

}  // namespace pdm
