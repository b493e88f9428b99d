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
inline void integrate_bit(uint32_t (&i)[5], uint32_t x) {
    if constexpr (Order == 5) i[4] += i[3];
    i[3] += i[2];
    i[2] += i[1];
    i[1] += i[0];
    i[0] += x;
}

template <int Order>
inline void integrate_word(cic_state& state, uint32_t word) {
    uint32_t i[5];
    for (int s = 0; s < 5; ++s) i[s] = state.integrator[s];
    for (int byte = 0; byte < 4; ++byte) {
        const auto& row = bit_sign_table[(word >> (8 * byte)) & 0xFFu];
        for (int k = 0; k < 8; ++k)
            integrate_bit<Order>(i, static_cast<uint32_t>(static_cast<int32_t>(row[static_cast<std::size_t>(k)])));
    }
    for (int s = 0; s < Order; ++s) state.integrator[s] = i[s];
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
