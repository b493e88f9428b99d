#include "app/shared/number_text.hpp"

#include <limits>

namespace pdm::app {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits to a value, with overflow found rather than wrapped.
std::optional<int64_t> digits_value(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : digits) {
        if (!is_digit(c)) return std::nullopt;
        if (value > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

std::optional<int64_t> parse_decimal(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    const std::optional<int64_t> value = digits_value(negative ? text.substr(1) : text);
    if (!value) return std::nullopt;
    return negative ? -*value : *value;
}

std::optional<int64_t> parse_hz(std::string_view text) {
    // The unit in any case (Hz, hz, HZ); the prefixes k and M only as SI writes them, since m is milli.
    if (text.size() >= 2 && (text[text.size() - 2] | 0x20) == 'h' && (text.back() | 0x20) == 'z') text.remove_suffix(2);
    int exponent = 0;
    if (!text.empty() && (text.back() == 'k' || text.back() == 'M')) {
        exponent = text.back() == 'k' ? 3 : 6;
        text.remove_suffix(1);
    }
    std::string_view whole = text, fraction;
    if (const size_t point = text.find('.'); point != std::string_view::npos) {
        whole = text.substr(0, point);
        fraction = text.substr(point + 1);
        if (exponent == 0 || fraction.empty()) return std::nullopt;
    }
    // The fraction's digits beyond the exponent must be zeros: whole Hz.
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    if (static_cast<int>(fraction.size()) > exponent) return std::nullopt;
    const std::optional<int64_t> w = digits_value(whole);
    const std::optional<int64_t> f = fraction.empty() ? std::optional<int64_t>(0) : digits_value(fraction);
    if (!w || !f) return std::nullopt;
    int64_t scale = 1, fraction_scale = 1;
    for (int i = 0; i < exponent; ++i) scale *= 10;
    for (size_t i = fraction.size(); i < static_cast<size_t>(exponent); ++i) fraction_scale *= 10;
    if (*w > std::numeric_limits<int64_t>::max() / scale - 1) return std::nullopt;
    return *w * scale + *f * fraction_scale;
}

}  // namespace pdm::app
