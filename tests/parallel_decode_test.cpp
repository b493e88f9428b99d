// Decoding a file on several threads gives exactly the frames of one thread,
// on inputs made to put the segment cuts where things could go wrong. The
// reference is the one-thread decode (threads = 1 never takes the parallel
// path); segments are made tiny so that small files have many of them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "app/shared/options.hpp"
#include "driver/decode_input.hpp"
#include "engine/parallel_decode.hpp"
#include "engine/stream_decoder.hpp"
#include "engine/threaded_stream_decoder.hpp"
#include "test_files.hpp"

namespace {

using pdm::app::input_format;
using pdm::app::options;

class capture final : public pdm::io::sample_writer {
public:
    bool write(const float* frames, size_t count) override {
        samples.insert(samples.end(), frames, frames + count * channels);
        return true;
    }
    bool finish() override { return true; }
    size_t channels = 1;
    std::vector<float> samples;
};

struct outcome {
    std::vector<float> samples;
    pdm::decode_report report;
};

outcome decode(const std::string& path, const options& o, uint64_t segment_bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    capture out;
    out.channels = static_cast<size_t>(o.decoded_channels());
    outcome r;
    pdm::decode_settings settings = o.decoding(false);
    settings.segment_bytes = segment_bytes;
    r.report = pdm::decode_input(fd, settings, out);
    ::close(fd);
    r.samples = std::move(out.samples);
    return r;
}

using testing_files::write_file;

// Every thread count against one thread, for several segment sizes; the
// frames compared bit for bit (as bytes: -0.0 and 0.0 differ).
void expect_same_for_all_threads(const std::string& path, options o, const std::vector<uint64_t>& segment_sizes) {
    o.threads = 1;
    const outcome one = decode(path, o, 0);
    ASSERT_TRUE(one.report.written);
    for (uint64_t seg : segment_sizes)
        for (int threads : {2, 3, 8, 13}) {
            o.threads = threads;
            const outcome many = decode(path, o, seg);
            SCOPED_TRACE("threads " + std::to_string(threads) + ", segments of " + std::to_string(seg) + " bytes");
            ASSERT_EQ(many.samples.size(), one.samples.size());
            if (!one.samples.empty()) {
                EXPECT_EQ(std::memcmp(many.samples.data(), one.samples.data(), one.samples.size() * sizeof(float)), 0);
            }
            EXPECT_EQ(many.report.bits, one.report.bits);
            EXPECT_EQ(many.report.end, one.report.end);
            EXPECT_TRUE(many.report.written);
        }
}

// A PDM-like stream: a sine wave through a first-order modulator, with the
// bits given as text or bytes by the caller.
std::vector<int> tone_bits(size_t n, double amplitude, unsigned seed) {
    std::vector<int> bits(n);
    double acc = 0;
    std::mt19937 rng(seed);
    for (size_t i = 0; i < n; ++i) {
        const double x = amplitude * std::sin(static_cast<double>(i) * 0.0021) + 0.01 * static_cast<double>(rng() % 3);
        const int b = acc + x >= 0 ? 1 : 0;
        acc += x - (b ? 1.0 : -1.0);
        bits[i] = b;
    }
    return bits;
}

std::string packed(const std::vector<int>& bits) {
    std::string bytes((bits.size() + 7) / 8, '\0');
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i]) bytes[i / 8] = static_cast<char>(bytes[i / 8] | (1 << (i % 8)));
    return bytes;
}

TEST(ParallelDecode, TextCutsInsideValuesSignsAndLineEnds) {
    testing_files::temp_dir dir;
    // Values of every shape: signs glued to digits, long values, CR LF,
    // runs of spaces, so that cuts land in each of them.
    const std::vector<int> bits = tone_bits(40000, 0.5, 1);
    std::mt19937 rng(2);
    std::string text;
    const char* spaces[] = {"\n", "\r\n", " ", "\t", "   ", "\n\n"};
    for (size_t i = 0; i < bits.size(); ++i) {
        const unsigned shape = rng() % 8;
        if (shape == 0) text += "+";
        if (shape == 1) text += "-";
        if (shape == 2) text += std::string(rng() % 40, '0') + "12345678";
        if (shape == 3) text += "99999999999999999999";
        text += static_cast<char>('0' + 2 * (rng() % 5) + static_cast<unsigned>(bits[i]));
        text += spaces[rng() % 6];
    }
    write_file(dir / "in.txt", text);
    options o;
    expect_same_for_all_threads(dir / "in.txt", o, {17, 64, 1000, 4099, 30011});
    o.chain.decimation = 18;  // blocks that end inside words
    o.chain.gain_db = 3.5;
    expect_same_for_all_threads(dir / "in.txt", o, {17, 4099});
}

TEST(ParallelDecode, TextThatStopsInALaterSegment) {
    testing_files::temp_dir dir;
    std::string text;
    for (int i = 0; i < 20000; ++i) text += (i % 3 == 0 ? "1\n" : "0\n");
    text += "0\n1 x 1\n0\n";  // the input ends at the x
    for (int i = 0; i < 5000; ++i) text += "1\n";
    text += "1 2 y\n";  // a later stop that must not count
    write_file(dir / "in.txt", text);
    // Either arithmetic's chain must stop at the x, whatever the threads.
    for (const pdm::arithmetic arith : {pdm::arithmetic::floating, pdm::arithmetic::fixed}) {
        SCOPED_TRACE(arith == pdm::arithmetic::fixed ? "fixed-point chain" : "float chain");
        options o;
        o.chain.arith = arith;
        expect_same_for_all_threads(dir / "in.txt", o, {100, 4096});
        o.threads = 1;
        const outcome one = decode(dir / "in.txt", o, 0);
        o.threads = 4;
        const outcome many = decode(dir / "in.txt", o, 100);
        EXPECT_EQ(one.report.end, pdm::io::input_end::not_a_number);
        // 20002 values before the x: 52 whole blocks of 384, 156 frames.
        EXPECT_EQ(one.report.bits, 20002u);
        EXPECT_EQ(one.samples.size(), 156u);
        EXPECT_EQ(many.samples, one.samples);
        // Every thread it wanted ran.
        EXPECT_GE(many.report.threads, 1);
        EXPECT_EQ(many.report.threads, many.report.threads_asked);
        EXPECT_EQ(many.report.stop.byte, one.report.stop.byte);
        EXPECT_EQ(many.report.stop.line, one.report.stop.line);
        EXPECT_EQ(many.report.stop.line, 20002u);
        EXPECT_EQ(many.report.stop.text, one.report.stop.text);
    }
}

TEST(ParallelDecode, RawRunsAndSaturatingPulsesAcrossCuts) {
    testing_files::temp_dir dir;
    // Long runs of one bit (the CIC at full scale; the half-band overshoots
    // and the output clips at its edges) between stretches of a tone, the
    // runs as long as several segments.
    std::vector<int> bits;
    for (int part = 0; part < 6; ++part) {
        const std::vector<int> tone = tone_bits(9000 + 1000 * static_cast<size_t>(part), 0.7, static_cast<unsigned>(part));
        bits.insert(bits.end(), tone.begin(), tone.end());
        bits.insert(bits.end(), 5000 + 3001 * static_cast<size_t>(part), part % 2);
    }
    write_file(dir / "in.bin", packed(bits));
    options o;
    o.input = input_format::raw_lsb;
    expect_same_for_all_threads(dir / "in.bin", o, {1, 48, 100, 777, 5000});
    o.input = input_format::raw_msb;
    o.chain.invert = true;
    o.chain.highpass = false;
    expect_same_for_all_threads(dir / "in.bin", o, {100, 777});
}

// The fixed-point chain and the flat chain on threads: the same frames for
// any thread count and cut. The fixed-point DC blocker started from a guess
// meets the true register on a tone; in an exact silence (alternating bits)
// it may never meet, and the segment is redone in order.
TEST(ParallelDecode, FixedPointAndFlatChainAcrossCuts) {
    testing_files::temp_dir dir;
    std::vector<int> bits = tone_bits(60000, 0.7, 11);
    bits.insert(bits.end(), 9000, 1);
    const std::vector<int> tail = tone_bits(30000, 0.4, 12);
    bits.insert(bits.end(), tail.begin(), tail.end());
    for (int k = 0; k < 40000; ++k) bits.push_back(k % 2);
    const std::vector<int> last = tone_bits(20000, 0.6, 13);
    bits.insert(bits.end(), last.begin(), last.end());
    write_file(dir / "in.bin", packed(bits));
    struct chain_case {
        pdm::arithmetic arith;
        pdm::chain_kind chain;
        int decimation;
    };
    for (const chain_case c : {chain_case{pdm::arithmetic::fixed, pdm::chain_kind::standard, 128},
                               chain_case{pdm::arithmetic::fixed, pdm::chain_kind::standard, 28},
                               chain_case{pdm::arithmetic::floating, pdm::chain_kind::flat, 64},
                               chain_case{pdm::arithmetic::fixed, pdm::chain_kind::flat, 20}}) {
        SCOPED_TRACE(testing::Message() << (c.arith == pdm::arithmetic::fixed ? "fixed" : "float")
                                        << (c.chain == pdm::chain_kind::flat ? " flat" : " default") << " D "
                                        << c.decimation);
        options o;
        o.input = input_format::raw_lsb;
        o.chain.arith = c.arith;
        o.chain.chain = c.chain;
        o.chain.decimation = c.decimation;
        expect_same_for_all_threads(dir / "in.bin", o, {1, 100, 777});
    }
}

// Without a thread count a file gets one thread below 64 MiB of text (8 MiB
// of packed bytes) and one more for each further 32 MiB (4 MiB), up to the
// cores: the sizes either side of each step.
TEST(DefaultThreads, OneMoreForEachFurtherShareUpToTheCores) {
    constexpr uint64_t MiB = uint64_t{1} << 20;
    using pdm::input_format;
    const struct {
        uint64_t bytes;
        input_format format;
        int cores;
        int threads;
    } cases[] = {
        {0, input_format::text, 8, 1},
        {64 * MiB - 1, input_format::text, 8, 1},
        {64 * MiB, input_format::text, 8, 2},
        {96 * MiB - 1, input_format::text, 8, 2},
        {96 * MiB, input_format::text, 8, 3},
        {256 * MiB, input_format::text, 8, 8},
        {1024 * MiB, input_format::text, 8, 8},
        {1024 * MiB, input_format::text, 3, 3},
        {96 * MiB, input_format::text, 1, 1},
        {8 * MiB, input_format::text, 8, 1},  // text's step, not the packed bytes'
        {8 * MiB - 1, input_format::raw_lsb, 8, 1},
        {8 * MiB, input_format::raw_lsb, 8, 2},
        {12 * MiB - 1, input_format::raw_msb, 8, 2},
        {12 * MiB, input_format::raw_msb, 8, 3},
        {64 * MiB, input_format::raw_lsb, 16, 16},
        {64 * MiB, input_format::raw_lsb, 6, 6},
        {1024 * MiB, input_format::raw_msb, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + (c.format == input_format::text ? " bytes of text on " : " packed bytes on ") +
                     std::to_string(c.cores) + " cores");
        EXPECT_EQ(pdm::default_threads(c.bytes, c.format, c.cores), c.threads);
    }
}

// A file decoded without a thread count (the program without --threads,
// Python with threads=0) asks for those threads: packed bytes either side of
// the second thread's step.
TEST(DefaultThreads, AFileDecodedWithoutACountAsksForThem) {
    if (pdm::available_cores() < 2) GTEST_SKIP() << "one core: every file decodes on one thread";
    testing_files::temp_dir dir;
    const struct {
        off_t bytes;
        int threads;
    } cases[] = {{(8 << 20) - 1, 1}, {8 << 20, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes");
        const std::string path = dir / "zeros.bin";
        write_file(path, "");
        ASSERT_EQ(::truncate(path.c_str(), c.bytes), 0);
        options o;
        o.input = input_format::raw_lsb;
        ASSERT_EQ(o.threads, 0);
        const outcome r = decode(path, o, 0);
        EXPECT_EQ(r.report.threads_asked, c.threads);
        EXPECT_TRUE(r.report.written);
        EXPECT_EQ(r.report.bits, 8 * static_cast<uint64_t>(c.bytes));
    }
}

TEST(ParallelDecode, EndsInsideTheLastWarmUpAndShortInputs) {
    testing_files::temp_dir dir;
    options o;
    o.input = input_format::raw_lsb;
    // A unit of warm-up is 8 blocks of 48 bytes; the last segment holds a
    // few bytes to a little over a unit.
    const std::vector<int> bits = tone_bits(8 * 40000, 0.3, 9);
    const std::string all = packed(bits);
    for (const size_t tail : {0u, 1u, 5u, 47u, 48u, 49u, 200u, 383u, 385u, 500u}) {
        SCOPED_TRACE("tail " + std::to_string(tail));
        write_file(dir / "in.bin", all.substr(0, 4 * 4096 + tail));
        expect_same_for_all_threads(dir / "in.bin", o, {4096});
    }
    // Shorter than a segment, shorter than a block, empty.
    for (const size_t size : {0u, 3u, 47u, 48u, 1000u}) {
        SCOPED_TRACE("size " + std::to_string(size));
        write_file(dir / "in.bin", all.substr(0, size));
        expect_same_for_all_threads(dir / "in.bin", o, {4096, 1});
    }
}

TEST(ParallelDecode, ChannelsInBothInterleaves) {
    testing_files::temp_dir dir;
    const std::vector<int> bits = tone_bits(8 * 60000 + 77, 0.6, 4);
    write_file(dir / "in.bin", packed(bits));
    std::string text;
    for (int b : bits) text += b ? "1\n" : "0\n";
    write_file(dir / "in.txt", text);
    for (int channels : {2, 3, 8})
        for (auto mode : {pdm::interleave::bit, pdm::interleave::byte})
            for (int decimation : {128, 18}) {
                SCOPED_TRACE(std::to_string(channels) + " channels, ratio " + std::to_string(decimation));
                options o;
                o.input = input_format::raw_lsb;
                o.channels = channels;
                o.interleave = mode;
                o.chain.decimation = decimation;
                expect_same_for_all_threads(dir / "in.bin", o, {999, 6000});
                if (mode == pdm::interleave::bit) {
                    o.input = input_format::text;
                    expect_same_for_all_threads(dir / "in.txt", o, {12345});
                }
            }
}

// Arrays: 64-bit words of either byte order and a bit interleave of 9
// channels, all decoded or a few chosen ones, whose segments hold several
// warm-up units of the wide stream.
TEST(ParallelDecode, BusWordsAndChosenChannels) {
    testing_files::temp_dir dir;
    write_file(dir / "in.bin", packed(tone_bits(64 * 3 * 128 * 40 + 64 * 7, 0.6, 5)));
    const struct {
        int bus_word;
        pdm::byte_order order;
        int channels;
        std::vector<int> select;
    } cases[] = {
        {64, pdm::byte_order::little_endian, 64, {}},
        {64, pdm::byte_order::big_endian, 64, {63, 0, 9, 17}},
        {0, pdm::byte_order::little_endian, 9, {8, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.select.size()) + " chosen");
        options o;
        o.input = input_format::raw_lsb;
        o.bus_word = c.bus_word;
        o.bus_order = c.order;
        o.channels = c.channels;
        o.select = c.select;
        expect_same_for_all_threads(dir / "in.bin", o, {50000});
    }
}

// A stream read in order shares its channels among threads: each feed must
// give the frames one decoder gives for it, count and bits, whatever the
// pieces (odd word counts, a tail of loose bits) and however the channels
// fall into runs (more threads than channels, runs inside a lane of eight).
TEST(ChannelThreads, EachFeedGivesOneDecodersFrames) {
    const struct {
        pdm::channel_layout layout;
        int threads;
    } cases[] = {
        {{64, pdm::interleave::bit, {}}, 5},
        {pdm::bus_word_layout(64, pdm::byte_order::big_endian, {63, 0, 9, 17}), 3},
        {{9, pdm::interleave::byte, {}}, 4},
        {{3, pdm::interleave::bit, {2, 0}}, 7},
    };
    std::mt19937 rng(29);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.layout.channels) + " channels on " + std::to_string(c.threads) + " threads");
        const size_t n = static_cast<size_t>(c.layout.channels);
        const std::string bytes = packed(tone_bits(n * 384 * 30 + 77, 0.6, 7));
        std::vector<uint32_t> words((bytes.size() + 3) / 4);
        std::memcpy(words.data(), bytes.data(), bytes.size());
        pdm::stream_decoder one(c.layout);
        pdm::threaded_stream_decoder many(c.layout, {}, c.threads);
        ASSERT_EQ(many.channels(), one.channels());
        const size_t width = static_cast<size_t>(one.channels());
        std::vector<float> expected(one.max_frames(4 * words.size()) * width), got(expected.size());
        // Every other piece ends a word before a block's end, where the runs
        // whose channels come earlier in the stream have the block and the
        // others do not.
        const size_t block_words = one.block_bits() / 32;
        size_t at = 0, total = 0;
        for (bool short_of_block = false; at < words.size(); short_of_block = !short_of_block) {
            const size_t to_block = block_words - 1 + (at + 1) / block_words * block_words - at;
            const size_t count = std::min<size_t>(words.size() - at, short_of_block ? to_block : rng() % (n * 200));
            const size_t frames = one.feed_words(words.data() + at, count, expected.data());
            ASSERT_EQ(many.feed_words(words.data() + at, count, got.data()), frames) << "at word " << at;
            EXPECT_EQ(std::memcmp(got.data(), expected.data(), frames * width * sizeof(float)), 0) << "at word " << at;
            at += count;
            total += frames;
        }
        const uint32_t tail = 0x5A5A5A5Au;
        const size_t frames = one.feed_bits(&tail, 29, expected.data());
        ASSERT_EQ(many.feed_bits(&tail, 29, got.data()), frames);
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), frames * width * sizeof(float)), 0);
        EXPECT_GT(total, 80u);
    }
}

// The command line reading a pipe: 64 microphones in bus words on one
// thread, on three and by default write the same file and notes.
TEST(ChannelThreads, CommandLineFromAPipe) {
    testing_files::temp_dir dir;
    write_file(dir / "in.bin", packed(tone_bits(64 * 384 * 50 + 64 * 5, 0.6, 8)));
    std::string files[3], notes[3];
    const char* threads[] = {" --threads 1", " --threads 3", ""};
    for (int t = 0; t < 3; ++t) {
        const std::string out = dir / ("out" + std::to_string(t) + ".wav");
        const testing_files::run_result r = testing_files::run_shell(
            "cat " + testing_files::quoted(dir / "in.bin") + " | " + testing_files::quoted(PDMDEC_PATH) +
            " --bus-word 64le" + threads[t] + " - " + testing_files::quoted(out));
        ASSERT_EQ(r.status, 0) << r.errors;
        files[t] = testing_files::read_file(out);
        notes[t] = r.errors;
    }
    EXPECT_GT(files[0].size(), 50u * 3 * 64 * 2);
    EXPECT_TRUE(files[0] == files[1]);
    EXPECT_TRUE(files[0] == files[2]);
    EXPECT_EQ(notes[0], notes[1]);
    EXPECT_EQ(notes[0], notes[2]);
}

// The DC blocker remembers everything: each worker runs it from a guessed
// state and the consuming thread redoes a segment's first frames from the
// true state until the two meet. Segments of thousands of frames let a tone
// meet inside a segment; a long run of ones holds the filter's input
// constant, where the two may settle apart and a whole segment is redone.
// Segments of a bit vector, `per` bits each, whose first read ends only
// once a later segment has been read: segment 0 waits for segment `after`
// (for at most a few seconds, so that a decoder that cannot read ahead is
// slow, not stuck). Segment `failing`, when set, reads only half its bits
// and fails.
class late_first_read final : public pdm::segment_source {
public:
    late_first_read(const std::vector<int>& bits, size_t per, size_t after, size_t failing)
        : bits_(bits), per_(per), after_(after), failing_(failing) {}
    size_t segment_count() const override { return (bits_.size() + per_ - 1) / per_; }
    bool read_segment(size_t k, std::vector<uint32_t>& words, uint64_t& bits, bool& last) override {
        if (k == 0) {
            std::unique_lock lock(mutex_);
            waited_out_ = !read_.wait_for(lock, std::chrono::seconds(5), [&] { return later_read_; });
        }
        const size_t from = k * per_;
        size_t n = std::min(per_, bits_.size() - from);
        if (k == failing_) n /= 2;
        words.assign(n / 32 + 1, 0u);
        for (size_t i = 0; i < n; ++i)
            if (bits_[from + i] != 0) words[i / 32] |= 1u << (i % 32);
        bits = n;
        last = false;
        if (k == after_) {
            std::lock_guard lock(mutex_);
            later_read_ = true;
        }
        read_.notify_all();
        return k != failing_;
    }
    bool waited_out() const { return waited_out_; }

private:
    std::vector<int> bits_;
    size_t per_, after_, failing_;
    std::mutex mutex_;
    std::condition_variable read_;
    bool later_read_ = false, waited_out_ = false;
};

// A thread whose segment cannot be placed yet (an earlier read is still
// running) reads on: the segments read ahead are placed all at once when
// the first read ends, and decoded by whichever threads are free. The
// frames are one decoder's over the same bits; a failed read ends the
// stream after the bits it did read, even when later segments were read.
TEST(ParallelDecode, ReadsThatEndOutOfOrder) {
    const std::vector<int> bits = tone_bits(400000, 0.6, 21);
    const size_t per = 20011;  // no whole number of words or blocks
    struct case_t {
        int threads;
        size_t failing;
    };
    for (const case_t c : {case_t{2, SIZE_MAX}, case_t{4, SIZE_MAX}, case_t{8, SIZE_MAX}, case_t{4, 3}}) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, failing segment " + std::to_string(c.failing));
        const size_t stream_bits = c.failing == SIZE_MAX ? bits.size() : c.failing * per + per / 2;
        std::vector<uint32_t> words(stream_bits / 32 + 1, 0u);
        for (size_t i = 0; i < stream_bits; ++i)
            if (bits[i] != 0) words[i / 32] |= 1u << (i % 32);
        pdm::stream_decoder one(1, pdm::interleave::bit);
        std::vector<float> expected(one.max_frames(words.size() * 4));
        expected.resize(one.feed_bits(words.data(), stream_bits, expected.data()));

        late_first_read source(bits, per, 5, c.failing);
        std::vector<float> got;
        const pdm::parallel_result r = pdm::decode_in_parallel(
            source, 1, pdm::interleave::bit, pdm::chain_config{}, c.threads, [&](const float* frames, size_t count) {
                got.insert(got.end(), frames, frames + count);
                return true;
            });
        EXPECT_FALSE(source.waited_out());
        EXPECT_EQ(r.ok, c.failing == SIZE_MAX);
        EXPECT_EQ(r.bits, stream_bits);
        if (c.failing != SIZE_MAX) {
            EXPECT_EQ(r.failed_segment, c.failing);
        }
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);
    }
}

TEST(ParallelDecode, DcBlockerAcrossLongSegments) {
    testing_files::temp_dir dir;
    std::vector<int> bits = tone_bits(3000000, 0.5, 11);
    bits.insert(bits.end(), 700000, 1);
    const std::vector<int> tail = tone_bits(900000, 0.8, 12);
    bits.insert(bits.end(), tail.begin(), tail.end());
    write_file(dir / "in.bin", packed(bits));
    for (int channels : {1, 3}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        options o;
        o.input = input_format::raw_lsb;
        o.channels = channels;
        o.chain.gain_db = -7.5;
        expect_same_for_all_threads(dir / "in.bin", o, {65536, 200000});
    }
}

// The command line end to end: a file of several 1 MB segments with a tail
// that makes no whole block, decoded to WAV and to text by one thread and by
// three, in either arithmetic; the files and the notes on standard error are
// the same (no note of threads that could not be started, where all could).
TEST(ParallelDecode, CommandLineWritesTheSameFilesForAnyThreadCount) {
    testing_files::temp_dir dir;
    std::mt19937 rng(13);
    std::string bytes(2'500'000 + 17, '\0');
    for (char& b : bytes) b = static_cast<char>(rng());
    write_file(dir / "in.bin", bytes);
    for (const char* arithmetic : {"float", "fixed"})
    for (const char* format : {"wav", "text"}) {
        SCOPED_TRACE(std::string(arithmetic) + ", " + format);
        std::string files[2], notes[2];
        for (int t = 0; t < 2; ++t) {
            const std::string out = dir / ("out" + std::to_string(t));
            const testing_files::run_result r = testing_files::run_pdmdec(
                {"--arithmetic", arithmetic, "--input-format", "raw-lsb", "--channels", "2", "--output-format", format,
                 "--threads", t == 0 ? "1" : "3", dir / "in.bin", out});
            ASSERT_EQ(r.status, 0) << r.errors;
            files[t] = testing_files::read_file(out);
            notes[t] = r.errors;
        }
        EXPECT_GT(files[0].size(), 100'000u);
        EXPECT_TRUE(files[0] == files[1]);
        EXPECT_EQ(notes[0], notes[1]);
    }
}

}  // namespace
