/*
 * Compares an expected and an actual sample table per channel, measuring differences in units of
 * the expected table's LSB: the count above tolerance, the first and largest difference, and the
 * RMS with its level against full scale. Only the channels and frames that both tables have are
 * compared, but a mismatch in either count makes equal false.
 */
#include "app/sample_compare.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pdm::app {
namespace {

double full_scale_of(const io::sample_table& t, double text_full_scale) {
    return t.audio ? t.full_scale : text_full_scale;
}

// Floating audio has no integer step, so one LSB is taken as full_scale * 2^-30; at full scale
// 1.0, a value of 0.5 becomes 2^29. Anything else counts in its own units.
double lsb_of(const io::sample_table& t) { return t.audio && t.floating ? std::ldexp(t.full_scale, -30) : 1.0; }

}  // namespace

comparison compare_samples(const io::sample_table& expected, const io::sample_table& actual, double tolerance,
                           double text_full_scale) {
    comparison r;
    r.expected_channels = expected.channels;
    r.actual_channels = actual.channels;
    const double lsb = lsb_of(expected);
    const double expected_scale = full_scale_of(expected, text_full_scale);
    r.full_scale = expected_scale / lsb;
    // Actual values to expected LSB.
    const double actual_to_lsb = expected_scale / full_scale_of(actual, text_full_scale) / lsb;

    const size_t channels = std::min(expected.channels, actual.channels);
    const size_t frames = std::min(expected.frames(), actual.frames());
    r.equal = expected.channels == actual.channels && expected.frames() == actual.frames();
    for (size_t c = 0; c < channels; ++c) {
        channel_comparison ch;
        ch.expected_count = expected.frames();
        ch.actual_count = actual.frames();
        ch.compared = frames;
        double sum_squares = 0.0;
        for (size_t i = 0; i < frames; ++i) {
            const double e = expected.values[i * expected.channels + c] / lsb;
            // With expected integer audio at full scale 32768 (lsb 1) and actual floating audio at
            // full scale 1.0, actual_to_lsb is 32768, so an actual 0.25 compares as 8192.
            const double a = actual.values[i * actual.channels + c] * actual_to_lsb;
            // Two NaNs are the same value; a NaN against a number differs
            // by infinitely much.
            const double d = std::isnan(e) && std::isnan(a) ? 0.0
                             : std::isnan(e) || std::isnan(a) ? std::numeric_limits<double>::infinity()
                                                              : std::fabs(a - e);
            sum_squares += d * d;
            // The test is strict: a difference exactly equal to the tolerance still counts as a
            // match.
            if (d > tolerance) {
                ++ch.differing;
                if (ch.first_difference < 0) ch.first_difference = static_cast<int64_t>(i);
            }
            if (d > ch.largest) {
                ch.largest = d;
                ch.largest_at = static_cast<int64_t>(i);
            }
        }
        ch.rms = frames > 0 ? std::sqrt(sum_squares / static_cast<double>(frames)) : 0.0;
        ch.rms_dbfs = 20.0 * std::log10(ch.rms / r.full_scale);
        if (ch.differing > 0) r.equal = false;
        r.channels.push_back(ch);
    }
    return r;
}

}  // namespace pdm::app
