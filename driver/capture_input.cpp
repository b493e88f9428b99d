#include "driver/capture_input.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace pdm {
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

std::string name_of(const std::vector<io::capture_signal>& signals, const io::line_choice& c) {
    const io::capture_signal& s = signals[c.signal];
    return s.width == 1 ? s.name
                        : s.name + "[" +
                              std::to_string(s.ranged ? (s.msb >= s.lsb ? s.lsb + c.bit : s.lsb - c.bit) : c.bit) + "]";
}

// A clock changes twice a period and a PDM data line at most once a bit,
// so the clock of a capture changes at least half as often again as any
// data line (two microphones sharing a line, one on each edge, change it
// at most as often as the clock; then only the names tell).
constexpr double clear_lead = 1.5;
// A clock whose periods stray from the usual one this often (a glitch or a
// gap in one period of ten) is no steady clock: a data line, most likely.
bool steady(const io::capture_report& r) {
    return r.periods < 16 || (r.glitches.count + r.gaps.count) * 10 <= r.periods;
}

struct survey_result {
    size_t winner = 0;   // index into the candidates
    std::string reason;  // why it won, for the note
    std::string problem;
    bool stopped = false;  // the problem is where the capture stopped, not the lines' names
    std::vector<uint64_t> changes;  // of each candidate over the first periods
};

// The candidates' changes over the first periods of candidates[0], read by
// `reader`, whose data lines 0.. are candidates 1.. . Lines that change
// about as often as the busiest (a data line toggling once a bit at the
// clock's rate, say) leave the choice to the one among them called a clock.
survey_result judge(const io::capture_reader& reader, const std::vector<size_t>& candidates,
                    const std::vector<io::capture_signal>& signals) {
    survey_result s;
    const io::capture_report& r = reader.report();
    std::vector<uint64_t>& changes = s.changes;
    changes = {r.clock_edges};
    for (size_t i = 1; i < candidates.size(); ++i) changes.push_back(r.lines[i - 1].changes);
    const uint64_t top = *std::max_element(changes.begin(), changes.end());
    std::vector<size_t> busiest, named;
    for (size_t i = 0; i < changes.size(); ++i)
        if (clear_lead * static_cast<double>(changes[i]) > static_cast<double>(top)) {
            busiest.push_back(i);
            if (clock_like(signals[candidates[i]].name)) named.push_back(i);
        }
    const auto name = [&](size_t i) { return signals[candidates[i]].name; };
    if (top == 0 && !reader.parser().error().empty()) {
        s.problem = "the capture stops before any of its one-bit lines changes, at " + reader.parser().error();
        s.stopped = true;
    } else if (top == 0) {
        s.problem = "which line is the clock is not clear: none of its one-bit lines changes";
    } else if (busiest.size() == 1) {
        s.winner = busiest[0];
        uint64_t runner_up = 0;
        for (size_t i = 0; i < changes.size(); ++i)
            if (i != s.winner) runner_up = std::max(runner_up, changes[i]);
        s.reason = name(s.winner) + " changes most often, " + std::to_string(top) +
                   " times in the first periods against " + std::to_string(runner_up) + "; ";
    } else if (named.size() == 1) {
        s.winner = named[0];
        s.reason = name(s.winner) + " changes as often as " + name(busiest[busiest[0] == s.winner ? 1 : 0]) +
                   " and is called a clock; ";
    } else {
        s.problem = "which line is the clock is not clear: " + name(busiest[0]) + " and " + name(busiest[1]) +
                    " change about as often (" + std::to_string(changes[busiest[0]]) + " and " +
                    std::to_string(changes[busiest[1]]) + " times in the first periods)";
    }
    return s;
}

// The clock found, and more than one line left for its data: which is
// in doubt, with how often each changed (a dead line never does).
std::string data_in_doubt(const std::vector<io::capture_signal>& signals, const std::vector<size_t>& candidates,
                          const survey_result& s) {
    std::string lines, busiest;
    uint64_t most = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (i == s.winner) continue;
        const std::string& name = signals[candidates[i]].name;
        lines += (lines.empty() ? "" : ", ") + name +
                 (s.changes[i] == 0 ? " never changes" : " changes " + std::to_string(s.changes[i]) + " times");
        if (s.changes[i] > most) {
            most = s.changes[i];
            busiest = name;
        }
    }
    return "the clock is " + signals[candidates[s.winner]].name + " (" + s.reason.substr(0, s.reason.size() - 2) +
           "), but which line is its data is not clear: " + lines + " in the first periods" +
           (busiest.empty() ? "" : " (--data " + busiest + ", the busiest?)");
}

// Half a period after the edge the data line holds the other edge's bit
// (a second microphone's), and a period after it the next bit: a sampling
// delay from there on is refused.
std::string delay_problem(const capture_request& request, double clock_hz) {
    if (request.sample_delay * clock_hz < 0.5 - 1e-9) return "";
    const double half_period = 0.5 / clock_hz;
    char text[300];
    std::snprintf(text, sizeof text,
                  "%s %.4g ns reaches past half the clock's period (%.4g ns at %.0f Hz): the bit would be taken "
                  "after the next edge, from the other microphone's half or a later bit; give less than %.4g ns",
                  request.names.sample_delay.c_str(), request.sample_delay * 1e9, half_period * 1e9, clock_hz,
                  half_period * 1e9);
    return text;
}

// The sample rates audio files are written at, and the clocks microphones
// are usually run at (their decimations of 32 to 128 give the rates).
constexpr int64_t standard_rates[] = {8000,  11025, 12000,  16000,  22050,  24000,  32000,  44100,
                                      48000, 64000, 88200,  96000,  128000, 176400, 192000, 352800, 384000};
constexpr int64_t microphone_clocks[] = {768000,  1024000, 1200000, 1411200, 1536000, 2048000, 2400000,
                                         2822400, 3072000, 3200000, 3528000, 4096000, 4800000, 5644800, 6144000};

}  // namespace

bool standard_audio_clock(int64_t clock, int decimation) {
    return std::find(std::begin(microphone_clocks), std::end(microphone_clocks), clock) != std::end(microphone_clocks) ||
           (decimation > 0 && clock % decimation == 0 &&
            std::find(std::begin(standard_rates), std::end(standard_rates), clock / decimation) != std::end(standard_rates));
}

int64_t capture_bit_clock(const io::clock_measurement& measured, int decimation, int multiple) {
    std::vector<int64_t> standard(std::begin(microphone_clocks), std::end(microphone_clocks));
    for (const int64_t rate : standard_rates) standard.push_back(rate * decimation);
    int64_t best = 0;
    double nearest = measured.uncertainty_hz;
    for (const int64_t clock : standard) {
        const double off = std::fabs(static_cast<double>(clock) - measured.hz);
        if (clock % multiple == 0 && off <= nearest) {
            best = clock;
            nearest = off;
        }
    }
    if (best == 0) best = static_cast<int64_t>(std::llround(measured.hz / multiple)) * multiple;
    return std::max<int64_t>(best, 128);
}

std::string capture_clock_note(const io::clock_measurement& measured, int64_t clock, int decimation, double out_hz) {
    char text[300];
    std::snprintf(text, sizeof text,
                  "the capture's clock measures %.0f Hz (+-%.0f Hz over %llu periods); decoding as --pdm-clock %lld%s "
                  "(%.0f Hz out)",
                  measured.hz, measured.uncertainty_hz, static_cast<unsigned long long>(measured.periods),
                  static_cast<long long>(clock),
                  standard_audio_clock(clock, decimation) ? ", the standard audio clock within that" : "", out_hz);
    return text;
}

opened_capture open_capture_input(int fd, input_format format, const capture_request& request) {
    opened_capture result;
    const off_t start = ::lseek(fd, 0, SEEK_CUR);
    io::csv_options csv;
    csv.sample_rate = request.csv_rate;
    io::capture_open opened = io::open_capture(fd, format_of(format), csv);
    if (!opened.parser) {
        result.error_number = opened.error_number;
        result.problem = opened.error;
        result.unreadable = opened.unreadable;
        return result;
    }
    const std::vector<io::capture_signal> signals = opened.parser->signals();
    const auto fail = [&result](std::string problem) {
        result.reader.reset();
        result.problem = std::move(problem);
        return std::move(result);
    };
    // A reader that has met data it cannot read ends the opening as a read
    // error, whatever the lines looked like before it.
    const auto unreadable = [&](const io::capture_reader& reader) {
        result.unreadable = reader.parser().unreadable();
        if (result.unreadable) result.problem = reader.parser().error();
        return result.unreadable;
    };
    const capture_request::setting_names& option = request.names;
    result.notes = opened.parser->notes();
    // A capture without a time base is read in samples, and timed by the
    // clock given once its period in samples is known.
    const double tick_seconds = opened.parser->tick_seconds();
    if (!(tick_seconds > 0) && !(request.pdm_clock > 0))
        return fail("the capture states no sample rate (sigrok-cli -I binary leaves it out unless told): give the PDM "
                    "clock with " + option.pdm_clock + ", or convert it again with -I binary:samplerate=HZ");
    io::line_choice clock;
    std::vector<io::line_choice> data;
    if (!request.clock.empty()) {
        const io::line_lookup found = io::find_line(signals, request.clock);
        if (!found.error.empty()) return fail(option.clock + ": " + found.error);
        clock = found.choice;
    }
    // The names as typed, one a data line; a vector's name, each of its bits.
    std::vector<std::string> typed;
    for (const std::string& name : request.data) {
        std::vector<io::line_choice> whole;
        const io::line_lookup found = io::find_line(signals, name, &whole);
        if (!found.error.empty()) return fail(option.data + ": " + found.error);
        if (whole.empty()) whole = {found.choice};
        data.insert(data.end(), whole.begin(), whole.end());
        typed.insert(typed.end(), whole.size(), name);
    }
    const size_t per_line = request.edge == io::clock_edge::both ? 2 : 1;
    if (data.size() * per_line > max_capture_channels)
        return fail(option.data + ": " + std::to_string(data.size()) + " data lines make " +
                    std::to_string(data.size() * per_line) + " channels; at most " +
                    std::to_string(max_capture_channels) + " are decoded");

    // The one-bit lines, each once (a VCD may name one line twice).
    std::vector<size_t> single;
    for (size_t i = 0; i < signals.size(); ++i) {
        bool again = false;
        for (const size_t j : single) again = again || signals[j].source == signals[i].source;
        if (signals[i].width == 1 && !again) single.push_back(i);
    }
    const std::string advice = "; name them with " + option.clock + " and " + option.data +
                               " (the capture has: " + io::list_signals(signals) + ")";
    const auto taken = [&](size_t i) {
        for (const io::line_choice& d : data)
            if (signals[d.signal].source == signals[i].source) return true;
        return false;
    };
    std::vector<size_t> candidates;  // for the clock, the likeliest by name first
    if (request.clock.empty()) {
        if (request.data.empty() && single.size() < 2) return fail("which line is the clock is not clear" + advice);
        for (const size_t i : single)
            if (!taken(i)) candidates.push_back(i);
        std::stable_partition(candidates.begin(), candidates.end(),
                              [&](size_t i) { return clock_like(signals[i].name); });
        if (candidates.empty() || candidates.size() > 64) return fail("which line is the clock is not clear" + advice);
        clock = {candidates[0], 0};
    }
    if (request.data.empty()) {
        std::vector<size_t> others;
        for (const size_t i : single)
            if (signals[i].source != signals[clock.signal].source) others.push_back(i);
        // Several: the survey below finds the clock first, and then says
        // which data line is in doubt.
        if (others.empty() || (others.size() > 1 && candidates.size() < 2))
            return fail("which lines are data is not clear" + advice);
        data = {{others[0], 0}};
    }
    for (size_t i = 0; i < data.size(); ++i)
        if (signals[data[i].signal].source == signals[clock.signal].source && data[i].bit == clock.bit) {
            // The names as typed: a number may have found a line by its own
            // name for one option and by its place for the other.
            const std::string line = name_of(signals, data[i]);
            const std::string as_typed = i < typed.size() ? typed[i] : line;
            return fail(option.data + " " + as_typed + (as_typed == line ? "" : " (" + line + ")") + " is the clock line" +
                        (request.clock.empty() ? "" : ", as " + option.clock + " " + request.clock + " named it"));
        }

    io::sampler_config config;
    config.edge = request.edge;
    config.tick_seconds = tick_seconds > 0 ? tick_seconds : 1;
    bool timed = tick_seconds > 0;
    const auto make_reader = [&](std::unique_ptr<io::capture_parser> parser, const io::line_choice& c,
                                 const std::vector<io::line_choice>& d) {
        config.data_lines = static_cast<int>(d.size());
        config.delay_ticks = request.sample_delay > 0 && timed
                                 ? std::max<uint64_t>(1, static_cast<uint64_t>(
                                                             std::llround(request.sample_delay / config.tick_seconds)))
                                 : 0;
        parser->route(c, d);
        auto reader = std::make_unique<io::capture_reader>(std::move(parser), config);
        reader->prime();
        return reader;
    };

    // The capture again from where the reading began (a regular file):
    // false, with the error in `result`, where it cannot be.
    const auto read_again = [&]() {
        result.problem.clear();
        if (::lseek(fd, start, SEEK_SET) != start) {
            result.error_number = errno;
            return false;
        }
        opened = io::open_capture(fd, format_of(format), csv);
        result.error_number = opened.error_number;
        result.unreadable = opened.unreadable;
        result.problem = opened.error;
        return opened.parser != nullptr;
    };

    std::string why;  // how the clock was chosen, when it was
    if (candidates.size() > 1) {
        // The survey reads the first periods of the likeliest clock with
        // the other candidates as its data lines. Where they are the data
        // lines of the decode, and the likeliest clock wins, it goes on to
        // be the decode's reader.
        std::vector<io::line_choice> others;
        for (size_t i = 1; i < candidates.size(); ++i) others.push_back({candidates[i], 0});
        const bool same_lines = request.data.empty();
        std::unique_ptr<io::capture_reader> survey = make_reader(std::move(opened.parser), clock, others);
        if (unreadable(*survey)) return fail(result.problem);
        const survey_result s = judge(*survey, candidates, signals);
        if (!s.problem.empty()) return fail(s.problem + (s.stopped ? "" : advice));
        clock = {candidates[s.winner], 0};
        if (request.data.empty() && candidates.size() > 2) return fail(data_in_doubt(signals, candidates, s) + advice);
        if (s.winner == 0 && same_lines) {
            result.reader = std::move(survey);
        } else {
            struct stat st;
            if (start < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
                return fail("the clock seems to be " + signals[clock.signal].name +
                            ", but a capture from a pipe is read once" + advice);
            if (!read_again()) return fail(result.problem);
            if (request.data.empty()) data = {{candidates[s.winner == 0 ? 1 : 0], 0}};
            result.reader = make_reader(std::move(opened.parser), clock, data);
        }
        if (!steady(result.reader->report()))
            return fail("which line is the clock is not clear: " + signals[clock.signal].name +
                        ", the likeliest, has no steady period" + advice);
        why = s.reason;
    } else {
        result.reader = make_reader(std::move(opened.parser), clock, data);
    }

    if (!timed) {
        // The period in samples, from the reading so far; then the capture
        // again from the start (a session is always a file), timed by the
        // clock given.
        const io::clock_measurement per_sample = result.reader->measured_clock();
        if (per_sample.hz > 0) {
            config.tick_seconds = per_sample.hz / request.pdm_clock;
            timed = true;
            if (!read_again()) return fail(result.problem);
            result.reader = make_reader(std::move(opened.parser), clock, data);
            char text[200];
            std::snprintf(text, sizeof text,
                          "the capture states no sample rate: its samples are timed by %s %.0f (%.4g samples a "
                          "period: %.6g MHz)",
                          option.pdm_clock.c_str(), request.pdm_clock, 1 / per_sample.hz, 1e-6 / config.tick_seconds);
            result.notes.emplace_back(text);
        }
    }
    result.clock_name = name_of(signals, clock);
    for (const io::line_choice& d : data) result.data_names.push_back(name_of(signals, d));
    if (request.clock.empty() || request.data.empty()) {
        std::string names;
        for (const std::string& n : result.data_names) names += (names.empty() ? "" : ",") + n;
        result.chosen = "the capture's clock is " + result.clock_name + " and its data " + names + " (" + why +
                        option.clock + " and " + option.data + " choose others)";
    }
    result.reader->prime(measuring_periods);
    result.measured = result.reader->measured_clock();
    if (!(result.measured.hz > 0)) {
        if (unreadable(*result.reader)) return fail(result.problem);
        if (result.reader->end() == io::input_end::read_error) {
            result.error_number = result.reader->error_number();
            return fail("");
        }
        const std::string& stopped = result.reader->parser().error();
        return fail("no usable clock: " + result.clock_name + " changes between 0 and 1 " +
                    std::to_string(result.reader->report().clock_edges) +
                    " times, too few to measure a period" + (stopped.empty() ? "" : "; the capture stops at ") +
                    stopped);
    }
    // A sample rate no analyser or simulator has (inf, 1e-300 Hz, 1 Hz, a
    // typo of 20 digits) measures a clock no PDM microphone runs at; it would
    // otherwise decode at the nearest clock the options take, and say so
    // only in a note.
    if (!(result.measured.hz >= min_capture_clock_hz && result.measured.hz <= max_capture_clock_hz)) {
        char text[300];
        std::snprintf(text, sizeof text,
                      "the clock %s measures %.6g Hz, outside the %.0f Hz to %.0f Hz a PDM clock can be "
                      "(--pdm-clock); is the capture's sample rate right?",
                      result.clock_name.c_str(), result.measured.hz, min_capture_clock_hz, max_capture_clock_hz);
        return fail(text);
    }
    if (const std::string problem = delay_problem(request, result.measured.hz); !problem.empty()) return fail(problem);
    return result;
}

}  // namespace pdm
