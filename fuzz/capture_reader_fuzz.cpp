// The capture readers (VCD, logic-analyser CSV, sigrok sessions) and the
// edge sampler behind them on any bytes: no crash, no hang, and the bits
// handed out agree with what the sampler counted.
//
// Input: byte 0 picks the format (and, for CSV, whether rows are samples at
// a given rate) and, with its bit 0x40 set, a read buffer of 16 to 79 bytes,
// so that the header's tokens, the rows and the samples cross the buffer's
// edges and make it grow; byte 1 the edges and a sampling delay, byte 2
// which lines are the clock and the data, the rest is the file.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "capture/capture_reader.hpp"
#include "fuzz/memfd.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static const pdm::io::capture_format formats[] = {pdm::io::capture_format::vcd, pdm::io::capture_format::csv,
                                                      pdm::io::capture_format::sigrok};
    const pdm::io::capture_format format = formats[data[0] % 3];
    pdm::io::csv_options csv;
    if (data[0] & 0x80) csv.sample_rate = 1e6;
    const size_t buffer_bytes = data[0] & 0x40 ? 16 + (data[0] & 0x3f) : pdm::io::capture_buffer_bytes;
    pdm::io::sampler_config config;
    config.edge = static_cast<pdm::io::clock_edge>(data[1] % 3);
    config.delay_ticks = (data[1] >> 2) % 4 == 3 ? (data[1] >> 4) : 0;
    const unsigned lines_byte = data[2];
    data += 3;
    size -= 3;

    static fuzz_files::memfd input;
    input.load(data, size);
    pdm::io::capture_open opened = pdm::io::open_capture(input.fd(), format, csv, buffer_bytes);
    if (!opened.parser) {
        if (opened.error.empty() && opened.error_number == 0) __builtin_trap();  // refused without a reason
        return 0;
    }
    const std::vector<pdm::io::capture_signal>& signals = opened.parser->signals();
    if (signals.size() < 2) return 0;
    // The clock and one or two data lines among the first signals; a
    // vector's top bit, so that wide signals are routed too.
    const auto line = [&](unsigned pick) {
        const size_t signal = pick % signals.size();
        return pdm::io::line_choice{signal, signals[signal].width - 1};
    };
    const pdm::io::line_choice clock = line(lines_byte & 3);
    std::vector<pdm::io::line_choice> lines = {line(1 + ((lines_byte >> 2) & 3))};
    if (lines_byte & 0x10) lines.push_back(line((lines_byte >> 5) & 7));
    // The programs refuse a data line that is the clock.
    for (const pdm::io::line_choice& l : lines)
        if (signals[l.signal].source == signals[clock.signal].source && l.bit == clock.bit) return 0;
    config.data_lines = static_cast<int>(lines.size());
    config.tick_seconds = opened.parser->tick_seconds();
    opened.parser->route(clock, lines);

    pdm::io::capture_reader reader(std::move(opened.parser), config);
    reader.prime();
    uint64_t words = 0;
    uint32_t buffer[64];
    for (size_t got; (got = reader.read_words(buffer, 64)) != 0;) words += got;
    uint32_t rest = 0;
    const unsigned leftover = reader.leftover_bits(rest);
    if (leftover >= 32) __builtin_trap();
    const pdm::io::capture_report& report = reader.report();
    const int channels = config.data_lines * (config.edge == pdm::io::clock_edge::both ? 2 : 1);
    if (words * 32 + leftover != report.bits_per_channel * static_cast<uint64_t>(channels)) __builtin_trap();
    // The summary is written for any report.
    const std::vector<std::string> names(lines.size(), "d");
    if (pdm::io::describe_capture(report, "c", names).empty()) __builtin_trap();
    return 0;
}
