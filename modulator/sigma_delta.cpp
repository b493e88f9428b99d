#include "modulator/sigma_delta.hpp"

#include <cmath>

#include "modulator/portable_math.hpp"

namespace pdm::mod {
namespace {

// Error feedback: v[n] = x[n] + sum c[k] u[n-1-k], where c = B - A, and the
// error filter u[n] = e[n] - sum a[k] u[n-1-k] divides the quantiser error by
// A. Then Y = X + (B/A) E.
struct noise_shaper {
    int taps;
    double c[4];  // B - A, without the leading 0
    double a[4];  // A, without the leading 1
};

constexpr noise_shaper order2 = {2, {-2.0, 1.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 0.0}};

// The Butterworth high-pass poles (bilinear transform, cutoff 0.049159 of the
// clock), tuned so that |NTF(-1)| = 1.5; B = (1 - z^-1)^4.
constexpr noise_shaper order4 = {
    4,
    {-0.8056356842239927, 2.107978612267164, -1.8641636346227104, 0.5555554022194669},
    {-3.1943643157760073, 3.892021387732836, -2.1358363653772896, 0.44444459778053313},
};

// A stable loop keeps the quantiser's input within a few full scales; a loop
// that has run away passes this bound and never comes back.
constexpr double runaway_bound = 64.0;

}  // namespace

double max_stable_level(modulator_order order) {
    // Measured by tools/modulator_limits over 2^22 bits: order 2 stays
    // stable up to 0.90 of full scale, order 4 up to 0.595; a square wave is
    // the hardest case for both. The limits leave a margin: -1.5 and -5 dBFS.
    return db_to_amplitude(order == modulator_order::two ? -1.5 : -5.0);
}

bool sigma_delta_modulate(sigma_delta_state& state, modulator_order order, const double* in, uint8_t* bits,
                          size_t count) {
    const noise_shaper& ns = order == modulator_order::two ? order2 : order4;
    double* u = state.u;
    bool stable = true;
    for (size_t n = 0; n < count; ++n) {
        double v = in[n];
        for (int k = 0; k < ns.taps; ++k) v += ns.c[k] * u[k];
        const double y = v >= 0.0 ? 1.0 : -1.0;
        double e = y - v;
        for (int k = 0; k < ns.taps; ++k) e -= ns.a[k] * u[k];
        for (int k = ns.taps - 1; k > 0; --k) u[k] = u[k - 1];
        u[0] = e;
        bits[n] = y > 0.0 ? 0 : 1;
        if (!(std::fabs(v) < runaway_bound)) stable = false;
    }
    return stable;
}

}  // namespace pdm::mod
