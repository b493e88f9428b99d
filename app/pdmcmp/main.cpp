// pdmcmp: compares two files of samples (text columns, WAV, FLAC) channel by
// channel and says where and by how much they differ. Exit status as cmp:
// 0 equal (within the tolerance), 1 different, 2 trouble.
#include <CLI/CLI.hpp>

#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/shared/cli_parse.hpp"
#include "app/shared/interruption.hpp"
#include "app/pdmcmp/sample_compare.hpp"
#include "app/shared/message_text.hpp"
#include "app/shared/platform.hpp"
#include "app/shared/standard_streams.hpp"
#include "app/shared/units.hpp"

namespace {

// Each path out of compare ends in one of these; differ_status is returned only after a full
// report, when the comparison found the files unequal.
constexpr int equal_status = 0, differ_status = 1, trouble_status = 2;
constexpr const char* usage_hint = "usage: pdmcmp [OPTIONS] EXPECTED ACTUAL  (pdmcmp --help for more)";

// Given to CLI11 as the footer, so --help prints it after the list of options.
constexpr const char* footer = R"(Files: text with one frame per line, channels as columns separated by tabs,
spaces or commas; a first line that is not numbers is a header, whose names
name the channels. When both files have such a header, columns are matched
by name: only the names both hold are compared, an expected column the
actual file lacks is listed, and an actual column the expected file lacks
is a difference; a header naming a column twice is refused. Integers and
hex floats are read exactly; a decimal with a point or an exponent as the
float32 it rounds from, when rounding that float32 to the text's digits
gives the text, else as a double. Or any audio file libsndfile reads (WAV,
FLAC): integer samples count in their own steps, float samples in 2^-30 of
full scale. Samples and channels count from 0. A hint tells an actual file
that is the expected one negated, scaled by a power of two, or up to 8
samples late or early. With --hex-bits N the actual file's values are hex
registers of N bits, as a simulator's $fwrite("%h") writes them (0x or not,
two's complement); an x or z digit makes a value unknown, which is always a
difference.

Examples:
  pdmcmp expected.txt my_design.txt
  pdmcmp --tolerance 2 --rate 24k expected.txt fixed_point.txt
  pdmcmp --json --differences 10 expected.wav my_design.wav
  pdmcmp --actual-full-scale 2^23 expected.txt my_design_24bit.txt
  pdmcmp stages.txt my_halfband.txt   (both with headers: by name)
  pdmcmp --hex-bits 32 stages.txt bench_dump.hex

Exit status: 0 equal (within the tolerance); 1 different; 2 wrong command
line or a file that cannot be read.)";

// Shortest form that reads back as the same double.
std::string number(double v) {
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char s[64];
    // With no format, to_chars writes the shortest text that reads back as the same double, which
    // fits well within 64 characters.
    const auto r = std::to_chars(s, s + sizeof s, v);
    return std::string(s, r.ptr);
}

// JSON has no literal for infinity or NaN, so any non-finite value is written as null.
std::string json_number(double v) { return std::isfinite(v) ? number(v) : "null"; }

// A value as a file holds it: an integer as one, a float32 as the shortest
// text that reads back to it ("-3787.042", not its 14 exact digits).
std::string value_text(double v, bool unknown = false) {
    if (unknown) return "unknown (x or z)";
    if (std::isnan(v)) return "nan";
    // Whole numbers below 2^53 go through %.0f so that they never take exponent form: 1000000.0
    // prints as "1000000", where the shortest form would be "1e+06". Below 2^53 at most 16 digits
    // and a sign are needed, well within 32 bytes.
    if (std::isfinite(v) && std::fabs(v) < 0x1p53 && v == std::trunc(v)) {
        char s[32];
        std::snprintf(s, sizeof s, "%.0f", v);
        return s;
    }
    // A double that survives the round trip through float came from a float32, so the float's own
    // shortest text is printed: the float nearest -3787.042 prints as "-3787.042" rather than the
    // digits of its exact double value.
    const auto single = static_cast<float>(v);
    if (std::isfinite(v) && static_cast<double>(single) == v) {
        char s[64];
        const auto r = std::to_chars(s, s + sizeof s, single);
        return std::string(s, r.ptr);
    }
    return number(v);
}

using pdm::app::json_string;

// Unknown hex values arrive as NaN, so in the JSON report they, too, become null.
std::string json_value(double v) { return std::isfinite(v) ? value_text(v) : "null"; }

std::string hint_text(const pdm::app::difference_hint& h) {
    // Only -1 is a bare negation; any other factor is a signed power of two, whose exponent ilogb
    // gives: 0.25 gives 2^-2, and -8 gives "negated and multiplied by 2^3".
    if (h.factor == -1) return "the expected values negated";
    if (h.factor != 0)
        return std::string(h.factor < 0 ? "the expected values negated and " : "the expected values ") +
               "multiplied by 2^" + std::to_string(std::ilogb(h.factor));
    // A positive shift means the actual values come late, a negative one early; a shift of 2 reads
    // "2 samples late".
    const int n = std::abs(h.shift);
    const std::string samples = std::to_string(n) + (n == 1 ? " sample" : " samples");
    return h.shift > 0 ? "the expected values " + samples + " late" : "the expected values " + samples + " early";
}

// By the expected file's column, and the actual file's where that is another.
std::string channel_label(const pdm::app::channel_comparison& ch) {
    // For example, expected column 2 named "x", found in actual column 5, reads "channel 2 (x,
    // actual column 5)"; an unnamed column at the same position is just "channel 2".
    std::string s = "channel " + std::to_string(ch.expected_column);
    if (!ch.name.empty() || ch.actual_column != ch.expected_column)
        s += " (" + pdm::app::printable(ch.name, 80) +
             (ch.actual_column != ch.expected_column
                  ? std::string(ch.name.empty() ? "" : ", ") + "actual column " + std::to_string(ch.actual_column)
                  : "") +
             ")";
    return s;
}

std::string name_list(const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : ", ") + pdm::app::printable(n, 80);
    return s;
}

std::string json_names(const std::vector<std::string>& names) {
    std::string s = "[";
    // The size check is true once anything follows the opening bracket, so every name but the
    // first gets a comma before it.
    for (const auto& n : names) s += (s.size() > 1 ? "," : "") + json_string(n);
    return s + "]";
}

// A rate of 0 is what the comparison gives for a text file, which has none.
std::string rate_or_null(int rate) { return rate > 0 ? std::to_string(rate) : "null"; }

std::string time_at(int64_t index, double rate) {
    // Without a rate no time is shown. With one, sample 48000 at 24000 Hz gives " (2 s)", rounded
    // by %.6g to six significant digits.
    if (rate <= 0) return "";
    char s[48];
    std::snprintf(s, sizeof s, " (%.6g s)", static_cast<double>(index) / rate);
    return s;
}

void print_text(const pdm::app::comparison& r, const std::string& expected, const std::string& actual,
                double tolerance, double rate, size_t listed) {
    std::cout << (r.equal ? "equal" : "differ") << ": " << pdm::app::printable(expected) << " and "
              << pdm::app::printable(actual);
    if (tolerance > 0) std::cout << ", tolerance " << number(tolerance) << " LSB";
    std::cout << "\n";
    // A rate of 0 belongs to a text file, so rates are called different only when both files are
    // audio and disagree.
    if (r.expected_rate != 0 && r.actual_rate != 0 && r.expected_rate != r.actual_rate)
        std::cout << "  sample rates differ: " << r.expected_rate << " Hz expected, " << r.actual_rate
                  << " Hz actual\n";
    if (r.by_name) {
        std::cout << "  columns matched by name: " << r.channels.size() << " of " << r.expected_channels
                  << " expected compared";
        if (!r.expected_only.empty()) std::cout << "; not in the actual file: " << name_list(r.expected_only);
        std::cout << "\n";
        if (!r.actual_only.empty())
            std::cout << "  actual columns not in the expected file: " << name_list(r.actual_only) << "\n";
    } else if (r.expected_channels != r.actual_channels)
        std::cout << "  channels differ: " << r.expected_channels << " expected, " << r.actual_channels
                  << " actual; the first " << r.channels.size() << " compared\n";
    for (size_t c = 0; c < r.channels.size(); ++c) {
        const auto& ch = r.channels[c];
        std::cout << "  " << channel_label(ch) << ": ";
        if (ch.expected_count == ch.actual_count)
            std::cout << ch.compared << " samples";
        else
            std::cout << "lengths differ, " << ch.expected_count << " expected, " << ch.actual_count
                      << " actual; the first " << ch.compared << " compared";
        // The comparison keeps at least one difference per channel even when none are to be
        // listed, so the first one's values are at hand here.
        if (ch.differing > 0 && !ch.differences.empty())
            std::cout << "; " << ch.differing << " differ"
                      << (ch.unknown > 0 ? " (" + std::to_string(ch.unknown) + " unknown, x or z)" : "")
                      << ", the first at sample " << ch.first_difference
                      << time_at(ch.first_difference, rate) << ", expected "
                      << value_text(ch.differences.front().expected, ch.differences.front().expected_unknown)
                      << ", actual " << value_text(ch.differences.front().actual, ch.differences.front().actual_unknown);
        // The RMS is rounded to one decimal, so -96.34 dBFS prints as -96.3. A largest difference
        // above 0 is printed even when it lies within the tolerance.
        if (ch.largest > 0)
            std::cout << "; largest difference " << number(ch.largest) << " LSB at sample " << ch.largest_at
                      << time_at(ch.largest_at, rate) << "; difference RMS " << number(std::round(ch.rms_dbfs * 10) / 10)
                      << " dBFS";
        else if (ch.compared > 0)
            std::cout << ", identical";
        std::cout << "\n";
        // Lists every difference the comparison kept, which is at most the number asked for.
        if (listed > 0)
            for (const auto& d : ch.differences)
                std::cout << "    sample " << d.index << time_at(d.index, rate) << ": expected "
                          << value_text(d.expected, d.expected_unknown) << ", actual "
                          << value_text(d.actual, d.actual_unknown) << ", "
                          << number(d.difference) << " LSB apart\n";
        if (ch.hint.any()) std::cout << "    hint: the actual values are " << hint_text(ch.hint) << "\n";
    }
}

void print_json(const pdm::app::comparison& r, const std::string& expected, const std::string& actual,
                double tolerance, double rate, size_t listed) {
    // The whole object is built in one string and written with a single output, so a failed write
    // is caught afterwards by the one stream check in compare.
    std::string s = "{\"equal\":" + std::string(r.equal ? "true" : "false") +
                    ",\"expected\":" + json_string(expected) + ",\"actual\":" + json_string(actual) +
                    ",\"tolerance\":" + number(tolerance) + ",\"rate\":" + (rate > 0 ? number(rate) : "null") +
                    ",\"expected_rate\":" + rate_or_null(r.expected_rate) +
                    ",\"actual_rate\":" + rate_or_null(r.actual_rate) +
                    ",\"full_scale\":" + number(r.full_scale) +
                    ",\"actual_full_scale\":" + number(r.actual_full_scale) +
                    ",\"expected_channels\":" + std::to_string(r.expected_channels) +
                    ",\"actual_channels\":" + std::to_string(r.actual_channels) + ",\"channels\":[";
    for (size_t c = 0; c < r.channels.size(); ++c) {
        const auto& ch = r.channels[c];
        // Negative indices stand for none: no difference seen, or no largest one. JSON gives them
        // null, as it does times when no rate is known.
        const auto index = [](int64_t i) { return i < 0 ? std::string("null") : std::to_string(i); };
        const auto time = [&](int64_t i) { return i < 0 || rate <= 0 ? std::string("null") : number(static_cast<double>(i) / rate); };
        const bool any = !ch.differences.empty();
        s += std::string(c ? "," : "") + "{\"channel\":" + std::to_string(ch.expected_column) +
             ",\"expected_count\":" + std::to_string(ch.expected_count) +
             ",\"actual_count\":" + std::to_string(ch.actual_count) + ",\"compared\":" + std::to_string(ch.compared) +
             ",\"differing\":" + std::to_string(ch.differing) + ",\"first_difference\":" + index(ch.first_difference) +
             ",\"first_difference_seconds\":" + time(ch.first_difference) +
             ",\"first_difference_expected\":" + (any ? json_value(ch.differences.front().expected) : "null") +
             ",\"first_difference_actual\":" + (any ? json_value(ch.differences.front().actual) : "null") +
             ",\"largest_difference\":" + json_number(ch.largest) + ",\"largest_difference_at\":" + index(ch.largest_at) +
             ",\"difference_rms\":" + json_number(ch.rms) + ",\"difference_rms_dbfs\":" + json_number(ch.rms_dbfs) +
             ",\"name\":" + (ch.name.empty() ? std::string("null") : json_string(ch.name)) + ",\"hint\":" +
             (ch.hint.factor != 0  ? "{\"factor\":" + number(ch.hint.factor) + "}"
              : ch.hint.shift != 0 ? "{\"shift\":" + std::to_string(ch.hint.shift) + "}"
                                   : std::string("null"));
        s += ",\"unknown\":" + std::to_string(ch.unknown);
        // The actual file's column is written only when columns were matched by name, since
        // otherwise it equals the channel number.
        if (r.by_name) s += ",\"actual_column\":" + std::to_string(ch.actual_column);
        if (listed > 0) {
            s += ",\"differences\":[";
            for (size_t i = 0; i < ch.differences.size(); ++i) {
                const auto& d = ch.differences[i];
                s += std::string(i ? "," : "") + "{\"sample\":" + std::to_string(d.index) +
                     ",\"seconds\":" + time(d.index) + ",\"expected\":" + json_value(d.expected) +
                     ",\"actual\":" + json_value(d.actual) + ",\"difference\":" + json_number(d.difference) + "}";
            }
            s += "]";
        }
        s += "}";
    }
    s += "]";
    if (r.by_name)
        s += ",\"matched_by_name\":true,\"expected_only\":" + json_names(r.expected_only) +
             ",\"actual_only\":" + json_names(r.actual_only);
    std::cout << s << "}\n";
}

// A full scale: a number, or a power of two written 2^N.
std::optional<double> full_scale(const std::string& text) {
    double value = 0.0;
    // "2^N" takes a whole exponent from 0 to 1000, all of which ldexp turns into a finite double:
    // "2^23" gives 8388608. The digits must run to the end of the text, so "2^" or "2^23x" is
    // refused.
    if (text.rfind("2^", 0) == 0) {
        int bits = 0;
        const auto [end, ec] = std::from_chars(text.data() + 2, text.data() + text.size(), bits);
        if (ec != std::errc() || end != text.data() + text.size() || bits < 0 || bits > 1000) return std::nullopt;
        return std::ldexp(1.0, bits);
    }
    // Any other text must read whole as a finite double above zero, so "0", "-1" and "inf" are
    // refused.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

int cannot_write_report() {
    // errno still holds the failed write's cause; a reader that has gone away goes to
    // end_as_reader_gone before the message below is printed.
    if (pdm::app::reader_gone(errno)) pdm::app::end_as_reader_gone();
    std::cerr << "pdmcmp: cannot write standard output: " << std::strerror(errno) << "\n";
    return trouble_status;
}

int compare(int argc, char** argv) {
    // The default full scale, 1073741824, is 2^30, the same steps in which the footer counts float
    // samples.
    std::string expected_path, actual_path, rate_text, full_scale_text = "1073741824", expected_scale_text,
                                                       actual_scale_text;
    double tolerance = 0.0;
    size_t listed = 0;
    bool json = false;
    pdm::app::compare_options options;

    CLI::App app{"Compares two files of samples channel by channel: the first difference, the largest, and the "
                 "RMS of the difference.",
                 "pdmcmp"};
    app.set_version_flag("--version", PDMDEC_VERSION);
    app.footer(footer);
    app.add_option("EXPECTED", expected_path, "the reference samples (from pdmdec or pdmgen --expect)")
        ->required()
        ->type_name("FILE");
    app.add_option("ACTUAL", actual_path, "the samples under test")->required()->type_name("FILE");
    app.add_option("--tolerance", tolerance, "accept differences up to N LSB")->capture_default_str();
    app.add_option("--rate", rate_text, "the sample rate (24k, 48000), to give times (default: an audio file's)");
    app.add_option("--full-scale", full_scale_text,
                   "full scale of text files, in their units (8388608 or 2^23 for 24 bits)")
        ->default_str("1073741824");
    app.add_option("--expected-full-scale", expected_scale_text, "the expected text file's, if not --full-scale")
        ->type_name("N");
    app.add_option("--actual-full-scale", actual_scale_text, "the actual text file's, if not --full-scale")
        ->type_name("N");
    app.add_option("--hex-bits", options.actual_hex_bits,
                   "the actual file holds hex registers of N bits, as $fwrite(\"%h\") writes them (x, z: unknown)")
        ->check(CLI::Range(1, 64))
        ->type_name("N");
    app.add_option("--expected-hex-bits", options.expected_hex_bits, "the same for the expected file")
        ->check(CLI::Range(1, 64))
        ->type_name("N");
    app.add_option("--differences", listed, "list the first N differences of each channel")->type_name("N");
    app.add_flag("--json", json, "the report as one JSON object");
    // A status means the run ends here, as for --help, --version or a bad command line. If
    // whatever was printed could not be written, that is reported as trouble instead.
    if (const std::optional<int> status = pdm::app::parse_or_answer(app, argc, argv, usage_hint, std::cout, std::cerr)) {
        if (!pdm::app::standard_output_written(std::cout)) return cannot_write_report();
        return *status;
    }
    // Comparisons with NaN are all false: such a tolerance would pass
    // everything.
    if (!(std::isfinite(tolerance) && tolerance >= 0)) {
        std::cerr << "pdmcmp: --tolerance: a finite number of 0 or more is needed\n" << usage_hint << "\n";
        return trouble_status;
    }
    options.tolerance = tolerance;
    options.listed = listed;
    // The order matters: --full-scale sets both sides first, then the two specific options
    // override their own side. With --full-scale 2^23 --actual-full-scale 2^15, the expected side
    // is 8388608 and the actual side 32768. Because the default text is not empty, both sides are
    // always set.
    for (const auto& [name, text, scale] :
         {std::tuple{"--full-scale", &full_scale_text, &options.expected_full_scale},
          std::tuple{"--expected-full-scale", &expected_scale_text, &options.expected_full_scale},
          std::tuple{"--actual-full-scale", &actual_scale_text, &options.actual_full_scale}}) {
        if (text->empty()) continue;
        const std::optional<double> value = full_scale(*text);
        if (!value) {
            std::cerr << "pdmcmp: " << name << ": a finite number above 0 is needed (8388608, 2^23), not '"
                      << pdm::app::printable(*text, 40) << "'\n"
                      << usage_hint << "\n";
            return trouble_status;
        }
        *scale = *value;
        // --expected-full-scale shares this target, so only the name tells the general option
        // apart; only that one also sets the actual side.
        if (scale == &options.expected_full_scale && name == std::string("--full-scale"))
            options.actual_full_scale = *value;
    }
    // Standard input can be read only once, so it cannot serve as both files.
    if (expected_path == "-" && actual_path == "-") {
        std::cerr << "pdmcmp: only one of the files can be standard input\n" << usage_hint << "\n";
        return trouble_status;
    }
    double rate = 0;
    if (!rate_text.empty()) {
        const auto r = pdm::app::parse_frequency(rate_text);
        if (!r || *r <= 0) {
            std::cerr << "pdmcmp: --rate: cannot read '" << pdm::app::printable(rate_text, 40) << "' (24k, 48000)\n"
                      << usage_hint << "\n";
            return trouble_status;
        }
        rate = *r;
    }

    std::string error;
    // On failure the comparison leaves its reason in error, which is shown through printable with
    // a cap of 1024 characters.
    const auto r = pdm::app::compare_sample_files(expected_path, actual_path, options, error);
    if (!r) {
        std::cerr << "pdmcmp: " << pdm::app::printable(error, 1024) << "\n";
        return trouble_status;
    }
    // Without --rate the rate comes from an audio file. Between two text files it stays 0, and the
    // report then carries no times.
    if (rate == 0) rate = r->sample_rate;

    if (json)
        print_json(*r, expected_path, actual_path, tolerance, rate, listed);
    else
        print_text(*r, expected_path, actual_path, tolerance, rate, listed);
    // A report that could not be written fully ends as trouble, never with a status that claims
    // equal or different.
    if (!pdm::app::standard_output_written(std::cout)) return cannot_write_report();
    return r->equal ? equal_status : differ_status;
}

}  // namespace

// Both guards run before anything can be printed, so that a closed descriptor or a reader that has
// gone away is met by the checks above.
int main(int argc, char** argv) {
    pdm::app::guard_standard_descriptors();
    pdm::app::platform::ignore_broken_pipes();
    try {
        return compare(argc, argv);
    } catch (const std::bad_alloc&) {
        std::cerr << "pdmcmp: not enough memory\n";
        return trouble_status;
    }
}
