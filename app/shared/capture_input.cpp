#include "app/shared/capture_input.hpp"

#include <cmath>
#include <cstring>

#include "filters/chain_response.hpp"

namespace pdm::app {
namespace {

io::capture_format format_of(input_format f) {
    return f == input_format::vcd ? io::capture_format::vcd
           : f == input_format::sigrok ? io::capture_format::sigrok
                                       : io::capture_format::csv;
}

bool clock_like(const std::string& name) {
    std::string last = name.substr(name.rfind('.') == std::string::npos ? 0 : name.rfind('.') + 1);
    for (char& c : last) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return last.find("clk") != std::string::npos || last.find("clock") != std::string::npos ||
           last.find("sck") != std::string::npos;
}

// Without --clock and --data: a capture of two one-bit lines, one of which
// is called a clock, leaves no doubt.
std::string guess_lines(const std::vector<io::capture_signal>& signals, const options& o, io::line_choice& clock,
                        std::vector<io::line_choice>& data) {
    std::vector<size_t> single;
    for (size_t i = 0; i < signals.size(); ++i) {
        bool again = false;
        for (const size_t j : single) again = again || signals[j].source == signals[i].source;
        if (signals[i].width == 1 && !again) single.push_back(i);
    }
    const std::string advice = "; name them with --clock and --data (the capture has: " + io::list_signals(signals) + ")";
    if (o.capture.clock.empty()) {
        std::vector<size_t> clocks;
        for (const size_t i : single)
            if (clock_like(signals[i].name)) clocks.push_back(i);
        if (clocks.size() != 1 || (o.capture.data.empty() && single.size() != 2))
            return "which line is the clock is not clear" + advice;
        clock = {clocks[0], 0};
    }
    if (o.capture.data.empty()) {
        std::vector<size_t> others;
        for (const size_t i : single)
            if (signals[i].source != signals[clock.signal].source) others.push_back(i);
        if (others.size() != 1) return "which lines are data is not clear" + advice;
        data = {{others[0], 0}};
    }
    return "";
}

}  // namespace

capture_input open_capture_input(int fd, const std::string& path, options& o, std::FILE* err) {
    capture_input result;
    const std::string shown_path = path == "-" ? "standard input" : path;
    io::csv_options csv;
    csv.sample_rate = o.capture.csv_rate;
    io::capture_open opened = io::open_capture(fd, format_of(o.input), csv);
    if (!opened.parser) {
        if (opened.error_number != 0) {
            std::fprintf(err, "\n %s read problem\n %s\n", path.c_str(), std::strerror(opened.error_number));
            result.status = -1;
        } else {
            std::fprintf(err, "pdmdec: %s: %s\n", shown_path.c_str(), opened.error.c_str());
            result.status = usage_status;
        }
        return result;
    }
    const std::vector<io::capture_signal>& signals = opened.parser->signals();
    io::line_choice clock;
    std::vector<io::line_choice> data;
    std::string problem;
    if (!o.capture.clock.empty()) {
        const io::line_lookup found = io::find_line(signals, o.capture.clock);
        problem = found.error.empty() ? "" : "--clock: " + found.error;
        clock = found.choice;
    }
    for (const std::string& name : o.capture.data) {
        if (!problem.empty()) break;
        const io::line_lookup found = io::find_line(signals, name);
        problem = found.error.empty() ? "" : "--data: " + found.error;
        data.push_back(found.choice);
    }
    const bool guessed = problem.empty() && (o.capture.clock.empty() || o.capture.data.empty());
    if (guessed) problem = guess_lines(signals, o, clock, data);
    if (problem.empty()) {
        for (const io::line_choice& d : data)
            if (signals[d.signal].source == signals[clock.signal].source && d.bit == clock.bit)
                problem = "--data: " + io::shown_name(signals[d.signal]) + " is the clock line";
    }
    if (!problem.empty()) {
        std::fprintf(err, "pdmdec: %s: %s\n", shown_path.c_str(), problem.c_str());
        result.status = usage_status;
        return result;
    }
    const auto name_of = [&](const io::line_choice& c) {
        const io::capture_signal& s = signals[c.signal];
        return s.width == 1 ? s.name : s.name + "[" + std::to_string(s.ranged ? (s.msb >= s.lsb ? s.lsb + c.bit : s.lsb - c.bit) : c.bit) + "]";
    };
    result.clock_name = name_of(clock);
    for (const io::line_choice& d : data) result.data_names.push_back(name_of(d));
    if (guessed && !o.quiet) {
        std::string names;
        for (const std::string& n : result.data_names) names += (names.empty() ? "" : ",") + n;
        std::fprintf(err, "pdmdec: note: the capture's clock is %s and its data %s (--clock and --data choose others)\n",
                     result.clock_name.c_str(), names.c_str());
    }

    io::sampler_config config;
    config.edge = o.capture.edge;
    config.data_lines = static_cast<int>(data.size());
    config.tick_seconds = opened.parser->tick_seconds();
    if (o.capture.sample_delay > 0)
        config.delay_ticks = std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(o.capture.sample_delay / config.tick_seconds)));
    opened.parser->route(clock, data);
    result.reader = std::make_unique<io::capture_reader>(std::move(opened.parser), config);
    result.reader->prime();
    const double measured = result.reader->early_clock_hz();
    if (!(measured > 0)) {
        if (result.reader->end() == io::input_end::read_error) {
            std::fprintf(err, "\n %s read problem\n %s\n", path.c_str(), std::strerror(result.reader->error_number()));
            result.status = -1;
            return result;
        }
        const std::string& stopped = result.reader->parser().error();
        std::fprintf(err, "pdmdec: %s: no usable clock: %s changes between 0 and 1 %llu times, too few to measure a "
                          "period%s%s\n",
                     shown_path.c_str(), result.clock_name.c_str(),
                     static_cast<unsigned long long>(result.reader->report().clock_edges),
                     stopped.empty() ? "" : "; the capture stops at ", stopped.c_str());
        result.status = usage_status;
        result.reader.reset();
        return result;
    }
    if (!o.pdm_clock_given) {
        // A whole number of Hz at the output, so that a WAV or FLAC file can
        // state its rate: the measured clock is rounded to a multiple of D,
        // or to a whole number of Hz when --rate states the output's rate.
        if (o.decimation_from_rate) o.chain.decimation = decimation_for_rate(measured, static_cast<double>(o.rate));
        const int multiple = o.rate != 0 ? 1 : o.chain.decimation;
        o.pdm_clock = static_cast<int64_t>(std::llround(measured / multiple)) * multiple;
        if (o.pdm_clock < 128) o.pdm_clock = 128;
        // The chain was checked at the clock the command line gave.
        if (const std::string problem = settle_chain(o); !problem.empty()) {
            std::fprintf(err, "pdmdec: %s (at the capture's clock, %.0f Hz)\n", problem.c_str(), measured);
            result.status = usage_status;
            result.reader.reset();
            return result;
        }
        if (!o.quiet)
            std::fprintf(err, "pdmdec: note: the capture's clock measures %.0f Hz; decoding as --pdm-clock %lld "
                              "(%.0f Hz out)\n%s%s",
                         measured, static_cast<long long>(o.pdm_clock), o.decoded_rate(),
                         decimation_choice_note(o).c_str(), upsampling_note(o).c_str());
    } else if (std::fabs(measured - static_cast<double>(o.pdm_clock)) > 0.01 * static_cast<double>(o.pdm_clock) &&
               !o.quiet) {
        std::fprintf(err, "pdmdec: note: --pdm-clock %lld differs by %.1f %% from the capture's clock, which measures "
                          "%.0f Hz\n",
                     static_cast<long long>(o.pdm_clock),
                     100.0 * (measured - static_cast<double>(o.pdm_clock)) / static_cast<double>(o.pdm_clock), measured);
    }
    return result;
}

void note_capture_end(std::FILE* err, const capture_input& capture, const options& o) {
    if (o.quiet || !capture.reader) return;
    const std::string summary = io::describe_capture(capture.reader->report(), capture.clock_name, capture.data_names);
    size_t at = 0;
    while (at < summary.size()) {
        const size_t end = summary.find('\n', at);
        std::fprintf(err, "pdmdec: capture: %s\n", summary.substr(at, end - at).c_str());
        at = end == std::string::npos ? summary.size() : end + 1;
    }
    const std::string& stopped = capture.reader->parser().error();
    if (!stopped.empty()) std::fprintf(err, "pdmdec: note: the capture stops at %s\n", stopped.c_str());
}

}  // namespace pdm::app
