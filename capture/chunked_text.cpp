#include "capture/chunked_text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "io/fd_io.hpp"

#if PDMDEC_HAVE_ZLIB
#include <zlib.h>
#endif

namespace pdm::io {
namespace {

// The line ends in [p, end): every byte a piece hands out is counted once,
// so that messages can name a line; sixteen bytes at a time where SSE2 is
// there (every x86-64).
uint64_t count_line_ends(const char* p, const char* end) {
    uint64_t lines = 0;
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        // Up to 255 blocks add into one byte per lane before the lanes are summed.
        const auto blocks = std::min<ptrdiff_t>((end - p) / 16, 255);
        __m128i counts = _mm_setzero_si128();
        for (ptrdiff_t i = 0; i < blocks; ++i, p += 16)
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), newline));
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        // Each lane's sum is at most 8 * 255, so its low 32 bits hold it
        // (and the 32-bit move exists on i686 too).
        lines += static_cast<uint32_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<uint64_t>(static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums))));
    }
#endif
    return lines + static_cast<uint64_t>(std::count(p, end, '\n'));
}

// The buffer with room for the bytes a parser may look at past a piece's
// end, zeroed so that they are never bytes nobody wrote.
std::unique_ptr<char[]> new_buffer(size_t size) { return std::unique_ptr<char[]>(new char[size + chunked_text::slack]()); }

}  // namespace

#if PDMDEC_HAVE_ZLIB
struct chunked_text::inflater {
    z_stream z{};
    std::unique_ptr<unsigned char[]> in = std::unique_ptr<unsigned char[]>(new unsigned char[in_size]);
    bool in_eof = false;
    static constexpr size_t in_size = 256 << 10;
    ~inflater() { inflateEnd(&z); }
};
#else
struct chunked_text::inflater {};
#endif

chunked_text::~chunked_text() = default;

long chunked_text::fill(char* to, size_t room) {
    const bool first = !sniffed_;
    sniffed_ = true;
    if (!gz_) {
        const ssize_t got = read_some(fd_, to, room);
        if (got < 0) errno_ = errno;
        // gzip's magic, 1f 8b, at the very start.
        if (!first || got < 2 || static_cast<unsigned char>(to[0]) != 0x1f || static_cast<unsigned char>(to[1]) != 0x8b)
            return got;
#if PDMDEC_HAVE_ZLIB
        gz_ = std::make_unique<inflater>();
        // 15 + 16: a gzip stream with the largest window.
        if (inflateInit2(&gz_->z, 15 + 16) != Z_OK) {
            problem_ = "zlib could not start inflating the gzip-compressed input";
            return -1;
        }
        std::memcpy(gz_->in.get(), to, static_cast<size_t>(got));
        gz_->z.next_in = gz_->in.get();
        gz_->z.avail_in = static_cast<uInt>(got);
#else
        problem_ = "the input is gzip-compressed, and this build of pdmdec was made without zlib: gunzip it first";
        return -1;
#endif
    }
#if PDMDEC_HAVE_ZLIB
    z_stream& z = gz_->z;
    z.next_out = reinterpret_cast<unsigned char*>(to);
    z.avail_out = static_cast<uInt>(std::min<size_t>(room, 1u << 30));
    while (z.next_out == reinterpret_cast<unsigned char*>(to)) {
        if (z.avail_in == 0 && !gz_->in_eof) {
            const ssize_t got = read_some(fd_, gz_->in.get(), inflater::in_size);
            if (got < 0) {
                errno_ = errno;
                return -1;
            }
            gz_->in_eof = got == 0;
            z.next_in = gz_->in.get();
            z.avail_in = static_cast<uInt>(got);
        }
        if (z.avail_in == 0 && gz_->in_eof) {
            // The end of the file: clean only at the end of a gzip member.
            if (z.total_in != 0) problem_ = "the gzip-compressed input is cut short: what came before the cut was read";
            return problem_.empty() ? 0 : -1;
        }
        const int r = inflate(&z, Z_NO_FLUSH);
        if (r == Z_STREAM_END) {
            // gzip members may follow one another (cat a.gz b.gz).
            inflateReset(&z);
            z.total_in = 0;
        } else if (r != Z_OK && r != Z_BUF_ERROR) {
            problem_ = std::string("the gzip-compressed input is corrupt: ") + (z.msg != nullptr ? z.msg : "zlib error");
            return -1;
        }
    }
    return static_cast<long>(reinterpret_cast<char*>(z.next_out) - to);
#else
    return -1;
#endif
}

chunked_text::chunked_text(int fd, size_t buffer_size)
    : fd_(fd), buffer_(new_buffer(buffer_size)), capacity_(buffer_size) {}

bool chunked_text::next(cut at, const char*& begin, const char*& end) {
    char* b = buffer_.get();
    // What was handed out leaves the buffer; the rest moves to its start.
    earlier_lines_ += count_line_ends(b, b + used_);
    earlier_bytes_ += used_;
    std::memmove(b, b + used_, held_ - used_);
    held_ -= used_;
    used_ = 0;
    size_t searched = 0;
    for (;;) {
        while (!eof_ && held_ < capacity_) {
            const long got = fill(b + held_, capacity_ - held_);
            if (got < 0) return false;
            if (got == 0) eof_ = true;
            held_ += static_cast<size_t>(got);
        }
        // The last cut in the buffer.
        size_t k = held_;
        while (k > searched) {
            const char c = b[k - 1];
            if (at == cut::line_end ? c == '\n' : static_cast<unsigned char>(c) <= ' ') break;
            --k;
        }
        if (k > searched) {
            used_ = eof_ && held_ == k ? held_ : k;
            break;
        }
        if (eof_) {
            if (held_ == 0) return false;
            clean_end_ = false;
            used_ = held_;
            break;
        }
        if (capacity_ >= longest_piece) {
            too_long_ = true;
            return false;
        }
        searched = held_;
        std::unique_ptr<char[]> bigger = new_buffer(capacity_ * 2);
        std::memcpy(bigger.get(), b, held_);
        buffer_ = std::move(bigger);
        b = buffer_.get();
        capacity_ *= 2;
    }
    begin = b;
    end = b + used_;
    // A UTF-8 byte-order mark, as spreadsheet programs and some analysers'
    // exports begin with: not part of the first word or column name.
    if (earlier_bytes_ == 0 && used_ >= 3 && std::memcmp(b, "\xEF\xBB\xBF", 3) == 0) begin += 3;
    if (earlier_bytes_ == 0) first_byte_ = static_cast<unsigned char>(b[0]);
    return true;
}

uint64_t chunked_text::line_of(const char* p) const {
    return earlier_lines_ + 1 + static_cast<uint64_t>(std::count(static_cast<const char*>(buffer_.get()), p, '\n'));
}

std::string chunked_text::text_at(const char* p) const {
    std::string out;
    const char* end = buffer_.get() + held_;
    for (int n = 0; p < end && *p != '\n' && *p != '\r' && n < 40; ++p, ++n) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += *p;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace pdm::io
