#include "app/shared/capture_input.hpp"

#include <cmath>
#include <cstring>

#include "app/shared/input_file.hpp"
#include "app/shared/message_text.hpp"
#include "filters/chain_response.hpp"

namespace pdm::app {
namespace {

// A message line holding names read from the capture (probes, VCD signals,
// CSV headers), escaped as file names are: a name cannot reach the terminal
// as a control sequence. Long enough for the list of a capture's lines.
std::string shown(const std::string& line) { return printable(line, 4096); }

}  // namespace

capture_input open_capture_input(int fd, const std::string& path, options& o, std::FILE* err) {
    capture_input result;
    const std::string shown_path = input_name(path);
    o.capture.pdm_clock = o.pdm_clock_given ? static_cast<double>(o.pdm_clock) : 0;
    opened_capture opened = pdm::open_capture_input(fd, o.input, o.capture);
    if (!opened.chosen.empty() && !o.quiet) std::fprintf(err, "pdmdec: note: %s\n", shown(opened.chosen).c_str());
    for (const std::string& note : opened.notes)
        if (!o.quiet) std::fprintf(err, "pdmdec: note: %s\n", shown(note).c_str());
    if (!opened.reader) {
        if (opened.error_number != 0 || opened.unreadable) {
            std::fprintf(err, "\n %s read problem\n %s\n", shown_path.c_str(),
                         opened.unreadable ? shown(opened.problem).c_str() : std::strerror(opened.error_number));
            result.status = -1;
        } else {
            std::fprintf(err, "pdmdec: %s: %s\n", shown_path.c_str(), shown(opened.problem).c_str());
            result.status = usage_status;
        }
        return result;
    }
    result.clock_name = opened.clock_name;
    result.data_names = opened.data_names;
    // A vector named for --data gave a data line for each of its bits.
    o.channels = static_cast<int>(opened.data_names.size()) * (o.capture.edge == io::clock_edge::both ? 2 : 1);
    const io::clock_measurement& measured = opened.measured;
    if (!o.pdm_clock_given) {
        // A whole number of Hz at the output, so that a WAV or FLAC file can
        // state its rate: a standard audio clock within the measurement's
        // doubt, or else the measured clock rounded to a multiple of D (to a
        // whole number of Hz when --rate states the output's rate).
        if (o.decimation_from_rate) o.chain.decimation = decimation_for_rate(measured.hz, static_cast<double>(o.rate), o.chain.chain);
        o.pdm_clock = capture_bit_clock(measured, o.chain.decimation, o.rate != 0 ? 1 : o.chain.decimation);
        // The chain was checked at the clock the command line gave.
        std::string problem = settle_chain(o);
        if (problem.empty()) problem = container_limit_problem(o);
        if (!problem.empty()) {
            std::fprintf(err, "pdmdec: %s (at the capture's clock, %.0f Hz)\n", problem.c_str(), measured.hz);
            result.status = usage_status;
            return result;
        }
        if (!o.quiet)
            std::fprintf(err, "pdmdec: note: %s\n%s%s", capture_clock_note(measured, o.pdm_clock, o.chain.decimation,
                                                                         o.decoded_rate()).c_str(),
                         decimation_choice_note(o).c_str(), upsampling_note(o).c_str());
    } else if (std::fabs(measured.hz - static_cast<double>(o.pdm_clock)) > 0.01 * static_cast<double>(o.pdm_clock) &&
               !o.quiet) {
        std::fprintf(err, "pdmdec: note: --pdm-clock %lld differs by %.1f %% from the capture's clock, which measures "
                          "%.0f Hz\n",
                     static_cast<long long>(o.pdm_clock),
                     100.0 * (measured.hz - static_cast<double>(o.pdm_clock)) / static_cast<double>(o.pdm_clock),
                     measured.hz);
    }
    result.reader = std::move(opened.reader);
    return result;
}

void note_capture_end(std::FILE* err, const capture_input& capture, const options& o) {
    if (o.quiet || !capture.reader) return;
    const std::string summary = io::describe_capture(capture.reader->report(), capture.clock_name, capture.data_names);
    size_t at = 0;
    while (at < summary.size()) {
        const size_t end = summary.find('\n', at);
        std::fprintf(err, "pdmdec: capture: %s\n", shown(summary.substr(at, end - at)).c_str());
        at = end == std::string::npos ? summary.size() : end + 1;
    }
    const std::string& stopped = capture.reader->parser().error();
    if (!stopped.empty()) std::fprintf(err, "pdmdec: note: the capture stops at %s\n", shown(stopped).c_str());
}

}  // namespace pdm::app
