// Built for BMI2 alone; chosen at run time.
#include <immintrin.h>

#include <bit>

#include "engine/channel_split_kernels.hpp"

namespace pdm::detail {

bool cpu_gathers_bits_fast() {
    __builtin_cpu_init();
    // AMD's first two Zen generations run the gather in microcode, hundreds
    // of cycles a call.
    return __builtin_cpu_supports("bmi2") && !__builtin_cpu_is("znver1") && !__builtin_cpu_is("znver2");
}

namespace {

// A chunk of 64 stream bits holds 64 / n of every channel's bits, always at
// the same places.
void split_whole_chunks(const uint32_t* stream, unsigned n, size_t words_per_channel, const uint64_t* every,
                        uint32_t* const* out) {
    const unsigned chunk_bits = 64 / n, chunks_per_word = n / 2;
    for (size_t k = 0; k < words_per_channel; ++k, stream += n) {
        for (unsigned c = 0; c < n; ++c) {
            uint64_t word = 0;
            for (unsigned j = 0; j < chunks_per_word; ++j) {
                const uint64_t chunk = stream[2 * j] | uint64_t{stream[2 * j + 1]} << 32;
                word |= _pext_u64(chunk, every[c]) << (chunk_bits * j);
            }
            out[c][k] = static_cast<uint32_t>(word);
        }
    }
}

}  // namespace

void split_bits_pext(const uint32_t* stream, int channels, size_t words_per_channel, uint32_t* const* out) {
    const auto n = static_cast<unsigned>(channels);  // 2 to 64
    // every[m]: the bits of a 64-bit chunk whose stream position is m modulo
    // n; taken[m], how many there are.
    uint64_t every[64];
    unsigned taken[64];
    for (unsigned m = 0; m < n; ++m) {
        every[m] = 0;
        for (unsigned p = m; p < 64; p += n) every[m] |= uint64_t{1} << p;
        taken[m] = static_cast<unsigned>(std::popcount(every[m]));
    }
    if (64 % n == 0) return split_whole_chunks(stream, n, words_per_channel, every, out);

    // Each channel's next bits wait in the low `held` bits of its `pending`;
    // a chunk adds at most 32, so one word at most is complete after it.
    uint64_t pending[64] = {};
    unsigned held[64] = {};
    size_t written[64] = {};
    const size_t words = words_per_channel * n;
    unsigned phase = 0;  // the chunk's first stream bit, modulo n
    for (size_t w = 0; w < words; w += 2) {
        // An odd word count ends on half a chunk: its missing bits come after
        // every channel's last word and are never written.
        const uint64_t chunk = w + 1 < words ? stream[w] | uint64_t{stream[w + 1]} << 32 : stream[w];
        // Channel c's bits sit at positions m = c - phase modulo n.
        unsigned m = n - phase;
        for (unsigned c = 0; c < n; ++c, ++m) {
            if (m == n) m = 0;
            pending[c] |= _pext_u64(chunk, every[m]) << held[c];
            held[c] += taken[m];
            if (held[c] >= 32) {
                out[c][written[c]++] = static_cast<uint32_t>(pending[c]);
                pending[c] >>= 32;
                held[c] -= 32;
            }
        }
        phase += 64 % n;
        if (phase >= n) phase -= n;
    }
}

}  // namespace pdm::detail
