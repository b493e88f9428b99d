/*
 * Maps a file's name to a capture format, opens that format's parser on a descriptor, and wraps an
 * opened parser in a bit source that drives an edge sampler. read_more() pulls one part of the
 * capture through the parser into the sampler and, at the parser's end, finishes the sampler once.
 * prime() and read_words() both go through it. The kind of end is recorded only once no ready word
 * is left.
 */
#include "capture/capture_reader.hpp"

#include <algorithm>
#include <cctype>

#include "capture/csv_parser.hpp"
#include "capture/sigrok_parser.hpp"
#include "capture/vcd_parser.hpp"

namespace pdm::io {

std::optional<capture_format> capture_format_named_by(const std::string& path) {
    // The suffix must be strictly shorter than the path, so a bare ".vcd" matches nothing; path
    // bytes are lowered before comparing, so "TRACE.VCD" gives vcd.
    const auto ends_with = [&](const char* suffix) {
        const std::string s = suffix;
        return path.size() > s.size() &&
               std::equal(s.begin(), s.end(), path.end() - static_cast<std::ptrdiff_t>(s.size()),
                          [](char want, char c) { return std::tolower(static_cast<unsigned char>(c)) == want; });
    };
    // An FST dump is read as far as the VCD reader's advice to convert it;
    // a gzip-compressed VCD or CSV export is inflated as it is read.
    if (ends_with(".vcd") || ends_with(".vcd.gz") || ends_with(".fst")) return capture_format::vcd;
    if (ends_with(".sr")) return capture_format::sigrok;
    if (ends_with(".csv") || ends_with(".csv.gz")) return capture_format::csv;
    return std::nullopt;
}

capture_open open_capture(int fd, capture_format format, const csv_options& csv, size_t buffer_bytes) {
    capture_open result;
    // A sample of up to 8 bytes, and a chunked reader's doubling, need a few.
    buffer_bytes = std::max<size_t>(buffer_bytes, 16);
    switch (format) {
        case capture_format::vcd: result.parser = open_vcd(fd, result.error, result.error_number, buffer_bytes); break;
        case capture_format::csv:
            result.parser = open_csv(fd, csv, result.error, result.error_number, buffer_bytes);
            break;
        case capture_format::sigrok: result.parser = open_sigrok(fd, result.error, buffer_bytes, result.unreadable); break;
        // Reached only by a value outside the three named formats.
        default: result.error = "this capture format is not read yet"; break;
    }
    return result;
}

capture_reader::capture_reader(std::unique_ptr<capture_parser> parser, const sampler_config& config)
    : parser_(std::move(parser)), sampler_(config) {}

// done_ keeps finish() to one call; afterwards the parser is not touched again.
bool capture_reader::read_more() {
    if (done_) return false;
    if (parser_->read_some(sampler_)) return true;
    sampler_.finish();
    done_ = true;
    return false;
}

void capture_reader::prime(uint64_t periods) {
    // With periods 0 this stops as soon as a reference period is ready.
    while ((!sampler_.reference_ready() || sampler_.measured_clock().periods < periods) && read_more()) {
    }
    bits_read_ = sampler_.bits_out();
}

size_t capture_reader::read_words(uint32_t* words, size_t count) {
    size_t got = 0;
    // Ready words are taken first, and more is read only while short.
    while (got < count) {
        got += sampler_.take_words(words + got, count - got);
        if (got == count || !read_more()) break;
    }
    // One more take collects words that the last read_more() and its finish() made ready, e.g. 2
    // of 4 taken and then the capture ends.
    got += sampler_.take_words(words + got, count - got);
    bits_read_ = sampler_.bits_out();
    // Set once, and only after the last word is out; an errno or an unreadable parser makes it a
    // read error.
    if (done_ && sampler_.words_ready() == 0 && end_ == input_end::none) {
        errno_ = parser_->error_number();
        end_ = errno_ != 0 || parser_->unreadable() ? input_end::read_error : input_end::end_of_file;
    }
    return got;
}

unsigned capture_reader::leftover_bits(uint32_t& bits) const { return sampler_.leftover_bits(bits); }

}  // namespace pdm::io
