// Opening a capture the way every door does: the clock chosen by how the
// lines toggle where it is not named (or refused when they leave a doubt),
// and the bits of the chosen lines the same as the lines named.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "driver/capture_input.hpp"
#include "test_files.hpp"

namespace {

// What a line does each clock period of 1000 ns, sampled by a rising edge
// at +500 (the clock falls at +1000): its value from +250, and from +750.
enum class wave { clock, random_bits, square, half_clock, still, noise };

struct line_plan {
    const char* name;
    wave what;
};

// A VCD of the lines over `periods` periods; the bits a flip-flop on the
// clock's rising edge takes from each random_bits line go to `bits`.
std::string vcd_of(const std::vector<line_plan>& lines, int periods, std::vector<std::vector<int>>& bits) {
    std::mt19937 rng(7);
    std::string v = "$timescale 1ns $end\n$scope module tb $end\n";
    for (size_t i = 0; i < lines.size(); ++i)
        v += "$var wire 1 " + std::string(1, static_cast<char>('!' + i)) + " " + lines[i].name + " $end\n";
    v += "$upscope $end\n$enddefinitions $end\n#0\n";
    for (size_t i = 0; i < lines.size(); ++i) v += "0" + std::string(1, static_cast<char>('!' + i)) + "\n";
    bits.assign(lines.size(), {});
    for (int k = 0; k < periods; ++k) {
        const long t = 1000L * k;
        for (const long at : {t + 250, t + 500, t + 750, t + 1000}) {
            v += "#" + std::to_string(at) + "\n";
            const long phase = at - t;
            for (size_t i = 0; i < lines.size(); ++i) {
                int value = -1;
                switch (lines[i].what) {
                    case wave::clock: value = phase == 500 ? 1 : phase == 1000 ? 0 : -1; break;
                    case wave::random_bits:
                        if (phase == 250) {
                            value = static_cast<int>(rng() & 1);
                            bits[i].push_back(value);
                        }
                        break;
                    case wave::square: value = phase == 250 ? 1 : phase == 750 ? 0 : -1; break;
                    case wave::half_clock: value = phase == 250 ? k % 2 : -1; break;
                    case wave::still: break;
                    // Changes at random times, as often as a clock would.
                    case wave::noise: value = static_cast<int>(rng() % 5 != 0 ? rng() & 1 : 1); break;
                }
                if (value >= 0) v += std::to_string(value) + std::string(1, static_cast<char>('!' + i)) + "\n";
            }
        }
    }
    return v;
}

std::vector<int> read_bits(pdm::io::capture_reader& reader) {
    std::vector<int> out;
    uint32_t words[64];
    size_t n;
    while ((n = reader.read_words(words, 64)) != 0)
        for (size_t w = 0; w < n; ++w)
            for (int i = 0; i < 32; ++i) out.push_back(static_cast<int>((words[w] >> i) & 1));
    uint32_t rest;
    const unsigned count = reader.leftover_bits(rest);
    for (unsigned i = 0; i < count; ++i) out.push_back(static_cast<int>((rest >> i) & 1));
    return out;
}

TEST(CaptureInput, ClockChosenByHowTheLinesToggle) {
    testing_files::temp_dir dir;
    const struct {
        const char* what;
        std::vector<line_plan> lines;
        std::vector<std::string> data;  // named; empty: chosen
        bool pipe;
        const char* clock;        // the clock chosen, or nullptr when refused
        const char* note_or_error;
    } cases[] = {
        {"a clock with a plain name, listed second: read again from the start",
         {{"a", wave::random_bits}, {"b", wave::clock}}, {}, false, "tb.b", "tb.b changes most often"},
        {"data toggling at the clock's rate: the name decides",
         {{"dat", wave::square}, {"pdm_clk", wave::clock}}, {}, false, "tb.pdm_clk", "and is called a clock"},
        {"a data line named, the clock among two other lines",
         {{"d0", wave::random_bits}, {"en", wave::still}, {"sclk_in", wave::half_clock}, {"ck", wave::clock}},
         {"d0"}, false, "tb.ck", "tb.ck changes most often"},
        {"two lines toggling alike, neither called a clock",
         {{"x", wave::square}, {"y", wave::clock}}, {}, false, nullptr, "tb.x and tb.y change about as often"},
        {"the busiest line has no steady period",
         {{"p", wave::noise}, {"q", wave::random_bits}}, {}, false, nullptr, "tb.p, the likeliest, has no steady"},
        {"nothing changes", {{"u", wave::still}, {"w", wave::still}}, {}, false, nullptr, "none of its one-bit lines"},
        {"a clock, its data and a dead line: the data is in doubt, not the clock",
         {{"CLK", wave::clock}, {"DAT", wave::random_bits}, {"dead", wave::still}}, {}, false, nullptr,
         "the clock is tb.CLK (tb.CLK changes most often, 3000 times in the first periods against 7"},
        {"from a pipe, the clock not where the reading began",
         {{"a", wave::random_bits}, {"b", wave::clock}}, {}, true, nullptr, "a capture from a pipe is read once"},
        {"from a pipe, the clock where the reading began",
         {{"b", wave::clock}, {"a", wave::random_bits}}, {}, true, "tb.b", "tb.b changes most often"},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<int>> bits;
        const std::string text = vcd_of(c.lines, 1500, bits);
        const std::string path = dir / "lines.vcd";
        testing_files::write_file(path, text);
        int fd = -1;
        int pipe_ends[2] = {-1, -1};
        if (c.pipe) {
            // A writer process: the capture is larger than a pipe holds.
            ASSERT_EQ(::pipe(pipe_ends), 0);
            if (::fork() == 0) {
                ::close(pipe_ends[0]);
                const int in = ::open(path.c_str(), O_RDONLY);
                char buffer[4096];
                ssize_t got;
                while ((got = ::read(in, buffer, sizeof buffer)) > 0)
                    if (::write(pipe_ends[1], buffer, static_cast<size_t>(got)) != got) break;
                ::_exit(0);
            }
            ::close(pipe_ends[1]);
            fd = pipe_ends[0];
        } else {
            fd = ::open(path.c_str(), O_RDONLY);
        }
        pdm::capture_request request;
        request.data = c.data;
        pdm::opened_capture opened = pdm::open_capture_input(fd, pdm::input_format::vcd, request);
        if (c.clock == nullptr) {
            EXPECT_EQ(opened.reader, nullptr) << c.what;
            EXPECT_NE(opened.problem.find(c.note_or_error), std::string::npos) << c.what << ": " << opened.problem;
            EXPECT_NE(opened.problem.find("--clock and --data"), std::string::npos) << c.what;
        } else {
            ASSERT_NE(opened.reader, nullptr) << c.what << ": " << opened.problem;
            EXPECT_EQ(opened.clock_name, c.clock) << c.what;
            EXPECT_NE(opened.chosen.find(c.note_or_error), std::string::npos) << c.what << ": " << opened.chosen;
            EXPECT_NEAR(opened.measured.hz, 1e6, 1) << c.what;
            // The one random line is the data: its bits as they were put in.
            for (size_t i = 0; i < c.lines.size(); ++i)
                if (c.lines[i].what == wave::random_bits) {
                    EXPECT_EQ(read_bits(*opened.reader), bits[i]) << c.what;
                }
        }
        opened.reader.reset();
        ::close(fd);
        if (c.pipe) {
            int status;
            ::wait(&status);
        }
    }
}

TEST(CaptureInput, SettingsThatTheCaptureBeliesAreRefusedOrNoted) {
    // A 1 MHz clock (period 1000 ns): half a period after the rising edge
    // the line holds the other half's value.
    testing_files::temp_dir dir;
    std::vector<std::vector<int>> bits;
    testing_files::write_file(dir / "c.vcd", vcd_of({{"clk", wave::clock}, {"dat", wave::random_bits}}, 1500, bits));
    const struct {
        const char* what;
        double delay;
        bool python;
        std::string wanted_clock;
        const char* problem;  // nullptr: opened
    } cases[] = {
        {"a delay inside the half period", 400e-9, false, "clk", nullptr},
        {"a delay of half the period", 500e-9, false, "clk",
         "--sample-delay 500 ns reaches past half the clock's period (500 ns at 1000000 Hz)"},
        {"a delay past a whole period", 1200e-9, false, "clk", "give less than 500 ns"},
        {"the Python module's own names", 500e-9, true, "clk", "sample_delay= 500 ns reaches past"},
        {"a line missing, named as Python names it", 0, true, "mic", "clock=: no line is called mic"},
        {"a line missing, named as the program names it", 0, false, "mic", "--clock: no line is called mic"},
    };
    for (const auto& c : cases) {
        pdm::capture_request request;
        request.clock = c.wanted_clock;
        request.data = {"dat"};
        request.sample_delay = c.delay;
        if (c.python) request.names = {"clock=", "data=", "sample_delay=", "pdm_clock="};
        const int fd = ::open((dir / "c.vcd").c_str(), O_RDONLY);
        const pdm::opened_capture opened = pdm::open_capture_input(fd, pdm::input_format::vcd, request);
        ::close(fd);
        if (c.problem == nullptr) {
            EXPECT_NE(opened.reader, nullptr) << c.what << ": " << opened.problem;
        } else {
            EXPECT_EQ(opened.reader, nullptr) << c.what;
            EXPECT_NE(opened.problem.find(c.problem), std::string::npos) << c.what << ": " << opened.problem;
        }
    }

    // A rate given for an export whose rows have their times: a note.
    testing_files::write_file(dir / "c.csv", "Time [s],clk,dat\n0,0,0\n0.5e-6,1,0\n1e-6,0,1\n1.5e-6,1,1\n2e-6,0,0\n");
    pdm::capture_request request;
    request.csv_rate = 9.1e6;
    const int fd = ::open((dir / "c.csv").c_str(), O_RDONLY);
    const pdm::opened_capture opened = pdm::open_capture_input(fd, pdm::input_format::csv, request);
    ::close(fd);
    ASSERT_NE(opened.reader, nullptr) << opened.problem;
    ASSERT_EQ(opened.notes.size(), 1u);
    EXPECT_EQ(opened.notes[0], "the CSV's time column \"Time [s]\" is not read: its rows are taken as samples at the "
                               "rate given, 9100000 Hz");
}

TEST(CaptureInput, BitClockSnapsToAStandardClockWithinTheMeasurementsDoubt) {
    // Worked out by hand: the standard clocks near each measurement are
    // 3072000 (24000 * 128, 48000 * 64, a microphone clock) and 2822400
    // (44100 * 64); what is not within the doubt rounds to a multiple.
    const struct {
        double hz, doubt;
        int decimation, multiple;
        int64_t clock;
    } cases[] = {
        {3071744, 400, 128, 128, 3072000},    // 256 Hz off, within 400
        {3071744, 100, 128, 128, 3071744},    // not within: 23998 * 128
        {3071998.4, 0.5, 64, 64, 3072000},    // 48000 * 64 is also the nearest multiple
        {3071998.4, 0, 64, 1, 3071998},       // --rate: whole Hz
        {3071990, 400, 24, 1, 3072000},       // --rate, decimation 24: the microphone clock
        {2822395, 0, 50, 50, 2822400},        // 56448 * 50
        {2822395, 10, 64, 1, 2822400},        // 44100 * 64
        {3000000, 400, 128, 128, 3000064},    // no standard clock near: 23437.5 rounds to 23438
        {3071900, 200, 7, 7, 3071901},        // 3072000 is no multiple of 7: 438843 * 7
        {20, 0, 64, 64, 128},                 // far too slow: 128 Hz at least
    };
    for (const auto& c : cases) {
        pdm::io::clock_measurement m;
        m.hz = c.hz;
        m.uncertainty_hz = c.doubt;
        m.periods = 1024;
        EXPECT_EQ(pdm::capture_bit_clock(m, c.decimation, c.multiple), c.clock) << c.hz << " +- " << c.doubt;
    }
}

}  // namespace
