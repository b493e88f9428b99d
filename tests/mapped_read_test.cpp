// Segments read from a map of the file against segments copied out with
// pread: the same bits, stops and ends; and a file that shrinks under a
// running mapped decode ends the stream where the file now ends, as a file
// of that length would, instead of ending the process with SIGBUS.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/parallel_decode.hpp"
#include "engine/stream_decoder.hpp"
#include "input/file_segments.hpp"
#include "test_files.hpp"

// ThreadSanitizer runs the threaded tests (tools/sanitize.sh) and delivers
// signals later than they happen, which a bus error cannot wait for.
#if defined(__SANITIZE_THREAD__)
#define UNDER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define UNDER_THREAD_SANITIZER 1
#endif
#endif
#ifndef UNDER_THREAD_SANITIZER
#define UNDER_THREAD_SANITIZER 0
#endif

namespace {

using pdm::io::read_method;
using testing_files::temp_dir;
using testing_files::write_file;

struct segment_read {
    std::vector<uint32_t> words;
    uint64_t bits = 0;
    bool last = false;
    bool ok = false;
};

// Every segment, in order, until the stream ends.
std::vector<segment_read> read_all(pdm::segment_source& source) {
    std::vector<segment_read> out;
    for (size_t k = 0; k < source.segment_count(); ++k) {
        segment_read r;
        r.ok = source.read_segment(k, r.words, r.bits, r.last);
        r.words.resize(static_cast<size_t>((r.bits + 31) / 32));  // what lies past the bits is no one's
        if (r.bits % 32 != 0) r.words.back() &= (1u << (r.bits % 32)) - 1u;
        out.push_back(std::move(r));
        if (out.back().last || !out.back().ok) break;
    }
    return out;
}

void expect_same(const std::vector<segment_read>& a, const std::vector<segment_read>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) {
        SCOPED_TRACE("segment " + std::to_string(k));
        EXPECT_EQ(a[k].bits, b[k].bits);
        EXPECT_EQ(a[k].last, b[k].last);
        EXPECT_EQ(a[k].ok, b[k].ok);
        EXPECT_TRUE(a[k].words == b[k].words);
    }
}

class open_file {
public:
    explicit open_file(const std::string& path, int flags = O_RDONLY) : fd(::open(path.c_str(), flags)) {
        EXPECT_GE(fd, 0) << path;
    }
    ~open_file() { ::close(fd); }
    const int fd;
};

TEST(MappedRead, SegmentsAreTheSameAsCopiedOnes) {
    temp_dir dir;
    std::mt19937 rng(27);
    // Text with signs, long values and CR LF, cut into odd sizes, stopping at
    // a word in a late segment: the stop's byte and line must survive too.
    std::string text = "  ";
    for (int i = 0; i < 30000; ++i) {
        const auto r = static_cast<unsigned>(rng());
        if (r % 7 == 0) text += "-";
        text += std::to_string(r % 1000);
        text += (r & 0x100) ? "\r\n" : " ";
    }
    text += "stop here\n1 0 1\n";
    std::string raw(100'003, '\0');
    for (char& b : raw) b = static_cast<char>(rng());
    write_file(dir / "in.txt", text);
    write_file(dir / "in.bin", raw);
    open_file t(dir / "in.txt"), r(dir / "in.bin");
    const auto text_size = static_cast<uint64_t>(text.size()), raw_size = static_cast<uint64_t>(raw.size());
    for (uint64_t begin : {uint64_t{0}, uint64_t{5}}) {
        for (uint64_t seg : {uint64_t{4096}, uint64_t{10007}}) {
            SCOPED_TRACE("from byte " + std::to_string(begin) + ", segments of " + std::to_string(seg));
            pdm::io::text_file_segments text_map(t.fd, begin, text_size, seg, read_method::map);
            pdm::io::text_file_segments text_copy(t.fd, begin, text_size, seg, read_method::copy);
            ASSERT_TRUE(text_map.mapped());
            expect_same(read_all(text_map), read_all(text_copy));
            EXPECT_EQ(text_map.end(), pdm::io::input_end::not_a_number);
            EXPECT_EQ(text_map.stop().byte, text_copy.stop().byte);
            EXPECT_EQ(text_map.stop().line, text_copy.stop().line);
            EXPECT_EQ(text_map.stop().text, "stop here");
            for (auto order : {pdm::bit_order::lsb_first, pdm::bit_order::msb_first}) {
                pdm::io::raw_file_segments raw_map(r.fd, begin, raw_size, seg, order, read_method::map);
                pdm::io::raw_file_segments raw_copy(r.fd, begin, raw_size, seg, order, read_method::copy);
                expect_same(read_all(raw_map), read_all(raw_copy));
            }
        }
    }
}

// Shrinks the file to `keep` bytes just before segment `at` is read: another
// program truncating the file while the decode runs.
class shrinking_source final : public pdm::segment_source {
public:
    shrinking_source(pdm::segment_source& inner, int fd, size_t at, off_t keep)
        : inner_(inner), fd_(fd), at_(at), keep_(keep) {}
    size_t segment_count() const override { return inner_.segment_count(); }
    bool read_segment(size_t k, std::vector<uint32_t>& words, uint64_t& bits, bool& last) override {
        if (k == at_) {
            EXPECT_EQ(::ftruncate(fd_, keep_), 0);
        }
        return inner_.read_segment(k, words, bits, last);
    }

private:
    pdm::segment_source& inner_;
    int fd_;
    size_t at_;
    off_t keep_;
};

std::vector<float> decode_whole(const std::string& bytes) {
    std::vector<uint32_t> words((bytes.size() + 3) / 4 + 1, 0u);
    std::memcpy(words.data(), bytes.data(), bytes.size());  // little-endian hosts: bit j of the stream is bit j%32
    pdm::stream_decoder decoder(1, pdm::interleave::bit, {});
    std::vector<float> frames(decoder.max_frames(bytes.size()));
    frames.resize(decoder.feed_bits(words.data(), bytes.size() * 8, frames.data()));
    return frames;
}

TEST(MappedRead, FileThatShrinksUnderARunningDecodeEndsWhereItNowEnds) {
    if (build_paths::emulated) GTEST_SKIP() << "a host SIGBUS under the emulator is the emulator's";
#if UNDER_THREAD_SANITIZER
    GTEST_SKIP() << "ThreadSanitizer defers signals, so a bus error cannot be answered where it happens";
#endif
    if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "the reference packs bytes as words";
    temp_dir dir;
    std::mt19937 rng(7);
    std::string raw(400'000, '\0');
    for (char& b : raw) b = static_cast<char>(rng());
    // Cuts inside segment 2: inside its last page (the rest of that page
    // reads as zeros through the map, without a fault), and inside an early
    // page (the pages after it fault); and on a page boundary in the first
    // segment the decode reads.
    const uint64_t seg = 65536;
    for (const auto& [at, keep] :
         {std::pair<size_t, off_t>{2, 3 * 65536 - 1000}, {2, 2 * 65536 + 5000 + 7}, {0, 8192}}) {
        for (int threads : {1, 3}) {
            SCOPED_TRACE("cut to " + std::to_string(keep) + " bytes before segment " + std::to_string(at) + ", " +
                         std::to_string(threads) + " threads");
            write_file(dir / "in.bin", raw);
            open_file f(dir / "in.bin", O_RDWR);
            pdm::io::raw_file_segments segments(f.fd, 0, raw.size(), seg, pdm::bit_order::lsb_first, read_method::map);
            ASSERT_TRUE(segments.mapped());
            shrinking_source source(segments, f.fd, at, keep);
            std::vector<float> got;
            const pdm::parallel_result r =
                pdm::decode_in_parallel(source, 1, pdm::interleave::bit, {}, threads, [&](const float* x, size_t n) {
                    got.insert(got.end(), x, x + n);
                    return true;
                });
            EXPECT_TRUE(r.ok);
            EXPECT_EQ(r.bits, 8 * static_cast<uint64_t>(keep));
            EXPECT_EQ(segments.end(), pdm::io::input_end::end_of_file);
            const std::vector<float> expected = decode_whole(raw.substr(0, static_cast<size_t>(keep)));
            ASSERT_EQ(got.size(), expected.size());
            EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);
        }
    }
}

// Reads segments `early` whole first, as other threads may have before the
// file shrank, then shrinks the file to `keep` bytes and serves every read
// after that from the file as it now is, those segments from what was read.
class read_ahead_then_shrink final : public pdm::segment_source {
public:
    read_ahead_then_shrink(pdm::segment_source& inner, int fd, std::vector<size_t> early, off_t keep)
        : inner_(inner), fd_(fd), early_(std::move(early)), keep_(keep) {}
    size_t segment_count() const override { return inner_.segment_count(); }
    bool read_segment(size_t k, std::vector<uint32_t>& words, uint64_t& bits, bool& last) override {
        std::lock_guard lock(mutex_);
        if (!shrunk_) {
            for (const size_t e : early_) {
                segment_read& r = read_before_[e];
                r.ok = inner_.read_segment(e, r.words, r.bits, r.last);
            }
            EXPECT_EQ(::ftruncate(fd_, keep_), 0);
            shrunk_ = true;
        }
        if (const auto it = read_before_.find(k); it != read_before_.end()) {
            words = it->second.words;
            bits = it->second.bits;
            last = it->second.last;
            return it->second.ok;
        }
        return inner_.read_segment(k, words, bits, last);
    }

private:
    pdm::segment_source& inner_;
    int fd_;
    std::vector<size_t> early_;
    off_t keep_;
    std::mutex mutex_;
    bool shrunk_ = false;
    std::map<size_t, segment_read> read_before_;
};

// A file that shrinks while later segments have already been read whole:
// the stream ends in the first segment that comes up short, and the frames
// are those of the bytes that remain, read in order; the later segments'
// bits are never spliced on after it.
TEST(MappedRead, ShrinkingFileEndsAtTheFirstShortSegmentNotAfterLaterOnes) {
    if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "the reference packs bytes as words";
    temp_dir dir;
    std::mt19937 rng(36);
    const uint64_t seg = 65536;
    // Text of one bit a line, two bytes each; raw bytes of eight bits.
    std::vector<int> text_bits(4 * seg / 2);
    std::string text;
    for (int& b : text_bits) {
        b = static_cast<int>(rng() & 1);
        text += b ? "1\n" : "0\n";
    }
    std::string raw(4 * seg, '\0');
    for (char& b : raw) b = static_cast<char>(rng());
    const bool map_usable = !build_paths::emulated && !UNDER_THREAD_SANITIZER;
    const off_t keep = static_cast<off_t>(seg + 5000);  // inside segment 1, on a line's end
    for (const bool is_text : {true, false}) {
        for (const read_method method : {read_method::copy, read_method::map}) {
            if (method == read_method::map && !map_usable) continue;
            for (const int threads : {1, 3}) {
                SCOPED_TRACE(std::string(is_text ? "text" : "raw") + (method == read_method::map ? ", mapped" : "") +
                             ", " + std::to_string(threads) + " threads");
                const std::string& bytes = is_text ? text : raw;
                write_file(dir / "in", bytes);
                open_file f(dir / "in", O_RDWR);
                std::unique_ptr<pdm::io::file_segments> segments;
                if (is_text)
                    segments = std::make_unique<pdm::io::text_file_segments>(f.fd, 0, bytes.size(), seg, method);
                else
                    segments = std::make_unique<pdm::io::raw_file_segments>(f.fd, 0, bytes.size(), seg,
                                                                            pdm::bit_order::lsb_first, method);
                read_ahead_then_shrink source(*segments, f.fd, {2, 3}, keep);
                std::vector<float> got;
                const pdm::parallel_result r = pdm::decode_in_parallel(
                    source, 1, pdm::interleave::bit, {}, threads, [&](const float* x, size_t n) {
                        got.insert(got.end(), x, x + n);
                        return true;
                    });
                std::vector<float> expected;
                if (is_text) {
                    std::string packed(static_cast<size_t>(keep / 2 / 8), '\0');
                    for (size_t i = 0; i < packed.size() * 8; ++i)
                        packed[i / 8] = static_cast<char>(packed[i / 8] | text_bits[i] << (i % 8));
                    expected = decode_whole(packed);
                    EXPECT_EQ(r.bits, static_cast<uint64_t>(keep / 2));
                } else {
                    expected = decode_whole(raw.substr(0, static_cast<size_t>(keep)));
                    EXPECT_EQ(r.bits, 8 * static_cast<uint64_t>(keep));
                }
                EXPECT_TRUE(r.ok);
                EXPECT_TRUE(segments->shrank());
                EXPECT_EQ(segments->end(), pdm::io::input_end::end_of_file);
                ASSERT_EQ(got.size(), expected.size());
                EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);
            }
        }
    }
}

// The handler answers only for the guarded reads: a fault anywhere else goes
// to the handler that was there before (by default, SIGBUS ends the process).
TEST(MappedRead, FaultOutsideAGuardedReadStillEndsTheProcess) {
    if (build_paths::emulated) GTEST_SKIP() << "a host SIGBUS under the emulator is the emulator's";
#if UNDER_THREAD_SANITIZER
    GTEST_SKIP() << "ThreadSanitizer defers signals, so a bus error cannot be answered where it happens";
#endif
    temp_dir dir;
    write_file(dir / "in.bin", std::string(3 * 65536, 'x'));
    open_file f(dir / "in.bin", O_RDWR);
    pdm::io::mapped_file map(f.fd, 0, 3 * 65536);  // installs the handler
    ASSERT_TRUE(map.mapped());
    ASSERT_EQ(::ftruncate(f.fd, 0), 0);
    // Inside a guard: a clean false.
    EXPECT_FALSE(pdm::io::read_guarded(map.at(65536), 65536, [&] { (void)*static_cast<volatile const char*>(map.at(65536)); }));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)*static_cast<volatile const char*>(map.at(65536));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Killed by SIGBUS, or ended by a sanitizer's handler that was there first.
    EXPECT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == SIGBUS : WEXITSTATUS(status) != 0) << status;
}

}  // namespace
