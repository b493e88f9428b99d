// pdmcmp: compares two files of samples (text columns, WAV, FLAC) channel by
// channel and says where and by how much they differ. Exit status as cmp:
// 0 equal (within the tolerance), 1 different, 2 trouble.
#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "app/shared/cli_parse.hpp"
#include "app/pdmcmp/sample_compare.hpp"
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

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string time_at(int64_t index, double rate) {
    if (rate <= 0) return "";
    char s[48];
    std::snprintf(s, sizeof s, " (%.6g s)", static_cast<double>(index) / rate);
    return s;
}

void print_text(const pdm::app::comparison& r, const std::string& expected, const std::string& actual,
                double tolerance, double rate) {
    std::cout << (r.equal ? "equal" : "differ") << ": " << expected << " and " << actual;
    if (tolerance > 0) std::cout << ", tolerance " << number(tolerance) << " LSB";
    std::cout << "\n";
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

}  // namespace

int main(int argc, char** argv) {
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
    app.add_option("--tolerance", tolerance, "accept differences up to N LSB")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--rate", rate_text, "the sample rate (24k, 48000), to give times (default: an audio file's)");
    app.add_option("--full-scale", text_full_scale, "full scale of text files, in their units (8388608 for 24 bits)")
        ->check(CLI::PositiveNumber)
        ->default_str("1073741824");
    app.add_flag("--json", json, "the report as one JSON object");
    if (const std::optional<int> status = pdm::app::parse_or_answer(app, argc, argv, usage_hint, std::cout, std::cerr))
        return *status;
    double rate = 0;
    if (!rate_text.empty()) {
        const auto r = pdm::app::parse_frequency(rate_text);
        if (!r || *r <= 0) {
            std::cerr << "pdmcmp: --rate: cannot read '" << rate_text << "' (24k, 48000)\n" << usage_hint << "\n";
            return trouble_status;
        }
        rate = *r;
    }

    std::string error;
    const auto r = pdm::app::compare_sample_files(expected_path, actual_path, tolerance, text_full_scale, error);
    if (!r) {
        std::cerr << "pdmcmp: " << error << "\n";
        return trouble_status;
    }
    if (rate == 0) rate = r->sample_rate;

    if (json)
        print_json(*r, expected_path, actual_path, tolerance, rate);
    else
        print_text(*r, expected_path, actual_path, tolerance, rate);
    std::cout.flush();
    if (!std::cout) return trouble_status;
    return r->equal ? equal_status : differ_status;
}
