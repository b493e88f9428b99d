/*
 * Checks and expands the channel words of a command line. parse_channel_list walks the list one
 * item at a time and refuses the whole list at its first bad item, with the reason in `why`.
 * split_pattern_problem scans a printf pattern one % at a time. split_name passes the pattern
 * straight to snprintf with one int, so it may only get a pattern that split_pattern_problem has
 * passed.
 */
#include "app/shared/channel_names.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

namespace pdm::app {
namespace {

bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// A decimal number of at most four digits at text[i..]; advances i.
std::optional<int> small_number(const std::string& text, size_t& i) {
    // Four digits at most keep stoi far from overflow. i stays past the digits even when they are
    // refused, but every caller gives up then.
    const size_t from = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == from || i - from > 4) return std::nullopt;
    return std::stoi(text.substr(from, i - from));
}

}  // namespace

std::optional<std::vector<int>> parse_channel_list(const std::string& text, int channels, std::string& why) {
    std::vector<int> list;
    std::vector<bool> named(static_cast<size_t>(channels), false);
    size_t i = 0;
    for (;;) {
        const size_t item_start = i;
        const std::optional<int> first = small_number(text, i);
        std::optional<int> last = first;
        if (first && i < text.size() && text[i] == '-') {
            ++i;
            last = small_number(text, i);
        }
        // The item's text, up to its comma, is used only in the messages: in "3,x" the second item
        // is quoted as 'x'.
        const size_t item_end = text.find(',', item_start);
        const std::string item = text.substr(item_start, item_end == std::string::npos ? std::string::npos
                                                                                       : item_end - item_start);
        // An item must be followed by a comma or the end. An empty list, an empty item as in
        // "0,,1", and a trailing comma all fail here, because small_number finds no digit.
        if (!first || !last || (i < text.size() && text[i] != ',')) {
            why = "'" + item + "' is not a channel number or a range such as 8-15";
            return std::nullopt;
        }
        if (*last < *first) {
            why = "'" + item + "' runs backwards; name the channels one by one for that order";
            return std::nullopt;
        }
        for (int c = *first; c <= *last; ++c) {
            if (c >= channels) {
                why = "channel " + std::to_string(c) + " is not among the " + std::to_string(channels) +
                      " channels (0 to " + std::to_string(channels - 1) + ")";
                return std::nullopt;
            }
            // `named` also catches a channel that overlapping ranges repeat, as in 0-3,2.
            if (named[static_cast<size_t>(c)]) {
                why = "channel " + std::to_string(c) + " is named twice";
                return std::nullopt;
            }
            named[static_cast<size_t>(c)] = true;
            list.push_back(c);
        }
        // This is the only return of a list, and it comes only at the end of the text, so the list
        // is never empty.
        if (i == text.size()) return list;
        ++i;  // the comma
    }
}

std::string split_pattern_problem(const std::string& pattern) {
    if (pattern.size() > 1024) return "the --split pattern is longer than a file name can be";
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // An example: mic_%02d.wav has the flag 0, a width of 2 and the conversion d, which makes
        // one conversion.
        if (pattern[i] != '%') continue;
        // %% writes a single % and counts as no conversion. A lone % at the very end reaches the
        // check below with i past the end and is refused.
        if (++i < pattern.size() && pattern[i] == '%') continue;
        while (i < pattern.size() && std::string_view("-+ 0#").find(pattern[i]) != std::string_view::npos) ++i;
        size_t digits = 0;
        while (i < pattern.size() && is_digit(pattern[i])) ++i, ++digits;
        if (i < pattern.size() && pattern[i] == '.') {
            ++i;
            size_t precision = 0;
            while (i < pattern.size() && is_digit(pattern[i])) ++i, ++precision;
            // digits counts the characters of the width or the precision, not their value: %999d
            // passes with 3, while %1000d and %.1000d are refused with 4.
            digits = std::max(digits, precision);
        }
        if (i >= pattern.size() || std::string_view("diu").find(pattern[i]) == std::string_view::npos)
            return "'" + pattern + "' has a % that is not an integer conversion such as %d or %02d (%% writes a %)";
        if (digits > 3) return "'" + pattern + "': a width of more than three digits makes no file name";
        ++conversions;
    }
    if (conversions != 1)
        return "'" + pattern + "' needs exactly one channel number, such as %d or %02d in mic_%02d.wav";
    return "";
}

std::string split_name(const std::string& pattern, int channel) {
    // The pattern holds one integer conversion and nothing else after a %:
    // printf reads exactly the one int given.
    char name[4096];
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#endif
    // n is the length of the whole name even when the buffer is too short, hence the clamp below.
    // A negative n gives an empty name.
    const int n = std::snprintf(name, sizeof name, pattern.c_str(), channel);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    // A pattern of at most 1024 characters and a width of at most 999 fit.
    return n < 0 ? std::string() : std::string(name, std::min(static_cast<size_t>(n), sizeof name - 1));
}

}  // namespace pdm::app
