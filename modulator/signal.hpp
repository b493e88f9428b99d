// Test signals for the modulator: each a function of time, sampled once per
// PDM clock, in full scale (1.0 is a steady run of clear bits).
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

namespace pdm::mod {

enum class signal_kind { sine, two_tone, sweep, silence, dc, step, square, noise, impulse, overload };

struct signal_spec {
    signal_kind kind = signal_kind::sine;
    // The peak magnitude as a fraction of full scale. Two tones share it
    // equally (each at half); noise is uniform within +-level. For dc, step
    // and impulse it may be negative.
    double level = 0.5011872336272722;  // -6 dBFS
    double freq = 1000.0;               // Hz: sine, square, overload, the first tone, the sweep's start
    double freq2 = 1500.0;              // Hz: the second tone, the sweep's end
    double at = -1.0;                   // seconds: when the step or impulse comes; < 0 is the middle
    double width = 128.0;               // PDM clocks the impulse lasts
};

// The name as the generator's command line spells it ("two-tone").
const char* signal_name(signal_kind kind);

// The default spec of a kind (its level, frequencies).
signal_spec default_spec(signal_kind kind);

// The signal's samples at one PDM clock, in time order from t = 0.
class signal_generator {
public:
    // total_clocks: the length of the whole signal, which places the sweep's
    // end and the default step and impulse times. seed: the noise's seed.
    signal_generator(const signal_spec& spec, double clock_hz, int64_t total_clocks, uint64_t seed);
    void fill(double* out, size_t count);

private:
    double sample(int64_t n);

    signal_spec spec_;
    double clock_hz_;
    int64_t total_clocks_;
    int64_t at_clock_;
    int64_t n_ = 0;
    std::mt19937_64 rng_;
};

}  // namespace pdm::mod
