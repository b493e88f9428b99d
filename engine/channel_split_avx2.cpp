// The 16-, 32- and 64-channel split on AVX2; built with -mavx2 and called
// only where the CPU has it. Both runs of 16 steps go through the byte
// transpose at once, one per 128-bit half, and one mask instruction then
// gives a channel's whole word.
#include "engine/channel_split_kernels.hpp"
#include "engine/channel_split_lanes.hpp"

namespace pdm::detail {

bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

namespace {

inline __m256i interleave_low(__m256i a, __m256i b) { return _mm256_unpacklo_epi8(a, b); }
inline __m256i interleave_high(__m256i a, __m256i b) { return _mm256_unpackhi_epi8(a, b); }

template <unsigned L>
void split_lanes_avx2(const uint8_t* bytes, size_t words_per_channel, uint32_t* const* out) {
    bool wanted[L];
    for (unsigned b = 0; b < L; ++b) wanted[b] = lane_wanted(out, b);
    __m256i v[L];
    for (size_t k = 0; k < words_per_channel; ++k, bytes += 32 * L) {
        for (unsigned i = 0; i < L; ++i)
            v[i] = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * (L + i))), 1);
        transpose_lanes<L, __m256i, interleave_low, interleave_high>(v);
        for (unsigned b = 0; b < L; ++b) {
            if (!wanted[b]) continue;
            __m256i lane = v[lane_vector<L>(b)];
            uint32_t* const* lane_out = out + 8 * b;
            for (int c = 7; c >= 0; --c) {
                if (uint32_t* o = lane_out[c]) o[k] = static_cast<uint32_t>(_mm256_movemask_epi8(lane));
                lane = _mm256_add_epi8(lane, lane);
            }
        }
    }
}

}  // namespace

void split_bits_byte_transpose_avx2(const uint32_t* stream, int channels, size_t words_per_channel,
                                    uint32_t* const* out) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream);
    switch (channels) {
        case 16: return split_lanes_avx2<2>(bytes, words_per_channel, out);
        case 32: return split_lanes_avx2<4>(bytes, words_per_channel, out);
        default: return split_lanes_avx2<8>(bytes, words_per_channel, out);
    }
}

}  // namespace pdm::detail
