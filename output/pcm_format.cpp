#include "output/pcm_format.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace pdm::io {
namespace {

// Everything a conversion to `bits`-bit integers needs, computed once a
// batch. Scaling by a power of two is exact in double (a float's exponent
// range is far inside a double's), so only the rounding and the clamp change
// a value.
struct pcm_scale {
    double scale;  // 2^(bits-31)
    double low;    // -2^(bits-1)
    double high;   // 2^(bits-1) - 1
    explicit pcm_scale(int bits)
        : scale(std::ldexp(1.0, bits - 31)), low(-std::ldexp(1.0, bits - 1)), high(std::ldexp(1.0, bits - 1) - 1.0) {}
};

// Clamping before rounding gives what clamping after it gives, because
// rounding is monotonic and the limits are integers. Adding and taking away
// 1.5 * 2^52 rounds any |d| <= 2^31 to an integer in the current rounding
// mode (to nearest, ties to even), which is what nearbyint does, in two
// additions that vectorise on every x86-64 (the sum lies in [2^52, 2^53),
// where doubles are the integers, and 1.5 * 2^52 is even).
inline double rounded_clamped(float sample, const pcm_scale& s) {
    double d = static_cast<double>(sample) * s.scale;
    d = d < s.low ? s.low : d;
    d = d > s.high ? s.high : d;
    constexpr double shifter = 0x1.8p52;
    const double up = d + shifter;
    return up - shifter;
}

// Samples converted a stretch at a time into a small array, so that the
// arithmetic runs as vector code before the bytes are placed.
constexpr size_t stretch = 256;

void convert_stretch(const float* samples, size_t count, const pcm_scale& s, int32_t* out) {
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<int32_t>(rounded_clamped(samples[i], s));
}

template <size_t Bytes>
void place_le(const int32_t* values, size_t count, unsigned char* out) {
    for (size_t i = 0; i < count; ++i, out += Bytes) {
        const auto v = static_cast<uint32_t>(values[i]);
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out, &v, Bytes);
        } else {
            for (size_t b = 0; b < Bytes; ++b) out[b] = static_cast<unsigned char>(v >> (8 * b));
        }
    }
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

int32_t to_pcm(float sample, int bits) { return static_cast<int32_t>(rounded_clamped(sample, pcm_scale(bits))); }

bool pcm_clips(float sample, int bits) {
    // Off the fast path (the clip meter asks only near full scale), so the
    // plain form: any magnitude, rounded, then compared.
    const pcm_scale s(bits);
    const double r = std::nearbyint(static_cast<double>(sample) * s.scale);
    return r < s.low || r > s.high;
}

float to_unit_float(float sample) { return sample * 0x1p-30f; }

void to_pcm_ints(const float* samples, size_t count, int bits, int32_t* out) {
    convert_stretch(samples, count, pcm_scale(bits), out);
}

void to_pcm_bytes(const float* samples, size_t count, pcm_encoding encoding, unsigned char* out) {
    if (encoding == pcm_encoding::f32) {
        for (size_t i = 0; i < count; ++i, out += 4) {
            const uint32_t v = std::bit_cast<uint32_t>(to_unit_float(samples[i]));
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(out, &v, 4);
            } else {
                for (size_t b = 0; b < 4; ++b) out[b] = static_cast<unsigned char>(v >> (8 * b));
            }
        }
        return;
    }
    const pcm_scale s(pcm_bits(encoding));
    int32_t values[stretch];
    while (count > 0) {
        const size_t n = count < stretch ? count : stretch;
        convert_stretch(samples, n, s, values);
        switch (encoding) {
            case pcm_encoding::s16: place_le<2>(values, n, out); break;
            case pcm_encoding::s24: place_le<3>(values, n, out); break;
            default: place_le<4>(values, n, out); break;
        }
        out += n * pcm_bytes(encoding);
        samples += n;
        count -= n;
    }
}

}  // namespace pdm::io
