#include "filters/cic.hpp"

#include <bit>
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

// The chain is linear modulo 2^32, so a step of 8*Bytes bits moves the state
// to P * state + the sum of one table entry per byte, where P is the
// zero-input step applied 8*Bytes times and the entry for byte k is that
// byte fed from zero state, then carried through the zero-input steps of
// the bytes after it. Every entry is made by running integrate_bit itself.
template <int Bytes>
struct step_tables {
    uint32_t propagate[5][5];  // [m][j]: how much of stage j reaches stage m
    // [byte position][byte value]: stages 1-4 as one 4-lane row, stage 5 apart.
    alignas(16) uint32_t low_stages[Bytes][256][4];
    uint32_t top_stage[Bytes][256];
};

template <int Bytes>
constexpr step_tables<Bytes> make_step_tables() {
    step_tables<Bytes> t{};
    for (int j = 0; j < 5; ++j) {
        uint32_t i[5] = {};
        i[j] = 1;
        for (int n = 0; n < 8 * Bytes; ++n) integrate_bit<5>(i, 0);
        for (int m = 0; m < 5; ++m) t.propagate[m][j] = i[m];
    }
    for (unsigned v = 0; v < 256; ++v) {
        uint32_t i[5] = {};
        for (int k = Bytes - 1; k >= 0; --k) {
            // Byte k's entry is byte k+1's carried through 8 more bits.
            if (k == Bytes - 1) {
                for (unsigned b = 0; b < 8; ++b) integrate_bit<5>(i, bit_input((v >> b) & 1u));
            } else {
                for (int n = 0; n < 8; ++n) integrate_bit<5>(i, 0);
            }
            for (int m = 0; m < 4; ++m) t.low_stages[k][v][m] = i[m];
            t.top_stage[k][v] = i[4];
        }
    }
    return t;
}

// P is a power of the one-bit step A = I + (shift down one stage), so entry
// [m][j] depends only on m - j: a stage hears the stages below it alone,
// which also makes the fourth-order chain P's top-left part.
template <int Bytes>
constexpr bool propagate_is_toeplitz(const step_tables<Bytes>& t) {
    for (int m = 0; m < 5; ++m)
        for (int j = 0; j < 5; ++j)
            if (t.propagate[m][j] != (j <= m ? t.propagate[m - j][0] : 0u)) return false;
    return true;
}

// A word per step for the decimator by 32 and the single-word calls; a pair
// of words per step for the decimators by 64.
constexpr step_tables<4> word_step = make_step_tables<4>();
constexpr step_tables<8> pair_step = make_step_tables<8>();
static_assert(propagate_is_toeplitz(word_step) && propagate_is_toeplitz(pair_step));

// Row B: the first column of the zero-input propagation over B bytes, for a
// step of B = 0 to 8 whole bytes. Such a step's table entries are the pair
// step's last B byte positions: byte 8-B+j is carried through the B-1-j
// bytes after it, as byte j of a B-byte step must be.
constexpr std::array<std::array<uint32_t, 5>, 9> make_byte_propagation() {
    std::array<std::array<uint32_t, 5>, 9> p{};
    for (size_t b = 0; b <= 8; ++b) {
        uint32_t i[5] = {1, 0, 0, 0, 0};
        for (size_t n = 0; n < 8 * b; ++n) integrate_bit<5>(i, 0);
        for (size_t m = 0; m < 5; ++m) p[b][m] = i[m];
    }
    return p;
}
constexpr auto byte_propagation = make_byte_propagation();
static_assert(byte_propagation[4][4] == word_step.propagate[4][0] && byte_propagation[8][4] == pair_step.propagate[4][0]);

// Four lanes added at once (SSE2 on x86-64, NEON on ARM, plain code elsewhere).
// Compilers without GCC's vector extension get four plain additions.
#if defined(__GNUC__)
using lanes4 = uint32_t __attribute__((vector_size(16)));
#else
struct lanes4 {
    uint32_t lane[4];
    uint32_t operator[](int k) const { return lane[k]; }
    lanes4& operator+=(const lanes4& o) {
        for (int k = 0; k < 4; ++k) lane[k] += o.lane[k];
        return *this;
    }
};
#endif

// Filled in place rather than returned: a vector returned by value is a
// different ABI on targets without vector registers (i686 without SSE).
inline void load_lanes(lanes4& v, const uint32_t* p) { std::memcpy(&v, p, sizeof v); }

// Stream byte q (bits 8q to 8q+7). On a little-endian machine that is the
// q-th byte in memory, loaded straight into an index rather than shifted out
// of a register.
inline unsigned stream_byte(const uint32_t* words, size_t q) {
    if constexpr (std::endian::native == std::endian::little) {
        return reinterpret_cast<const unsigned char*>(words)[q];
    } else {
        return (words[q / 4] >> (8 * (q % 4))) & 0xFFu;
    }
}

// Byte k of a step's bits, the earliest bits in byte 0.
inline unsigned step_byte(const uint32_t* words, int k) { return stream_byte(words, static_cast<size_t>(k)); }

// The state after a step: the zero-input propagation (its first column p1..p4,
// the rest follows from the Toeplitz form) plus the step's table sums.
template <int Order>
inline void apply_step(uint32_t (&i)[5], lanes4 low, uint32_t top, uint32_t p1, uint32_t p2, uint32_t p3,
                       uint32_t p4) {
    const uint32_t i0 = i[0], i1 = i[1], i2 = i[2], i3 = i[3];
    if constexpr (Order == 5) i[4] += top + p1 * i3 + p2 * i2 + p3 * i1 + p4 * i0;
    i[3] = i3 + low[3] + p1 * i2 + p2 * i1 + p3 * i0;
    i[2] = i2 + low[2] + p1 * i1 + p2 * i0;
    i[1] = i1 + low[1] + p1 * i0;
    i[0] = i0 + low[0];
}

// Advances the integrators by the 8*Bytes bits at words.
template <int Order, int Bytes>
inline void integrate_step(const step_tables<Bytes>& t, uint32_t (&i)[5], const uint32_t* words) {
    lanes4 low, next;
    load_lanes(low, t.low_stages[0][step_byte(words, 0)]);
    uint32_t top = t.top_stage[0][step_byte(words, 0)];
    for (int k = 1; k < Bytes; ++k) {
        const unsigned v = step_byte(words, k);
        load_lanes(next, t.low_stages[k][v]);
        low += next;
        top += t.top_stage[k][v];
    }
    apply_step<Order>(i, low, top, t.propagate[1][0], t.propagate[2][0], t.propagate[3][0], t.propagate[4][0]);
}

template <int Order>
inline void integrate_word(cic_state& state, uint32_t word) {
    uint32_t i[5];
    std::memcpy(i, state.integrator, sizeof i);
    integrate_step<Order>(word_step, i, &word);
    std::memcpy(state.integrator, i, sizeof i);
}

// Comb section on the top integrator: the exact output.
template <int Order>
constexpr int32_t comb_value(uint32_t (&delay)[5], uint32_t top) {
    uint32_t v = top;
    for (int s = 0; s < Order; ++s) {
        const uint32_t t = v - delay[s];
        delay[s] = v;
        v = t;
    }
    return static_cast<int32_t>(v);
}

// The fifth-order CIC by 64 as the FIR it is: the comb undoes the
// integrators' memory, so an output depends on the latest 316 bits alone,
// and a 64-bit step's bits reach this step's output and the next four.
// share[k][v]: what byte k of a step holding v adds to this step's output
// (lane 0) and to the next three (lanes 1 to 3); last[k][v], to the fourth
// after. Made by feeding lone bits through integrate_bit and the comb.
struct fir64_tables {
    alignas(16) uint32_t share[8][256][4];
    uint32_t last[8][256];
};

constexpr fir64_tables make_fir64_tables() {
    // impulse[t][lag]: output `lag` after a lone +1 at bit t of the first step.
    uint32_t impulse[64][5] = {};
    for (int t = 0; t < 64; ++t) {
        uint32_t i[5] = {}, d[5] = {};
        for (int lag = 0; lag < 5; ++lag) {
            for (int b = 0; b < 64; ++b) integrate_bit<5>(i, lag == 0 && b == t ? 1u : 0u);
            impulse[t][lag] = static_cast<uint32_t>(comb_value<5>(d, i[4]));
        }
    }
    fir64_tables f{};
    for (int k = 0; k < 8; ++k)
        for (unsigned v = 0; v < 256; ++v)
            for (int lag = 0; lag < 5; ++lag) {
                uint32_t sum = 0;
                for (int b = 0; b < 8; ++b) sum += bit_input((v >> b) & 1u) * impulse[8 * k + b][lag];
                if (lag < 4)
                    f.share[k][v][lag] = sum;
                else
                    f.last[k][v] = sum;
            }
    return f;
}
constexpr fir64_tables fir64 = make_fir64_tables();

// The comb output times scale, rounded once to float.
template <int Order>
inline float comb(uint32_t (&delay)[5], uint32_t top, float scale) {
    return static_cast<float>(static_cast<double>(comb_value<Order>(delay, top)) * static_cast<double>(scale));
}

inline unsigned stream_bit(const uint32_t* words, size_t k) { return (words[k / 32] >> (k % 32)) & 1u; }

// Advances the fifth-order integrators by the B whole bytes (1 to 8) from
// stream byte q on, in one step.
template <size_t B>
inline void integrate_bytes5(uint32_t (&i)[5], const uint32_t* words, size_t q) {
    lanes4 low = {0, 0, 0, 0}, next;
    uint32_t top = 0;
    for (size_t j = 0; j < B; ++j, ++q) {
        const unsigned v = stream_byte(words, q);
        load_lanes(next, pair_step.low_stages[8 - B + j][v]);
        low += next;
        top += pair_step.top_stage[8 - B + j][v];
    }
    constexpr auto p = byte_propagation[B];
    apply_step<5>(i, low, top, p[1], p[2], p[3], p[4]);
}

// The same for a byte count known only at run time, 0 to 8.
inline void integrate_bytes5(uint32_t (&i)[5], const uint32_t* words, size_t q, size_t bytes) {
    switch (bytes) {
        case 1: return integrate_bytes5<1>(i, words, q);
        case 2: return integrate_bytes5<2>(i, words, q);
        case 3: return integrate_bytes5<3>(i, words, q);
        case 4: return integrate_bytes5<4>(i, words, q);
        case 5: return integrate_bytes5<5>(i, words, q);
        case 6: return integrate_bytes5<6>(i, words, q);
        case 7: return integrate_bytes5<7>(i, words, q);
        case 8: return integrate_bytes5<8>(i, words, q);
        default: return;
    }
}

// Advances the fifth-order integrators by the n stream bits (at most 64) from
// bit pos on: single bits up to a byte boundary, the whole bytes in one step,
// then the last single bits.
inline void integrate_bits5(uint32_t (&i)[5], const uint32_t* words, size_t pos, size_t n) {
    for (; n > 0 && pos % 8 != 0; ++pos, --n) integrate_bit<5>(i, bit_input(stream_bit(words, pos)));
    integrate_bytes5(i, words, pos / 8, n / 8);
    pos += n / 8 * 8;
    for (n %= 8; n > 0; ++pos, --n) integrate_bit<5>(i, bit_input(stream_bit(words, pos)));
}

// Fifth-order decimation by 8*B bits, every output on a byte boundary: one
// step per output.
template <size_t B>
void decimate_bytes5(uint32_t (&i)[5], uint32_t (&d)[5], const uint32_t* words, size_t q, int32_t* out,
                     int32_t count) {
    for (int32_t n = 0; n < count; ++n, q += B) {
        integrate_bytes5<B>(i, words, q);
        out[n] = comb_value<5>(d, i[4]);
    }
}

template <int Order, int WordsPerOutput>
void decimate(cic_state& state, const uint32_t* words, float* out, float scale, int32_t count) {
    // Local copies: the words could alias the state, which would force every
    // step through memory.
    uint32_t i[5], d[5];
    std::memcpy(i, state.integrator, sizeof i);
    std::memcpy(d, state.comb_delay, sizeof d);
    for (int32_t n = 0; n < count; ++n) {
        if constexpr (WordsPerOutput == 2) {
            integrate_step<Order>(pair_step, i, words);
        } else {
            integrate_step<Order>(word_step, i, words);
        }
        words += WordsPerOutput;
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
void cic5_decimate(cic_state& state, int ratio, const uint32_t* words, size_t first_bit, int32_t* out,
                   int32_t count) {
    if (ratio < 1 || ratio > 64) return;
    const auto r = static_cast<size_t>(ratio);
    uint32_t i[5], d[5];
    std::memcpy(i, state.integrator, sizeof i);
    std::memcpy(d, state.comb_delay, sizeof d);
    const size_t q = first_bit / 8;
    switch (r % 8 == 0 && first_bit % 8 == 0 ? r / 8 : 0) {
        case 1: decimate_bytes5<1>(i, d, words, q, out, count); break;
        case 2: decimate_bytes5<2>(i, d, words, q, out, count); break;
        case 3: decimate_bytes5<3>(i, d, words, q, out, count); break;
        case 4: decimate_bytes5<4>(i, d, words, q, out, count); break;
        case 5: decimate_bytes5<5>(i, d, words, q, out, count); break;
        case 6: decimate_bytes5<6>(i, d, words, q, out, count); break;
        case 7: decimate_bytes5<7>(i, d, words, q, out, count); break;
        case 8: decimate_bytes5<8>(i, d, words, q, out, count); break;
        default:
            for (int32_t n = 0; n < count; ++n, first_bit += r) {
                integrate_bits5(i, words, first_bit, r);
                out[n] = comb_value<5>(d, i[4]);
            }
    }
    std::memcpy(state.integrator, i, sizeof i);
    std::memcpy(state.comb_delay, d, sizeof d);
}
void cic5_fir_decimate64(cic5_fir64_state& state, const uint32_t* words, int32_t* out, int32_t count) {
    lanes4 pending, share, next;
    load_lanes(pending, state.pending);
    for (int32_t n = 0; n < count; ++n) {
        const size_t q = 8 * static_cast<size_t>(n);
        load_lanes(share, fir64.share[0][stream_byte(words, q)]);
        uint32_t last = fir64.last[0][stream_byte(words, q)];
        for (int k = 1; k < 8; ++k) {
            const unsigned v = stream_byte(words, q + static_cast<size_t>(k));
            load_lanes(next, fir64.share[k][v]);
            share += next;
            last += fir64.last[k][v];
        }
        share += pending;
        out[n] = static_cast<int32_t>(share[0]);
        const uint32_t moved[4] = {share[1], share[2], share[3], last};
        load_lanes(pending, moved);
    }
    std::memcpy(state.pending, &pending, sizeof state.pending);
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
