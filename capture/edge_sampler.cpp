/*
 * Latches data-line values at the chosen clock edges into packed 32-bit words while measuring the
 * clock and counting faults. advance() saves the values that held before the new time into
 * before_. clock() finds edges and passes them to on_edge(), which takes bits from that copy at
 * once or queues them for advance() to take after the delay. data() updates each line's state byte
 * and spots races. Each period between opening edges goes to period(), which keeps the first
 * reference_periods until set_reference() fixes their lower median; classify() then calls each one
 * a glitch, a gap or normal. finish() comes last and settles the report.
 */
#include "capture/edge_sampler.hpp"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace pdm::io {
namespace {

// value_mask picks the logic value (2 and 3 are x and z); last_known_one keeps the last 0 or 1
// through an x or z.
constexpr uint8_t value_mask = 3;
constexpr uint8_t last_known_one = 4;
constexpr uint8_t known_once = 8;  // the line has held a 0 or 1

}  // namespace

const char* clock_edge_name(clock_edge edge) {
    switch (edge) {
        case clock_edge::rising: return "rising";
        case clock_edge::falling: return "falling";
        default: return "both";
    }
}

// Every occurrence is counted, but only the first places_kept places are stored.
void capture_fault::add(const capture_place& place) {
    ++count;
    if (first.size() < capture_report::places_kept) first.push_back(place);
}

// Every line starts as x with no known bits, so a bit taken before its first 0 or 1 reads 0 and
// counts as unknown_before_any.
edge_sampler::edge_sampler(const sampler_config& config)
    : config_(config),
      channels_(config.data_lines * (config.edge == clock_edge::both ? 2 : 1)),
      state_(static_cast<size_t>(config.data_lines), static_cast<uint8_t>(logic::x)),
      before_(state_),
      rising_bits_(static_cast<size_t>(config.data_lines)) {
    report_.edge = config.edge;
    report_.tick_seconds = config.tick_seconds;
    report_.lines.resize(static_cast<size_t>(config.data_lines));
    early_.reserve(reference_periods);
}

void edge_sampler::advance(uint64_t t) {
    // Once started, a time that does not move forward is ignored, so a second advance to the same
    // t neither takes queued edges again nor refreshes before_.
    if (started_ && t <= now_) return;
    // Delayed edges whose time has come read the values that held from the
    // last step up to t.
    while (pending_head_ < pending_.size() && pending_[pending_head_].at <= t) {
        take_bits(pending_[pending_head_].rising, state_.data());
        ++pending_head_;
    }
    // Taken entries are erased only once they make up half the queue, which keeps the cost per
    // edge constant on average.
    if (pending_head_ > 0 && pending_head_ * 2 >= pending_.size()) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_head_));
        pending_head_ = 0;
    }
    // Before the values at t arrive, state_ still holds what held up to t, so this copy is what a
    // zero-delay edge at t latches: a line going 0 to 1 at tick 10 under a rising clock at tick 10
    // is read as 0.
    if (data_changed_ || !started_) {
        before_ = state_;
        data_changed_ = false;
    }
    started_ = true;
    now_ = t;
}

void edge_sampler::data(int line, logic value) {
    uint8_t& s = state_[static_cast<size_t>(line)];
    const auto v = static_cast<uint8_t>(value);
    // A repeated value returns here, so it counts as neither a change nor a race.
    if ((s & value_mask) == v) return;
    // Only a change between two known values counts, and it is a race when a sampling edge at this
    // same time was handed over first.
    if (v <= 1 && (s & value_mask) <= 1) {
        ++report_.lines[static_cast<size_t>(line)].changes;
        changed_at_ = now_;
        if (sampled_at_ == now_) race_at_edge();
    }
    // Going to x or z keeps both known bits, while a 0 or 1 rewrites them: a line at 1 holds 1|4|8
    // = 13, and going to x leaves (13 & 12) | 2 = 14, which take_bits still reads as 1.
    s = static_cast<uint8_t>((s & (last_known_one | known_once)) | v);
    if (v <= 1) s = static_cast<uint8_t>(v | (v << 2) | known_once);
    data_changed_ = true;
}

void edge_sampler::clock(logic value) {
    // Going unknown forgets the clock's level, so no edge is counted across an x or z, and
    // clock_unknown counts only the step from known to unknown.
    if (value == logic::x || value == logic::z) {
        if (clock_value_ >= 0) ++report_.clock_unknown;
        clock_value_ = -1;
        return;
    }
    const int v = value == logic::one ? 1 : 0;
    if (clock_value_ < 0) {
        clock_value_ = v;
        return;
    }
    if (v == clock_value_) return;
    clock_value_ = v;
    on_edge(v == 1);
}

void edge_sampler::on_edge(bool rising) {
    ++report_.clock_edges;
    // Rising edges open periods, except with the falling edge, where the falling ones do; with
    // both, rising edges open.
    const bool opening = rising != (config_.edge == clock_edge::falling);
    // Only the first edge sets starts_mid_period; ends_mid_period is rewritten at every edge, so
    // after the last one it tells whether that edge opened a period.
    if (!seen_edge_) {
        seen_edge_ = true;
        report_.starts_mid_period = !opening;
    }
    report_.ends_mid_period = opening;
    if (opening) {
        // A fault is placed where its period starts: where the glitch's
        // extra edge or the clock's last edge before a gap came.
        if (have_opening_) period(now_ - last_opening_, last_opening_, last_opening_bits_);
        have_opening_ = true;
        last_opening_ = now_;
        last_opening_bits_ = report_.bits_per_channel;
    }
    const bool sampling = config_.edge == clock_edge::both || opening;
    if (!sampling) return;
    ++report_.sampling_edges;
    // This catches data handed over before the clock at this same time; data handed over after it
    // is caught in data() through sampled_at_.
    if (config_.delay_ticks == 0) {
        sampled_at_ = now_;
        sampled_bit_ = report_.bits_per_channel;
        race_counted_ = false;
        if (changed_at_ == now_) race_at_edge();
        take_bits(rising, before_.data());
    } else
        pending_.push_back({now_ + config_.delay_ticks, rising});
}

void edge_sampler::race_at_edge() {
    // At most one race is counted per sampling edge, since on_edge clears race_counted_ each time
    // it samples without a delay.
    if (race_counted_) return;
    race_counted_ = true;
    report_.races.add(place(now_, sampled_bit_));
}

void edge_sampler::take_bits(bool rising, const uint8_t* state) {
    const auto lines = static_cast<size_t>(config_.data_lines);
    // x or z is read as the last 0 or 1 the line held (0 if none): a line
    // left floating keeps its charge for a while.
    const auto bit_of = [&](size_t line) -> uint8_t {
        const uint8_t s = state[line];
        const uint8_t v = s & value_mask;
        if (v <= 1) return v;
        report_.lines[line].unknown.add(place(now_, report_.bits_per_channel));
        if ((s & known_once) == 0) ++report_.lines[line].unknown_before_any;
        return static_cast<uint8_t>((s & last_known_one) >> 2);
    };
    // With a single edge kind, each line adds one bit and bits_per_channel moves once per edge.
    if (config_.edge != clock_edge::both) {
        for (size_t i = 0; i < lines; ++i) {
            const uint8_t bit = bit_of(i);
            put_bit(bit);
            report_.lines[i].ones += bit;
            report_.lines[i].bits += 1;
        }
        ++report_.bits_per_channel;
        return;
    }
    // A second rising edge overwrites the waiting bits and counts a drop, and a falling edge with
    // nothing waiting is dropped, which keeps the two channels paired.
    if (rising) {
        if (rising_waiting_) ++report_.dropped_edges;
        for (size_t i = 0; i < lines; ++i) rising_bits_[i] = bit_of(i);
        rising_waiting_ = true;
        return;
    }
    if (!rising_waiting_) {
        ++report_.dropped_edges;
        return;
    }
    for (size_t i = 0; i < lines; ++i) {
        const uint8_t falling_bit = bit_of(i);
        put_bit(rising_bits_[i]);
        put_bit(falling_bit);
        report_.lines[i].ones += rising_bits_[i] + falling_bit;
        report_.lines[i].bits += 2;
    }
    rising_waiting_ = false;
    ++report_.bits_per_channel;
}

void edge_sampler::put_bit(uint32_t bit) {
    // Words fill from bit 0 upward.
    word_ |= bit << word_bits_;
    if (++word_bits_ == 32) {
        words_.push_back(word_);
        word_ = 0;
        word_bits_ = 0;
    }
    ++bits_out_;
}

capture_place edge_sampler::place(uint64_t tick, uint64_t bit) const {
    return {static_cast<double>(tick) * config_.tick_seconds, bit};
}

void edge_sampler::period(uint64_t ticks, uint64_t at_tick, uint64_t at_bit) {
    ++report_.periods;
    if (reference_ != 0) {
        classify(ticks, at_tick, at_bit);
        return;
    }
    // The buffered periods are classified only once the reference exists, here at the 1024th or
    // else in finish().
    early_.push_back({ticks, at_tick, at_bit});
    if (early_.size() == reference_periods) set_reference();
}

void edge_sampler::set_reference() {
    if (early_.empty()) return;
    std::vector<uint64_t> sorted;
    sorted.reserve(early_.size());
    for (const early_period& p : early_) sorted.push_back(p.ticks);
    // The lower median: with a few periods, two of them normal and two gaps,
    // the normal one.
    const size_t middle = (sorted.size() - 1) / 2;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(middle), sorted.end());
    // Clamped to 1 so that classify never divides by zero. For example, periods 8, 8, 20, 24 give
    // middle (4 - 1) / 2 = 1 and a reference of 8.
    reference_ = std::max<uint64_t>(sorted[middle], 1);
    // The stored periods are classified in the order they came, so glitch pairing and run counting
    // see them as they happened.
    for (const early_period& p : early_) classify(p.ticks, p.at_tick, p.at_bit);
    early_.clear();
    early_.shrink_to_fit();
}

clock_measurement edge_sampler::measured_clock() const {
    clock_measurement m;
    if (reference_ == 0 || normal_ == 0) return m;
    // The mean, not the median: an analyser's samples make the periods of a
    // clock between two sample counts, and only their mean is the clock.
    // The periods of one unbroken run add up to the time from its first
    // edge to its last, so the mean is only as uncertain as the two ends of
    // each run: a sample each, and the edges' own jitter (three standard
    // deviations of a period's).
    const auto n = static_cast<double>(normal_);
    const double mean = sum_ / n;
    const double deviation = std::sqrt(std::max(0.0, sum_squares_ / n - mean * mean));
    // Example: 1000 normal periods of 10 ticks in one run with no spread give 1 tick of doubt over
    // a sum of 10000, a relative uncertainty of 1e-4 plus the time base tolerance.
    const double doubt_ticks = static_cast<double>(runs_) * (1 + 3 * deviation);
    m.hz = n / (sum_ * config_.tick_seconds);
    m.uncertainty_hz = m.hz * (doubt_ticks / sum_ + time_base_tolerance);
    m.periods = normal_;
    return m;
}

void edge_sampler::classify(uint64_t ticks, uint64_t at_tick, uint64_t at_bit) {
    // Ratios of exactly glitch_below or gap_above count as normal.
    const double ratio = static_cast<double>(ticks) / static_cast<double>(reference_);
    const capture_place where = place(at_tick, at_bit);
    // A glitch splits one period in two, usually both short: one glitch.
    const bool was_short = last_short_;
    last_short_ = ratio < capture_report::glitch_below;
    const bool was_normal = last_normal_;
    last_normal_ = false;
    if (last_short_) {
        // Only the first of several short periods in a row is counted; a short period also ends
        // the current run of normal ones.
        if (!was_short) report_.glitches.add(where);
        return;
    }
    if (ratio > capture_report::gap_above) {
        report_.gaps.add(where);
        return;
    }
    last_normal_ = true;
    // A normal period that follows anything else opens a new run, which measured_clock charges
    // with its own end doubt.
    if (!was_normal) ++runs_;
    const auto t = static_cast<double>(ticks);
    // shortest is taken from the first normal period, because its starting 0 would otherwise win
    // every min.
    report_.shortest = normal_ == 0 ? ticks : std::min(report_.shortest, ticks);
    report_.longest = std::max(report_.longest, ticks);
    ++normal_;
    sum_ += t;
    sum_squares_ += t * t;
}

void edge_sampler::finish() {
    if (finished_) return;
    finished_ = true;
    // Delayed edges still queued fall after the last time advanced to: they are counted and
    // dropped without taking bits.
    report_.edges_after_end = pending_.size() - pending_head_;
    pending_.clear();
    pending_head_ = 0;
    if (rising_waiting_) {
        ++report_.dropped_edges;
        rising_waiting_ = false;
    }
    // With fewer than reference_periods periods, the reference comes from those seen; with none,
    // it stays 0.
    if (reference_ == 0) set_reference();
    if (normal_ != 0) {
        const double mean = sum_ / static_cast<double>(normal_);
        // Clamped at 0 because rounding can make this difference slightly negative.
        const double variance = std::max(0.0, sum_squares_ / static_cast<double>(normal_) - mean * mean);
        report_.clock_hz = 1.0 / (mean * config_.tick_seconds);
        report_.spread = std::sqrt(variance) / mean;
    }
    report_.reference_ticks = reference_;
}

size_t edge_sampler::take_words(uint32_t* out, size_t count) {
    const size_t n = std::min(count, words_ready());
    std::copy_n(words_.begin() + static_cast<std::ptrdiff_t>(taken_), n, out);
    taken_ += n;
    // Once every word is taken, the vector is emptied so it does not grow over the whole capture.
    if (taken_ == words_.size()) {
        words_.clear();
        taken_ = 0;
    }
    return n;
}

unsigned edge_sampler::leftover_bits(uint32_t& bits) const {
    // Only the low word_bits_ bits are set; the others are 0.
    bits = word_;
    return word_bits_;
}

}  // namespace pdm::io
