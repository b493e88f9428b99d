#include "filters/cic.hpp"

#include <cstddef>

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
// P * state + sum over the word's bytes of a table entry, where P is the
// zero-input step applied 32 times and the entry for byte k is that byte fed
// from zero state, then carried through the remaining 24 - 8k zero-input
// steps. Every entry is made by running integrate_bit itself.
struct word_step_tables {
    uint32_t propagate[5][5];     // [m][j]: how much of stage j reaches stage m
    uint32_t byte_sum[4][256][5];  // [byte position][byte value][stage]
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

template <int Order>
inline void integrate_word(cic_state& state, uint32_t word) {
    const uint32_t* b0 = word_step.byte_sum[0][word & 0xFFu];
    const uint32_t* b1 = word_step.byte_sum[1][(word >> 8) & 0xFFu];
    const uint32_t* b2 = word_step.byte_sum[2][(word >> 16) & 0xFFu];
    const uint32_t* b3 = word_step.byte_sum[3][word >> 24];
    uint32_t next[Order];
    for (int m = 0; m < Order; ++m) {
        // The propagation matrix is lower triangular: a stage hears only
        // the stages below it, so the fourth-order chain is its top-left part.
        uint32_t v = b0[m] + b1[m] + b2[m] + b3[m];
        for (int j = 0; j <= m; ++j) v += word_step.propagate[m][j] * state.integrator[j];
        next[m] = v;
    }
    for (int m = 0; m < Order; ++m) state.integrator[m] = next[m];
}

// Comb section on the top integrator, then the scaled output.
template <int Order>
inline float comb(cic_state& state, float scale) {
    uint32_t v = state.integrator[Order - 1];
    for (int s = 0; s < Order; ++s) {
        const uint32_t t = v - state.comb_delay[s];
        state.comb_delay[s] = v;
        v = t;
    }
    return static_cast<float>(static_cast<double>(static_cast<int32_t>(v)) * static_cast<double>(scale));
}

template <int Order, int WordsPerOutput>
void decimate(cic_state& state, const uint32_t* words, float* out, float scale, int32_t count) {
    for (int32_t n = 0; n < count; ++n) {
        for (int w = 0; w < WordsPerOutput; ++w) integrate_word<Order>(state, *words++);
        out[n] = comb<Order>(state, scale);
    }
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
