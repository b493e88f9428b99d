// 16, 32 and 64 bit-interleaved channels as a bit-matrix transpose: 32 time
// steps of 32 channels are a 32 x 32 matrix of bits (a row per step, a bit
// per channel); its transpose holds a row per channel, the channel's next
// 32 bits. The transpose swaps ever smaller blocks with shifts and masks, in
// five steps; for 16 channels a row holds one step's 16 bits and the upper
// half of the matrix stays zero.
#include <algorithm>
#include <cstring>

#include "engine/channel_split_kernels.hpp"

#if defined(__SSE2__) || defined(_M_X64)
#include "engine/channel_split_lanes.hpp"
#endif

namespace pdm::detail {
namespace {

// In place: afterwards bit c of row t is what bit t of row c was.
inline void transpose32(uint32_t* a) {
    static constexpr uint32_t masks[] = {0x0000FFFFu, 0x00FF00FFu, 0x0F0F0F0Fu, 0x33333333u, 0x55555555u};
    unsigned j = 16;
    for (const uint32_t m : masks) {
        for (unsigned k = 0; k < 32; k = (k + j + 1) & ~j) {
            const uint32_t t = ((a[k] >> j) ^ a[k + j]) & m;
            a[k + j] ^= t;
            a[k] ^= t << j;
        }
        j >>= 1;
    }
}

}  // namespace

void split_bits_transpose(const uint32_t* stream, int channels, size_t words_per_channel, uint32_t* const* out) {
    uint32_t rows[32];
    for (size_t k = 0; k < words_per_channel; ++k) {
        if (channels == 32) {
            std::memcpy(rows, stream + 32 * k, sizeof rows);
            transpose32(rows);
            for (unsigned c = 0; c < 32; ++c) out[c][k] = rows[c];
        } else if (channels == 64) {
            // Step t's 64 bits are words 2t (channels 0-31) and 2t+1 (32-63).
            for (unsigned g = 0; g < 2; ++g) {
                for (unsigned t = 0; t < 32; ++t) rows[t] = stream[64 * k + 2 * t + g];
                transpose32(rows);
                for (unsigned c = 0; c < 32; ++c) out[32 * g + c][k] = rows[c];
            }
        } else {  // 16: a word holds two steps
            for (unsigned t = 0; t < 32; ++t) rows[t] = (stream[16 * k + t / 2] >> (16 * (t % 2))) & 0xFFFFu;
            transpose32(rows);
            for (unsigned c = 0; c < 16; ++c) out[c][k] = rows[c];
        }
    }
}

#if defined(__SSE2__) || defined(_M_X64)
// The mask instruction collects bit 7 of 16 bytes at once. With n channels
// a step is n/8 bytes, byte b holding channels 8b..8b+7; the bytes of one
// lane b over 16 steps are gathered into a vector (a stride of n/8 bytes),
// and eight masks, the vector doubled between them, give those eight
// channels' next 16 bits each.
void split_bits_byte_masks(const uint32_t* stream, int channels, size_t words_per_channel, uint32_t* const* out) {
    const auto lanes = static_cast<size_t>(channels) / 8;
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream);
    alignas(16) uint8_t gathered[32];
    for (size_t k = 0; k < words_per_channel; ++k) {
        const uint8_t* steps = bytes + 32 * lanes * k;  // 32 steps make one word of each channel
        for (size_t b = 0; b < lanes; ++b) {
            uint32_t* const* lane_out = out + 8 * b;
            if (std::all_of(lane_out, lane_out + 8, [](const uint32_t* o) { return o == nullptr; })) continue;
            for (size_t t = 0; t < 32; ++t) gathered[t] = steps[t * lanes + b];
            __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(gathered));
            __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(gathered + 16));
            for (int c = 7; c >= 0; --c) {
                if (uint32_t* o = lane_out[c])
                    o[k] = static_cast<uint32_t>(_mm_movemask_epi8(low)) |
                           static_cast<uint32_t>(_mm_movemask_epi8(high)) << 16;
                low = _mm_add_epi8(low, low);
                high = _mm_add_epi8(high, high);
            }
        }
    }
}

namespace {

inline __m128i interleave_low(__m128i a, __m128i b) { return _mm_unpacklo_epi8(a, b); }
inline __m128i interleave_high(__m128i a, __m128i b) { return _mm_unpackhi_epi8(a, b); }

// 32 steps of L lanes: two runs of 16 through the byte transpose, then the
// eight masks of each lane as above.
template <unsigned L>
void split_lanes_sse2(const uint8_t* bytes, size_t words_per_channel, uint32_t* const* out) {
    bool wanted[L];
    for (unsigned b = 0; b < L; ++b) wanted[b] = lane_wanted(out, b);
    __m128i first[L], second[L];
    for (size_t k = 0; k < words_per_channel; ++k, bytes += 32 * L) {
        for (unsigned i = 0; i < L; ++i) {
            first[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
            second[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * (L + i)));
        }
        transpose_lanes<L, __m128i, interleave_low, interleave_high>(first);
        transpose_lanes<L, __m128i, interleave_low, interleave_high>(second);
        for (unsigned b = 0; b < L; ++b) {
            if (!wanted[b]) continue;
            __m128i low = first[lane_vector<L>(b)], high = second[lane_vector<L>(b)];
            uint32_t* const* lane_out = out + 8 * b;
            for (int c = 7; c >= 0; --c) {
                if (uint32_t* o = lane_out[c])
                    o[k] = static_cast<uint32_t>(_mm_movemask_epi8(low)) |
                           static_cast<uint32_t>(_mm_movemask_epi8(high)) << 16;
                low = _mm_add_epi8(low, low);
                high = _mm_add_epi8(high, high);
            }
        }
    }
}

}  // namespace

void split_bits_byte_transpose(const uint32_t* stream, int channels, size_t words_per_channel,
                               uint32_t* const* out) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream);
    switch (channels) {
        case 16: return split_lanes_sse2<2>(bytes, words_per_channel, out);
        case 32: return split_lanes_sse2<4>(bytes, words_per_channel, out);
        default: return split_lanes_sse2<8>(bytes, words_per_channel, out);
    }
}
#endif

}  // namespace pdm::detail
