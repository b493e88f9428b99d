/*
 * Declares the capture options on a CLI11 app and, once it has parsed, checks them and fills
 * capture_options. add_capture_options keeps the option handles and the raw text in
 * capture_option_words. finish_capture_options reads those words back, so it must run after
 * parsing. It rejects capture options given without a capture input, converts the edge, delay and
 * CSV rate, splits the data names and sets the channel count.
 */
#include "app/shared/capture_options.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "app/shared/units.hpp"

namespace pdm::app {
namespace {

// A time after the edge: 10ns, 2.5us, 0.1e-6 (seconds), 0.
std::optional<double> parse_delay(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod takes the number and the rest of the text must be exactly one of the units, so 2.5us
    // gives 2.5e-6 and 0 alone gives 0 seconds, while a space before the unit or an unknown unit
    // such as min fails.
    const double number = std::strtod(begin, &end);
    // NaN, infinities and negative times are refused.
    if (end == begin || !std::isfinite(number) || number < 0) return std::nullopt;
    const std::string unit(end);
    for (const auto& [name, seconds] : {std::pair<const char*, double>{"", 1}, {"s", 1}, {"ms", 1e-3}, {"us", 1e-6},
                                        {"ns", 1e-9}, {"ps", 1e-12}})
        if (unit == name) return number * seconds;
    return std::nullopt;
}

}  // namespace

void add_capture_options(CLI::App& app, capture_options& c, capture_option_words& words) {
    const char* group = "Captures (--input-format vcd, sigrok or csv; .vcd.gz and .csv.gz are inflated as read)";
    words.clock = app.add_option("--clock", c.clock,
                                 "the clock line: its full name (tb.mic.pdm_clk; Verilator's TOP. may be left out), a "
                                 "last component only one line has (pdm_clk), one bit of a vector (bus[3]), or a logic "
                                 "analyser's probe name or number (a number is a probe's own name where the probes are "
                                 "named 0, 1, ...); without it, the one-bit line that toggles most often and steadily")
                      ->type_name("NAME")
                      ->group(group);
    words.data = app.add_option("--data", words.data_list,
                                "the data lines, named as --clock; a vector's name alone is all of its bits, in index "
                                "order (pdm for pdm[3:0]: pdm[0] to pdm[3]); each gives a channel, or two with --edge "
                                "both (channels in this order: data line first, then edge)")
                     ->type_name("NAME[,NAME...]")
                     ->group(group);
    app.add_option("--edge", words.edge,
                   "the clock edges that take a bit: rising, falling, or both (two microphones on one data line: the "
                   "rising-edge bits are the first channel, the falling-edge bits the second)")
        ->check(CLI::IsMember({"rising", "falling", "both"}))
        ->capture_default_str()
        ->group(group);
    words.delay_option =
        app.add_option("--sample-delay", words.delay,
                       "take the bit this long after the edge (10ns, 0.2us, seconds without a unit) instead of the "
                       "value held just before it, for captures whose data changes on the sampling edge; less "
                       "than half the clock's period")
            ->type_name("TIME")
            ->group(group);
    words.csv_rate_option = app.add_option("--csv-rate", words.csv_rate,
                                           "a CSV export without a time column: its rows are samples at this rate")
                                ->type_name("HZ")
                                ->group(group);
}

std::string finish_capture_options(capture_options& c, const capture_option_words& words, bool capture,
                                   int channels_given, int& channels) {
    // Counts an option as used if it appeared on the command line, and the edge if it is anything
    // but rising, so an explicit --edge rising passes without a capture.
    const bool any = words.clock->count() + words.data->count() + words.delay_option->count() +
                         words.csv_rate_option->count() >
                     0 || words.edge != "rising";
    if (!capture) {
        if (any)
            return "--clock, --data, --edge, --sample-delay and --csv-rate apply to captures: add --input-format vcd, "
                   "sigrok or csv";
        return "";
    }
    // The IsMember check leaves only these three words, so anything that is not both or falling is
    // rising.
    c.edge = words.edge == "both" ? io::clock_edge::both
             : words.edge == "falling" ? io::clock_edge::falling
                                       : io::clock_edge::rising;
    if (words.delay_option->count() > 0) {
        const std::optional<double> delay = parse_delay(words.delay);
        if (!delay) return "--sample-delay: " + words.delay + " is not a time (10ns, 0.2us, 1e-8)";
        c.sample_delay = *delay;
    }
    if (words.csv_rate_option->count() > 0) {
        const std::optional<double> rate = parse_frequency(words.csv_rate);
        if (!rate || !(*rate > 0)) return "--csv-rate: " + words.csv_rate + " is not a frequency (24M, 100MHz)";
        c.csv_rate = *rate;
    }
    // Cleared first so the list holds only the names from this command line.
    c.data.clear();
    if (words.data->count() > 0) {
        // Splits on commas, the last piece running to the end of the text; an empty piece, as in
        // a,,b or after a trailing comma, stops with an error.
        for (size_t from = 0;;) {
            const size_t comma = words.data_list.find(',', from);
            c.data.push_back(words.data_list.substr(from, comma == std::string::npos ? comma : comma - from));
            if (c.data.back().empty()) return "--data: an empty name in " + words.data_list;
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
    }
    const int per_line = c.edge == io::clock_edge::both ? 2 : 1;
    // Each data line gives one channel, or two with --edge both, and the total may not pass 64: 33
    // lines with both make 66 and are refused.
    if (!c.data.empty() && static_cast<int>(c.data.size()) * per_line > 64)
        return "--data: " + std::to_string(c.data.size()) + " data lines with --edge " + words.edge + " make " +
               std::to_string(c.data.size() * static_cast<size_t>(per_line)) + " channels; at most 64 are decoded";
    // Only an explicit --channels together with explicit --data names is checked here.
    if (channels_given > 0 && !c.data.empty() && channels_given != static_cast<int>(c.data.size()) * per_line)
        return "--channels " + std::to_string(channels_given) + " does not match " + std::to_string(c.data.size()) +
               " data line(s) with --edge " + words.edge + "; leave --channels out for a capture";
    // Without --data one line is assumed, giving 1 or 2 channels; open_capture_input later sets
    // the count from the data lines the capture yields.
    channels = static_cast<int>(std::max<size_t>(c.data.size(), 1)) * per_line;
    return "";
}

}  // namespace pdm::app
