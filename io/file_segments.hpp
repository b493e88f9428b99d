// A regular file's PDM bits as segments that threads read side by side
// (pdm::segment_source), for the text and the packed layouts. Segments are
// byte ranges read with pread; text is cut only where a value boundary lies,
// so the bits are those of reading the file whole.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/packed_bits.hpp"
#include "engine/parallel_decode.hpp"
#include "io/bit_source.hpp"
#include "io/text_bit_reader.hpp"

namespace pdm::io {

class file_segments : public segment_source {
public:
    // How the stream ended, from the earliest segment in which it ended.
    input_end end() const { return end_; }
    int error_number() const { return errno_; }
    // For end() == not_a_number: where, counted from `begin`.
    const text_stop& stop() const { return stop_; }

protected:
    // Notes how segment k ended when it is the earliest to end so far.
    void note_end(size_t k, input_end how, int error_number, const text_stop* stop);

    std::mutex mutex_;
    size_t ended_at_ = SIZE_MAX;
    input_end end_ = input_end::end_of_file;
    int errno_ = 0;
    text_stop stop_;
};

// Text from byte `begin` to `end` of fd, cut about every `segment_bytes`.
class text_file_segments final : public file_segments {
public:
    text_file_segments(int fd, uint64_t begin, uint64_t end, uint64_t segment_bytes, size_t read_buffer = text_read_buffer_bytes);
    size_t segment_count() const override { return cuts_.size() - 1; }
    bool read_segment(size_t k, std::vector<uint32_t>& words, uint64_t& bits, bool& last) override;

private:
    int fd_;
    uint64_t begin_;
    size_t read_buffer_;
    std::vector<uint64_t> cuts_;  // segment k is bytes cuts_[k]..cuts_[k+1]-1
};

// Packed bytes from `begin` to `end` of fd, `segment_bytes` a segment.
class raw_file_segments final : public file_segments {
public:
    raw_file_segments(int fd, uint64_t begin, uint64_t end, uint64_t segment_bytes, bit_order order);
    size_t segment_count() const override;
    bool read_segment(size_t k, std::vector<uint32_t>& words, uint64_t& bits, bool& last) override;

private:
    int fd_;
    uint64_t begin_, end_byte_, segment_bytes_;
    bit_order order_;
};

}  // namespace pdm::io
