// Captures read as bits: the edge sampler against a per-bit oracle, the
// faults it finds where they were put in, line names, and the VCD reader on
// small hand-written files whose bits are worked out by hand.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#if PDMDEC_TEST_SIGROK
#include <zip.h>
#endif

#include "capture/capture_lines.hpp"
#include "capture/capture_reader.hpp"
#include "capture/edge_sampler.hpp"
#include "test_files.hpp"

namespace {

using pdm::io::capture_report;
using pdm::io::clock_edge;
using pdm::io::edge_sampler;
using pdm::io::logic;

// One value change: line -1 is the clock.
struct change {
    uint64_t t;
    int line;
    logic v;
};

// Hands the changes to a sampler in time order (within one time, in the
// order given) and reads every bit back out, one 0/1 per element.
std::vector<int> sample(edge_sampler& s, std::vector<change> changes) {
    std::stable_sort(changes.begin(), changes.end(), [](const change& a, const change& b) { return a.t < b.t; });
    for (const change& c : changes) {
        s.advance(c.t);
        if (c.line < 0)
            s.clock(c.v);
        else
            s.data(c.line, c.v);
    }
    s.finish();
    std::vector<uint32_t> words(s.words_ready());
    s.take_words(words.data(), words.size());
    std::vector<int> bits;
    for (const uint32_t w : words)
        for (int i = 0; i < 32; ++i) bits.push_back(static_cast<int>((w >> i) & 1));
    uint32_t rest;
    const unsigned n = s.leftover_bits(rest);
    for (unsigned i = 0; i < n; ++i) bits.push_back(static_cast<int>((rest >> i) & 1));
    return bits;
}

logic bit_value(int b) { return b ? logic::one : logic::zero; }

// A clock of period 100 starting low: rising at k*100 + 50, falling at
// (k+1)*100. A bit for the rising edge is put on the line at +20, for the
// falling edge at +70; the half that an edge does not sample holds the
// opposite of its bit, so sampling the wrong edge shows.
struct capture_plan {
    clock_edge edge;
    int lines;
    uint64_t periods;
};

struct made_capture {
    std::vector<change> changes;
    std::vector<int> expected;  // channels interleaved bit by bit: line major, then edge
};

made_capture make_capture(const capture_plan& plan, std::mt19937& rng) {
    made_capture m;
    const bool both = plan.edge == clock_edge::both;
    const int channels = plan.lines * (both ? 2 : 1);
    m.changes.push_back({0, -1, logic::zero});
    for (uint64_t k = 0; k < plan.periods; ++k) {
        const uint64_t t = k * 100;
        std::vector<int> bits(static_cast<size_t>(channels));
        for (int& b : bits) b = static_cast<int>(rng() & 1);
        for (int line = 0; line < plan.lines; ++line) {
            int at_rising, at_falling;
            if (both) {
                at_rising = bits[static_cast<size_t>(2 * line)];
                at_falling = bits[static_cast<size_t>(2 * line + 1)];
            } else if (plan.edge == clock_edge::rising) {
                at_rising = bits[static_cast<size_t>(line)];
                at_falling = 1 - at_rising;
            } else {
                at_falling = bits[static_cast<size_t>(line)];
                at_rising = 1 - at_falling;
            }
            m.changes.push_back({t + 20, line, bit_value(at_rising)});
            m.changes.push_back({t + 70, line, bit_value(at_falling)});
        }
        m.changes.push_back({t + 50, -1, logic::one});
        m.changes.push_back({t + 100, -1, logic::zero});
        m.expected.insert(m.expected.end(), bits.begin(), bits.end());
    }
    return m;
}

pdm::io::sampler_config config_for(clock_edge edge, int lines, uint64_t delay = 0) {
    pdm::io::sampler_config c;
    c.edge = edge;
    c.data_lines = lines;
    c.delay_ticks = delay;
    c.tick_seconds = 1e-9;
    return c;
}

TEST(EdgeSampler, TakesTheBitsOfEachEdgeAndLine) {
    std::mt19937 rng(7);
    for (const clock_edge edge : {clock_edge::rising, clock_edge::falling, clock_edge::both})
        for (const int lines : {1, 2, 3, 4}) {
            const capture_plan plan{edge, lines, 700};
            const made_capture m = make_capture(plan, rng);
            edge_sampler s(config_for(edge, lines));
            EXPECT_EQ(sample(s, m.changes), m.expected) << clock_edge_name(edge) << " " << lines;
            const capture_report& r = s.report();
            EXPECT_EQ(r.bits_per_channel, plan.periods);
            EXPECT_DOUBLE_EQ(r.clock_hz, 1e7);  // period 100 ns
            EXPECT_EQ(r.glitches.count + r.gaps.count + r.dropped_edges, 0u);
        }
}

// A data line that changes in the same time step as the sampling edge: the
// bit is the value before the step, whatever order the step lists them in;
// with a delay after the edge it is the new value.
TEST(EdgeSampler, ValueBeforeTheEdgeOrAfterADelay) {
    const std::vector<int> bits = {1, 0, 0, 1, 1, 1, 0, 1, 0, 0};
    for (const bool data_first : {true, false}) {
        std::vector<change> changes = {{0, -1, logic::zero}, {0, 0, logic::zero}};
        for (size_t k = 0; k < bits.size(); ++k) {
            const change clock{k * 100 + 50, -1, logic::one};
            const change data{k * 100 + 50, 0, bit_value(bits[k])};
            if (data_first) changes.push_back(data);
            changes.push_back(clock);
            if (!data_first) changes.push_back(data);
            changes.push_back({k * 100 + 100, -1, logic::zero});
        }
        edge_sampler before(config_for(clock_edge::rising, 1));
        std::vector<int> shifted = {0};  // the line's value before the first edge
        shifted.insert(shifted.end(), bits.begin(), bits.end() - 1);
        EXPECT_EQ(sample(before, changes), shifted);
        edge_sampler after(config_for(clock_edge::rising, 1, 10));
        EXPECT_EQ(sample(after, changes), bits);
    }
}

std::vector<change> regular_clock(uint64_t periods) {
    std::vector<change> c = {{0, -1, logic::zero}, {0, 0, logic::zero}, {0, 1, logic::zero}};
    for (uint64_t k = 0; k < periods; ++k) {
        c.push_back({k * 100 + 50, -1, logic::one});
        c.push_back({k * 100 + 100, -1, logic::zero});
        // Line 0 toggles each period; line 1 stays 0 (a dead microphone).
        c.push_back({k * 100 + 20, 0, bit_value(static_cast<int>(k & 1))});
    }
    return c;
}

TEST(EdgeSampler, FindsGlitchesAndGapsWhereTheyAre) {
    // A glitch: a pulse of 5 ticks in the low half of period 300 adds a
    // rising edge at 30005, 55 after the one at 29950.
    std::vector<change> glitched = regular_clock(2000);
    glitched.push_back({30005, -1, logic::one});
    glitched.push_back({30010, -1, logic::zero});
    edge_sampler g(config_for(clock_edge::rising, 2));
    sample(g, glitched);
    ASSERT_EQ(g.report().glitches.count, 1u);
    EXPECT_EQ(g.report().gaps.count, 0u);
    // Placed where the first short period starts: period 299's edge.
    EXPECT_EQ(g.report().glitches.first[0].bit, 299u);
    EXPECT_NEAR(g.report().glitches.first[0].seconds, 29950e-9, 1e-15);
    EXPECT_EQ(g.report().bits_per_channel, 2001u);  // the glitch took a bit

    // A gap: the clock stops high from 149950 (period 1499's rising edge)
    // up to period 1506's rising edge at 150650; placed where it starts.
    std::vector<change> gapped;
    for (const change& c : regular_clock(2000))
        if (c.line >= 0 || c.t < 150000 || c.t > 150500) gapped.push_back(c);
    edge_sampler p(config_for(clock_edge::rising, 2));
    sample(p, gapped);
    EXPECT_EQ(p.report().glitches.count, 0u);
    ASSERT_EQ(p.report().gaps.count, 1u);
    EXPECT_EQ(p.report().gaps.first[0].bit, 1499u);
    EXPECT_NEAR(p.report().gaps.first[0].seconds, 149950e-9, 1e-15);
    EXPECT_DOUBLE_EQ(p.measured_clock().hz, 1e7);  // over the periods either side of the gap
}

TEST(EdgeSampler, DeadLinesUnknownValuesAndPeriodsCutShort) {
    std::vector<change> c = regular_clock(40);
    // Line 0 goes x after its 0 of period 10 and before the edge; in period
    // 11 it is z where its 1 would be.
    c.push_back({1030, 0, logic::x});
    c.push_back({1120, 0, logic::z});
    c.erase(std::remove_if(c.begin(), c.end(), [](const change& e) { return e.line == 0 && e.t == 1120 && e.v != logic::z; }),
            c.end());
    edge_sampler s(config_for(clock_edge::rising, 2));
    const std::vector<int> bits = sample(s, c);
    const capture_report& r = s.report();
    EXPECT_EQ(r.lines[0].unknown.count, 2u);
    EXPECT_EQ(r.lines[0].unknown.first[0].bit, 10u);
    EXPECT_EQ(r.lines[0].unknown.first[1].bit, 11u);
    // Period 10 would have read 0 (10 & 1), period 11 a 1: both read the 0
    // held before the x.
    EXPECT_EQ(bits[2 * 10], 0);
    EXPECT_EQ(bits[2 * 11], 0);
    EXPECT_EQ(r.lines[1].ones, 0u);
    EXPECT_EQ(r.lines[1].bits, 40u);
    EXPECT_FALSE(r.starts_mid_period);
    const std::string summary = pdm::io::describe_capture(r, "clk", {"a", "b"});
    EXPECT_NE(summary.find("data line b never changes: all zeros"), std::string::npos) << summary;
    EXPECT_NE(summary.find("data line a was x or z at 2 sampling edges"), std::string::npos) << summary;
    EXPECT_NE(summary.find("; the last 0 or 1 it held was used\n"), std::string::npos) << summary;

    // A line x from the start (rising edges at 50, 150, 250), 1 from 320,
    // x again from 520: the first three read 0, as no value was held yet,
    // the last five the 1 it held.
    std::vector<change> late = {{0, -1, logic::zero}, {320, 0, logic::one}, {520, 0, logic::x}};
    for (uint64_t k = 0; k < 10; ++k) {
        late.push_back({k * 100 + 50, -1, logic::one});
        late.push_back({k * 100 + 100, -1, logic::zero});
    }
    edge_sampler l(config_for(clock_edge::rising, 1));
    EXPECT_EQ(sample(l, late), (std::vector<int>{0, 0, 0, 1, 1, 1, 1, 1, 1, 1}));
    const std::string late_summary = pdm::io::describe_capture(l.report(), "clk", {"a"});
    EXPECT_NE(late_summary.find("data line a was x or z at 8 sampling edges at 5e-08 s (bit 0), 1.5e-07 s (bit 1), "
                                "2.5e-07 s (bit 2), ...; the last 0 or 1 it held was used, and 0 at the first 3, "
                                "before it had held any"),
              std::string::npos)
        << late_summary;

    // Both edges, the clock starting high: the first falling edge has no
    // rising partner, and the last rising edge no falling one.
    std::vector<change> both = {{0, -1, logic::one}, {0, 0, logic::one}};
    for (uint64_t k = 0; k < 10; ++k) {
        both.push_back({k * 100 + 50, -1, logic::zero});
        both.push_back({k * 100 + 100, -1, logic::one});
    }
    edge_sampler b(config_for(clock_edge::both, 1));
    EXPECT_EQ(sample(b, both).size(), 18u);  // 9 whole periods, two channels
    EXPECT_TRUE(b.report().starts_mid_period);
    EXPECT_TRUE(b.report().ends_mid_period);
    EXPECT_EQ(b.report().dropped_edges, 2u);
}

TEST(EdgeSampler, DataChangingAtTheSamplingEdgeIsARace) {
    // A clock of period 100 (rising at +50, falling at +100) over 30
    // periods; the data line toggles once a period at `at`. Where that is
    // the time of a sampling edge, every such edge is a race, whichever of
    // the two changes the reader hands over first.
    const struct {
        const char* what;
        uint64_t at;
        clock_edge edge;
        uint64_t delay;
        bool data_first;
        uint64_t races;
    } cases[] = {
        {"with the rising edge, clock first", 50, clock_edge::rising, 0, false, 30},
        {"with the rising edge, data first", 50, clock_edge::rising, 0, true, 30},
        {"a tick before the rising edge", 49, clock_edge::rising, 0, false, 0},
        {"with the rising edge, the falling one sampling", 50, clock_edge::falling, 0, false, 0},
        {"with the falling edge, both sampling", 100, clock_edge::both, 0, false, 30},
        {"with the rising edge, read after a delay", 50, clock_edge::rising, 10, false, 0},
    };
    for (const auto& c : cases) {
        std::vector<change> changes = {{0, -1, logic::zero}, {0, 0, logic::zero}};
        for (uint64_t k = 0; k < 30; ++k) {
            const change data = {k * 100 + c.at, 0, bit_value(static_cast<int>(~k & 1))};
            if (c.data_first) changes.push_back(data);
            changes.push_back({k * 100 + 50, -1, logic::one});
            changes.push_back({k * 100 + 100, -1, logic::zero});
            if (!c.data_first) changes.push_back(data);
        }
        edge_sampler s(config_for(c.edge, 1, c.delay));
        sample(s, changes);
        const capture_report& r = s.report();
        EXPECT_EQ(r.races.count, c.races) << c.what;
        const std::string summary = pdm::io::describe_capture(r, "clk", {"dat"});
        EXPECT_EQ(summary.find("at the very time a data line changed") != std::string::npos, c.races != 0)
            << c.what << ": " << summary;
        if (c.races == 0) continue;
        EXPECT_EQ(r.races.first[0].bit, 0u) << c.what;
        EXPECT_NEAR(r.races.first[0].seconds, static_cast<double>(c.at) * 1e-9, 1e-15) << c.what;
        EXPECT_NE(summary.find(c.edge == clock_edge::both ? "; --sample-delay TIME" : "--edge falling takes the bits"),
                  std::string::npos)
            << c.what << ": " << summary;
    }
}

TEST(CaptureLines, FindsLinesByTheirNames) {
    std::vector<pdm::io::capture_signal> s(6);
    s[0] = {"tb.clk", 1, 0, 0, false, 0, ""};
    s[1] = {"tb.mic.pdm_clk", 1, 0, 0, false, 0, ""};  // the same identifier as tb.clk
    s[2] = {"tb.mic.bus", 4, 3, 0, true, 1, ""};
    s[3] = {"tb.mic.rev", 4, 0, 3, true, 2, ""};
    s[4] = {"tb.a.dat", 1, 0, 0, false, 3, ""};
    s[5] = {"tb.b.dat", 1, 0, 0, false, 4, ""};
    struct lookup_case {
        const char* wanted;
        size_t signal;
        int bit;
        const char* error_part;  // nullptr: found
    };
    const lookup_case cases[] = {
        {"tb.clk", 0, 0, nullptr},
        {"clk", 0, 0, nullptr},
        {"pdm_clk", 1, 0, nullptr},
        {"bus[2]", 2, 2, nullptr},
        {"tb.mic.bus[0]", 2, 0, nullptr},
        {"rev[0]", 3, 3, nullptr},  // [0:3]: index 0 is the most significant
        {"rev[3]", 3, 0, nullptr},
        {"tb.a.dat", 4, 0, nullptr},
        {"dat", 0, 0, "could be any of tb.a.dat, tb.b.dat"},
        {"bus", 0, 0, "tb.mic.bus[3:0] is 4 bits wide: choose one bit, as bus[0]"},
        {"bus[4]", 0, 0, "no line is called bus[4]"},
        {"nothing", 0, 0, "the capture has: tb.clk, tb.mic.pdm_clk, tb.mic.bus[3:0], tb.mic.rev[0:3], tb.a.dat"},
    };
    // A vector by its name alone, where all of its bits are wanted: in the
    // order of their indices, whichever way its range runs.
    const struct {
        const char* wanted;
        std::vector<int> bits;
    } whole_cases[] = {{"bus", {0, 1, 2, 3}}, {"tb.mic.rev", {3, 2, 1, 0}}, {"clk", {}}, {"bus[2]", {}}};
    for (const auto& c : whole_cases) {
        std::vector<pdm::io::line_choice> whole;
        const pdm::io::line_lookup found = pdm::io::find_line(s, c.wanted, &whole);
        EXPECT_EQ(found.error, "") << c.wanted;
        std::vector<int> bits;
        for (const pdm::io::line_choice& w : whole) bits.push_back(w.bit);
        EXPECT_EQ(bits, c.bits) << c.wanted;
    }
    for (const lookup_case& c : cases) {
        const pdm::io::line_lookup found = pdm::io::find_line(s, c.wanted);
        if (c.error_part == nullptr) {
            EXPECT_EQ(found.error, "") << c.wanted;
            EXPECT_EQ(found.choice.signal, c.signal) << c.wanted;
            EXPECT_EQ(found.choice.bit, c.bit) << c.wanted;
        } else {
            EXPECT_NE(found.error.find(c.error_part), std::string::npos) << c.wanted << ": " << found.error;
        }
    }
}

TEST(CaptureLines, NumbersAndNamesThatRepeat) {
    // An analyser's lines numbered from 1 in the capture's order, unless a
    // line's own name is a number, as sigrok-cli names raw samples' probes.
    const auto lines = [](std::vector<std::string> names) {
        std::vector<pdm::io::capture_signal> s;
        for (size_t i = 0; i < names.size(); ++i) s.push_back({names[i], 1, 0, 0, false, i, ""});
        pdm::io::number_lines(s);
        return s;
    };
    const std::vector<pdm::io::capture_signal> numbered = lines({"0", "1", "2"});
    const std::vector<pdm::io::capture_signal> named = lines({"clk", "dat", "D2"});
    // A session converted from a VCD: the scopes are gone, and names repeat.
    const std::vector<pdm::io::capture_signal> repeated = lines({"clk", "dat", "clk", "dat", "clk"});
    const std::vector<pdm::io::capture_signal> verilated = lines({"TOP.tb.clk", "TOP.tb.mic.dat"});
    const struct {
        const std::vector<pdm::io::capture_signal>* signals;
        const char* wanted;
        size_t signal;
        const char* error_part;  // nullptr: found
    } cases[] = {
        {&numbered, "0", 0, nullptr},
        {&numbered, "1", 1, nullptr},  // the probe called 1, the second
        {&numbered, "2", 2, nullptr},
        {&numbered, "3", 0, "no line is called 3; the capture has: 0, 1, 2"},
        {&named, "1", 0, nullptr},  // no line is called 1: the first line
        {&named, "3", 2, nullptr},
        {&named, "D2", 2, nullptr},
        {&repeated, "clk", 0, "clk could be any of clk (1), clk (3), clk (5): name one as 1, 3 or 5"},
        {&repeated, "dat", 0, "name one as 2 or 4"},
        {&repeated, "clk (3)", 2, nullptr},  // as the message shows it
        {&repeated, "3", 2, nullptr},
        {&repeated, "clk (2)", 0, "no line is called clk (2)"},
        // Verilator's TOP scope above the bench's: left out or given.
        {&verilated, "tb.clk", 0, nullptr},
        {&verilated, "TOP.tb.clk", 0, nullptr},
        {&verilated, "tb.mic.dat", 1, nullptr},
        {&verilated, "mic.dat", 0, "no line is called mic.dat"},
    };
    for (const auto& c : cases) {
        const pdm::io::line_lookup found = pdm::io::find_line(*c.signals, c.wanted);
        if (c.error_part == nullptr) {
            EXPECT_EQ(found.error, "") << c.wanted;
            EXPECT_EQ(found.choice.signal, c.signal) << c.wanted;
        } else {
            EXPECT_NE(found.error.find(c.error_part), std::string::npos) << c.wanted << ": " << found.error;
        }
    }
}

// A VCD of a 10-tick clock (10 ns ticks: 10 MHz) with most of what
// simulators write: nested scopes, a shared identifier, vectors written
// short, x in a vector, a $dumpoff block and a jump in time.
const char* const small_vcd = R"($date today $end
$version a simulator $end
$timescale 10 ns $end
$scope module tb $end
$var wire 1 ! clk $end
$scope module mic $end
$var wire 1 ! pdm_clk $end
$var reg 4 # bus [3:0] $end
$var wire 1 $ dat $end
$upscope $end
$var integer 32 % count $end
$upscope $end
$enddefinitions $end
$comment the values begin $end
#0
$dumpvars
0!
b0 #
x$
b0 %
$end
#2
b101 #
0$
#5
1!
#10
0!
#12
b0x10 #
#15
1!
#20
0!
#22
b11 #
1$
b1010 %
#25
1!
#30
0!
$dumpoff
x!
bx #
x$
$end
#40
$dumpon
0!
b100 #
0$
$end
#55
1!
#60
0!
#1000000
1!
)";

struct read_capture {
    std::vector<int> bits;
    capture_report report;
    std::string error;  // of opening, or where reading stopped
};

// Reads a capture file's bits; names: the clock, then the data lines.
read_capture read_file_capture(const std::string& path, pdm::io::capture_format format,
                               const std::vector<std::string>& names, const pdm::io::csv_options& csv = {},
                               clock_edge edge = clock_edge::rising,
                               size_t buffer_bytes = pdm::io::capture_buffer_bytes) {
    read_capture out;
    const int fd = ::open(path.c_str(), O_RDONLY);
    pdm::io::capture_open opened = pdm::io::open_capture(fd, format, csv, buffer_bytes);
    if (!opened.parser) {
        out.error = opened.error;
        ::close(fd);
        return out;
    }
    std::vector<pdm::io::line_choice> data;
    for (size_t i = 1; i < names.size(); ++i) data.push_back(pdm::io::find_line(opened.parser->signals(), names[i]).choice);
    opened.parser->route(pdm::io::find_line(opened.parser->signals(), names[0]).choice, data);
    pdm::io::sampler_config config = config_for(edge, static_cast<int>(data.size()));
    config.tick_seconds = opened.parser->tick_seconds();
    pdm::io::capture_reader reader(std::move(opened.parser), config);
    uint32_t words[64];
    size_t n;
    while ((n = reader.read_words(words, 64)) != 0)
        for (size_t w = 0; w < n; ++w)
            for (int i = 0; i < 32; ++i) out.bits.push_back(static_cast<int>((words[w] >> i) & 1));
    uint32_t rest;
    const unsigned count = reader.leftover_bits(rest);
    for (unsigned i = 0; i < count; ++i) out.bits.push_back(static_cast<int>((rest >> i) & 1));
    out.report = reader.report();
    out.error = reader.parser().error();
    ::close(fd);
    return out;
}

// small_vcd with the first `from` in it replaced by `to`.
std::string small_vcd_with(const std::string& from, const std::string& to) {
    std::string s = small_vcd;
    s.replace(s.find(from), from.size(), to);
    return s;
}

TEST(VcdReader, ReadsTheBitsAsWorkedOutByHand) {
    testing_files::temp_dir dir;
    const std::string path = dir / "small.vcd";
    // Rising edges at 5, 15, 25, 55, 1000000. bus[2] before them: 1 (0101),
    // x (0x10: the last 0/1, 1, is used), 0 (0011), 1 (0100), 1; dat: 0, 0,
    // 1, 0, 0. Channels interleaved: bus[2] first.
    const std::vector<int> expected = {1, 0, 1, 0, 0, 1, 1, 0, 1, 0};
    // The same after a UTF-8 byte-order mark, as an editor may save it.
    for (const std::string& text : {std::string(small_vcd), "\xEF\xBB\xBF" + std::string(small_vcd)}) {
        testing_files::write_file(path, text);
        for (const char* clock : {"clk", "pdm_clk", "tb.mic.pdm_clk"}) {
            const read_capture r = read_file_capture(path, pdm::io::capture_format::vcd, {clock, "bus[2]", "dat"});
            EXPECT_EQ(r.error, "") << clock;
            EXPECT_EQ(r.bits, expected) << clock;
            EXPECT_EQ(r.report.lines[0].unknown.count, 1u);
            EXPECT_EQ(r.report.gaps.count, 2u);  // the $dumpoff and the jump
            EXPECT_EQ(r.report.clock_unknown, 1u);
            EXPECT_DOUBLE_EQ(r.report.clock_hz, 1e7);
        }
    }
}

// Simulators may write one time's changes in two blocks under the same #t:
// they read as one block, so a line that changes at the clock's edge, in
// the block before the edge's or the same one, was latched with its value
// from before. Rising edges at 5, 15, 25, 55 and 1000000.
TEST(VcdReader, ATimeRepeatedIsOneBlock) {
    testing_files::temp_dir dir;
    const std::string good = std::string(small_vcd);
    const auto replaced = small_vcd_with;
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"a block split between its changes", replaced("#22\nb11 #\n1$\n", "#22\nb11 #\n#22\n1$\n")},
        {"an empty block before its twin", replaced("#5\n1!\n", "#5\n#5\n1!\n")},
        // At 25 bus[2] was 0 (b0011) and dat 1 since 22: those are latched,
        // whether the new values come with the edge or in a block before it.
        {"lines changing at the edge", replaced("#25\n1!\n", "#25\nb100 #\n0$\n1!\n")},
        {"lines changing at the edge, in a block of their own",
         replaced("#25\n1!\n", "#25\nb100 #\n0$\n#25\n1!\n")},
        {"the last time twice", good + "#1000000\n"},
    };
    const std::vector<int> expected = {1, 0, 1, 0, 0, 1, 1, 0, 1, 0};
    for (const auto& c : cases) {
        testing_files::write_file(dir / "twice.vcd", c.text);
        const read_capture r = read_file_capture(dir / "twice.vcd", pdm::io::capture_format::vcd, {"clk", "bus[2]", "dat"});
        EXPECT_EQ(r.error, "") << c.name;
        EXPECT_EQ(r.bits, expected) << c.name;
    }
}

// The reader reads a buffer at a time and moves or replaces it as it goes:
// every buffer size, so that each token of the header and of the changes
// lies across an edge once, must read what the hand-worked bits say. Long
// identifiers and names (longer than the buffer) make it grow mid-$var.
TEST(VcdReader, EveryBufferSizeReadsTheSameBits) {
    testing_files::temp_dir dir;
    const std::string long_id(300, 'k');
    std::string text = small_vcd;
    for (size_t at; (at = text.find('!')) != std::string::npos;) text.replace(at, 1, long_id);
    const std::string long_name = "d" + std::string(200, 'a') + "t";
    text.replace(text.find(" dat "), 5, " " + long_name + " ");
    testing_files::write_file(dir / "long.vcd", text);
    const std::vector<int> expected = {1, 0, 1, 0, 0, 1, 1, 0, 1, 0};
    for (size_t buffer = 16; buffer <= text.size() + 1; ++buffer) {
        const read_capture r = read_file_capture(dir / "long.vcd", pdm::io::capture_format::vcd,
                                                 {"tb.mic.pdm_clk", "bus[2]", long_name}, {}, clock_edge::rising, buffer);
        ASSERT_EQ(r.error, "") << buffer << "-byte buffer";
        ASSERT_EQ(r.bits, expected) << buffer << "-byte buffer";
    }
}

TEST(VcdReader, MalformedFilesGiveClearErrors) {
    testing_files::temp_dir dir;
    const std::string good = std::string(small_vcd);
    const auto replaced = small_vcd_with;
    struct bad_case {
        const char* name;
        std::string text;
        const char* error_part;
        size_t bits;  // read before it stopped
    };
    const bad_case cases[] = {
        {"unknown var type", replaced("$var reg 4", "$var gizmo 4"), "line 8: unknown $var type \"gizmo\"", 0},
        {"no header end", good.substr(0, good.find("$enddefinitions")), "ends before $enddefinitions", 0},
        {"bad timescale", replaced("10 ns", "10 parsecs"), "line 3: a $timescale of \"10parsecs\"", 0},
        {"cut mid-line", good.substr(0, good.find("#1000000") + 4), "the VCD is cut off inside \"#100\"", 8},
        {"time goes back", replaced("#55", "#35"), "the time #35 goes back from #40", 6},
        {"garbage value", replaced("#20\n", "#20\n?!\n"), "\"?!\" is not a VCD value change", 4},
        {"width not a number", replaced("$var wire 1 $", "$var wire one $"), "the $var width \"one\"", 0},
        {"empty", "", "ends before $enddefinitions", 0},
        // An FST file's header block: its type (0), then its length, 329,
        // as a big-endian 64-bit number, then binary fields.
        {"an FST file", std::string("\0\0\0\0\0\0\0\x01\x49", 9) + std::string(320, '\x7f'),
         "an FST file is not read: convert it to a VCD with fst2vcd", 0},
    };
    for (const bad_case& c : cases) {
        testing_files::write_file(dir / "bad.vcd", c.text);
        const read_capture r =
            read_file_capture(dir / "bad.vcd", pdm::io::capture_format::vcd, {"clk", "bus[2]", "dat"});
        EXPECT_NE(r.error.find(c.error_part), std::string::npos) << c.name << ": " << r.error;
        EXPECT_EQ(r.bits.size(), c.bits) << c.name;
    }
}

TEST(CsvReader, ReadsExportsOfChangesAndOfSamples) {
    testing_files::temp_dir dir;
    // A row per change, 1 MHz: rising edges at 0.5, 1.5, 2.5 us take the
    // data held before them: 1, 0, 1.
    const std::string changes = "Time [s],CLK,DAT\n0.0000000,0,1\n0.0000005,1,1\n0.0000007,1,0\n0.0000010,0,0\n"
                                "0.0000015,1,0\n0.0000020,0,1\n0.0000025,1,1\n";
    // A row per sample (clk, dat): rising edges at rows 1, 3, 5 take rows
    // 0, 2, 4: 1, 0, 1; two samples a period.
    const std::string samples = "0,1\n1,1\n0,0\n1,0\n0,1\n1,1\n";
    const std::string sigrok_head = "; CSV generated by libsigrok 0.5.2\n; Channels (2/2): clk, dat\n";
    // sigrok-cli's time column (time=true) counts in the unit it chose for
    // the rate: ns at 24 MHz, where it writes 41 ns a sample.
    std::string timed_24m;
    for (size_t row = 0, k = 1; row < samples.size(); row = samples.find('\n', row) + 1, ++k)
        timed_24m += std::to_string(41 * k) + "," + samples.substr(row, samples.find('\n', row) - row + 1);
    std::string timed_1m;
    for (size_t row = 0, k = 1; row < samples.size(); row = samples.find('\n', row) + 1, ++k)
        timed_1m += std::to_string(k) + "," + samples.substr(row, samples.find('\n', row) - row + 1);
    std::string crlf;
    for (const char c : changes) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    struct csv_case {
        const char* name;
        std::string text;
        double rate;
        std::vector<std::string> lines;
        std::vector<int> bits;
        double clock_hz;
    };
    const csv_case cases[] = {
        {"a row per change", changes, 0, {"CLK", "DAT"}, {1, 0, 1}, 1e6},
        {"no line end at the end", changes.substr(0, changes.size() - 1), 0, {"CLK", "DAT"}, {1, 0, 1}, 1e6},
        {"CR LF", crlf, 0, {"CLK", "DAT"}, {1, 0, 1}, 1e6},
        // As spreadsheet programs save UTF-8: the header keeps its time column.
        {"a byte-order mark", "\xEF\xBB\xBF" + changes, 0, {"CLK", "DAT"}, {1, 0, 1}, 1e6},
        {"a byte-order mark before sigrok's comments",
         "\xEF\xBB\xBF" + sigrok_head + "; Samplerate: 1 MHz\nlogic,logic\n" + samples, 0, {"clk", "dat"}, {1, 0, 1},
         5e5},
        {"columns by number", changes, 0, {"1", "2"}, {1, 0, 1}, 1e6},
        {"sigrok's rows of samples", sigrok_head + "; Samplerate: 1 MHz\nlogic,logic\n" + samples, 0,
         {"clk", "dat"}, {1, 0, 1}, 5e5},
        {"sigrok's time in its unit", sigrok_head + "; Samplerate: 1 MHz\nmicroseconds,logic,logic\n" + timed_1m, 0,
         {"clk", "dat"}, {1, 0, 1}, 5e5},
        {"sigrok's Time column", sigrok_head + "; Samplerate: 24 MHz\nTime,clk,dat\n" + timed_24m, 0,
         {"clk", "dat"}, {1, 0, 1}, 1 / 82e-9},
        {"sigrok's time without a header", sigrok_head + "; Samplerate: 24 MHz\n" + timed_24m, 0, {"clk", "dat"},
         {1, 0, 1}, 1 / 82e-9},
        {"no header, the rate given, columns by number", samples, 2e6, {"1", "2"}, {1, 0, 1}, 1e6},
        // Rows 0-6 as samples: rising edges at rows 1, 4, 6, periods of 3
        // and 2 samples.
        {"the rate given outranks the time column", changes, 1e6, {"CLK", "DAT"}, {1, 0, 1}, 1 / 2.5e-6},
    };
    for (const csv_case& c : cases) {
        testing_files::write_file(dir / "c.csv", c.text);
        pdm::io::csv_options options;
        options.sample_rate = c.rate;
        // Every buffer size puts each comment, header and row across its edge.
        for (size_t buffer = 16; buffer <= c.text.size() + 1; ++buffer) {
            const read_capture r = read_file_capture(dir / "c.csv", pdm::io::capture_format::csv, c.lines, options,
                                                     clock_edge::rising, buffer);
            ASSERT_EQ(r.error, "") << c.name << ", " << buffer << "-byte buffer";
            ASSERT_EQ(r.bits, c.bits) << c.name << ", " << buffer << "-byte buffer";
            ASSERT_NEAR(r.report.clock_hz, c.clock_hz, 1e-6 * c.clock_hz) << c.name;
        }
    }
}

TEST(CsvReader, MalformedExportsGiveClearErrors) {
    testing_files::temp_dir dir;
    const std::string good = "Time [s],CLK,DAT\n0.0000000,0,1\n0.0000005,1,1\n0.0000007,1,0\n0.0000010,0,0\n"
                             "0.0000015,1,0\n0.0000020,0,1\n0.0000025,1,1\n";
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    const struct {
        const char* name;
        std::string text;
        const char* error_part;
        size_t bits;
    } cases[] = {
        {"a missing column", replaced("0.0000015,1,0", "0.0000015,1"), "line 6: 2 columns, where the header has 3", 1},
        {"time goes back", replaced("0.0000015", "0.0000001"), "line 6: the time 0.0000001 goes back", 1},
        {"not a logic value", replaced("0.0000015,1,0", "0.0000015,1,7"), "line 6: column 3 holds \"7\"", 1},
        {"cut inside the last row", good.substr(0, good.size() - 3), "(the file ends inside this row)", 2},
        {"no time and no rate", "CLK,DAT\n0,1\n", "no time column and no sample rate: give --csv-rate", 0},
        {"empty", "", "the CSV has no rows", 0},
    };
    for (const auto& c : cases) {
        testing_files::write_file(dir / "bad.csv", c.text);
        const read_capture r = read_file_capture(dir / "bad.csv", pdm::io::capture_format::csv, {"CLK", "DAT"});
        EXPECT_NE(r.error.find(c.error_part), std::string::npos) << c.name << ": " << r.error;
        EXPECT_EQ(r.bits.size(), c.bits) << c.name;
    }
}

// Captures larger than the readers' 256 KiB buffer, whose tokens and rows
// fall across its ends at every offset: white space of varying length, a
// two-character identifier, times of varying length (more digits than a
// double holds exactly among them) and padded fields. The bits are the
// random ones the file was written from; a 1 MHz clock, rising edges 250 ns
// after each bit is set.
TEST(CaptureReaders, TokensAndRowsAcrossTheReadBuffer) {
    std::mt19937 random(39);
    std::vector<int> bits(14000);
    for (int& b : bits) b = static_cast<int>(random() & 1);
    std::string vcd = "$timescale 1ns $end\n$scope module tb $end\n$var wire 1 ! clk $end\n"
                      "$var wire 1 \"# dat $end\n$upscope $end\n$enddefinitions $end\n";
    std::string csv = "Time [ns],clk,dat\n";
    for (size_t k = 0; k < bits.size(); ++k) {
        const std::string pad(k % 19, k % 3 ? ' ' : '\n');
        const std::string t = std::to_string(1000 * k);
        const char bit = static_cast<char>('0' + bits[k]);
        vcd += "#" + t + pad + "\n0!\t" + bit + "\"#" + pad + "\n#" + std::to_string(1000 * k + 250) + "\n1!\n";
        const std::string decimals = k % 3 == 0 ? "" : k % 3 == 1 ? ".000" : ".0000000000000000";
        csv += t + decimals + ", 0," + bit + "\n" + std::to_string(1000 * k + 250) + decimals + ",1 , " +
               std::string(k % 5, ' ') + bit + "\r\n";
    }
    ASSERT_GT(vcd.size(), 2 * (256u << 10));
    ASSERT_GT(csv.size(), 2 * (256u << 10));
    testing_files::temp_dir dir;
    const struct {
        const char* file;
        std::string text;
        pdm::io::capture_format format;
    } cases[] = {{"long.vcd", vcd, pdm::io::capture_format::vcd}, {"long.csv", csv, pdm::io::capture_format::csv}};
    for (const auto& c : cases) {
        testing_files::write_file(dir / c.file, c.text);
        const read_capture r = read_file_capture(dir / c.file, c.format, {"clk", "dat"});
        EXPECT_EQ(r.error, "") << c.file;
        EXPECT_EQ(r.bits, bits) << c.file;
        EXPECT_NEAR(r.report.clock_hz, 1e6, 1e-6) << c.file;
    }
}

}  // namespace

#if PDMDEC_TEST_SIGROK

namespace {

// A sigrok session as sigrok writes one: metadata, version and the samples
// (`unit` bytes each, least significant byte first) in chunks of at most
// `chunk` bytes.
void write_session(const std::string& path, int probes, int unit, const std::vector<uint64_t>& samples,
                   size_t chunk) {
    std::string metadata = "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\ntotal probes=" +
                           std::to_string(probes) + "\nsamplerate=24 MHz\ntotal analog=0\n";
    for (int k = 1; k <= probes; ++k) metadata += "probe" + std::to_string(k) + "=D" + std::to_string(k - 1) + "\n";
    metadata += "unitsize=" + std::to_string(unit) + "\n";
    std::string bytes;
    for (const uint64_t v : samples)
        for (int b = 0; b < unit; ++b) bytes.push_back(static_cast<char>((v >> (8 * b)) & 0xff));
    std::vector<std::pair<std::string, std::string>> files = {{"version", "2"}, {"metadata", metadata}};
    for (size_t at = 0, k = 1; at < bytes.size(); at += chunk, ++k)
        files.push_back({"logic-1-" + std::to_string(k), bytes.substr(at, chunk)});
    int code = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(zip, nullptr);
    for (const auto& [name, text] : files) {
        zip_source_t* source = zip_source_buffer(zip, text.data(), text.size(), 0);
        ASSERT_NE(source, nullptr);
        ASSERT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    // The buffers are read when the archive is written.
    ASSERT_EQ(zip_close(zip), 0) << zip_strerror(zip);
}

}  // namespace

TEST(SigrokReader, WideSamplesAndProbesPastTheFirstByte) {
    testing_files::temp_dir dir;
    std::mt19937_64 rng(22);
    const struct {
        int probes, unit;
        int clock, data[2];  // probe numbers, from 0
        clock_edge edge;
        size_t chunk;  // bytes a chunk: a sample may straddle two
    } cases[] = {
        {16, 2, 11, {9, 14}, clock_edge::rising, 1000},
        {12, 2, 0, {10, 3}, clock_edge::falling, 999},
        {27, 4, 20, {26, 3}, clock_edge::both, 4096},
        {32, 4, 31, {8, 16}, clock_edge::rising, 2222},
    };
    for (const auto& c : cases) {
        // A clock of 8 samples a period, rising at sample 4; the data lines
        // change at random samples, and every other probe is noise.
        const uint64_t clock_bit = uint64_t{1} << c.clock;
        std::vector<uint64_t> samples;
        uint64_t data = 0;
        for (size_t i = 0; i < 3000; ++i) {
            if (rng() % 3 == 0) data = rng() & ((uint64_t{1} << c.data[0]) | (uint64_t{1} << c.data[1]));
            const uint64_t noise = rng() & ~(clock_bit | (uint64_t{1} << c.data[0]) | (uint64_t{1} << c.data[1]));
            const uint64_t all = c.probes == 64 ? ~uint64_t{0} : (uint64_t{1} << c.probes) - 1;
            samples.push_back(((i % 8 >= 4 ? clock_bit : 0) | data | noise) & all);
        }
        // What a flip-flop latches: at every sample where the clock moves,
        // each data line's value at the sample before. With both edges a
        // rising edge's bit waits for the falling edge after it.
        std::vector<int> expected, waiting;
        for (size_t i = 1; i < samples.size(); ++i) {
            const bool was = samples[i - 1] & clock_bit, is = samples[i] & clock_bit;
            if (was == is) continue;
            std::vector<int> bits;
            for (const int probe : c.data) bits.push_back(static_cast<int>((samples[i - 1] >> probe) & 1));
            if (c.edge == clock_edge::both) {
                if (is) {
                    waiting = bits;
                } else if (!waiting.empty()) {
                    for (size_t line = 0; line < 2; ++line) {
                        expected.push_back(waiting[line]);
                        expected.push_back(bits[line]);
                    }
                    waiting.clear();
                }
            } else if (is == (c.edge == clock_edge::rising)) {
                expected.insert(expected.end(), bits.begin(), bits.end());
            }
        }
        const std::string path = dir / "wide.sr";
        write_session(path, c.probes, c.unit, samples, c.chunk);
        // The clock by probe number (from 1), the data by name; buffers
        // that a sample's bytes straddle.
        for (const size_t buffer : {pdm::io::capture_buffer_bytes, size_t{17}, size_t{23}}) {
            const read_capture r =
                read_file_capture(path, pdm::io::capture_format::sigrok,
                                  {std::to_string(c.clock + 1), "D" + std::to_string(c.data[0]),
                                   "D" + std::to_string(c.data[1])},
                                  {}, c.edge, buffer);
            EXPECT_EQ(r.error, "") << c.probes;
            EXPECT_EQ(r.bits, expected) << c.probes << " probes, " << c.unit << " bytes, " << buffer << "-byte buffer";
            EXPECT_NEAR(r.report.clock_hz, 3e6, 1) << c.probes;
        }
    }
}
#endif
