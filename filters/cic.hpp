// CIC decimators: one-bit PDM words in, single-precision samples out.
//
// A packed word holds 32 consecutive PDM bits, the earliest in bit 0. A clear
// bit counts +1 and a set bit -1, so the decoded signal has the opposite sign
// to the density of ones.
//
// The integrator functions come in two forms: one takes a cic_state
// explicitly (one state per stream, safe to use from several threads on
// different states), the other works on a single process-wide state. The
// fifth- and fourth-order decimators share their state: a call of one
// continues from the integrator and comb values that another left. The FIR
// form of the decimator by 64 (cic5_fir_decimate64) keeps a state of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pdm {

struct cic_state {
    // I1..I5 and D1..D5. Arithmetic is modulo 2^32: the integrators wrap
    // freely and the comb differences undo the wrap exactly, since the true
    // output never exceeds 2^30 in magnitude.
    uint32_t integrator[5];
    uint32_t comb_delay[5];
};

// Row v, position k: -1 when bit k of v is set, +1 when it is clear.
extern const std::array<std::array<int8_t, 8>, 256> bit_sign_table;

// The table is built at compile time; this is kept so that code written for
// a run-time-built table still links and runs unchanged.
void build_bit_sign_table();

// Feeds a word's 32 bits through the five-stage integrator chain.
void integrate_word5(cic_state& state, uint32_t word);
// Feeds a word's 32 bits through the first four integrators.
void integrate_word4(cic_state& state, uint32_t word);

// Fifth-order CIC decimating by 64: reads 2*count words, writes count
// samples, each the comb output times scale. Steady gain 2^30.
void cic5_decimate64(cic_state& state, const uint32_t* words, float* out, float scale, int32_t count);
// Fifth-order CIC decimating by any ratio from 1 to 64, at any bit position:
// reads the count*ratio bits from stream bit first_bit on (stream bit k is
// bit k % 32 of words[k / 32]) and writes each output as the comb's exact
// integer, before any scaling (|value| <= ratio^5 <= 2^30). With ratio 64 the
// values are those of cic5_decimate64 with scale 1. Another ratio does nothing.
void cic5_decimate(cic_state& state, int ratio, const uint32_t* words, size_t first_bit, int32_t* out,
                   int32_t count);
// Fifth-order CIC decimating by 64, computed as the FIR it is (the comb
// undoes the integrators' memory: an output depends on the latest 316 bits
// alone): per output one table lookup per byte of its 64 bits, each entry
// that byte's share of this output and of the next four; no integrators,
// about 1.5 times as fast. Reads 2*count words, writes the comb's exact
// integers, those of cic5_decimate at ratio 64 from a zero state. The state
// holds the next four outputs' sums so far; zero at the start.
struct cic5_fir64_state {
    uint32_t pending[4];
};
void cic5_fir_decimate64(cic5_fir64_state& state, const uint32_t* words, int32_t* out, int32_t count);
// Fourth-order CIC decimating by 64: reads 2*count words. Steady gain 2^24.
void cic4_decimate64(cic_state& state, const uint32_t* words, float* out, float scale, int32_t count);
// Fourth-order CIC decimating by 32: reads count words. Steady gain 2^20.
void cic4_decimate32(cic_state& state, const uint32_t* words, float* out, float scale, int32_t count);

// Process-wide forms: the same operations on one shared state, zero at start.
void integrate_word5(uint32_t word);
void integrate_word4(uint32_t word);
void cic5_decimate64(const uint32_t* words, float* out, float scale, int32_t count);
void cic4_decimate64(const uint32_t* words, float* out, float scale, int32_t count);
void cic4_decimate32(const uint32_t* words, float* out, float scale, int32_t count);

}  // namespace pdm
