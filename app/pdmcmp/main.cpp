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

#include "app/shared/cli_parse.hpp"
#include "app/pdmcmp/sample_compare.hpp"
#include "app/shared/message_text.hpp"
#include "app/shared/platform.hpp"
#include "app/shared/standard_streams.hpp"
#include "app/shared/units.hpp"

namespace {

constexpr int equal_status = 0, differ_status = 1, trouble_status = 2;
constexpr const char* usage_hint = "usage: pdmcmp [OPTIONS] EXPECTED ACTUAL  (pdmcmp --help for more)";

constexpr const char* footer = R"(Files: text with one frame per line, channels as columns separated by tabs or
spaces, integers or floats (decimal or C99 hex); a first line that is not
numbers (a header) is skipped. Or any audio file libsndfile reads (WAV, FLAC):
integer samples count in their own steps, float samples in 2^-30 of full
scale. Samples and channels count from 0.

Examples:
  pdmcmp expected.txt my_design.txt
  pdmcmp --tolerance 2 --rate 24k expected.txt fixed_point.txt
  pdmcmp --json expected.wav my_design.wav
  pdmcmp --full-scale 8388608 expected_s24.wav my_design_24bit.txt

Exit status: 0 equal (within the tolerance); 1 different; 2 wrong command
line or a file that cannot be read.)";

// Shortest form that reads back as the same double.
std::string number(double v) {
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char s[64];
    const auto r = std::to_chars(s, s + sizeof s, v);
    return std::string(s, r.ptr);
}

std::string json_number(double v) { return std::isfinite(v) ? number(v) : "null"; }

std::string rate_or_null(int rate) { return rate > 0 ? std::to_string(rate) : "null"; }

using pdm::app::json_string;

std::string time_at(int64_t index, double rate) {
    if (rate <= 0) return "";
    char s[48];
    std::snprintf(s, sizeof s, " (%.6g s)", static_cast<double>(index) / rate);
    return s;
}

void print_text(const pdm::app::comparison& r, const std::string& expected, const std::string& actual,
                double tolerance, double rate) {
    std::cout << (r.equal ? "equal" : "differ") << ": " << pdm::app::printable(expected) << " and "
              << pdm::app::printable(actual);
    if (tolerance > 0) std::cout << ", tolerance " << number(tolerance) << " LSB";
    std::cout << "\n";
    if (r.expected_rate != 0 && r.actual_rate != 0 && r.expected_rate != r.actual_rate)
        std::cout << "  sample rates differ: " << r.expected_rate << " Hz expected, " << r.actual_rate
                  << " Hz actual\n";
    if (r.expected_channels != r.actual_channels)
        std::cout << "  channels differ: " << r.expected_channels << " expected, " << r.actual_channels
                  << " actual; the first " << r.channels.size() << " compared\n";
    for (size_t c = 0; c < r.channels.size(); ++c) {
        const auto& ch = r.channels[c];
        std::cout << "  channel " << c << ": ";
        if (ch.expected_count == ch.actual_count)
            std::cout << ch.compared << " samples";
        else
            std::cout << "lengths differ, " << ch.expected_count << " expected, " << ch.actual_count
                      << " actual; the first " << ch.compared << " compared";
        if (ch.differing > 0)
            std::cout << "; " << ch.differing << " differ, the first at sample " << ch.first_difference
                      << time_at(ch.first_difference, rate);
        if (ch.largest > 0)
            std::cout << "; largest difference " << number(ch.largest) << " LSB at sample " << ch.largest_at
                      << time_at(ch.largest_at, rate) << "; difference RMS " << number(std::round(ch.rms_dbfs * 10) / 10)
                      << " dBFS";
        else if (ch.compared > 0)
            std::cout << ", identical";
        std::cout << "\n";
    }
}

void print_json(const pdm::app::comparison& r, const std::string& expected, const std::string& actual,
                double tolerance, double rate) {
    std::string s = "{\"equal\":" + std::string(r.equal ? "true" : "false") +
                    ",\"expected\":" + json_string(expected) + ",\"actual\":" + json_string(actual) +
                    ",\"tolerance\":" + number(tolerance) + ",\"rate\":" + (rate > 0 ? number(rate) : "null") +
                    ",\"expected_rate\":" + rate_or_null(r.expected_rate) +
                    ",\"actual_rate\":" + rate_or_null(r.actual_rate) +
                    ",\"full_scale\":" + number(r.full_scale) +
                    ",\"expected_channels\":" + std::to_string(r.expected_channels) +
                    ",\"actual_channels\":" + std::to_string(r.actual_channels) + ",\"channels\":[";
    for (size_t c = 0; c < r.channels.size(); ++c) {
        const auto& ch = r.channels[c];
        const auto index = [](int64_t i) { return i < 0 ? std::string("null") : std::to_string(i); };
        const auto time = [&](int64_t i) { return i < 0 || rate <= 0 ? std::string("null") : number(static_cast<double>(i) / rate); };
        s += std::string(c ? "," : "") + "{\"channel\":" + std::to_string(c) +
             ",\"expected_count\":" + std::to_string(ch.expected_count) +
             ",\"actual_count\":" + std::to_string(ch.actual_count) + ",\"compared\":" + std::to_string(ch.compared) +
             ",\"differing\":" + std::to_string(ch.differing) + ",\"first_difference\":" + index(ch.first_difference) +
             ",\"first_difference_seconds\":" + time(ch.first_difference) +
             ",\"largest_difference\":" + json_number(ch.largest) + ",\"largest_difference_at\":" + index(ch.largest_at) +
             ",\"difference_rms\":" + json_number(ch.rms) + ",\"difference_rms_dbfs\":" + json_number(ch.rms_dbfs) + "}";
    }
    std::cout << s << "]}\n";
}

int cannot_write_report() {
    std::cerr << "pdmcmp: cannot write standard output: " << std::strerror(errno) << "\n";
    return trouble_status;
}

int compare(int argc, char** argv) {
    std::string expected_path, actual_path, rate_text;
    double tolerance = 0.0, text_full_scale = 1073741824.0;
    bool json = false;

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
    app.add_option("--full-scale", text_full_scale, "full scale of text files, in their units (8388608 for 24 bits)")
        ->default_str("1073741824");
    app.add_flag("--json", json, "the report as one JSON object");
    if (const std::optional<int> status = pdm::app::parse_or_answer(app, argc, argv, usage_hint, std::cout, std::cerr)) {
        if (!pdm::app::standard_output_written(std::cout)) return cannot_write_report();
        return *status;
    }
    // Comparisons with NaN are all false: such a tolerance would pass
    // everything.
    const bool tolerance_ok = std::isfinite(tolerance) && tolerance >= 0;
    if (!tolerance_ok || !(std::isfinite(text_full_scale) && text_full_scale > 0)) {
        std::cerr << "pdmcmp: "
                  << (tolerance_ok ? "--full-scale: a finite number above 0 is needed"
                                   : "--tolerance: a finite number of 0 or more is needed")
                  << "\n"
                  << usage_hint << "\n";
        return trouble_status;
    }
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
    const auto r = pdm::app::compare_sample_files(expected_path, actual_path, tolerance, text_full_scale, error);
    if (!r) {
        std::cerr << "pdmcmp: " << pdm::app::printable(error, 1024) << "\n";
        return trouble_status;
    }
    if (rate == 0) rate = r->sample_rate;

    if (json)
        print_json(*r, expected_path, actual_path, tolerance, rate);
    else
        print_text(*r, expected_path, actual_path, tolerance, rate);
    if (!pdm::app::standard_output_written(std::cout)) return cannot_write_report();
    return r->equal ? equal_status : differ_status;
}

}  // namespace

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
