#include "engine/parallel_decode.hpp"

#include <algorithm>
#include <cmath>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <type_traits>
#include <new>
#include <system_error>
#include <thread>

#include "engine/prefault.hpp"
#include "engine/stream_decoder.hpp"

namespace pdm {
namespace {

// Why a warm-up of 8 blocks is enough. A chain started with all state zero
// is the same linear system as one that has seen zero-valued input forever.
// The fifth-order CIC by R is an FIR of 5(R-1)+1 taps (its integrators wrap
// in 32 bits, but every output fits in 32 bits, so the modular result is the
// true one), so its output m after the start, taken after bit (m+1)R, is
// exact from m = 4 on. The half-band output is a fixed function of the
// latest 31 CIC outputs, so it is exact once those are: from CIC output 34,
// inside the sixth block (6 CIC outputs a block). 8 blocks a channel make
// the unit below a whole number of bytes for every channel in either
// interleave, so a fresh decoder starting on a unit boundary sees channel 0
// first, as the stream's decoder does.
constexpr int warmup_blocks = 8;
// The flat chain reaches further back: its output j is a function of bits
// jD - 218R to jD - 1 (R = D/4: the compensator's 9 inputs, the second
// half-band's 79 before the first of those, the first half-band's 23, the
// CIC's 5R + R bits), 54.5 samples, inside 19 blocks; 24 keeps the unit a
// multiple of 8 blocks.
constexpr int flat_warmup_blocks = 24;

int warmup_blocks_for(const chain_config& config) {
    return config.chain == chain_kind::flat ? flat_warmup_blocks : warmup_blocks;
}

// The DC blocker has infinite memory, so a worker runs it from a guessed
// state (zero) and keeps its state every check_frames frames; the consuming
// thread runs it from the true state until the two states are equal, bit
// for bit. The next state is a function of the state and the input alone,
// so from there on the worker's outputs are the true ones. On a signal the
// trajectories meet within a few thousand frames; where they never meet
// (a long exact silence can hold each in its own rounding), the consuming
// thread has run the whole segment itself, as without the guess. The
// fixed-point DC blocker is checked the same way, its register and last
// input compared as integers.
constexpr size_t check_frames = 256;

struct segment {
    std::vector<uint32_t> words;
    uint64_t bits = 0;
    bool last = false;
    bool read_ok = false;
    bool read = false;    // its bits are in words
    bool taken = false;   // a thread decodes it
    // Its place in the stream, known once every segment before it is read:
    // the chain runs from stream bit `start` (the lead's bits, then its own)
    // to `stop`; its own bits begin at `own_start`.
    std::vector<uint32_t> lead;
    uint64_t lead_bits = 0, start = 0, stop = 0, own_start = 0;
    std::vector<float> frames;  // decoded; through the guessed DC blocker once done
    std::vector<float> input;   // the kept frames before the DC blocker
    std::vector<dc_state> checkpoints;  // the guessed state after each check_frames frames, every channel
    std::vector<dc_fixed_state> fixed_checkpoints;  // the same for the fixed-point DC blocker
    size_t first_frame = 0;
    size_t frame_count = 0;
    bool done = false;
};

// Copies n bits from src bit sb on to the end of dst (which holds dst_bits bits).
void append_bits(std::vector<uint32_t>& dst, uint64_t& dst_bits, const uint32_t* src, uint64_t sb, uint64_t n) {
    // A segment's bits, a few MiB at most: the count fits size_t everywhere.
    dst.resize(static_cast<size_t>((dst_bits + n + 31) / 32 + 1), 0u);
    for (uint64_t i = 0; i < n;) {
        const uint64_t s = sb + i, d = dst_bits + i;
        const auto take = static_cast<unsigned>(std::min<uint64_t>({n - i, 32 - s % 32, 32 - d % 32}));
        const uint32_t mask = take == 32 ? 0xFFFFFFFFu : (1u << take) - 1u;
        const uint32_t v = (src[static_cast<size_t>(s / 32)] >> (s % 32)) & mask;
        uint32_t& w = dst[static_cast<size_t>(d / 32)];
        w = (w & ~(mask << (d % 32))) | (v << (d % 32));
        i += take;
    }
    dst_bits += n;
}

// The fixed-point DC blocker over interleaved frames, as the chain runs it:
// a frame holds y * 2^(31 - O), so y comes back exactly.
void dc_fixed_frames(dc_fixed_state* states, int channels, float* frames, size_t count,
                     const fixed_point_config& f) {
    const float to_int = std::ldexp(1.0f, f.output_bits - 31), to_frame = std::ldexp(1.0f, 31 - f.output_bits);
    const auto n = static_cast<size_t>(channels);
    for (size_t i = 0; i < count; ++i)
        for (size_t c = 0; c < n; ++c) {
            float& v = frames[i * n + c];
            const auto x = static_cast<int32_t>(v * to_int);
            int32_t y;
            dc_block_fixed(states[c], f.dc_fraction_bits, f.output_bits, f.round, &x, &y, 1);
            v = static_cast<float>(y) * to_frame;
        }
}

bool same_state(const dc_fixed_state& a, const dc_fixed_state& b) { return a.x1 == b.x1 && a.a == b.a; }

class driver {
public:
    driver(segment_source& source, const channel_layout& layout, const chain_config& config, int threads)
        : source_(source), layout_(layout), channels_(layout.frame_channels()), config_(config), inner_(config),
          unit_(static_cast<uint64_t>(warmup_blocks_for(config)) * static_cast<uint64_t>(chain_block_bits(config)) *
                static_cast<uint64_t>(layout.channels)),
          threads_(threads), window_(2 * static_cast<size_t>(threads) + 2), end_(source.segment_count()) {
        // The segments' chains stop after the half-band: the DC blocker and the
        // gain follow in finish_guessed and finish_in_order.
        inner_.highpass = false;
        inner_.gain_db = 0.0;
        result_.ok = true;  // a source of no segments is an empty stream, read whole
    }

    parallel_result run(const frame_sink& sink) {
        std::vector<std::thread> workers;
        // The calling thread is one of the threads: it decodes too while the
        // next segment in order is not ready, so no thread waits for a CPU.
        // A thread the system cannot start (no memory for its stack, a
        // limit on processes) leaves the work to those that started.
        try {
            workers.reserve(static_cast<size_t>(threads_ - 1));
            for (int t = 1; t < threads_; ++t) workers.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
        parallel_result result;
        try {
            result = consume(sink);
        } catch (const std::bad_alloc&) {
            ran_out_of_memory();
        }
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            if (out_of_memory_) {
                result = result_;
                result.ok = false;
                result.out_of_memory = true;
            }
        }
        changed_.notify_all();
        for (auto& w : workers) w.join();
        result.threads = static_cast<int>(workers.size()) + 1;
        result.threads_asked = threads_;
        return result;
    }

private:
    // A consumed segment's buffers serve again: fresh ones a few MiB large
    // would cost page faults, which the kernel serves one thread at a time.
    std::unique_ptr<segment> take_spare() {
        if (spare_.empty()) return std::make_unique<segment>();
        std::unique_ptr<segment> s = std::move(spare_.back());
        spare_.pop_back();
        s->bits = 0;
        s->last = s->read_ok = s->read = s->taken = s->done = false;
        s->first_frame = s->frame_count = 0;
        return s;
    }

    // A decoder for a segment: one used before, reset, when there is one
    // (a fresh one costs allocations and page faults that, at 64 channels,
    // outweigh a segment's decode).
    std::unique_ptr<stream_decoder> take_decoder() {
        {
            std::lock_guard lock(decoders_mutex_);
            if (!decoders_.empty()) {
                std::unique_ptr<stream_decoder> d = std::move(decoders_.back());
                decoders_.pop_back();
                d->reset();
                return d;
            }
        }
        return std::make_unique<stream_decoder>(layout_, inner_);
    }
    void give_back(std::unique_ptr<stream_decoder> d) {
        std::lock_guard lock(decoders_mutex_);
        decoders_.push_back(std::move(d));
    }

    // The first kept bit of a segment that starts at stream bit `at`: the
    // unit boundary at or before it; its chain starts one unit earlier.
    uint64_t kept_from(uint64_t at) const { return at / unit_ * unit_; }
    uint64_t chain_start(uint64_t at) const { return kept_from(at) >= unit_ ? kept_from(at) - unit_ : 0; }

    // Under the lock: is there a segment to take, within the window?
    bool can_claim() const { return next_ < end_ && next_ < consumed_ + window_; }
    segment* claim(size_t& k) {
        k = next_++;
        slots_.push_back(take_spare());
        if (!spare_words_.empty()) {
            slots_.back()->words = std::move(spare_words_.back());
            spare_words_.pop_back();
        }
        return slots_.back().get();
    }

    void ran_out_of_memory() {
        {
            std::lock_guard lock(mutex_);
            out_of_memory_ = stop_ = true;
        }
        changed_.notify_all();
    }

    // A worker that runs out of memory stops them all: its segment will not
    // be done.
    void work() {
        try {
            work_on();
        } catch (const std::bad_alloc&) {
            ran_out_of_memory();
        }
    }

    // A thread's work: decoding the first segment whose place is known, or
    // else reading the next one. Reading needs nothing from other segments,
    // so a thread never waits for a slow read before it: it reads ahead.
    enum class task { none, read, decode };

    // Under the lock: the next task, if there is one.
    task next_task(size_t& k, segment*& s) {
        // Segments taken by their readers may be handed on already.
        decode_next_ = std::max(decode_next_, consumed_);
        while (decode_next_ < published_ && decode_next_ < end_ && slots_[decode_next_ - consumed_]->taken)
            ++decode_next_;
        if (decode_next_ < published_ && decode_next_ < end_) {
            k = decode_next_++;
            s = slots_[k - consumed_].get();
            s->taken = true;
            return task::decode;
        }
        if (can_claim()) {
            s = claim(k);
            return task::read;
        }
        return task::none;
    }

    void run_task(task t, size_t k, segment* s) {
        if (t == task::read)
            read(k, s);
        else
            decode(*s);
    }

    void work_on() {
        for (;;) {
            size_t k = 0;
            segment* s = nullptr;
            task t = task::none;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] {
                    if (stop_) return true;
                    t = next_task(k, s);
                    return t != task::none || decode_next_ >= end_;
                });
                if (t == task::none) return;
            }
            run_task(t, k, s);
        }
    }

    // Reads segment k and places every segment that it lets be placed. The
    // reader decodes its segment itself when it can, while its words are
    // still in this core's cache.
    void read(size_t k, segment* s) {
        s->read_ok = source_.read_segment(k, s->words, s->bits, s->last);
        bool mine = false;
        {
            std::lock_guard lock(mutex_);
            s->read = true;
            while (!stop_ && published_ < next_ && published_ < end_ && slots_[published_ - consumed_]->read)
                place(published_, *slots_[published_ - consumed_]);
            mine = k < published_ && k < end_ && !s->taken;
            if (mine) s->taken = true;
        }
        changed_.notify_all();
        if (mine) decode(*s);
    }

    // Under the lock: places segment k, read, in the stream after those
    // before it, and keeps the bits its chain needs from before its start.
    void place(size_t k, segment& s) {
        s.own_start = offset_;
        const uint64_t own_end = s.own_start + s.bits;
        const bool final_segment = !s.read_ok || s.last || k + 1 == end_;
        s.start = chain_start(s.own_start);
        s.stop = final_segment ? own_end : kept_from(own_end);
        s.lead.clear();
        s.lead_bits = 0;
        if (s.stop > s.start)
            append_bits(s.lead, s.lead_bits, tail_.data(), s.start - tail_start_,
                        std::min(s.own_start, s.stop) - s.start);
        // What the next segment's chain needs from before its start.
        const uint64_t next_start = chain_start(own_end);
        std::vector<uint32_t> tail;
        uint64_t tail_bits = 0;
        if (next_start < s.own_start)
            append_bits(tail, tail_bits, tail_.data(), next_start - tail_start_, s.own_start - next_start);
        const uint64_t own_from = std::max(next_start, s.own_start);
        append_bits(tail, tail_bits, s.words.data(), own_from - s.own_start, own_end - own_from);
        tail_ = std::move(tail);
        tail_start_ = next_start;
        offset_ = own_end;
        published_ = k + 1;
        if (final_segment) {
            end_ = k + 1;
            result_.ok = s.read_ok;
            result_.failed_segment = k;
            result_.last_segment = k;
            result_.bits = own_end;
        }
    }

    // Runs a placed segment's chain over its lead and its own bits.
    void decode(segment& s) {
        if (s.stop > s.start) {
            std::unique_ptr<stream_decoder> held = take_decoder();
            stream_decoder& decoder = *held;
            const size_t n = static_cast<size_t>(channels_);
            const uint64_t own = s.stop > s.own_start ? s.stop - s.own_start : 0;
            // A segment and its lead hold a few MiB of bits: size_t holds them.
            const auto lead_count = static_cast<size_t>(s.lead_bits), own_count = static_cast<size_t>(own);
            const size_t most =
                (decoder.max_frames((lead_count + 7) / 8) + decoder.max_frames((own_count + 7) / 8)) * n;
            reserve_prefaulted(s.frames, most);
            s.frames.resize(most);
            size_t got = decoder.feed_bits(s.lead.data(), lead_count, s.frames.data());
            got += decoder.feed_bits(s.words.data(), own_count, s.frames.data() + got * n);
            // The warm-up's frames are dropped: whole blocks of every channel.
            const auto warm = static_cast<size_t>((kept_from(s.own_start) - s.start) / decoder.block_bits()) *
                              samples_per_block;
            s.first_frame = std::min(warm, got);
            s.frame_count = got - s.first_frame;
            finish_guessed(s);
            give_back(std::move(held));
        }
        {
            std::lock_guard lock(mutex_);
            s.done = true;
            // The bits are decoded: their buffer serves the next segment read.
            spare_words_.push_back(std::move(s.words));
        }
        changed_.notify_all();
    }

    bool fixed() const { return config_.arith == arithmetic::fixed; }

    // The DC blocker over m frames from `states`, in the chain's arithmetic.
    template <typename State>
    void dc_frames(State* states, float* frames, size_t m) const {
        if constexpr (std::is_same_v<State, dc_fixed_state>)
            dc_fixed_frames(states, channels_, frames, m, config_.fixed);
        else
            dc_block_frames(states, channels_, frames, m, chain_dc_pole(config_));
    }

    template <typename State>
    void guess_dc(segment& s, float* frames, std::vector<State>& checkpoints) const {
        const size_t n = static_cast<size_t>(channels_);
        std::vector<State> state(n, State{});
        checkpoints.clear();
        for (size_t done = 0; done < s.frame_count; done += check_frames) {
            const size_t m = std::min(check_frames, s.frame_count - done);
            dc_frames(state.data(), frames + done * n, m);
            checkpoints.insert(checkpoints.end(), state.begin(), state.end());
        }
    }

    // The last stages as the worker runs them, the DC blocker from zero.
    void finish_guessed(segment& s) const {
        const size_t n = static_cast<size_t>(channels_);
        float* frames = s.frames.data() + s.first_frame * n;
        if (config_.highpass) {
            reserve_prefaulted(s.input, s.frame_count * n);
            s.input.assign(frames, frames + s.frame_count * n);
            if (fixed())
                guess_dc(s, frames, s.fixed_checkpoints);
            else
                guess_dc(s, frames, s.checkpoints);
        }
        chain_scale_output(config_, frames, s.frame_count * n);
    }

    static bool same_states(const std::vector<dc_state>& a, const dc_state* b) {
        return std::memcmp(a.data(), b, a.size() * sizeof(dc_state)) == 0;
    }
    static bool same_states(const std::vector<dc_fixed_state>& a, const dc_fixed_state* b) {
        for (size_t c = 0; c < a.size(); ++c)
            if (!same_state(a[c], b[c])) return false;
        return true;
    }
    static bool is_zero(const dc_state& d) { return std::bit_cast<uint64_t>(d) == 0; }
    static bool is_zero(const dc_fixed_state& d) { return d.x1 == 0 && d.a == 0; }

    // Replaces the guessed outputs with true ones until the true DC state
    // meets the guessed one.
    void finish_in_order(segment& s) {
        if (!config_.highpass || s.frame_count == 0) return;
        if (fixed())
            redo_until_met(s, dc_fixed_, s.fixed_checkpoints);
        else
            redo_until_met(s, dc_, s.checkpoints);
    }

    template <typename State>
    void redo_until_met(segment& s, std::vector<State>& truth, const std::vector<State>& checkpoints) {
        const size_t n = static_cast<size_t>(channels_);
        float* frames = s.frames.data() + s.first_frame * n;
        for (size_t done = 0, j = 0; done < s.frame_count; done += check_frames, ++j) {
            // Zero is the guess's start: a true state of zero has met it already.
            if (j == 0 && std::all_of(truth.begin(), truth.end(), [](const State& d) { return is_zero(d); })) {
                truth.assign(checkpoints.end() - static_cast<std::ptrdiff_t>(n), checkpoints.end());
                return;
            }
            const size_t m = std::min(check_frames, s.frame_count - done);
            float* at = frames + done * n;
            std::copy_n(s.input.data() + done * n, m * n, at);
            dc_frames(truth.data(), at, m);
            chain_scale_output(config_, at, m * n);
            if (same_states(truth, checkpoints.data() + j * n)) {
                truth.assign(checkpoints.end() - static_cast<std::ptrdiff_t>(n), checkpoints.end());
                return;
            }
        }
    }

    parallel_result consume(const frame_sink& sink) {
        dc_.assign(static_cast<size_t>(channels_), dc_state{});
        dc_fixed_.assign(static_cast<size_t>(channels_), dc_fixed_state{});
        for (size_t k = 0;; ++k) {
            segment* s = nullptr;
            {
                std::unique_lock lock(mutex_);
                for (;;) {
                    if (out_of_memory_) return result_;
                    if (k >= end_) return result_;
                    if (k < next_ && slots_[k - consumed_]->done) break;
                    size_t other = 0;
                    segment* s_other = nullptr;
                    if (const task t = next_task(other, s_other); t != task::none) {
                        lock.unlock();
                        run_task(t, other, s_other);
                        lock.lock();
                    } else {
                        changed_.wait(lock);
                    }
                }
                s = slots_[k - consumed_].get();
            }
            float* frames = s->frames.data() + s->first_frame * static_cast<size_t>(channels_);
            finish_in_order(*s);
            if (s->frame_count > 0 && !sink(frames, s->frame_count)) {
                std::lock_guard lock(mutex_);
                parallel_result failed = result_;
                failed.ok = false;
                failed.sink_failed = true;
                return failed;
            }
            {
                std::lock_guard lock(mutex_);
                spare_.push_back(std::move(slots_.front()));
                slots_.pop_front();
                ++consumed_;
            }
            changed_.notify_all();
        }
    }

    segment_source& source_;
    channel_layout layout_;
    int channels_;  // in a frame
    chain_config config_, inner_;
    uint64_t unit_;
    int threads_;
    size_t window_;
    std::vector<dc_state> dc_;
    std::vector<dc_fixed_state> dc_fixed_;

    std::mutex decoders_mutex_;
    std::vector<std::unique_ptr<stream_decoder>> decoders_;  // at most one per thread
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    bool out_of_memory_ = false;
    // Segments below next_ are claimed, below published_ placed, below
    // decode_next_ taken to decode, below consumed_ handed on.
    size_t next_ = 0, consumed_ = 0, published_ = 0, decode_next_ = 0, end_;
    std::deque<std::unique_ptr<segment>> slots_;  // segments consumed_ onwards
    std::vector<std::unique_ptr<segment>> spare_;
    std::vector<std::vector<uint32_t>> spare_words_;
    uint64_t offset_ = 0;             // the stream bit at which segment published_ starts
    std::vector<uint32_t> tail_;      // the stream's bits from tail_start_ to offset_
    uint64_t tail_start_ = 0;
    parallel_result result_;
};

}  // namespace

int parallel_warmup_blocks() { return warmup_blocks; }
int parallel_warmup_blocks(const chain_config& config) { return warmup_blocks_for(config); }

parallel_result decode_in_parallel(segment_source& source, int channels, interleave mode, const chain_config& config,
                                   int threads, const frame_sink& sink) {
    return decode_in_parallel(source, channel_layout{channels, mode, {}}, config, threads, sink);
}

parallel_result decode_in_parallel(segment_source& source, const channel_layout& layout, const chain_config& config,
                                   int threads, const frame_sink& sink) {
    // Checks what stream_decoder checks, here on the calling thread.
    stream_decoder check(layout, config);
    (void)check;
    auto d = std::make_unique<driver>(source, layout, config, std::max(threads, 1));
    return d->run(sink);
}

}  // namespace pdm
