// The generator's own sine, exponential and logarithm: exact where the value
// is exact, and within a few units in the last place of the C library's
// long double functions (a reference more precise than a double) over the
// ranges the test signals use.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "modulator/portable_math.hpp"

namespace {

using pdm::mod::db_to_amplitude;
using pdm::mod::exp_portable;
using pdm::mod::expm1_portable;
using pdm::mod::log_portable;
using pdm::mod::sin_cycles;

// |got - want| in units of the last place of a double at want (at least the
// smallest normal's, so that a value near 0 is held to an absolute bound).
double ulps(double got, long double want) {
    const long double scale = std::max<long double>(std::fabs(want), std::numeric_limits<double>::min());
    int e = 0;
    std::frexp(scale, &e);
    return static_cast<double>(std::fabs(static_cast<long double>(got) - want) / std::ldexp(1.0L, e - 53));
}

// Deterministic arguments spread over [lo, hi].
template <class F>
double worst_ulps(double lo, double hi, int count, F&& error_at) {
    double worst = 0.0;
    uint64_t state = 12345;
    for (int i = 0; i < count; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double u = static_cast<double>(state >> 11) * 0x1p-53;
        worst = std::max(worst, error_at(lo + (hi - lo) * u));
    }
    return worst;
}

const long double pi_l = 3.141592653589793238462643383279502884L;

// sin(2 pi x) with x first brought exactly to |x| <= 1/4 (the nearest whole
// cycle off, then sin(pi - a) = sin a), so that the long double product
// 2 pi x is not the larger error near a zero crossing.
long double sin_turns_reference(double x) {
    long double r = static_cast<long double>(x) - std::nearbyint(static_cast<long double>(x));
    if (r > 0.25L) r = 0.5L - r;
    if (r < -0.25L) r = -0.5L - r;
    return std::sin(2 * pi_l * r);
}

TEST(PortableMath, ExactValues) {
    EXPECT_EQ(sin_cycles(0.0), 0.0);
    EXPECT_EQ(sin_cycles(0.25), 1.0);
    EXPECT_EQ(sin_cycles(0.5), 0.0);
    EXPECT_EQ(sin_cycles(0.75), -1.0);
    EXPECT_EQ(sin_cycles(-0.25), -1.0);
    EXPECT_EQ(sin_cycles(3.25), 1.0);
    EXPECT_EQ(exp_portable(0.0), 1.0);
    EXPECT_EQ(expm1_portable(0.0), 0.0);
    EXPECT_EQ(log_portable(1.0), 0.0);
    EXPECT_EQ(db_to_amplitude(0.0), 1.0);
    EXPECT_EQ(exp_portable(1000.0), std::numeric_limits<double>::infinity());
    EXPECT_EQ(expm1_portable(-100.0), -1.0);
    EXPECT_TRUE(std::isnan(log_portable(-1.0)));
    // Odd symmetry to the bit, and the sine's shape across the octants.
    for (const double x : {0.01, 0.1, 0.124, 0.126, 0.2, 0.3, 0.45, 0.49})
        EXPECT_EQ(sin_cycles(-x), -sin_cycles(x)) << x;
    EXPECT_EQ(sin_cycles(0.1015625), sin_cycles(0.3984375));  // sin(pi - a), dyadic so 1/2 - x is exact
}

// The bounds hold with room over what was measured on x86-64 (glibc):
// sin_cycles 1.6 ulp, expm1 1.7, exp 0.9, log 1.9, db_to_amplitude 9 within
// 40 dB of full scale.
TEST(PortableMath, WithinAFewUlpsOfTheLibrary) {
    struct range {
        const char* what;
        double lo, hi, bound;
        double (*error)(double);
    };
    const range ranges[] = {
        {"sin_cycles", -1.0, 1.0, 3.0, [](double x) { return ulps(sin_cycles(x), sin_turns_reference(x)); }},
        {"sin_cycles", 0.0, 1e-3, 3.0, [](double x) { return ulps(sin_cycles(x), sin_turns_reference(x)); }},
        {"expm1", -1e-6, 1e-6, 2.0, [](double x) { return ulps(expm1_portable(x), std::expm1(static_cast<long double>(x))); }},
        {"expm1", -30.0, 30.0, 3.0, [](double x) { return ulps(expm1_portable(x), std::expm1(static_cast<long double>(x))); }},
        {"exp", -30.0, 30.0, 3.0, [](double x) { return ulps(exp_portable(x), std::exp(static_cast<long double>(x))); }},
        {"log", 1e-3, 1e4, 3.0, [](double x) { return ulps(log_portable(x), std::log(static_cast<long double>(x))); }},
        {"log", 0.9, 1.1, 3.0, [](double x) { return ulps(log_portable(x), std::log(static_cast<long double>(x))); }},
        // The rounding of dB ln(10) / 20 to a double dominates: 25 ulp at
        // -120 dB, a relative 6e-15.
        {"db_to_amplitude", -40.0, 12.0, 10.0,
         [](double x) { return ulps(db_to_amplitude(x), std::pow(10.0L, static_cast<long double>(x) / 20.0L)); }},
        {"db_to_amplitude", -120.0, 12.0, 30.0,
         [](double x) { return ulps(db_to_amplitude(x), std::pow(10.0L, static_cast<long double>(x) / 20.0L)); }},
    };
    for (const range& r : ranges) {
        const double worst = worst_ulps(r.lo, r.hi, 20000, r.error);
        EXPECT_LE(worst, r.bound) << r.what << " over [" << r.lo << ", " << r.hi << "]";
        std::printf("%-16s [%g, %g]: %.2f ulp at most\n", r.what, r.lo, r.hi, worst);
    }
}

}  // namespace
