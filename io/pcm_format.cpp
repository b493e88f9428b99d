/*
 * Turns samples whose full scale is 2^30 into PCM. to_pcm scales a sample to a signed integer of
 * 16, 24 or 32 bits, rounds it and saturates it. pcm_clips tells whether that saturation changed
 * the value. to_pcm_bytes packs a run of samples little-endian, either as integers or as floats
 * with full scale 1.0.
 */
#include "io/pcm_format.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace pdm::io {
namespace {

// Scaling by a power of two is exact in double; only the rounding and the
// clamp change the value.
double rounded(float sample, int bits) { return std::nearbyint(std::ldexp(static_cast<double>(sample), bits - 31)); }

double top_of(int bits) { return std::ldexp(1.0, bits - 1); }

void store_le(uint32_t v, size_t bytes, unsigned char* out) {
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

int pcm_bits(pcm_encoding encoding) {
    switch (encoding) {
        case pcm_encoding::s16: return 16;
        case pcm_encoding::s24: return 24;
        default: return 32;
    }
}

size_t pcm_bytes(pcm_encoding encoding) { return static_cast<size_t>(pcm_bits(encoding) / 8); }

int32_t to_pcm(float sample, int bits) {
    const double top = top_of(bits);
    // Example with 16 bits: 2^30 scales to 2^15 = 32768, which is past the top of 32767, so it is
    // clamped to 32767.
    return static_cast<int32_t>(std::clamp(rounded(sample, bits), -top, top - 1.0));
}

bool pcm_clips(float sample, int bits) {
    const double r = rounded(sample, bits);
    const double top = top_of(bits);
    return r < -top || r > top - 1.0;
}

float to_unit_float(float sample) { return std::ldexp(sample, -30); }

// f32 takes 4 bytes a sample, and its float's bit pattern is stored as it is.
void to_pcm_bytes(const float* samples, size_t count, pcm_encoding encoding, unsigned char* out) {
    const size_t bytes = pcm_bytes(encoding);
    if (encoding == pcm_encoding::f32) {
        for (size_t i = 0; i < count; ++i, out += bytes)
            store_le(std::bit_cast<uint32_t>(to_unit_float(samples[i])), bytes, out);
        return;
    }
    const int bits = pcm_bits(encoding);
    for (size_t i = 0; i < count; ++i, out += bytes)
        store_le(static_cast<uint32_t>(to_pcm(samples[i], bits)), bytes, out);
}

}  // namespace pdm::io
