// The ways of splitting bit-interleaved channels that split_bits chooses
// between; here so that tests can run each one on any machine that has it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pdm::detail {

// Any channel count, any machine.
void split_bits_portable(const uint32_t* stream, int channels, size_t words_per_channel, uint32_t* const* out);

// 16, 32 or 64 channels, any machine: a 32 x 32 bit-matrix transpose.
void split_bits_transpose(const uint32_t* stream, int channels, size_t words_per_channel, uint32_t* const* out);

// A multiple of 8 channels, 16 or more, where SSE2 is: each channel's bits
// collected by the mask instruction from bytes gathered lane by lane
// (little-endian only). Null targets are allowed: a lane of eight unwanted
// channels is skipped.
#if defined(__SSE2__) || defined(_M_X64)
#define PDMDEC_HAVE_BYTE_MASK_SPLIT 1
void split_bits_byte_masks(const uint32_t* stream, int channels, size_t words_per_channel, uint32_t* const* out);
// 16, 32 or 64 channels where SSE2 is, little-endian: the lanes' bytes
// brought together by byte interleaves in registers, then the mask
// instruction as above. Null targets allowed.
void split_bits_byte_transpose(const uint32_t* stream, int channels, size_t words_per_channel,
                               uint32_t* const* out);
#endif

// The same on AVX2, a channel's word from one mask instruction; call only
// where cpu_has_avx2() holds.
#if defined(__x86_64__) && defined(__GNUC__)
#define PDMDEC_HAVE_AVX2_SPLIT 1
void split_bits_byte_transpose_avx2(const uint32_t* stream, int channels, size_t words_per_channel,
                                    uint32_t* const* out);
bool cpu_has_avx2();
// The same on AVX-512 (BW), two words of each channel a pass; call only
// where cpu_has_avx512bw() holds.
void split_bits_byte_transpose_avx512(const uint32_t* stream, int channels, size_t words_per_channel,
                                      uint32_t* const* out);
bool cpu_has_avx512bw();
#endif

// x86-64 with BMI2: one bit-gather instruction takes a channel's bits out of
// 64 stream bits. 2 to 64 channels; call only where cpu_gathers_bits_fast()
// holds.
#if defined(__x86_64__) && defined(__GNUC__)
#define PDMDEC_HAVE_PEXT_SPLIT 1
void split_bits_pext(const uint32_t* stream, int channels, size_t words_per_channel, uint32_t* const* out);
bool cpu_gathers_bits_fast();
#endif

}  // namespace pdm::detail
