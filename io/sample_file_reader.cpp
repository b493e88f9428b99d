#include "io/sample_file_reader.hpp"

#include <sndfile.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace pdm::io {
namespace {

double full_scale_of(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return 128.0;
        case SF_FORMAT_PCM_16: return 32768.0;
        case SF_FORMAT_PCM_24: return 8388608.0;
        case SF_FORMAT_PCM_32: return 2147483648.0;
        default: return 1.0;
    }
}

bool is_float_format(int format) {
    const int sub = format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

std::optional<sample_table> read_audio(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) return std::nullopt;
    sample_table t;
    t.audio = true;
    t.channels = static_cast<size_t>(info.channels);
    t.floating = is_float_format(info.format);
    t.full_scale = full_scale_of(info.format);
    t.sample_rate = info.samplerate;
    // The integers as the file holds them, not scaled to +-1.
    sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
    std::vector<double> chunk(4096 * t.channels);
    for (;;) {
        const sf_count_t got = sf_readf_double(file, chunk.data(), 4096);
        if (got <= 0) break;
        t.values.insert(t.values.end(), chunk.begin(), chunk.begin() + got * info.channels);
    }
    sf_close(file);
    return t;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

std::optional<double> parse_sample_value(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    auto format = std::chars_format::general;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        format = std::chars_format::hex;
        text.remove_prefix(2);
    }
    // from_chars takes no '+' and would take a second '-'.
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, format);
    if (ec == std::errc::result_out_of_range || end != text.data() + text.size()) return std::nullopt;
    if (ec != std::errc()) return std::nullopt;
    return negative ? -value : value;
}

std::optional<sample_table> read_sample_file(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return std::nullopt;
    }
    if (auto audio = read_audio(path)) return audio;

    sample_table t;
    std::string line;
    size_t line_number = 0;
    while (std::getline(in, line)) {
        ++line_number;
        std::vector<double> row;
        size_t i = 0;
        bool bad = false;
        while (i < line.size()) {
            while (i < line.size() && is_space(line[i])) ++i;
            if (i == line.size()) break;
            size_t j = i;
            while (j < line.size() && !is_space(line[j])) ++j;
            const auto v = parse_sample_value(std::string_view(line).substr(i, j - i));
            if (!v) {
                bad = true;
                break;
            }
            row.push_back(*v);
            i = j;
        }
        if (bad && line_number == 1) continue;  // a header naming the columns
        if (bad) {
            error = path + " line " + std::to_string(line_number) + ": not a row of numbers";
            return std::nullopt;
        }
        if (row.empty()) continue;
        if (t.channels == 0) t.channels = row.size();
        if (row.size() != t.channels) {
            error = path + " line " + std::to_string(line_number) + ": " + std::to_string(row.size()) +
                    " columns where the lines before have " + std::to_string(t.channels);
            return std::nullopt;
        }
        t.values.insert(t.values.end(), row.begin(), row.end());
    }
    if (in.bad()) {
        error = "cannot read " + path;
        return std::nullopt;
    }
    return t;
}

}  // namespace pdm::io
