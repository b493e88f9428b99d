// The comparison done the plain way, for checking pdmcmp's chunked one: both
// files read whole into memory, then one loop per channel.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/pdmcmp/sample_compare.hpp"
#include "output/sample_file_reader.hpp"

namespace whole_file {

// Holds one file's samples interleaved frame by frame as doubles. audio is set only when sndfile
// opened the file, and only then are floating, full_scale and sample_rate filled. A text file
// keeps full_scale at 0, so compare uses the caller's text scale for it instead.
struct table {
    size_t channels = 0;
    std::vector<double> values;
    bool audio = false, floating = false;
    double full_scale = 0.0;
    int sample_rate = 0;
    // A table with no rows has channels 0, which gives 0 frames rather than a division by zero;
    // any trailing partial frame is dropped by the integer division.
    size_t frames() const { return channels == 0 ? 0 : values.size() / channels; }
};

// The ifstream is opened first so that a missing or unreadable file reports errno. Anything
// sndfile can open is read as audio, and anything else is parsed as text rows of
// whitespace-separated numbers, one row per frame.
inline std::optional<table> read(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    table t;
    SF_INFO info{};
    if (SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info)) {
        t.audio = true;
        t.channels = static_cast<size_t>(info.channels);
        const int sub = info.format & SF_FORMAT_SUBMASK;
        t.floating = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
        // The divisor that maps the file's integer range to ±1, e.g. 32768 for 16-bit PCM; float,
        // double and unlisted subformats keep 1.0.
        t.full_scale = sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8 ? 128.0
                       : sub == SF_FORMAT_PCM_16                          ? 32768.0
                       : sub == SF_FORMAT_PCM_24                          ? 8388608.0
                       : sub == SF_FORMAT_PCM_32                          ? 2147483648.0
                                                                          : 1.0;
        t.sample_rate = info.samplerate;
        // With normalisation off, doubles come back in the file's own integer range, e.g. a 16-bit
        // -32768 reads as -32768.0 rather than -1.0, which is why full_scale is kept alongside.
        sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
        t.values.resize(static_cast<size_t>(info.frames) * t.channels);
        // Shrinks to the frames actually read, so a short read leaves no zero-filled tail.
        t.values.resize(static_cast<size_t>(sf_readf_double(f, t.values.data(), info.frames)) * t.channels);
        sf_close(f);
        return t;
    }
    std::string line;
    // n counts lines from 1 for the error messages.
    for (size_t n = 1; std::getline(in, line); ++n) {
        std::vector<double> row;
        bool bad = false;
        for (size_t i = 0; i < line.size();) {
            // '\r' counts as space so that lines ending in CRLF parse the same as LF lines.
            const auto space = [&](size_t k) { return line[k] == ' ' || line[k] == '\t' || line[k] == '\r'; };
            if (space(i)) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < line.size() && !space(j)) ++j;
            const auto v = pdm::io::parse_sample_value(std::string_view(line).substr(i, j - i));
            if (!v) {
                bad = true;
                break;
            }
            row.push_back(*v);
            i = j;
        }
        // A first line that does not parse is skipped as a header; any later unparsable line fails
        // the whole read.
        if (bad && n == 1) continue;
        if (bad) {
            error = path + " line " + std::to_string(n) + ": not a row of numbers";
            return std::nullopt;
        }
        // Blank or whitespace-only lines are skipped and fix no column count.
        if (row.empty()) continue;
        // The first data row fixes the column count, and every later row must match it.
        if (t.channels == 0) t.channels = row.size();
        if (row.size() != t.channels) {
            error = path + " line " + std::to_string(n) + ": " + std::to_string(row.size()) +
                    " columns where the lines before have " + std::to_string(t.channels);
            return std::nullopt;
        }
        t.values.insert(t.values.end(), row.begin(), row.end());
    }
    return t;
}

inline std::optional<pdm::app::comparison> compare(const std::string& expected_path, const std::string& actual_path,
                                                   double tolerance, double text_full_scale, std::string& error) {
    const auto e = read(expected_path, error);
    if (!e) return std::nullopt;
    const auto a = read(actual_path, error);
    if (!a) return std::nullopt;
    pdm::app::comparison r;
    r.expected_channels = e->channels;
    r.actual_channels = a->channels;
    r.sample_rate = e->audio ? e->sample_rate : a->audio ? a->sample_rate : 0;
    // For floating expected audio, one unit is full_scale * 2^-30, so with full_scale 1.0 a value
    // of 0.5 becomes 2^29. Otherwise differences stay in file units.
    const double lsb = e->audio && e->floating ? std::ldexp(e->full_scale, -30) : 1.0;
    const double e_scale = e->audio ? e->full_scale : text_full_scale;
    const double a_scale = a->audio ? a->full_scale : text_full_scale;
    // Full scale in those units, e.g. 2^30 for a float expected file.
    r.full_scale = e_scale / lsb;
    // Only the shorter file's frames are compared; differing lengths or channel counts already
    // make the result unequal.
    const size_t frames = std::min(e->frames(), a->frames());
    r.equal = e->channels == a->channels && e->frames() == a->frames();
    for (size_t c = 0; c < std::min(e->channels, a->channels); ++c) {
        pdm::app::channel_comparison ch;
        ch.expected_count = e->frames();
        ch.actual_count = a->frames();
        ch.compared = frames;
        double sum_squares = 0.0;
        for (size_t i = 0; i < frames; ++i) {
            const double ev = e->values[i * e->channels + c] / lsb;
            // Actual values are rescaled to the expected file's scale, e.g. expected 24-bit and
            // actual 16-bit gives a factor 8388608 / 32768 = 256, so 100 becomes 25600.
            const double av = a->values[i * a->channels + c] * (e_scale / a_scale / lsb);
            // Two NaNs count as equal. A single NaN gives an infinite difference, which always
            // exceeds the tolerance.
            const double d = std::isnan(ev) && std::isnan(av) ? 0.0
                             : std::isnan(ev) || std::isnan(av) ? std::numeric_limits<double>::infinity()
                                                                : std::fabs(av - ev);
            sum_squares += d * d;
            if (d > tolerance) {
                ++ch.differing;
                if (ch.first_difference < 0) ch.first_difference = static_cast<int64_t>(i);
            }
            // Strictly greater, so the first frame reaching the largest difference is the one
            // recorded.
            if (d > ch.largest) {
                ch.largest = d;
                ch.largest_at = static_cast<int64_t>(i);
            }
        }
        ch.rms = frames > 0 ? std::sqrt(sum_squares / static_cast<double>(frames)) : 0.0;
        // An rms of 0 gives log10(0), so identical channels report -infinity dBFS.
        ch.rms_dbfs = 20.0 * std::log10(ch.rms / r.full_scale);
        if (ch.differing > 0) r.equal = false;
        r.channels.push_back(ch);
    }
    return r;
}

}  // namespace whole_file
