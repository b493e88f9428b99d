// A regular file's PDM bits as segments that threads read side by side
// (pdm::segment_source), for the text and the packed layouts. Segments are
// byte ranges, read from a memory map of the file or with pread (the same
// bits either way); text is cut only where a value boundary lies, so the
// bits are those of reading the file whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/packed_bits.hpp"
#include "engine/parallel_decode.hpp"
#include "input/bit_source.hpp"
#include "input/text_bit_reader.hpp"
#include "io/mapped_file.hpp"

namespace pdm::io {

// How a segment's bytes are read: where a map of the file shows them, or
// copied out by pread. A mapped segment that the file no longer holds (it
// shrank while mapped) or cannot deliver (a disk error) is read again with
// pread, which gives the early end or the error as for a copied read.
enum class read_method { map, copy };

class file_segments : public segment_source {
public:
    // How the stream ended, from the earliest segment in which it ended.
    input_end end() const { return end_; }
    int error_number() const { return errno_; }
    // For end() == not_a_number: where, counted from `begin`.
    const text_stop& stop() const { return stop_; }
    // Whether the stream ended because the file came up short of a segment's
    // end: it shrank while it was read. The stream then ends there, and no
    // later segment (read before it shrank) is decoded after it.
    bool shrank() const { return shrank_; }

    // Whether the segments are read from a map (read_method::map may fall
    // back to pread where the system cannot map the file).
    bool mapped() const { return map_ != nullptr; }

protected:
    file_segments(int fd, uint64_t begin, uint64_t end, read_method method);
    // Notes how segment k ended when it is the earliest to end so far.
    void note_end(size_t k, input_end how, int error_number, const text_stop* stop, bool shrank = false);
    // Whether the file still reaches `end`: a mapped read is kept only then.
    bool still_holds(uint64_t end) const;

    int fd_;
    std::unique_ptr<mapped_file> map_;  // null: read with pread

    std::mutex mutex_;
    size_t ended_at_ = SIZE_MAX;
    input_end end_ = input_end::end_of_file;
    int errno_ = 0;
    text_stop stop_;
    bool shrank_ = false;
};

// Text from byte `begin` to `end` of fd, cut about every `segment_bytes`.
// Segment k runs from the first value boundary at or after begin + k *
// segment_bytes to the next segment's start; the thread that reads a
// segment finds its cuts (a value longer than a segment leaves a segment
// empty), so that a large file starts decoding without a pass over it.
class text_file_segments final : public file_segments {
public:
    text_file_segments(int fd, uint64_t begin, uint64_t end, uint64_t segment_bytes,
                       read_method method = read_method::map, size_t read_buffer = text_read_buffer_bytes);
    size_t segment_count() const override { return count_; }
    bool read_segment(size_t k, std::vector<uint32_t>& words, uint64_t& bits, bool& last) override;

private:
    // Where segment k starts (k = count_: the end), or cut_failed when the
    // bytes around it could not be read. Found once: the two segments that
    // share a cut must agree on it.
    uint64_t cut(size_t k);
    // The rest of read_segment once the reader has read the words.
    bool finish(size_t k, uint64_t from, const text_bit_reader& reader, size_t whole, std::vector<uint32_t>& words,
                uint64_t& bits, bool& last);

    uint64_t begin_, end_byte_, segment_bytes_;
    size_t count_;
    size_t read_buffer_;
    static constexpr uint64_t not_found = UINT64_MAX, cut_failed = UINT64_MAX - 1;
    std::unique_ptr<std::atomic<uint64_t>[]> cuts_;  // count_ + 1 of them, not_found until found
};

// Packed bytes from `begin` to `end` of fd, `segment_bytes` a segment.
class raw_file_segments final : public file_segments {
public:
    raw_file_segments(int fd, uint64_t begin, uint64_t end, uint64_t segment_bytes, bit_order order,
                      read_method method = read_method::map);
    size_t segment_count() const override;
    bool read_segment(size_t k, std::vector<uint32_t>& words, uint64_t& bits, bool& last) override;

private:
    uint64_t begin_, end_byte_, segment_bytes_;
    bit_order order_;
};

}  // namespace pdm::io
