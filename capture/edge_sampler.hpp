// Turns a capture's clock and data lines into PDM bits, the way a
// flip-flop on the chosen clock edges would latch them, and keeps an eye on
// the capture while it does: clock periods far from the usual one (glitches
// and gaps), data lines that never change, x or z where a bit is taken, a
// capture that starts or ends inside a clock period. Every capture format
// (VCD, sigrok sessions, logic-analyser CSV) feeds one of these, so the
// bits and the faults mean the same thing whichever file they came from.
//
// Time is counted in ticks of the capture (a VCD's timescale, a logic
// analyser's sample period). A reader calls advance(t) whenever time moves
// on and then hands over the values the lines take at t; in any order, and
// values that do not change may be handed over again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pdm::io {

// A line's value: 0, 1, or unknown (x) and undriven (z) as simulators write
// them.
enum class logic : uint8_t { zero = 0, one = 1, x = 2, z = 3 };

// Which clock edges take a bit. `both` reads two channels off one data line:
// the bit taken at the rising edge and the one taken at the falling edge
// that follows it.
enum class clock_edge { rising, falling, both };

const char* clock_edge_name(clock_edge edge);

struct sampler_config {
    clock_edge edge = clock_edge::rising;
    int data_lines = 1;
    // 0: the bit is the value the data line held just before the edge, as a
    // flip-flop latches it. Otherwise the value it held just before
    // edge + delay, for captures whose data changes on the sampling edge.
    uint64_t delay_ticks = 0;
    double tick_seconds = 1e-9;
};

// Where in the capture something was seen.
struct capture_place {
    double seconds = 0;  // from time 0 of the capture
    uint64_t bit = 0;    // bits taken on each channel before it
};

// A kind of fault, how often it was seen and the first few places.
struct capture_fault {
    uint64_t count = 0;
    std::vector<capture_place> first;  // up to capture_report::places_kept
    void add(const capture_place& place);
};

// The clock as measured from the periods seen so far: their mean, and how far
// the true clock may lie from it.
struct clock_measurement {
    double hz = 0;           // 0: no period measured yet
    double uncertainty_hz = 0;
    uint64_t periods = 0;    // the periods it was measured over
};

struct data_line_report {
    uint64_t ones = 0;  // bits that read 1, over every edge of this line
    uint64_t bits = 0;
    uint64_t changes = 0;  // between 0 and 1: how busy the line is, whatever the clock
    capture_fault unknown;  // x or z where a bit was taken
    uint64_t unknown_before_any = 0;  // of those, before the line had held any 0 or 1: read as 0
};

// What a capture showed; complete once the capture has been read to its end.
struct capture_report {
    static constexpr size_t places_kept = 3;
    // A period shorter than this share of the usual one is a glitch, longer
    // than the other a gap (a clock that stopped or edges that went missing).
    // Edge jitter of an analyser sampling at 8 times the clock moves a period
    // by a sample or two, well inside both.
    static constexpr double glitch_below = 0.6, gap_above = 1.5;

    clock_edge edge = clock_edge::rising;
    double tick_seconds = 1e-9;
    uint64_t clock_edges = 0;      // changes of the clock between 0 and 1
    uint64_t sampling_edges = 0;   // edges that took a bit (both: a rising and a falling each make one)
    uint64_t bits_per_channel = 0;
    // Periods: from one period-opening edge to the next (rising edges; the
    // falling ones with --edge falling), in ticks.
    uint64_t periods = 0;
    uint64_t reference_ticks = 0;  // the median of the first periods: what glitches and gaps are measured against
    double clock_hz = 0;           // from the periods within the bounds, over the whole capture
    double spread = 0;             // their standard deviation over their mean
    uint64_t shortest = 0, longest = 0;  // ticks, of the periods within the bounds
    capture_fault glitches, gaps;
    // Sampling edges at the very time (the same analyser sample, the same
    // simulation step) a data line changed: which value the edge took is a
    // race. Not looked for with a sampling delay.
    capture_fault races;
    uint64_t clock_unknown = 0;     // times the clock went x or z
    bool starts_mid_period = false;  // the first clock edge was not a period-opening one
    bool ends_mid_period = false;    // the capture ended with a bit of a pair (both) still waiting
    uint64_t dropped_edges = 0;      // sampling edges whose bits were left out to keep the channels paired
    uint64_t edges_after_end = 0;    // edges whose delayed sampling time lay beyond the capture's end
    std::vector<data_line_report> lines;
};

class edge_sampler {
public:
    explicit edge_sampler(const sampler_config& config);

    // Time moves on to t (ticks, never less than before).
    void advance(uint64_t t);
    void clock(logic value);
    void data(int line, logic value);
    // The capture has ended at the last time advanced to.
    void finish();

    // Once this many periods have been seen, the clock is measured and
    // glitches and gaps can be told (reference_ready()).
    static constexpr size_t reference_periods = 1024;
    bool reference_ready() const { return reference_ != 0; }
    // The clock measured from the periods seen so far (0 Hz before the
    // reference is known): a reader knows it long before the capture ends.
    clock_measurement measured_clock() const;
    // A time base's tolerance (an analyser's crystal, a microphone's clock
    // source): part of every measurement's uncertainty.
    static constexpr double time_base_tolerance = 100e-6;

    int channels() const { return channels_; }
    // Complete words of bits waiting, channels interleaved bit by bit in
    // the order data line major, then edge (rising before falling).
    size_t words_ready() const { return words_.size() - taken_; }
    // Moves up to `count` waiting words out; returns how many.
    size_t take_words(uint32_t* out, size_t count);
    // After finish() and once every word is taken: the bits of an incomplete
    // last word, earliest in bit 0; returns how many.
    unsigned leftover_bits(uint32_t& bits) const;
    uint64_t bits_out() const { return bits_out_; }

    const capture_report& report() const { return report_; }

private:
    struct pending_edge {
        uint64_t at;  // when the bit is taken
        bool rising;
    };
    void on_edge(bool rising);
    void take_bits(bool rising, const uint8_t* state);
    void period(uint64_t ticks, uint64_t at_tick, uint64_t at_bit);
    void classify(uint64_t ticks, uint64_t at_tick, uint64_t at_bit);
    void set_reference();
    void put_bit(uint32_t bit);
    capture_place place(uint64_t tick, uint64_t bit) const;

    sampler_config config_;
    int channels_;
    uint64_t now_ = 0;
    bool started_ = false;
    // Per data line: bits 0-1 its value, bit 2 the last 0 or 1 it held.
    std::vector<uint8_t> state_, before_;
    bool data_changed_ = false;
    // The time of the last change between 0 and 1 on a data line, of the
    // last sampling edge, and whether that edge has been counted a race.
    uint64_t changed_at_ = UINT64_MAX, sampled_at_ = UINT64_MAX;
    uint64_t sampled_bit_ = 0;  // the bit that edge takes
    bool race_counted_ = false;
    void race_at_edge();
    int clock_value_ = -1;  // -1: unknown
    bool seen_edge_ = false;
    bool have_opening_ = false;
    uint64_t last_opening_ = 0;
    uint64_t last_opening_bits_ = 0;
    std::vector<uint8_t> rising_bits_;  // both: the rising edge's bits, waiting for the falling edge
    bool rising_waiting_ = false;
    std::vector<pending_edge> pending_;  // delayed edges, in time order
    size_t pending_head_ = 0;

    // The first periods, kept until the reference is known.
    struct early_period {
        uint64_t ticks, at_tick, at_bit;
    };
    std::vector<early_period> early_;
    uint64_t reference_ = 0;
    bool last_short_ = false;
    bool last_normal_ = false;
    uint64_t runs_ = 0;  // unbroken runs of normal periods: each adds a sample's doubt at both ends
    uint64_t normal_ = 0;
    double sum_ = 0, sum_squares_ = 0;

    std::vector<uint32_t> words_;
    size_t taken_ = 0;
    uint32_t word_ = 0;
    unsigned word_bits_ = 0;
    uint64_t bits_out_ = 0;
    bool finished_ = false;
    capture_report report_;
};

// The summary lines a capture's decode ends with, each ending in a newline:
// the clock, edges and bits, then every fault found. `clock_name` and
// `data_names` name the lines as the user chose them.
std::string describe_capture(const capture_report& report, const std::string& clock_name,
                             const std::vector<std::string>& data_names);

}  // namespace pdm::io
