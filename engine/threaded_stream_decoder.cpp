#include "engine/threaded_stream_decoder.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/stream_decoder.hpp"

namespace pdm {
namespace {

// Feeds handed to the threads at once, in decoder steps: enough work per
// hand-over that waking the threads costs little beside it.
constexpr size_t steps_per_batch = 16;

// A run of the frame's channels, decoded by one thread. Its frames wait in
// `pending` until every run has them: a run whose channels come earlier in
// the stream can complete a block one feed before a later run does.
struct channel_run {
    size_t first;  // its first channel in the frame
    stream_decoder decoder;
    std::vector<float> pending;
    size_t pending_frames = 0;

    channel_run(size_t f, const channel_layout& layout, const chain_config& config) : first(f), decoder(layout, config) {}

    size_t channels() const { return static_cast<size_t>(decoder.channels()); }

    void feed(const uint32_t* words, size_t bits) {
        const size_t room = pending_frames + decoder.max_frames(bits / 8 + 1);
        if (pending.size() < room * channels()) pending.resize(room * channels());
        pending_frames += decoder.feed_bits(words, bits, pending.data() + pending_frames * channels());
    }
};

}  // namespace

struct threaded_stream_decoder::impl {
    std::vector<channel_run> runs;
    size_t frame_channels;
    size_t batch_words;

    std::mutex lock;
    std::condition_variable start, done;
    uint64_t generation = 0;  // counts the feeds handed out
    bool stopping = false;
    const uint32_t* words = nullptr;
    size_t bits = 0;
    size_t busy = 0;  // threads still decoding the current feed
    std::exception_ptr failure;
    std::vector<std::thread> threads;  // thread i decodes run i + 1

    impl(const channel_layout& layout, const chain_config& config, int thread_count) {
        frame_channels = static_cast<size_t>(layout.frame_channels());
        const size_t count = std::clamp<size_t>(static_cast<size_t>(std::max(thread_count, 1)), 1, frame_channels);
        runs.reserve(count);
        for (size_t r = 0, first = 0; r < count; ++r) {
            const size_t size = frame_channels / count + (r < frame_channels % count ? 1 : 0);
            channel_layout part{layout.channels, layout.mode, {}};
            for (size_t i = first; i < first + size; ++i) part.decoded.push_back(layout.stream_channel(static_cast<int>(i)));
            runs.emplace_back(first, part, config);
            first += size;
        }
        batch_words = steps_per_batch * runs[0].decoder.step_words();
        try {
            for (size_t r = 1; r < runs.size(); ++r) threads.emplace_back([this, r] { work(r); });
        } catch (const std::system_error&) {
            // Fewer threads than asked: the calling thread decodes the runs
            // left without one.
        }
    }

    ~impl() {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        start.notify_all();
        for (std::thread& t : threads) t.join();
    }

    void work(size_t r) {
        uint64_t seen = 0;
        for (;;) {
            std::unique_lock<std::mutex> hold(lock);
            start.wait(hold, [&] { return stopping || generation != seen; });
            if (stopping) return;
            seen = generation;
            hold.unlock();
            std::exception_ptr caught;
            try {
                runs[r].feed(words, bits);
            } catch (...) {
                caught = std::current_exception();
            }
            hold.lock();
            if (caught && !failure) failure = caught;
            if (--busy == 0) done.notify_one();
        }
    }

    // One batch through every run, then the frames that all runs have.
    size_t feed(const uint32_t* w, size_t n, float* frames) {
        if (!threads.empty()) {
            std::lock_guard<std::mutex> hold(lock);
            words = w;
            bits = n;
            busy = threads.size();
            ++generation;
        }
        start.notify_all();
        std::exception_ptr caught;
        try {
            runs[0].feed(w, n);
            for (size_t r = threads.size() + 1; r < runs.size(); ++r) runs[r].feed(w, n);
        } catch (...) {
            caught = std::current_exception();
        }
        {
            std::unique_lock<std::mutex> hold(lock);
            done.wait(hold, [&] { return busy == 0; });
            if (!caught) caught = failure;
            failure = nullptr;
        }
        if (caught) std::rethrow_exception(caught);
        return gather(frames);
    }

    size_t gather(float* frames) {
        size_t ready = runs[0].pending_frames;
        for (const channel_run& run : runs) ready = std::min(ready, run.pending_frames);
        for (channel_run& run : runs) {
            const size_t width = run.channels();
            for (size_t i = 0; i < ready; ++i)
                std::memcpy(frames + i * frame_channels + run.first, run.pending.data() + i * width,
                            width * sizeof(float));
            std::memmove(run.pending.data(), run.pending.data() + ready * width,
                         (run.pending_frames - ready) * width * sizeof(float));
            run.pending_frames -= ready;
        }
        return ready;
    }

    size_t feed_bits(const uint32_t* w, size_t n, float* frames) {
        size_t written = 0;
        for (size_t from = 0; from < n;) {
            const size_t len = std::min(n - from, 32 * batch_words);
            written += feed(w + from / 32, len, frames + written * frame_channels);
            from += len;
        }
        return written;
    }
};

threaded_stream_decoder::threaded_stream_decoder(const channel_layout& layout, const chain_config& config,
                                                 int threads) {
    if (const std::string error = channel_layout_error(layout); !error.empty()) throw std::invalid_argument(error);
    if (const char* error = chain_config_error(config)) throw std::invalid_argument(error);
    impl_ = std::make_unique<impl>(layout, config, threads);
}

threaded_stream_decoder::~threaded_stream_decoder() = default;

// The frames of a feed are those one stream_decoder would give, so its bound
// holds: every run's decoder has the same stream channels.
size_t threaded_stream_decoder::max_frames(size_t bytes) const { return impl_->runs[0].decoder.max_frames(bytes); }
size_t threaded_stream_decoder::step_words() const { return impl_->batch_words; }
size_t threaded_stream_decoder::feed_words(const uint32_t* words, size_t count, float* frames) {
    return impl_->feed_bits(words, 32 * count, frames);
}
size_t threaded_stream_decoder::feed_bits(const uint32_t* words, size_t bits, float* frames) {
    return impl_->feed_bits(words, bits, frames);
}
int threaded_stream_decoder::channels() const { return static_cast<int>(impl_->frame_channels); }
int threaded_stream_decoder::threads() const { return static_cast<int>(impl_->threads.size() + 1); }

}  // namespace pdm
