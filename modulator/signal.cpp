#include "modulator/signal.hpp"

#include <cmath>

#include "modulator/portable_math.hpp"

namespace pdm::mod {
namespace {

// Phase of a whole number of cycles removed before the sine, so that long
// signals keep full precision: sin(2 pi f n / fs) with f n reduced modulo fs
// (fmod is exact). The sine is the portable one: the same bits everywhere.
double tone(double freq, double clock_hz, int64_t n) {
    const double cycles = std::fmod(freq * static_cast<double>(n), clock_hz) / clock_hz;
    return sin_cycles(cycles);
}

// Uniform in [-1, 1): the top 53 bits of the engine's output, which the
// standard defines to the bit, so every platform gets the same noise
// (std::uniform_real_distribution is not pinned down that far).
double uniform(std::mt19937_64& rng) {
    return static_cast<double>(rng() >> 11) * 0x1p-52 - 1.0;
}

}  // namespace

const char* signal_name(signal_kind kind) {
    switch (kind) {
        case signal_kind::sine: return "sine";
        case signal_kind::two_tone: return "two-tone";
        case signal_kind::sweep: return "sweep";
        case signal_kind::silence: return "silence";
        case signal_kind::dc: return "dc";
        case signal_kind::step: return "step";
        case signal_kind::square: return "square";
        case signal_kind::noise: return "noise";
        case signal_kind::impulse: return "impulse";
        case signal_kind::overload: return "overload";
    }
    return "";
}

signal_spec default_spec(signal_kind kind) {
    signal_spec s;
    s.kind = kind;
    if (kind == signal_kind::sweep) {
        s.freq = 20.0;
        s.freq2 = 20000.0;
    }
    if (kind == signal_kind::silence) s.level = 0.0;
    if (kind == signal_kind::overload) s.level = 1.9952623149688795;  // +6 dBFS
    return s;
}

signal_generator::signal_generator(const signal_spec& spec, double clock_hz, int64_t total_clocks, uint64_t seed)
    : spec_(spec),
      clock_hz_(clock_hz),
      total_clocks_(total_clocks),
      at_clock_(spec.at < 0.0 ? total_clocks / 2 : static_cast<int64_t>(std::llround(spec.at * clock_hz))),
      rng_(seed) {}

void signal_generator::fill(double* out, size_t count) {
    for (size_t i = 0; i < count; ++i) out[i] = sample(n_++);
}

double signal_generator::sample(int64_t n) {
    const double a = spec_.level;
    switch (spec_.kind) {
        case signal_kind::sine:
        case signal_kind::overload: return a * tone(spec_.freq, clock_hz_, n);
        case signal_kind::two_tone:
            return 0.5 * a * (tone(spec_.freq, clock_hz_, n) + tone(spec_.freq2, clock_hz_, n));
        case signal_kind::sweep: {
            // Exponential sweep: the frequency runs from f1 to f2 over the
            // whole signal, the phase being the integral of f1 (f2/f1)^(t/T).
            const double t = static_cast<double>(n) / clock_hz_;
            const double length = static_cast<double>(total_clocks_) / clock_hz_;
            const double rate = log_portable(spec_.freq2 / spec_.freq);
            const double phase = spec_.freq * length / rate * expm1_portable(t / length * rate);
            return a * sin_cycles(phase - std::floor(phase));
        }
        case signal_kind::silence: return 0.0;
        case signal_kind::dc: return a;
        case signal_kind::step: return n >= at_clock_ ? a : 0.0;
        case signal_kind::square:
            return std::fmod(spec_.freq * static_cast<double>(n), clock_hz_) < 0.5 * clock_hz_ ? a : -a;
        case signal_kind::noise: return a * uniform(rng_);
        case signal_kind::impulse:
            return n >= at_clock_ && static_cast<double>(n - at_clock_) < spec_.width ? a : 0.0;
    }
    return 0.0;
}

}  // namespace pdm::mod
