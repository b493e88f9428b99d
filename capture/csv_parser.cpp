#include "capture/csv_parser.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "capture/chunked_text.hpp"

namespace pdm::io {
namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '"')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '"' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

void split_fields(std::string_view line, std::vector<std::string_view>& fields) {
    fields.clear();
    for (;;) {
        const size_t comma = line.find(',');
        fields.push_back(trimmed(line.substr(0, comma)));
        if (comma == std::string_view::npos) return;
        line.remove_prefix(comma + 1);
    }
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool numeric(std::string_view s) {
    double v;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// "24 MHz", "200 kHz", "1 GHz", "500 Hz"
double frequency_of(std::string_view s) {
    s = trimmed(s);
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc()) return 0;
    const std::string unit = lower(trimmed(std::string_view(end, static_cast<size_t>(s.data() + s.size() - end))));
    if (unit == "hz" || unit.empty()) return v;
    if (unit == "khz") return v * 1e3;
    if (unit == "mhz") return v * 1e6;
    if (unit == "ghz") return v * 1e9;
    return 0;
}

// The seconds one unit of a time column stands for, from its header:
// "Time [s]", "Time (us)", "time", or sigrok's unit words; 0: not a time
// column; -1: counted in samples.
double time_unit(std::string_view header) {
    const std::string h = lower(header);
    static const std::pair<const char*, double> words[] = {
        {"seconds", 1}, {"milliseconds", 1e-3}, {"microseconds", 1e-6}, {"nanoseconds", 1e-9}, {"picoseconds", 1e-12}};
    for (const auto& [w, seconds] : words)
        if (h == w) return seconds;
    if (h == "samples") return -1;
    if (h.rfind("time", 0) != 0) return 0;
    const size_t open = h.find_first_of("[(");
    if (open == std::string::npos) return 1;
    const std::string unit(trimmed(std::string_view(h).substr(open + 1, h.find_first_of("])") - open - 1)));
    static const std::pair<const char*, double> units[] = {{"s", 1},     {"ms", 1e-3},  {"us", 1e-6},
                                                           {"\xc2\xb5s", 1e-6}, {"ns", 1e-9}, {"ps", 1e-12}};
    for (const auto& [u, seconds] : units)
        if (unit == u) return seconds;
    return 1;
}

// sigrok writes its time column, when labelled only "Time" or not at all, in
// the largest of s, ms, us, ns and ps that one sample period reaches (24 MHz:
// ns, 3 kHz: us); its Samplerate comment tells which.
double sigrok_time_unit(double sample_rate) {
    double unit = 1;
    while (unit > 1e-12 && 1 / sample_rate < unit) unit *= 1e-3;
    return unit;
}

// A time written as plain decimals ("0.000000081", "12", "3.5"), as
// analysers write them, read without from_chars: with at most 15 digits the
// digits are an exact integer and their power of ten an exact double, so
// their quotient is the correctly rounded value, the same double from_chars
// gives. False for anything else (a sign, an exponent, more digits), which
// from_chars then reads.
bool plain_decimal(std::string_view s, double& value) {
    static constexpr double powers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    uint64_t digits = 0;
    int count = 0, decimals = -1;
    for (const char c : s) {
        if (c == '.' && decimals < 0 && count > 0) {
            decimals = 0;
            continue;
        }
        const auto d = static_cast<unsigned>(c - '0');
        if (d > 9 || ++count > 15) return false;
        digits = digits * 10 + d;
        if (decimals >= 0) ++decimals;
    }
    if (count == 0 || decimals == 0) return false;
    value = static_cast<double>(digits) / powers[decimals < 0 ? 0 : decimals];
    return true;
}

// std::round (halves away from zero) without its call, for the tick counts
// of times that a row's time gives: below 2^52 a double's fraction is
// exact, so the whole part and the comparison are.
double rounded(double x) {
    if (!(x >= 0 && x < 4503599627370496.0)) return std::round(x);
    const double whole = static_cast<double>(static_cast<int64_t>(x));
    return x - whole >= 0.5 ? whole + 1 : whole;
}

logic logic_of(std::string_view v, bool& ok) {
    ok = v.size() == 1;
    switch (ok ? v[0] : '?') {
        case '0': return logic::zero;
        case '1': return logic::one;
        case 'x': case 'X': return logic::x;
        case 'z': case 'Z': return logic::z;
        default: ok = false; return logic::x;
    }
}

class csv_parser final : public capture_parser {
public:
    csv_parser(int fd, size_t buffer_bytes) : in_(fd, buffer_bytes) {}
    bool read_header(const csv_options& options, std::string& error, int& error_number);
    void route(const line_choice& clock, const std::vector<line_choice>& data) override;
    bool read_some(edge_sampler& sampler) override;

private:
    bool next_line(std::string_view& line);
    bool row(edge_sampler& s, std::string_view line);
    bool stop(std::string_view line, const std::string& why);

    chunked_text in_;
    const char* p_ = nullptr;
    const char* e_ = nullptr;
    size_t columns_ = 0;
    int time_column_ = -1;
    double seconds_per_unit_ = 1;  // of the time column
    bool per_sample_ = false;
    uint64_t row_ = 0;
    bool have_start_ = false;
    double start_ = 0;
    uint64_t now_ = 0;
    std::vector<std::string_view> fields_;  // of the row being read: those of kept_ columns
    std::vector<char> kept_;                // per file column: its field is read (the time, a routed line)
    std::vector<size_t> routed_;            // the routed columns, in file order
    std::vector<logic> values_;             // its routed columns' values
    std::vector<size_t> data_columns_;  // the file's column of each signal
    std::vector<int> role_;             // per file column: -2 unused, -1 clock, else data line
};

bool csv_parser::next_line(std::string_view& line) {
    if (p_ >= e_) {
        if (!in_.next(chunked_text::cut::line_end, p_, e_)) return false;
    }
    const char* nl = static_cast<const char*>(std::memchr(p_, '\n', static_cast<size_t>(e_ - p_)));
    const char* end = nl ? nl : e_;
    line = std::string_view(p_, static_cast<size_t>(end - p_));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    p_ = nl ? nl + 1 : e_;
    return true;
}

bool csv_parser::read_header(const csv_options& options, std::string& error, int& error_number) {
    std::string_view line;
    double comment_rate = 0;
    std::vector<std::string> comment_names;
    std::vector<std::string_view> header;
    bool header_row = false;
    for (;;) {
        if (!next_line(line)) {
            error_number = in_.error_number();
            error = !in_.problem().empty() ? in_.problem()
                    : in_.too_long()         ? "a CSV row longer than 16 MiB"
                                             : "the CSV has no rows";
            return false;
        }
        if (trimmed(line).empty()) continue;
        if (line[0] == ';' || line[0] == '#') {
            const std::string_view text = trimmed(line.substr(1));
            if (text.rfind("Samplerate:", 0) == 0) comment_rate = frequency_of(text.substr(11));
            if (text.rfind("Channels", 0) == 0 && text.find(':') != std::string_view::npos) {
                comment_names.clear();
                std::vector<std::string_view> names;
                split_fields(text.substr(text.find(':') + 1), names);
                for (const std::string_view n : names) comment_names.emplace_back(n);
            }
            continue;
        }
        split_fields(line, header);
        header_row = !std::all_of(header.begin(), header.end(), numeric);
        if (!header_row) p_ = line.data();  // the first row is data: read it again
        break;
    }
    columns_ = header.size();
    for (size_t i = 0; header_row && i < header.size() && time_column_ < 0; ++i) {
        const double unit = time_unit(header[i]);
        if (unit != 0) {
            time_column_ = static_cast<int>(i);
            seconds_per_unit_ = unit;
            if (comment_rate > 0 && lower(header[i]) == "time") seconds_per_unit_ = sigrok_time_unit(comment_rate);
        }
    }
    // sigrok without labels: one more column than its Channels comment
    // names, the time first.
    if (!header_row && comment_rate > 0 && comment_names.size() + 1 == columns_) {
        time_column_ = 0;
        seconds_per_unit_ = sigrok_time_unit(comment_rate);
    }
    // Names: the header's, unless they are sigrok's unit labels ("logic"),
    // which its Channels comment names.
    std::vector<std::string> names;
    for (size_t i = 0; i < columns_; ++i)
        if (static_cast<int>(i) != time_column_) names.emplace_back(header_row ? std::string(header[i]) : std::string());
    const bool generic = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
        return n.empty() || std::count(names.begin(), names.end(), n) > 1;
    });
    if (generic && comment_names.size() == names.size()) names = comment_names;
    for (size_t i = 0, data = 0; i < columns_; ++i) {
        if (static_cast<int>(i) == time_column_) continue;
        capture_signal s;
        s.name = names[data].empty() ? "column" + std::to_string(data + 1) : names[data];
        s.source = data++;
        signals_.push_back(s);
        data_columns_.push_back(i);
    }
    number_lines(signals_);
    if (signals_.empty()) {
        error = "the CSV has a time column and no channel";
        return false;
    }
    // Rows are samples when a rate is given, or when there is no time
    // column and a comment tells the rate; otherwise each row has its time.
    const double rate = options.sample_rate > 0 ? options.sample_rate
                        : time_column_ < 0 || seconds_per_unit_ < 0 ? comment_rate
                                                                    : 0;
    if (rate > 0) {
        per_sample_ = true;
        tick_seconds_ = 1 / rate;
        if (options.sample_rate > 0 && time_column_ >= 0 && seconds_per_unit_ > 0) {
            char text[64];
            std::snprintf(text, sizeof text, "%.0f Hz", options.sample_rate);
            notes_.push_back("the CSV's time column \"" + std::string(header[static_cast<size_t>(time_column_)]) +
                             "\" is not read: its rows are taken as samples at the rate given, " + text);
        }
    } else if (time_column_ >= 0 && seconds_per_unit_ > 0) {
        tick_seconds_ = 1e-12;
    } else {
        error = "the CSV has no time column and no sample rate: give --csv-rate HZ";
        return false;
    }
    return true;
}

void csv_parser::route(const line_choice& clock, const std::vector<line_choice>& data) {
    role_.assign(columns_, -2);
    role_[data_columns_[clock.signal]] = -1;
    for (size_t i = 0; i < data.size(); ++i) role_[data_columns_[data[i].signal]] = static_cast<int>(i);
    routed_.clear();
    kept_.assign(columns_, 0);
    for (size_t column = 0; column < columns_; ++column)
        if (role_[column] != -2) {
            routed_.push_back(column);
            kept_[column] = 1;
        }
    if (time_column_ >= 0) kept_[static_cast<size_t>(time_column_)] = 1;
    fields_.assign(columns_, std::string_view());
}

bool csv_parser::stop(std::string_view line, const std::string& why) {
    error_ = "line " + std::to_string(in_.line_of(line.data())) + ": " + why;
    return false;
}

bool csv_parser::row(edge_sampler& s, std::string_view line) {
    if (trimmed(line).empty() || line[0] == ';' || line[0] == '#') return true;
    // The time first: every value of the row holds from it on. One pass
    // over the row counts its columns and keeps the fields of the time and
    // the routed columns; the others (most of a wide export's) are only
    // counted.
    size_t count = 0;
    const char* field = line.data();
    const char* const end = field + line.size();
    for (const char* q = field;; ++q) {
        if (q != end && *q != ',') continue;
        if (count < columns_ && kept_[count]) fields_[count] = trimmed(std::string_view(field, static_cast<size_t>(q - field)));
        ++count;
        if (q == end) break;
        field = q + 1;
    }
    if (count != columns_)
        return stop(line, std::to_string(count) + (count == 1 ? " column" : " columns") + ", where the header has " +
                              std::to_string(columns_));
    uint64_t t = row_++;
    if (!per_sample_) {
        const std::string_view text = fields_[static_cast<size_t>(time_column_)];
        double time = 0;
        if (!plain_decimal(text, time)) {
            const auto [time_end, ec] = std::from_chars(text.data(), text.data() + text.size(), time);
            if (ec != std::errc() || time_end != text.data() + text.size() || !std::isfinite(time))
                return stop(line, "the time \"" + std::string(text) + "\" is not a number");
        }
        if (!have_start_) {
            have_start_ = true;
            start_ = time;
        }
        const double ticks = rounded((time - start_) * seconds_per_unit_ / tick_seconds_);
        if (ticks > 1.8e19) return stop(line, "the time " + std::string(text) + " is too far from the first");
        if (ticks < 0 || static_cast<uint64_t>(ticks) < now_)
            return stop(line, "the time " + std::string(text) + " goes back");
        t = static_cast<uint64_t>(ticks);
    }
    // Every value is checked before any is handed on: a row that stops the
    // reading takes no bit.
    values_.clear();
    for (const size_t column : routed_) {
        bool ok;
        values_.push_back(logic_of(fields_[column], ok));
        if (!ok)
            return stop(line, "column " + std::to_string(column + 1) + " holds \"" + std::string(fields_[column]) +
                                  "\", not 0, 1, x or z");
    }
    now_ = t;
    s.advance(t);
    for (size_t k = 0; k < routed_.size(); ++k) {
        const int role = role_[routed_[k]];
        if (role == -1)
            s.clock(values_[k]);
        else
            s.data(role, values_[k]);
    }
    return true;
}

bool csv_parser::read_some(edge_sampler& s) {
    if (!error_.empty()) return false;
    if (p_ >= e_ && !in_.next(chunked_text::cut::line_end, p_, e_)) {
        errno_ = in_.error_number();
        if (in_.too_long()) error_ = "a CSV row longer than 16 MiB";
        if (!in_.problem().empty()) error_ = in_.problem();
        return false;
    }
    std::string_view line;
    while (p_ < e_) {
        next_line(line);
        if (!row(s, line)) {
            // A last row without its line end may be one cut off mid-write.
            if (p_ >= e_ && !in_.ends_cleanly()) error_ += " (the file ends inside this row)";
            return false;
        }
    }
    return true;
}

}  // namespace

std::unique_ptr<capture_parser> open_csv(int fd, const csv_options& options, std::string& error, int& error_number,
                                         size_t buffer_bytes) {
    auto parser = std::make_unique<csv_parser>(fd, buffer_bytes);
    if (!parser->read_header(options, error, error_number)) return nullptr;
    return parser;
}

}  // namespace pdm::io
