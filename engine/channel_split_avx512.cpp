// The 16-, 32- and 64-channel split on AVX-512 (BW); built with -mavx512bw
// and called only where the CPU has it. Four runs of 16 steps go through the
// byte transpose at once, one per 128-bit quarter, so a pass gives two words
// of every channel; a channel's two words are one 64-bit mask of the lane's
// bytes tested against its bit, with no chain of doublings between channels.
#include <cstring>

#include "engine/channel_split_kernels.hpp"
#include "engine/channel_split_lanes.hpp"

namespace pdm::detail {

bool cpu_has_avx512bw() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512f");
}

namespace {

inline __m512i interleave_low(__m512i a, __m512i b) { return _mm512_unpacklo_epi8(a, b); }
inline __m512i interleave_high(__m512i a, __m512i b) { return _mm512_unpackhi_epi8(a, b); }

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

template <unsigned L>
void split_lanes_avx512(const uint8_t* bytes, size_t words_per_channel, uint32_t* const* out) {
    bool wanted[L];
    for (unsigned b = 0; b < L; ++b) wanted[b] = lane_wanted(out, b);
    __m512i v[L];
    size_t k = 0;
    for (; k + 2 <= words_per_channel; k += 2, bytes += 64 * L) {
        // Run r of the 64 steps starts 16 * L * r bytes on.
        for (unsigned i = 0; i < L; ++i) {
            __m512i x = _mm512_castsi128_si512(load16(bytes + 16 * i));
            x = _mm512_inserti32x4(x, load16(bytes + 16 * (L + i)), 1);
            x = _mm512_inserti32x4(x, load16(bytes + 16 * (2 * L + i)), 2);
            v[i] = _mm512_inserti32x4(x, load16(bytes + 16 * (3 * L + i)), 3);
        }
        transpose_lanes<L, __m512i, interleave_low, interleave_high>(v);
        for (unsigned b = 0; b < L; ++b) {
            if (!wanted[b]) continue;
            const __m512i lane = v[lane_vector<L>(b)];
            uint32_t* const* lane_out = out + 8 * b;
            for (unsigned c = 0; c < 8; ++c) {
                uint32_t* o = lane_out[c];
                if (o == nullptr) continue;
                const uint64_t bits = _mm512_test_epi8_mask(lane, _mm512_set1_epi8(static_cast<char>(1u << c)));
                o[k] = static_cast<uint32_t>(bits);
                o[k + 1] = static_cast<uint32_t>(bits >> 32);
            }
        }
    }
    if (k == words_per_channel) return;
    // An odd last word: the AVX2 form, on the channels' targets from word k on.
    uint32_t* rest[8 * L];
    for (unsigned c = 0; c < 8 * L; ++c) rest[c] = out[c] == nullptr ? nullptr : out[c] + k;
    split_bits_byte_transpose_avx2(reinterpret_cast<const uint32_t*>(bytes), static_cast<int>(8 * L),
                                   words_per_channel - k, rest);
}

}  // namespace

void split_bits_byte_transpose_avx512(const uint32_t* stream, int channels, size_t words_per_channel,
                                      uint32_t* const* out) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream);
    switch (channels) {
        case 16: return split_lanes_avx512<2>(bytes, words_per_channel, out);
        case 32: return split_lanes_avx512<4>(bytes, words_per_channel, out);
        default: return split_lanes_avx512<8>(bytes, words_per_channel, out);
    }
}

}  // namespace pdm::detail
