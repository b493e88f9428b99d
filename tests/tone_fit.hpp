// Levels of tones in decoded audio, for the tests that measure a response.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace tone_fit {

// The amplitude of the part of x at `cycles` per sample, by a least-squares
// fit of a sine and a cosine.
inline double amplitude_at(const std::vector<double>& x, double cycles) {
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double a = 2 * std::numbers::pi * cycles * static_cast<double>(i);
        const double s = std::sin(a), c = std::cos(a);
        ss += s * s, sc += s * c, cc += c * c, xs += x[i] * s, xc += x[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double bs = (xs * cc - xc * sc) / det, bc = (xc * ss - xs * sc) / det;
    return std::hypot(bs, bc);
}

// The samples of raw f32 output, which is little-endian on every machine.
inline std::vector<double> raw_f32_samples(const std::string& bytes) {
    std::vector<double> x(bytes.size() / 4);
    for (size_t i = 0; i < x.size(); ++i) {
        uint32_t u = 0;
        for (int b = 3; b >= 0; --b) u = u << 8 | static_cast<unsigned char>(bytes[4 * i + static_cast<size_t>(b)]);
        float f;
        std::memcpy(&f, &u, 4);
        x[i] = f;
    }
    return x;
}

}  // namespace tone_fit
