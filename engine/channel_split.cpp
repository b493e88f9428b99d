#include "engine/channel_split.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "engine/channel_split_kernels.hpp"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace pdm {
namespace {

// Gather bits 0, N, 2N, .. of x into its low 32/N bits, in order, for N = 2,
// 4 and 8: a few shifts and masks instead of a loop over every bit.
uint32_t gather_every_second(uint32_t x) {
    x &= 0x55555555u;
    x = (x | (x >> 1)) & 0x33333333u;
    x = (x | (x >> 2)) & 0x0F0F0F0Fu;
    x = (x | (x >> 4)) & 0x00FF00FFu;
    return (x | (x >> 8)) & 0x0000FFFFu;
}

uint32_t gather_every_fourth(uint32_t x) {
    x &= 0x11111111u;
    x = (x | (x >> 3)) & 0x03030303u;
    x = (x | (x >> 6)) & 0x000F000Fu;
    return (x | (x >> 12)) & 0x000000FFu;
}

uint32_t gather_every_eighth(uint32_t x) {
    x &= 0x01010101u;
    x = (x | (x >> 7)) & 0x00030003u;
    return (x | (x >> 14)) & 0x0000000Fu;
}

// Channel c's word k is made of its bits in stream words N*k .. N*k+N-1.
template <unsigned N, uint32_t (*gather)(uint32_t)>
void split_bits_by_gather(const uint32_t* stream, size_t words_per_channel, uint32_t* const* out) {
    constexpr unsigned bits_per_word = 32 / N;
    for (size_t k = 0; k < words_per_channel; ++k, stream += N) {
        for (unsigned c = 0; c < N; ++c) {
            uint32_t word = 0;
            for (unsigned j = 0; j < N; ++j) word |= gather(stream[j] >> c) << (bits_per_word * j);
            out[c][k] = word;
        }
    }
}

#if defined(__SSE2__) || defined(_M_X64)
// Eight channels: each stream byte holds one bit of every channel, channel c
// in bit c. One instruction collects bit 7 of 16 bytes; doubling every byte
// brings the next channel's bit there.
void split_eight_channels(const uint32_t* stream, size_t words_per_channel, uint32_t* const* out) {
    for (size_t k = 0; k < words_per_channel; ++k, stream += 8) {
        __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stream));
        __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(stream + 4));
        for (int c = 7; c >= 0; --c) {
            out[c][k] = static_cast<uint32_t>(_mm_movemask_epi8(low)) |
                        static_cast<uint32_t>(_mm_movemask_epi8(high)) << 16;
            low = _mm_add_epi8(low, low);
            high = _mm_add_epi8(high, high);
        }
    }
}
#else
void split_eight_channels(const uint32_t* stream, size_t words_per_channel, uint32_t* const* out) {
    split_bits_by_gather<8, gather_every_eighth>(stream, words_per_channel, out);
}
#endif

// Runs a method that writes every channel: those not wanted go to scratch.
template <typename Split>
void to_every_channel(int channels, size_t words_per_channel, uint32_t* const* out, Split split) {
    const auto n = static_cast<size_t>(channels);
    if (std::all_of(out, out + n, [](const uint32_t* o) { return o != nullptr; })) return split(out);
    std::vector<uint32_t> scratch(words_per_channel);
    std::vector<uint32_t*> every(out, out + n);
    for (uint32_t*& o : every)
        if (o == nullptr) o = scratch.data();
    split(every.data());
}

}  // namespace

namespace detail {

void split_bits_portable(const uint32_t* stream, int channels, size_t words_per_channel, uint32_t* const* out) {
    switch (channels) {
        case 2: return split_bits_by_gather<2, gather_every_second>(stream, words_per_channel, out);
        case 4: return split_bits_by_gather<4, gather_every_fourth>(stream, words_per_channel, out);
        case 8: return split_bits_by_gather<8, gather_every_eighth>(stream, words_per_channel, out);
        default: break;
    }
    const auto n = static_cast<size_t>(channels);
    for (size_t c = 0; c < n; ++c) {
        size_t i = c;  // the stream bit that becomes the channel's next bit
        for (size_t k = 0; k < words_per_channel; ++k) {
            uint32_t word = 0;
            for (unsigned j = 0; j < 32; ++j, i += n) word |= ((stream[i / 32] >> (i % 32)) & 1u) << j;
            out[c][k] = word;
        }
    }
}

}  // namespace detail

namespace {

void split_bits_of_every_channel(const uint32_t* stream, int channels, size_t words_per_channel, uint32_t* const* out) {
    if (channels == 1) {
        std::memcpy(out[0], stream, words_per_channel * sizeof(uint32_t));
        return;
    }
    // By measurement (bench/channel_split_bench.cpp): the mask instruction
    // for eight channels (5 times the bit gather); shifts and masks for two
    // and four, faster than the bit gather; the bit gather for the other
    // counts, 7 to 12 times faster than taking the bits one by one.
    if (channels == 8) return split_eight_channels(stream, words_per_channel, out);
    if (channels == 2 || channels == 4) return detail::split_bits_portable(stream, channels, words_per_channel, out);
    if (channels == 16 || channels == 32 || channels == 64)
        return detail::split_bits_transpose(stream, channels, words_per_channel, out);
#if defined(PDMDEC_HAVE_PEXT_SPLIT)
    static const bool gather = detail::cpu_gathers_bits_fast();
    if (gather) return detail::split_bits_pext(stream, channels, words_per_channel, out);
#endif
    detail::split_bits_portable(stream, channels, words_per_channel, out);
}

}  // namespace

void split_bits(const uint32_t* stream, int channels, size_t words_per_channel, uint32_t* const* out) {
    // 16 or more channels, a multiple of 8: the mask instruction over each
    // lane's bytes, skipping the lanes of channels not wanted. For 16, 32
    // and 64 the lanes' bytes are brought together in registers: 5 to 10
    // GB/s on AVX2 and 2.8 to 6 on SSE2, against 1.5 to 1.8 for the bytes
    // gathered one by one, 0.5 to 1.2 for the bit-matrix transpose and 0.17
    // to 0.6 for the bit gather. AVX-512 does twice the steps a pass: 1.1
    // times AVX2 at 16 channels, 1.3 at 64 and 1.8 for four of 64, but 0.9
    // to 1.0 at 32, which stays on AVX2. The transpose where there is no
    // SSE2, or the bytes are stored big-endian.
#if defined(PDMDEC_HAVE_BYTE_MASK_SPLIT)
    if constexpr (std::endian::native == std::endian::little) {
        if (channels == 16 || channels == 32 || channels == 64) {
#if defined(PDMDEC_HAVE_AVX2_SPLIT)
            static const bool avx512 = detail::cpu_has_avx512bw();
            if (avx512 && channels != 32) return detail::split_bits_byte_transpose_avx512(stream, channels, words_per_channel, out);
            static const bool avx2 = detail::cpu_has_avx2();
            if (avx2) return detail::split_bits_byte_transpose_avx2(stream, channels, words_per_channel, out);
#endif
            return detail::split_bits_byte_transpose(stream, channels, words_per_channel, out);
        }
        if (channels >= 16 && channels % 8 == 0)
            return detail::split_bits_byte_masks(stream, channels, words_per_channel, out);
    }
#endif
    to_every_channel(channels, words_per_channel, out, [&](uint32_t* const* every) {
        split_bits_of_every_channel(stream, channels, words_per_channel, every);
    });
}

void split_bytes(const uint32_t* stream, int channels, size_t words_per_channel, uint32_t* const* out) {
    const auto n = static_cast<size_t>(channels);
    for (size_t c = 0; c < n; ++c) {
        if (out[c] == nullptr) continue;
        size_t m = c;  // the stream byte that becomes the channel's next byte
        for (size_t k = 0; k < words_per_channel; ++k) {
            uint32_t word = 0;
            for (unsigned b = 0; b < 4; ++b, m += n) word |= ((stream[m / 4] >> (8 * (m % 4))) & 0xFFu) << (8 * b);
            out[c][k] = word;
        }
    }
}

}  // namespace pdm
