#include "filters/cic.hpp"

#include <cstddef>
#include <cstring>

namespace pdm {
namespace {

constexpr auto make_bit_sign_table() {
    std::array<std::array<int8_t, 8>, 256> table{};
    for (int v = 0; v < 256; ++v)
        for (int k = 0; k < 8; ++k)
            table[static_cast<std::size_t>(v)][static_cast<std::size_t>(k)] = ((v >> k) & 1) ? int8_t{-1} : int8_t{1};
    return table;
}
cic_state process_cic_state{};

// One integrator step. Each stage adds the value the stage below held before
// this bit (highest stage first), which delays each stage after the first by
// one bit; the start-up transient and sample alignment depend on this order.
template <int Order>
constexpr void integrate_bit(uint32_t (&i)[5], uint32_t x) {
    if constexpr (Order == 5) i[4] += i[3];
    i[3] += i[2];
    i[2] += i[1];
    i[1] += i[0];
    i[0] += x;
}

constexpr uint32_t bit_input(unsigned bit) { return bit ? 0xFFFFFFFFu : 1u; }

// The chain is linear modulo 2^32, so 32 bits move the state to
// P * state + the sum of one table row per byte of the word, where P is the
// zero-input step applied 32 times and the row for byte k is that byte fed
// from zero state, then carried through the remaining 24 - 8k zero-input
// steps. Every entry is made by running integrate_bit itself.
struct word_step_tables {
    uint32_t propagate[5][5];  // [m][j]: how much of stage j reaches stage m
    // [byte position][byte value][stage], rows padded to eight lanes so that
    // they add as two 4-lane vectors.
    alignas(16) uint32_t byte_sum[4][256][8];
};

constexpr word_step_tables make_word_step_tables() {
    word_step_tables t{};
    for (int j = 0; j < 5; ++j) {
        uint32_t i[5] = {};
        i[j] = 1;
        for (int n = 0; n < 32; ++n) integrate_bit<5>(i, 0);
        for (int m = 0; m < 5; ++m) t.propagate[m][j] = i[m];
    }
    for (int k = 0; k < 4; ++k) {
        for (unsigned v = 0; v < 256; ++v) {
            uint32_t i[5] = {};
            for (unsigned b = 0; b < 8; ++b) integrate_bit<5>(i, bit_input((v >> b) & 1u));
            for (int n = 0; n < 24 - 8 * k; ++n) integrate_bit<5>(i, 0);
            for (int m = 0; m < 5; ++m) t.byte_sum[k][v][m] = i[m];
        }
    }
    return t;
}

constexpr word_step_tables word_step = make_word_step_tables();

// Four lanes added at once (SSE2 on x86-64, NEON on ARM, plain code elsewhere).
using lanes4 = uint32_t __attribute__((vector_size(16)));

inline lanes4 load_lanes(const uint32_t* p) {
    lanes4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// P is A^32 for the one-bit step A = I + (shift down one stage), so entry
// [m][j] depends only on m - j: a stage hears the stages below it alone,
// which also makes the fourth-order chain P's top-left part.
constexpr bool propagate_is_toeplitz() {
    for (int m = 0; m < 5; ++m)
        for (int j = 0; j < 5; ++j)
            if (word_step.propagate[m][j] != (j <= m ? word_step.propagate[m - j][0] : 0u)) return false;
    return true;
}
static_assert(propagate_is_toeplitz());

template <int Order>
inline void integrate_word(uint32_t (&i)[5], uint32_t word) {
    const uint32_t* r0 = word_step.byte_sum[0][word & 0xFFu];
    const uint32_t* r1 = word_step.byte_sum[1][(word >> 8) & 0xFFu];
    const uint32_t* r2 = word_step.byte_sum[2][(word >> 16) & 0xFFu];
    const uint32_t* r3 = word_step.byte_sum[3][word >> 24];
    const lanes4 low = load_lanes(r0) + load_lanes(r1) + load_lanes(r2) + load_lanes(r3);
    constexpr uint32_t p1 = word_step.propagate[1][0], p2 = word_step.propagate[2][0];
    constexpr uint32_t p3 = word_step.propagate[3][0], p4 = word_step.propagate[4][0];
    const uint32_t i0 = i[0], i1 = i[1], i2 = i[2], i3 = i[3];
    if constexpr (Order == 5) i[4] += r0[4] + r1[4] + r2[4] + r3[4] + p1 * i3 + p2 * i2 + p3 * i1 + p4 * i0;
    i[3] = i3 + low[3] + p1 * i2 + p2 * i1 + p3 * i0;
    i[2] = i2 + low[2] + p1 * i1 + p2 * i0;
    i[1] = i1 + low[1] + p1 * i0;
    i[0] = i0 + low[0];
}

template <int Order>
inline void integrate_word(cic_state& state, uint32_t word) {
    uint32_t i[5];
    std::memcpy(i, state.integrator, sizeof i);
    integrate_word<Order>(i, word);
    std::memcpy(state.integrator, i, sizeof i);
}

// Comb section on the top integrator, then the scaled output.
template <int Order>
inline float comb(uint32_t (&delay)[5], uint32_t top, float scale) {
    uint32_t v = top;
    for (int s = 0; s < Order; ++s) {
        const uint32_t t = v - delay[s];
        delay[s] = v;
        v = t;
    }
    return static_cast<float>(static_cast<double>(static_cast<int32_t>(v)) * static_cast<double>(scale));
}

template <int Order, int WordsPerOutput>
void decimate(cic_state& state, const uint32_t* words, float* out, float scale, int32_t count) {
    // Local copies: the words could alias the state, which would force every
    // step through memory.
    uint32_t i[5], d[5];
    std::memcpy(i, state.integrator, sizeof i);
    std::memcpy(d, state.comb_delay, sizeof d);
    for (int32_t n = 0; n < count; ++n) {
        for (int w = 0; w < WordsPerOutput; ++w) integrate_word<Order>(i, *words++);
        out[n] = comb<Order>(d, i[Order - 1], scale);
    }
    std::memcpy(state.integrator, i, sizeof i);
    std::memcpy(state.comb_delay, d, sizeof d);
}

}  // namespace

constexpr std::array<std::array<int8_t, 8>, 256> bit_sign_table = make_bit_sign_table();

void build_bit_sign_table() {}

void integrate_word5(cic_state& state, uint32_t word) { integrate_word<5>(state, word); }
void integrate_word4(cic_state& state, uint32_t word) { integrate_word<4>(state, word); }

void cic5_decimate64(cic_state& state, const uint32_t* words, float* out, float scale, int32_t count) {
    decimate<5, 2>(state, words, out, scale, count);
}
void cic4_decimate64(cic_state& state, const uint32_t* words, float* out, float scale, int32_t count) {
    decimate<4, 2>(state, words, out, scale, count);
}
void cic4_decimate32(cic_state& state, const uint32_t* words, float* out, float scale, int32_t count) {
    decimate<4, 1>(state, words, out, scale, count);
}

void integrate_word5(uint32_t word) { integrate_word5(process_cic_state, word); }
void integrate_word4(uint32_t word) { integrate_word4(process_cic_state, word); }
void cic5_decimate64(const uint32_t* words, float* out, float scale, int32_t count) {
    cic5_decimate64(process_cic_state, words, out, scale, count);
}
void cic4_decimate64(const uint32_t* words, float* out, float scale, int32_t count) {
    cic4_decimate64(process_cic_state, words, out, scale, count);
}
void cic4_decimate32(const uint32_t* words, float* out, float scale, int32_t count) {
    cic4_decimate32(process_cic_state, words, out, scale, count);
}

}  // namespace pdm
