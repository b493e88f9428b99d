// Samples as PCM values: the one conversion that every PCM output (WAV, FLAC,
// headerless raw) goes through. The chain's full scale, 2^30 (the steady CIC
// output for a run of clear bits), becomes the format's digital full scale.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pdm::io {

enum class pcm_encoding { s16, s24, s32, f32 };

// 16, 24 or 32 (f32: 32).
int pcm_bits(pcm_encoding encoding);
// Bytes a sample takes in a file: 2, 3, 4 or 4.
size_t pcm_bytes(pcm_encoding encoding);

// A sample as a signed integer of `bits` bits (16, 24 or 32): scaled by
// 2^(bits-31), rounded to nearest (ties to even) and saturated at the
// integer's limits.
int32_t to_pcm(float sample, int bits);
// Whether to_pcm saturates the sample, i.e. its rounded value lies beyond
// the integer's limits.
bool pcm_clips(float sample, int bits);
// A sample as a float with full scale 1.0: times 2^-30, which is exact
// (rounded like any product only where it lands among the subnormals).
float to_unit_float(float sample);

// to_pcm of `count` samples, into out[0..count-1].
void to_pcm_ints(const float* samples, size_t count, int bits, int32_t* out);

// `count` samples as little-endian bytes, pcm_bytes(encoding) each: what the
// data chunk of a WAV file in that encoding holds. `out` has room for
// count * pcm_bytes(encoding) bytes.
void to_pcm_bytes(const float* samples, size_t count, pcm_encoding encoding, unsigned char* out);

}  // namespace pdm::io
