// A text input read a large buffer at a time and handed out in pieces that
// end at a cut the format chooses (white space between VCD tokens, the end
// of a CSV row), so that a parser never sees half a token; what follows the
// last cut waits for the next piece. Memory is the buffer, whatever the
// length of the input. A gzip-compressed input (a .vcd.gz, a .csv.gz) is
// inflated as it is read, in the same memory and a window of zlib's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pdm::io {

class chunked_text {
public:
    // The caller keeps fd open.
    explicit chunked_text(int fd, size_t buffer_size = 256 << 10);
    // The longest stretch without a cut that the buffer grows to hold.
    static constexpr size_t longest_piece = 16 << 20;
    // A parser may read this many bytes past the end of a piece (sixteen at
    // a time where a token may end): they are in the buffer, whatever they
    // hold.
    static constexpr size_t slack = 16;

    enum class cut { white_space, line_end };
    // The next piece: false at the end of the input, on a read error
    // (error_number()) or a stretch without a cut over longest_piece
    // (too_long()). The last piece of the input may end without a cut
    // (ends_cleanly() tells).
    bool next(cut at, const char*& begin, const char*& end);
    bool ends_cleanly() const { return clean_end_; }
    // The input's first byte, -1 before any was read: tells a binary file
    // handed to a text reader.
    int first_byte() const { return first_byte_; }
    int error_number() const { return errno_; }
    bool too_long() const { return too_long_; }
    // Why a compressed input stopped (corrupt, cut short, or no zlib in this
    // build), in words; empty otherwise.
    const std::string& problem() const { return problem_; }
    ~chunked_text();
    // The offset of a byte of the current piece from the start of the input,
    // and its line (from 1), for messages.
    uint64_t offset_of(const char* p) const { return earlier_bytes_ + static_cast<uint64_t>(p - buffer_.get()); }
    uint64_t line_of(const char* p) const;
    // A few bytes from p up to the line's end, as a C string literal shows them.
    std::string text_at(const char* p) const;

private:
    int fd_;
    std::unique_ptr<char[]> buffer_;
    size_t capacity_;
    size_t held_ = 0;      // bytes in the buffer
    size_t used_ = 0;      // bytes handed out
    uint64_t earlier_bytes_ = 0;
    uint64_t earlier_lines_ = 0;  // line ends before the buffer
    bool eof_ = false;
    bool clean_end_ = true;
    int first_byte_ = -1;
    bool too_long_ = false;
    int errno_ = 0;
    std::string problem_;
    // Reads the input's next bytes, inflated where it is compressed;
    // -1 with errno_ or problem_ set on failure.
    long fill(char* to, size_t room);
    struct inflater;
    std::unique_ptr<inflater> gz_;
    bool sniffed_ = false;
};

}  // namespace pdm::io
