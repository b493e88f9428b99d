/*
 * Reads command-line quantities: split_number takes an optional single '+', reads the leading
 * double with std::from_chars and hands back the number with the unread suffix. Each parser then
 * accepts only its own suffixes, so any leftover text fails the parse. Frequencies take k/M/G and
 * "Hz". Levels take a plain fraction or dB, converted through mod::db_to_amplitude. Durations are
 * either a whole count of clocks or seconds, resolved against a clock rate later by
 * duration::clocks.
 */
#include "app/shared/units.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "modulator/portable_math.hpp"

namespace pdm::app {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    // ORing 0x20 folds ASCII capitals onto lower case ('H' 0x48 becomes 0x68, 'h'), which is all
    // the comparison needs for the letter suffixes matched here.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20);
           });
}

// The leading number and what follows it; nothing if there is no number or
// it is not finite. A leading '+' is accepted, as people write +6dBFS.
std::optional<std::pair<double, std::string_view>> split_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // from_chars takes '-' but not '+', so only one '+' is stripped here and a second one is
    // refused.
    if (!text.empty() && text.front() == '+') return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan"; isfinite turns those away.
    if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
    return std::pair{value, text.substr(static_cast<size_t>(end - text.data()))};
}

}  // namespace

std::optional<double> parse_frequency(std::string_view text) {
    auto number = split_number(text);
    if (!number) return std::nullopt;
    auto [value, rest] = *number;
    // 'k' matches in either case, but M and G only in upper case, so "1m" leaves "m" behind and
    // fails below. "1.5kHz" gives 1.5, then 1500, and leaves "Hz".
    if (!rest.empty() && (rest.front() == 'k' || rest.front() == 'K')) {
        value *= 1e3;
        rest.remove_prefix(1);
    } else if (!rest.empty() && rest.front() == 'M') {
        value *= 1e6;
        rest.remove_prefix(1);
    } else if (!rest.empty() && rest.front() == 'G') {
        value *= 1e9;
        rest.remove_prefix(1);
    }
    // An empty suffix is allowed, so "3.072M" alone gives 3072000.
    if (!rest.empty() && !iequals(rest, "hz")) return std::nullopt;
    return value;
}

std::optional<double> parse_level(std::string_view text) {
    const auto number = split_number(text);
    if (!number) return std::nullopt;
    const auto [value, rest] = *number;
    // A bare number is the fraction of full scale itself, with no conversion.
    if (rest.empty()) return value;
    // The generator's levels: the same factor on every machine.
    if (iequals(rest, "db") || iequals(rest, "dbfs")) return mod::db_to_amplitude(value);
    return std::nullopt;
}

int64_t duration::clocks(double clock_hz) const {
    // A non-negative bits field is the clock count as written; otherwise seconds are scaled and
    // rounded, e.g. 0.5 s at 3072000 Hz gives 1536000.
    return bits >= 0 ? bits : static_cast<int64_t>(std::llround(seconds * clock_hz));
}

std::optional<duration> parse_duration(std::string_view text) {
    const auto number = split_number(text);
    if (!number) return std::nullopt;
    const auto [value, rest] = *number;
    if (value < 0.0) return std::nullopt;
    duration d;
    // Unlike frequency and level, these suffixes are matched case-sensitively.
    if (rest == "b" || rest == "bits") {
        // 9e15 is below 2^53, so every accepted count is exact in the double and fits int64_t.
        if (value != std::floor(value) || value > 9.0e15) return std::nullopt;
        d.bits = static_cast<int64_t>(value);
        return d;
    }
    if (rest.empty() || rest == "s")
        d.seconds = value;
    else if (rest == "ms")
        d.seconds = value / 1e3;
    else
        return std::nullopt;
    // The limit is applied after the ms conversion, so "250000000ms" (250000 s) passes.
    if (d.seconds > 1e6) return std::nullopt;
    return d;
}

}  // namespace pdm::app
