/*
 * Writes a decoder's per-stage values as tab-separated text lines, gathered in a buffer that is
 * written to the descriptor once it reaches 64 KiB and at finish. Before each write, stages hands
 * over pointers to the batch's CIC integers, filter outputs and DC blocker values; write indexes
 * them by frame and channel, so they must stay valid through that write. The header line goes out
 * once, ahead of the first rows or at finish. The first failed write's errno is kept, and every
 * later write or flush returns false.
 */
#include "output/stage_text_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "filters/chain.hpp"
#include "io/fd_io.hpp"

namespace pdm::io {
namespace {

// Checked after each frame, so the buffer can go past this by one frame's text before it is
// written.
constexpr size_t flush_size = 1 << 16;

void append_int(std::string& out, long value) {
    // 24 characters hold any 64-bit long with its sign.
    char s[24];
    const auto r = std::to_chars(s, s + sizeof s, value);
    out.append(s, r.ptr);
}

}  // namespace

std::string float_text(float value, float_format format) {
    char s[64];
    if (format == float_format::decimal) {
        const auto r = std::to_chars(s, s + sizeof s, value);
        return std::string(s, r.ptr);
    }
    // As C's %a writes it (a float passes to printf as a double), so that a
    // plain diff of two dumps agrees where pdmcmp does: a subnormal float is
    // a normal double, 0x1.8cb01cp-127 and not 0x0.c6580ep-126. to_chars
    // writes the digits without the 0x that C99 and strtod expect.
    const bool negative = std::signbit(value);
    // The sign is written separately so that negative zero comes out as "-0x0p+0", and 12.0 as
    // "0x1.8p+3".
    const double magnitude = std::fabs(static_cast<double>(value));
    std::string text = negative ? "-" : "";
    if (!std::isfinite(magnitude)) return text + (std::isnan(magnitude) ? "nan" : "inf");
    const auto r = std::to_chars(s, s + sizeof s, magnitude, std::chars_format::hex);
    text += "0x";
    text.append(s, r.ptr);
    return text;
}

stage_text_writer::stage_text_writer(int fd, int channels, tap_stage stage, float_format format, bool header,
                                     bool flat_chain)
    : fd_(fd), channels_(static_cast<size_t>(channels)), stage_(stage), format_(format),
      header_(header && stage == tap_stage::all), cic_count_(flat_chain ? 4 : 2),
      filter_names_(flat_chain ? std::vector<std::string>{"halfband1.0", "halfband1.1", "halfband2", "compensator"}
                               : std::vector<std::string>{"halfband"}) {}

void stage_text_writer::stages(const int32_t* cic, const float* halfband, const float* dc) {
    cic_ = cic;
    halfband_ = halfband;
    dc_ = dc;
}

void stage_text_writer::write_header() {
    if (header_) {
        std::vector<std::string> names;
        for (size_t k = 0; k < cic_count_; ++k) names.push_back("cic" + std::to_string(k));
        names.insert(names.end(), filter_names_.begin(), filter_names_.end());
        names.insert(names.end(), {"dc", "output"});
        for (size_t c = 0; c < channels_; ++c)
            for (const std::string& name : names) {
                // A tab goes before every name except the first of the whole line; with two
                // channels of the default chain the line runs
                // "c0.cic0\tc0.cic1\tc0.halfband\tc0.dc\tc0.output\tc1.cic0" and so on.
                if (c > 0 || &name != &names[0]) buffer_ += '\t';
                if (channels_ > 1) {
                    buffer_ += 'c';
                    buffer_ += std::to_string(c);
                    buffer_ += '.';
                }
                buffer_ += name;
            }
        buffer_ += '\n';
        header_ = false;
    }
}

bool stage_text_writer::write(const float* frames, size_t frame_count) {
    // After a failed write nothing more is buffered.
    if (errno_ != 0) return false;
    write_header();
    const auto separator = [&](size_t c) {
        if (c > 0) buffer_ += '\t';
    };
    for (size_t i = 0; i < frame_count; ++i) {
        const size_t nc = cic_count_, nf = filter_names_.size();
        const auto filters = [&](size_t at) {
            for (size_t k = 0; k < nf; ++k) {
                if (k > 0) buffer_ += '\t';
                buffer_ += float_text(halfband_[nf * at + k], format_);
            }
        };
        if (stage_ == tap_stage::cic) {
            // The `cic` layout writes cic_count_ lines per frame, the k-th holding every channel's
            // k-th value; cic_ is laid out as (frame × channels + channel) × cic_count_ + k.
            for (size_t k = 0; k < nc; ++k) {
                for (size_t c = 0; c < channels_; ++c) {
                    separator(c);
                    append_int(buffer_, cic_[nc * (i * channels_ + c) + k]);
                }
                buffer_ += '\n';
            }
        } else {
            for (size_t c = 0; c < channels_; ++c) {
                const size_t at = i * channels_ + c;
                separator(c);
                // The `halfband` layout writes only the filter values of each channel.
                if (stage_ == tap_stage::halfband) {
                    filters(at);
                    continue;
                }
                for (size_t k = 0; k < nc; ++k) {
                    append_int(buffer_, cic_[nc * at + k]);
                    buffer_ += '\t';
                }
                filters(at);
                buffer_ += '\t';
                buffer_ += float_text(dc_[at], format_);
                buffer_ += '\t';
                append_int(buffer_, sample_to_int32(frames[at]));
            }
            buffer_ += '\n';
        }
        // Flushing within the loop keeps memory bounded however many frames a batch holds.
        if (buffer_.size() >= flush_size && !flush()) return false;
    }
    return true;
}

bool stage_text_writer::finish() {
    // The header is written here too, so a run with no frames still gets its header line.
    write_header();
    return flush();
}

bool stage_text_writer::flush() {
    // The buffer is cleared even after a failure, so it cannot grow, and errno_ keeps the first
    // error.
    if (errno_ == 0 && !buffer_.empty()) errno_ = write_all(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return errno_ == 0;
}

// The text is empty when no write has failed.
std::string stage_text_writer::failure_reason() const { return errno_ != 0 ? std::strerror(errno_) : ""; }

}  // namespace pdm::io
