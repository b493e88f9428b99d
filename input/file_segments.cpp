#include "input/file_segments.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "engine/prefault.hpp"
#include "io/fd_io.hpp"

namespace pdm::io {

file_segments::file_segments(int fd, uint64_t begin, uint64_t end, read_method method) : fd_(fd) {
    if (method != read_method::map || end <= begin) return;
    map_ = std::make_unique<mapped_file>(fd, begin, end);
    if (!map_->mapped()) map_.reset();
}

// A file that shrank below `end` while mapped may have shown zeros for
// its lost bytes in the last page it still has (only pages wholly past the
// end fault): the size, asked after the read, tells. The size drops before
// the lost bytes are cleared, so a read that saw them is always caught.
bool file_segments::still_holds(uint64_t end) const {
    struct stat st;
    return ::fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) >= end;
}

void file_segments::note_end(size_t k, input_end how, int error_number, const text_stop* stop, bool shrank) {
    std::lock_guard lock(mutex_);
    if (k >= ended_at_) return;
    ended_at_ = k;
    end_ = how;
    errno_ = error_number;
    shrank_ = shrank;
    if (stop != nullptr) stop_ = *stop;
}

text_file_segments::text_file_segments(int fd, uint64_t begin, uint64_t end, uint64_t segment_bytes,
                                       read_method method, size_t read_buffer)
    : file_segments(fd, begin, end, method), begin_(begin), end_byte_(std::max(begin, end)),
      segment_bytes_(std::max<uint64_t>(segment_bytes, 1)),
      count_(static_cast<size_t>(std::max<uint64_t>((end_byte_ - begin_ + segment_bytes_ - 1) / segment_bytes_, 1))),
      read_buffer_(read_buffer), cuts_(new std::atomic<uint64_t>[count_ + 1]) {
    for (size_t k = 0; k <= count_; ++k) cuts_[k].store(not_found, std::memory_order_relaxed);
    cuts_[0].store(begin_, std::memory_order_relaxed);
    cuts_[count_].store(end_byte_, std::memory_order_relaxed);
}

uint64_t text_file_segments::cut(size_t k) {
    uint64_t found = cuts_[k].load(std::memory_order_acquire);
    if (found != not_found) return found;
    bool failed = false;
    uint64_t boundary = text_value_boundary(fd_, begin_ + k * segment_bytes_, end_byte_, &failed);
    if (failed) boundary = cut_failed;
    // Another thread may have found it first: its answer stands.
    return cuts_[k].compare_exchange_strong(found, boundary, std::memory_order_acq_rel) ? boundary : found;
}

bool text_file_segments::read_segment(size_t k, std::vector<uint32_t>& words, uint64_t& bits, bool& last) {
    const uint64_t from = cut(k);
    // Where a cut could not be found, the segment before it reads on to
    // the file's end (meeting the failure itself, unless it has passed)
    // and ends the stream; the segment after it is never placed.
    if (from == cut_failed) {
        words.assign(1, 0u);
        bits = 0;
        last = true;
        return true;
    }
    const uint64_t next = cut(k + 1);
    const bool reads_to_the_end = next == cut_failed;
    // A cut sought after the file shrank lies at the old end, perhaps past
    // the next one: the segment is then empty, and the one before it, cut
    // short, has ended the stream.
    const uint64_t to = std::max(from, reads_to_the_end ? end_byte_ : next);
    // A value takes at least a digit and a separator, the last one perhaps
    // only a digit: the words always have room to spare, so the reader
    // stops at the input's end, never for want of room.
    const auto word_count = static_cast<size_t>((to - from) / 64 + 3);
    reserve_prefaulted(words, word_count);
    words.resize(word_count);
    if (map_) {
        const auto size = static_cast<size_t>(to - from);
        map_->prefault(from, to);
        text_bit_reader reader(map_->at(from), size);
        size_t whole = 0;
        const bool read =
            read_guarded(map_->at(from), size, [&] { whole = reader.read_words(words.data(), words.size() - 1); });
        map_->release(from, to);
        if (read && still_holds(to)) {
            const bool ok = finish(k, from, reader, whole, words, bits, last);
            last = last || reads_to_the_end;
            return ok;
        }
    }
    // A short segment gets a buffer of about its own size: a full-size
    // buffer for each of many small segments costs more to map, fault in
    // and unmap than the bytes cost to parse.
    const auto buffer = static_cast<size_t>(std::min<uint64_t>(read_buffer_, std::max<uint64_t>(to - from, 4096)));
    text_bit_reader reader(fd_, from, to, buffer);
    const size_t whole = reader.read_words(words.data(), words.size() - 1);
    const bool ok = finish(k, from, reader, whole, words, bits, last);
    last = last || reads_to_the_end;
    return ok;
}

bool text_file_segments::finish(size_t k, uint64_t from, const text_bit_reader& reader, size_t whole,
                                std::vector<uint32_t>& words, uint64_t& bits, bool& last) {
    uint32_t leftover;
    const unsigned extra = reader.leftover_bits(leftover);
    words[whole] = leftover;
    bits = 32 * uint64_t{whole} + extra;
    last = reader.end() != input_end::end_of_file || reader.range_cut_short();
    if (reader.range_cut_short()) note_end(k, input_end::end_of_file, 0, nullptr, true);
    if (reader.end() == input_end::not_a_number) {
        text_stop stop = reader.stop();
        stop.byte += from - begin_;
        // Lines are counted from the start: those before this segment too.
        if (stop.line != 0 && from > begin_) {
            std::vector<char> buffer(read_buffer_);
            for (uint64_t at = begin_; at < from;) {
                const ssize_t got = read_at(fd_, buffer.data(),
                                            static_cast<size_t>(std::min<uint64_t>(buffer.size(), from - at)),
                                            static_cast<int64_t>(at));
                if (got <= 0) {
                    stop.line = 0;
                    break;
                }
                stop.line += static_cast<uint64_t>(std::count(buffer.data(), buffer.data() + got, '\n'));
                at += static_cast<uint64_t>(got);
            }
        }
        note_end(k, input_end::not_a_number, 0, &stop);
    } else if (reader.end() == input_end::read_error) {
        note_end(k, input_end::read_error, reader.error_number(), nullptr);
        return false;
    }
    return true;
}

raw_file_segments::raw_file_segments(int fd, uint64_t begin, uint64_t end, uint64_t segment_bytes, bit_order order,
                                     read_method method)
    : file_segments(fd, begin, end, method), begin_(begin), end_byte_(end), segment_bytes_(std::max<uint64_t>(segment_bytes, 1)), order_(order) {}

size_t raw_file_segments::segment_count() const {
    return static_cast<size_t>((end_byte_ - begin_ + segment_bytes_ - 1) / segment_bytes_);
}

bool raw_file_segments::read_segment(size_t k, std::vector<uint32_t>& words, uint64_t& bits, bool& last) {
    const uint64_t from = begin_ + k * segment_bytes_;
    const auto len = static_cast<size_t>(std::min(segment_bytes_, end_byte_ - from));
    reserve_prefaulted(words, (len + 3) / 4);
    words.resize((len + 3) / 4);
    auto* bytes = reinterpret_cast<unsigned char*>(words.data());
    size_t have = 0;
    bool read_ok = true;
    if (map_) {
        map_->prefault(from, from + len);
        const bool read = read_guarded(map_->at(from), len, [&] { std::memcpy(bytes, map_->at(from), len); });
        map_->release(from, from + len);
        if (read && still_holds(from + len)) have = len;
    }
    while (have < len) {
        const ssize_t got = read_at(fd_, bytes + have, len - have, static_cast<int64_t>(from + have));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            note_end(k, input_end::read_error, errno, nullptr);
            read_ok = false;
            break;
        }
        if (got == 0) break;  // the file shrank: its end came early
        have += static_cast<size_t>(got);
    }
    // A short read (a failure, or a file that shrank) leaves the rest as zero.
    std::memset(bytes + have, 0, words.size() * 4 - have);
    for (uint32_t& w : words) {
        if constexpr (std::endian::native == std::endian::big)
            w = (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24);
        if (order_ == bit_order::msb_first) w = reverse_bits_in_bytes(w);
    }
    bits = 8 * uint64_t{have};
    last = have < len;
    if (last && read_ok) note_end(k, input_end::end_of_file, 0, nullptr, true);
    return read_ok;
}

}  // namespace pdm::io
