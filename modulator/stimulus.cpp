/*
 * Checks a signal spec against a modulator order and clock, and turns a spec into bits.
 * check_signal returns a reason for refusing the spec, or an empty string when it can be made.
 * channel_stimulus::next fills its sample buffer from the signal generator and passes it through
 * sigma_delta_modulate, keeping the loop state from call to call. Overload signals take their own
 * path, in which samples at or past full scale become constant bits and reset the loop.
 */
#include "modulator/stimulus.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace pdm::mod {
namespace {

std::string dbfs(double level) {
    char s[32];
    // fabs lets negative dc, step and impulse levels be shown; 0.5 prints as -6.02 dBFS. It is
    // called only for levels past the limit, so never for 0.
    std::snprintf(s, sizeof s, "%+.2f dBFS", 20.0 * std::log10(std::fabs(level)));
    return s;
}

}  // namespace

std::string check_signal(const signal_spec& spec, modulator_order order, double clock_hz) {
    const double limit = max_stable_level(order);
    const std::string name = signal_name(spec.kind);
    const bool tonal = spec.kind == signal_kind::sine || spec.kind == signal_kind::two_tone ||
                       spec.kind == signal_kind::sweep || spec.kind == signal_kind::square ||
                       spec.kind == signal_kind::overload;
    const bool two_freqs = spec.kind == signal_kind::two_tone || spec.kind == signal_kind::sweep;
    // The negated comparison also refuses a NaN frequency.
    if (tonal && !(spec.freq > 0.0 && spec.freq < clock_hz / 2))
        return name + ": the frequency must lie between 0 and half the PDM clock";
    if (two_freqs && !(spec.freq2 > 0.0 && spec.freq2 < clock_hz / 2))
        return name + ": the second frequency must lie between 0 and half the PDM clock";
    // A sweep's rate of change is log(f2 / f): nothing to sweep when it is 0.
    if (spec.kind == signal_kind::sweep && spec.freq == spec.freq2)
        return name + ": f and f2 are the same frequency; for one frequency use sine";
    // Checked first because a NaN level would pass both the sign test and the limit test below.
    if (!std::isfinite(spec.level)) return name + ": the level is not a number";
    const bool may_be_negative =
        spec.kind == signal_kind::dc || spec.kind == signal_kind::step || spec.kind == signal_kind::impulse;
    if (spec.level < 0.0 && !may_be_negative) return name + ": the level must not be negative";
    if (spec.kind == signal_kind::impulse && !(spec.width >= 1.0))
        return name + ": the width must be at least one PDM clock";
    // Overload skips the stability limit: its level must exceed 1.0, and next handles the excess;
    // the default 1.995 (+6 dBFS) passes.
    if (spec.kind == signal_kind::overload) {
        if (!(spec.level > 1.0)) return "overload: the level must be above full scale (0 dBFS)";
        return "";
    }
    // The limit is on the magnitude: order 2 allows about 0.841 (-1.5 dBFS), so a dc level of
    // -0.95 is refused; order 4 allows about 0.562.
    if (std::fabs(spec.level) > limit) {
        char why[200];
        std::snprintf(why, sizeof why,
                      "%s: level %s is beyond what the order-%d modulator keeps stable (at most %s)", name.c_str(),
                      dbfs(spec.level).c_str(), static_cast<int>(order), dbfs(limit).c_str());
        return why;
    }
    return "";
}

channel_stimulus::channel_stimulus(const signal_spec& spec, modulator_order order, double clock_hz,
                                   int64_t total_clocks, uint64_t seed)
    : spec_(spec), order_(order), signal_(spec, clock_hz, total_clocks, seed) {}

bool channel_stimulus::next(uint8_t* bits, size_t count) {
    // resize keeps the buffer across calls and reallocates only when count grows.
    samples_.resize(count);
    signal_.fill(samples_.data(), count);
    if (spec_.kind != signal_kind::overload) return sigma_delta_modulate(state_, order_, samples_.data(), bits, count);

    // Past full scale the bits hold one value, as an overloaded modulator's
    // do; the loop restarts from rest once the signal is back. Between the
    // stable limit and full scale the input is held at the limit.
    const double limit = max_stable_level(order_);
    bool stable = true;
    for (size_t i = 0; i < count; ++i) {
        const double x = samples_[i];
        // At or past full scale the bit follows the sign, 0 for positive, and the cleared state
        // makes the loop start from rest at the next sample below full scale.
        if (std::fabs(x) >= 1.0) {
            bits[i] = x > 0.0 ? 0 : 1;
            state_ = sigma_delta_state{};
            continue;
        }
        // With order 4, an overload sample of 0.8 is fed as about 0.562.
        const double held = std::clamp(x, -limit, limit);
        // One sample per call so each one can be clamped; the modulate call comes first so that it
        // still runs once stable is false.
        stable = sigma_delta_modulate(state_, order_, &held, bits + i, 1) && stable;
    }
    return stable;
}

}  // namespace pdm::mod
