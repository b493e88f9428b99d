#include "filters/cic6.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace pdm {
namespace {

constexpr int stages = 6;

// One bit through the integrators: each stage adds what the stage below held
// before this bit, the top stage first.
constexpr void integrate_bit(uint32_t (&i)[stages], uint32_t x) {
    for (int s = stages - 1; s > 0; --s) i[s] += i[s - 1];
    i[0] += x;
}

constexpr uint32_t bit_input(unsigned bit) { return bit ? 0xFFFFFFFFu : 1u; }

// The chain is linear modulo 2^32: B whole bytes move the state to
// P_B * state + the sum of one table entry per byte, where entry [8 - B + j][v]
// is byte value v fed from zero state and carried through the zero-input
// steps of the B - 1 - j bytes after it (so one table serves every B), and P_B
// is lower-triangular Toeplitz: stage m hears stage j through column m - j.
struct byte_tables {
    alignas(32) uint32_t entry[8][256][8];  // lanes 0..5 used
    uint32_t propagate[9][stages];           // [B][m - j]
};

constexpr byte_tables make_byte_tables() {
    byte_tables t{};
    for (unsigned v = 0; v < 256; ++v) {
        uint32_t i[stages] = {};
        for (int k = 7; k >= 0; --k) {
            if (k == 7)
                for (unsigned b = 0; b < 8; ++b) integrate_bit(i, bit_input((v >> b) & 1u));
            else
                for (int n = 0; n < 8; ++n) integrate_bit(i, 0);
            for (int m = 0; m < stages; ++m) t.entry[k][v][m] = i[m];
        }
    }
    for (int b = 0; b <= 8; ++b) {
        uint32_t i[stages] = {1, 0, 0, 0, 0, 0};
        for (int n = 0; n < 8 * b; ++n) integrate_bit(i, 0);
        for (int m = 0; m < stages; ++m) t.propagate[b][m] = i[m];
    }
    return t;
}
constexpr byte_tables tables = make_byte_tables();

inline unsigned stream_byte(const uint32_t* words, size_t q) {
    if constexpr (std::endian::native == std::endian::little) {
        return reinterpret_cast<const unsigned char*>(words)[q];
    } else {
        return (words[q / 4] >> (8 * (q % 4))) & 0xFFu;
    }
}

inline unsigned stream_bit(const uint32_t* words, size_t k) { return (words[k / 32] >> (k % 32)) & 1u; }

// Advances the integrators by `bytes` whole bytes (1 to 8) from stream byte q on.
inline void integrate_bytes(uint32_t (&i)[stages], const uint32_t* words, size_t q, size_t bytes) {
    uint32_t sum[8] = {};
    for (size_t j = 0; j < bytes; ++j) {
        const uint32_t* e = tables.entry[8 - bytes + j][stream_byte(words, q + j)];
        for (int m = 0; m < 8; ++m) sum[m] += e[m];
    }
    const uint32_t* p = tables.propagate[bytes];
    uint32_t next[stages];
    for (int m = 0; m < stages; ++m) {
        uint32_t v = i[m] + sum[m];
        for (int j = 0; j < m; ++j) v += p[m - j] * i[j];
        next[m] = v;
    }
    std::memcpy(i, next, sizeof next);
}

// Advances the integrators by n bits from stream bit pos on: single bits up
// to a byte boundary, whole bytes eight at most at a time, the last bits singly.
inline void integrate_bits(uint32_t (&i)[stages], const uint32_t* words, size_t pos, size_t n) {
    for (; n > 0 && pos % 8 != 0; ++pos, --n) integrate_bit(i, bit_input(stream_bit(words, pos)));
    while (n >= 8) {
        const size_t bytes = n / 8 < 8 ? n / 8 : 8;
        integrate_bytes(i, words, pos / 8, bytes);
        pos += 8 * bytes;
        n -= 8 * bytes;
    }
    for (; n > 0; ++pos, --n) integrate_bit(i, bit_input(stream_bit(words, pos)));
}

inline int32_t comb_value(uint32_t (&delay)[stages], uint32_t top) {
    uint32_t v = top;
    for (uint32_t& d : delay) {
        const uint32_t t = v - d;
        d = v;
        v = t;
    }
    return static_cast<int32_t>(v);
}

}  // namespace

void cic6_decimate(cic6_state& state, int ratio, const uint32_t* words, size_t first_bit, int32_t* out,
                   int32_t count) {
    if (ratio < 1 || ratio > cic6_max_ratio) return;
    const auto r = static_cast<size_t>(ratio);
    uint32_t i[stages], d[stages];
    std::memcpy(i, state.integrator, sizeof i);
    std::memcpy(d, state.comb_delay, sizeof d);
    if (r % 8 == 0 && first_bit % 8 == 0) {
        size_t q = first_bit / 8;
        for (int32_t n = 0; n < count; ++n, q += r / 8) {
            integrate_bytes(i, words, q, r / 8);
            out[n] = comb_value(d, i[stages - 1]);
        }
    } else {
        for (int32_t n = 0; n < count; ++n, first_bit += r) {
            integrate_bits(i, words, first_bit, r);
            out[n] = comb_value(d, i[stages - 1]);
        }
    }
    std::memcpy(state.integrator, i, sizeof i);
    std::memcpy(state.comb_delay, d, sizeof d);
}

}  // namespace pdm
