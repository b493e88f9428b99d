#include "modulator/portable_math.hpp"

#include <cmath>
#include <limits>

namespace pdm::mod {
namespace {

// Taylor coefficients 1/k!: the divisions are exact integers over exact
// integers, each rounded once, the same wherever they are evaluated.
constexpr double inv_factorial(int k) {
    double f = 1.0;
    for (int i = 2; i <= k; ++i) f *= i;  // exact up to 22!
    return 1.0 / f;
}

constexpr double two_pi = 6.283185307179586;  // 2 pi rounded to double

// sin t for |t| <= pi/4: the series to t^17 (the next term is below 1e-19).
double sin_poly(double t) {
    const double t2 = t * t;
    double p = -inv_factorial(17);
    p = inv_factorial(15) + t2 * p;
    p = -inv_factorial(13) + t2 * p;
    p = inv_factorial(11) + t2 * p;
    p = -inv_factorial(9) + t2 * p;
    p = inv_factorial(7) + t2 * p;
    p = -inv_factorial(5) + t2 * p;
    p = inv_factorial(3) + t2 * p;  // 1/3! - t^2/5! + ...
    return t - t * t2 * p;
}

// cos t for |t| <= pi/4: the series to t^18.
double cos_poly(double t) {
    const double t2 = t * t;
    double p = inv_factorial(18);
    p = -inv_factorial(16) + t2 * p;
    p = inv_factorial(14) + t2 * p;
    p = -inv_factorial(12) + t2 * p;
    p = inv_factorial(10) + t2 * p;
    p = -inv_factorial(8) + t2 * p;
    p = inv_factorial(6) + t2 * p;
    p = -inv_factorial(4) + t2 * p;
    p = 0.5 + t2 * p;  // 1/2! - t^2/4! + ...
    return 1.0 - t2 * p;
}

// ln 2 in two parts, the first with 32 significant bits, so that k * ln2_hi
// is exact for any |k| < 2^20 (the split of fdlibm).
constexpr double ln2_hi = 6.93147180369123816490e-01;
constexpr double ln2_lo = 1.90821492927058770002e-10;
constexpr double inv_ln2 = 1.44269504088896338700e+00;
constexpr double ln10 = 2.302585092994046;

// e^r - 1 for |r| <= ln 2 / 2 (and a hair more): the series to r^14 (the
// next term is below 1e-19 of the result).
double expm1_poly(double r) {
    double p = inv_factorial(14);
    for (int k = 13; k >= 2; --k) p = inv_factorial(k) + r * p;
    return r + r * r * p;
}

// x = k ln 2 + r with |r| <= ln 2 / 2; k is returned, r through `r`.
int reduce(double x, double& r) {
    const double k = std::floor(x * inv_ln2 + 0.5);
    r = (x - k * ln2_hi) - k * ln2_lo;
    return static_cast<int>(k);
}

// Beyond these, e^x overflows a double, and e^x - 1 is -1 to the last bit.
constexpr double overflow_at = 709.782712893384;
constexpr double minus_one_below = -40.0;

}  // namespace

double sin_cycles(double x) {
    double r = x - std::floor(x + 0.5);  // [-1/2, 1/2]: exact
    const bool negative = r < 0.0;
    if (negative) r = -r;
    if (r > 0.25) r = 0.5 - r;  // sin(pi - a) = sin a; exact (Sterbenz)
    const double s = r <= 0.125 ? sin_poly(r * two_pi) : cos_poly((0.25 - r) * two_pi);
    return negative ? -s : s;
}

double expm1_portable(double x) {
    if (std::isnan(x)) return x;
    if (x > overflow_at) return std::numeric_limits<double>::infinity();
    if (x < minus_one_below) return -1.0;
    double r = 0.0;
    const int k = reduce(x, r);
    const double p = expm1_poly(r);
    if (k == 0) return p;
    // 2^k (1 + p) - 1, with the 1 taken off before the scaling where that
    // keeps the small part's bits (1 - 2^-k is exact for k <= 53).
    if (k > 0 && k <= 53) return std::ldexp(p + (1.0 - std::ldexp(1.0, -k)), k);
    return std::ldexp(1.0 + p, k) - 1.0;
}

double exp_portable(double x) {
    if (std::isnan(x)) return x;
    if (x > overflow_at) return std::numeric_limits<double>::infinity();
    if (x < -746.0) return 0.0;
    double r = 0.0;
    const int k = reduce(x, r);
    return std::ldexp(1.0 + expm1_poly(r), k);
}

double log_portable(double x) {
    if (std::isnan(x) || x < 0.0) return std::numeric_limits<double>::quiet_NaN();
    if (x == 0.0) return -std::numeric_limits<double>::infinity();
    if (std::isinf(x)) return x;
    int e = 0;
    double m = std::frexp(x, &e);  // [1/2, 1), exact
    if (m < 0.7071067811865476) {
        m *= 2.0;
        --e;
    }
    // ln m = 2 atanh s with s = (m - 1)/(m + 1), |s| <= 0.1716: the series
    // 2 (s + s^3/3 + ... + s^25/25) (the next term is below 1e-20 of it).
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double p = 1.0 / 25.0;
    for (int k = 23; k >= 3; k -= 2) p = 1.0 / k + s2 * p;
    const double ln_m = 2.0 * s + 2.0 * s * s2 * p;
    const double de = e;
    return de * ln2_hi + (de * ln2_lo + ln_m);
}

double db_to_amplitude(double db) { return db == 0.0 ? 1.0 : exp_portable(db / 20.0 * ln10); }

}  // namespace pdm::mod
