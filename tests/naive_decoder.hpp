// A deliberately plain reference decoder for the tests: per-bit integrators,
// the half-band filter evaluated straight over the whole signal, the DC
// blocker, truncation. Slow and obvious, so that it can be checked by eye.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

namespace naive {

// h[0] .. h[30], from the single-precision bit patterns of the eight outer pairs.
inline std::vector<float> halfband_taps() {
    const uint32_t outer[8] = {0xBA400002u, 0x3B180011u, 0xBBC0000Bu, 0x3C4FFFF3u,
                               0xBCCBFFE9u, 0x3D40FFF5u, 0xBDC33FFEu, 0x3EA10FF9u};  // h[0], h[2], .. h[14]
    std::vector<float> h(31, 0.0f);
    for (size_t k = 0; k < 8; ++k) h[2 * k] = h[30 - 2 * k] = std::bit_cast<float>(outer[k]);
    h[15] = 0.5f;
    return h;
}

// The CIC5 comb outputs as exact integers, one per `ratio` bits. A set bit
// is -1, or +1 when `set_is_plus`.
inline std::vector<int32_t> cic5_values(const std::vector<int>& bits, size_t ratio = 64, bool set_is_plus = false) {
    uint32_t i1 = 0, i2 = 0, i3 = 0, i4 = 0, i5 = 0;
    uint32_t d[5] = {0, 0, 0, 0, 0};
    std::vector<int32_t> out;
    for (size_t n = 0; n < bits.size(); ++n) {
        const uint32_t x = (bits[n] != 0) != set_is_plus ? 0xFFFFFFFFu : 1u;
        i5 += i4;
        i4 += i3;
        i3 += i2;
        i2 += i1;
        i1 += x;
        if (n % ratio == ratio - 1) {
            uint32_t v = i5;
            for (uint32_t& delay : d) {
                const uint32_t t = v - delay;
                delay = v;
                v = t;
            }
            out.push_back(static_cast<int32_t>(v));
        }
    }
    return out;
}

// The CIC5 outputs, each comb value times 2^30 / ratio^5 (1 for the default
// ratio 64): the product in double, then rounded to float.
inline std::vector<float> cic5(const std::vector<int>& bits, size_t ratio = 64, bool set_is_plus = false) {
    const double r = static_cast<double>(ratio);
    const double scale = 1073741824.0 / (r * r * r * r * r);
    std::vector<float> out;
    for (int32_t v : cic5_values(bits, ratio, set_is_plus))
        out.push_back(static_cast<float>(static_cast<double>(v) * scale));
    return out;
}

// One output over the 31 samples from p on.
inline float halfband_window(const float* p) {
    static const std::vector<float> h = halfband_taps();
    float acc = 0.0f;
    for (int k = 0; k < 15; k += 2) {
        const double pair = static_cast<double>(p[k]) + static_cast<double>(p[30 - k]);
        acc = static_cast<float>(pair * static_cast<double>(h[static_cast<size_t>(k)]) + static_cast<double>(acc));
    }
    return static_cast<float>(static_cast<double>(p[15]) * 0.5 + static_cast<double>(acc));
}

// Where the windows of the half-band fed in calls of these sizes start, as
// offsets into the input preceded by 31 zeros: each call takes the windows
// at even distances from its own first new sample, so a call of odd size
// moves the next call's windows by one.
inline std::vector<size_t> halfband_window_starts(const std::vector<int>& call_sizes) {
    std::vector<size_t> starts;
    size_t first = 0;
    for (int n : call_sizes) {
        for (int m = 0; 2 * m < n; ++m) starts.push_back(first + static_cast<size_t>(2 * m));
        first += static_cast<size_t>(n);
    }
    return starts;
}

// The half-band fed in calls of these sizes (by default one call of all).
inline std::vector<float> halfband(const std::vector<float>& in, std::vector<int> call_sizes = {}) {
    if (call_sizes.empty()) call_sizes = {static_cast<int>(in.size())};
    std::vector<float> s(31, 0.0f);
    s.insert(s.end(), in.begin(), in.end());
    std::vector<float> out;
    for (size_t start : halfband_window_starts(call_sizes)) out.push_back(halfband_window(&s[start]));
    return out;
}

inline std::vector<float> dc_block(const std::vector<float>& in, double pole = 0.984375) {
    float w = 0.0f;
    std::vector<float> out;
    for (float x : in) {
        const float prev = w;
        w = static_cast<float>(static_cast<double>(w) * pole + static_cast<double>(x));
        out.push_back(static_cast<float>(static_cast<double>(w) - static_cast<double>(prev)));
    }
    return out;
}

// The DC blocker's pole for a -3 dB corner of `corner` cycles per sample,
// solved from |H(w)|^2 = 2(1 - cos w) / (1 - 2p cos w + p^2) = 1/2 as the
// root below 1 of p^2 - 2cp + 4c - 3 = 0 (c = cos w), then put on the
// 2^-24 grid.
inline double pole_for_corner(double corner) {
    const double c = std::cos(2 * std::numbers::pi * corner);
    const double p = c - std::sqrt((1 - c) * (3 - c));
    return std::round(p * 16777216.0) / 16777216.0;
}

// The corner of a pole, from the same equation: cos w = (3 - p^2) / (4 - 2p).
inline double corner_of_pole(double p) { return std::acos((3 - p * p) / (4 - 2 * p)) / (2 * std::numbers::pi); }

// A variant of the chain: decimation D (the CIC by D/2), polarity, DC blocker
// on or off, then each sample times 10^(gain_db/20), rounded to float. The DC
// blocker's corner is `highpass_corner` cycles per PDM bit, by default the
// corner 63/64 has at D = 128, the same in Hz at every D.
struct variant {
    size_t decimation = 128;
    double gain_db = 0.0;
    bool set_is_plus = false;
    bool highpass = true;
    double highpass_corner = 0.0;

    double pole() const {
        const double per_bit = highpass_corner > 0 ? highpass_corner : corner_of_pole(0.984375) / 128;
        return pole_for_corner(per_bit * static_cast<double>(decimation));
    }
};

// The samples of complete blocks of 3*D bits, before any conversion.
inline std::vector<float> decode_variant(std::vector<int> bits, const variant& v) {
    bits.resize(bits.size() / (3 * v.decimation) * (3 * v.decimation));
    std::vector<float> out = halfband(cic5(bits, v.decimation / 2, v.set_is_plus));
    if (v.highpass) out = dc_block(out, v.pole());
    if (v.gain_db != 0.0) {
        const double g = std::pow(10.0, v.gain_db / 20.0);
        for (float& x : out) x = static_cast<float>(static_cast<double>(x) * g);
    }
    return out;
}

inline long to_line_value(float v) {
    if (v >= 2147483648.0f) return 2147483647L;
    if (v < -2147483648.0f) return -2147483648L;
    return static_cast<long>(static_cast<int32_t>(v));
}

// What the decoder prints for these bits: complete 384-bit blocks only.
inline std::vector<long> decode(std::vector<int> bits) {
    bits.resize(bits.size() / 384 * 384);
    std::vector<long> out;
    for (float v : dc_block(halfband(cic5(bits)))) out.push_back(to_line_value(v));
    return out;
}

// The bits of a text file, read value by value with fscanf. "%lld" rather
// than "%d": where long has 32 bits, "%d" clamps a longer value to
// 2147483647 and loses its parity; a long long holds every value of up to
// 18 digits exactly, and the parity of a value is that of its last digit.
inline std::vector<int> scan_bits(std::FILE* f) {
    std::vector<int> bits;
    long long value;
    while (std::fscanf(f, "%lld", &value) == 1) bits.push_back(static_cast<int>(value & 1));
    return bits;
}

}  // namespace naive
