// PDM bits written as text, one integer per bit, found where scanf's "%d"
// finds them: any C white space between values, an optional sign, then
// decimal digits. An odd value is a 1 bit, an even value a 0 bit; the parity
// is the last digit's, however long the value (beyond the 64-bit range,
// where "%d" saturates, the two differ). The input ends at end of file or at
// the first text that does not begin a decimal integer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <sys/types.h>

#include "input/bit_source.hpp"
#include "input/text_parse.hpp"

namespace pdm::io {

// The ways to parse; all give the same bits. The reader picks the fastest
// the CPU has; tests and benchmarks may force one.
enum class text_parser {
    scalar,    // byte by byte
    portable,  // 64-byte blocks, classified byte by byte
    sse2,      // 64-byte blocks, classified with SSE2 (x86-64 only)
    avx2,      // 64-byte blocks, classified with AVX2 (x86-64 with AVX2 only)
};

// Where the input stopped at text that does not begin a number.
struct text_stop {
    uint64_t byte = 0;  // the offset of its first byte, from where reading began
    uint64_t line = 0;  // its line, from 1; 0 when a file could not be read again to count
    std::string text;   // a few of its bytes, up to the line's end
};

// Whether this build and this CPU can run the parser.
bool parser_available(text_parser parser);

// The first offset from `from` up to `end` (end itself when there is none)
// that directly follows a white-space byte, read with pread. Reading a file
// in ranges cut at such offsets gives the bits of reading it whole: after
// white space the reader is always between values, as at its start, and a
// value that runs to a range's end ends as it would at the white space.
// A read that fails gives `end` too, and sets *read_failed when given.
uint64_t text_value_boundary(int fd, uint64_t from, uint64_t end, bool* read_failed = nullptr);

// The read buffer's size, by measurement: 64 to 256 KiB decode LF text from
// the page cache 2 to 7 % faster than 1 MiB, whose copy no longer stays in
// the second-level cache for the parser; below 64 KiB the calls cost more.
constexpr size_t text_read_buffer_bytes = 128 << 10;

class text_bit_reader final : public bit_source {
public:
    // Reads from fd through a fixed buffer; the caller keeps fd open and
    // closes it.
    explicit text_bit_reader(int fd, size_t buffer_size = text_read_buffer_bytes);
    // Reads bytes begin..end-1 of a file with pread, leaving fd's offset
    // alone, so that readers of one file's ranges can run side by side. The
    // range's end reads as the end of the input.
    text_bit_reader(int fd, uint64_t begin, uint64_t end, size_t buffer_size = text_read_buffer_bytes);
    // Parses `size` bytes in memory (a mapped file's, say) where they lie,
    // without copying them; they must stay readable while the reader reads.
    text_bit_reader(const char* bytes, size_t size);
    size_t read_words(uint32_t* words, size_t count) override;
    unsigned leftover_bits(uint32_t& bits) const override;

    // Switches to another parser; returns false, changing nothing, when it is
    // not available. Without fast_layouts, the block parsers skip their
    // shortcuts for one digit per value.
    bool use_parser(text_parser parser, bool fast_layouts = true);

    // Set when end() is not_a_number.
    const text_stop& stop() const { return stop_; }
    // A reader of a range that met the file's end before the range's end:
    // the file shrank after the range was chosen.
    bool range_cut_short() const {
        return next_ >= 0 && eof_ && end_ == input_end::end_of_file && static_cast<uint64_t>(next_) < range_end_;
    }

private:
    bool parse_scalar(const char* stop);  // false at text that ends the input
    bool refill();
    void note_stop();

    int fd_;
    std::unique_ptr<char[]> buffer_;
    const char* memory_ = nullptr;   // the bytes of a reader of memory, handed out whole
    const char* chunk_;              // where the bytes being parsed begin
    size_t capacity_;
    bool eof_ = false;
    off_t start_;                    // fd's offset at the start; -1 when it cannot seek
    int64_t next_ = -1;              // the next pread offset of a range; -1: read() from fd's offset
    uint64_t range_end_ = 0;
    uint64_t earlier_bytes_ = 0;     // bytes of the buffers before this one
    uint64_t earlier_lines_ = 0;     // their line ends, counted only when start_ < 0
    size_t filled_ = 0;              // bytes in this buffer
    char last_byte_before_ = 0;      // the previous buffer's last byte: a sign that a stop begins with
    text_stop stop_;
    detail::parse_cursor cursor_;
    detail::block_parser block_parser_ = nullptr;  // none: scalar only
    bool fast_layouts_ = true;
};

}  // namespace pdm::io
