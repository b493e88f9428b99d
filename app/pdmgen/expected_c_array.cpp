/*
 * Gathers the decoded samples and, with a tap, the stage values that `write` receives, then writes
 * them all as one C header at `finish`, once the frame count is known. `stages` only stores three
 * pointers, and each `write` copies from them. So they must hold the current frames' stage values
 * whenever `write` runs with a tap set. `finish` builds the guard, the channel, rate and frame
 * macros, then one `c_array` per array. It passes the text to `write_all` in a single call and
 * keeps its errno for `error_number` and `failure_reason`.
 */
#include "app/pdmgen/expected_c_array.hpp"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

#include "filters/chain.hpp"
#include "io/fd_io.hpp"

namespace pdm::app {
namespace {

// Each byte goes through `toupper` as an unsigned char, since a negative `char` passed to
// `toupper` is undefined behaviour.
std::string upper(const std::string& name) {
    std::string text;
    for (const char ch : name) text += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
}

// `static const int32_t name[n] = {...};`, eight values a line. C has no
// array of length 0: no values give one unused 0.
std::string c_array(const std::string& name, const std::vector<int32_t>& values) {
    // The declared length is the value count, or 1 when empty, so that padding 0 still makes a
    // legal array.
    std::string text = "static const int32_t " + name + "[" + std::to_string(values.empty() ? 1 : values.size()) + "] = {\n";
    if (values.empty()) text += "    0,\n";
    for (size_t i = 0; i < values.size(); ++i) {
        char number[24];
        // -2147483648 would be the negation of a constant too large for int.
        if (values[i] == INT32_MIN)
            std::snprintf(number, sizeof number, "(-2147483647 - 1),");
        else
            std::snprintf(number, sizeof number, "%ld,", static_cast<long>(values[i]));
        // Eight values a row, indented at each row's start. For 10 values: 0 to 7 on one line,
        // ended by i % 8 == 7, then 8 and 9 ended by the last-value test.
        text += i % 8 == 0 ? "    " : " ";
        text += number;
        if (i % 8 == 7 || i + 1 == values.size()) text += '\n';
    }
    return text + "};\n\n";
}

}  // namespace

// Nothing is written here: the file stays untouched until `finish`.
expected_c_array_writer::expected_c_array_writer(int fd, std::string name, int channels, int64_t sample_rate,
                                                 int output_bits, std::optional<io::tap_stage> tap)
    : fd_(fd), name_(std::move(name)), channels_(channels), sample_rate_(sample_rate), output_bits_(output_bits),
      tap_(tap) {}

void expected_c_array_writer::stages(const int32_t* cic, const float* halfband, const float* dc) {
    cic_ = cic;
    halfband_ = halfband;
    dc_ = dc;
}

bool expected_c_array_writer::write(const float* frames, size_t frame_count) {
    const size_t n = frame_count * static_cast<size_t>(channels_);
    // The text output's integers; in fixed point those are y * 2^(31 - O)
    // exactly, and y is what the chain computed.
    const int32_t unit = output_bits_ > 0 ? int32_t{1} << (31 - output_bits_) : 1;
    for (size_t i = 0; i < n; ++i) values_.push_back(sample_to_int32(frames[i]) / unit);
    if (tap_ && cic_) {
        const bool all = *tap_ == io::tap_stage::all;
        // The CIC stage gives two integers per sample, so 2 * n values are copied for n samples.
        if (all || *tap_ == io::tap_stage::cic) cic_values_.insert(cic_values_.end(), cic_, cic_ + 2 * n);
        for (size_t i = 0; i < n; ++i) {
            // The halfband and DC floats are cast to int32, which drops any fraction toward zero.
            if (all || *tap_ == io::tap_stage::halfband) halfband_values_.push_back(static_cast<int32_t>(halfband_[i]));
            if (all) dc_values_.push_back(static_cast<int32_t>(dc_[i]));
        }
    }
    return true;
}

bool expected_c_array_writer::finish() {
    const std::string prefix = upper(name_);
    // The frame count comes from the collected values, so it is correct however the writes were
    // split.
    const size_t frames = values_.size() / static_cast<size_t>(channels_);
    char head[1400];
    std::snprintf(head, sizeof head,
                  "// Expected output from pdmgen: %s,\n"
                  "// %zu frame(s) of %d channel(s), interleaved.%s\n#ifndef %s_H\n#define %s_H\n\n"
                  "#include <stdint.h>\n\n#define %s_CHANNELS %d\n#define %s_SAMPLE_RATE %lld\n#define %s_FRAMES %zu\n\n",
                  output_bits_ > 0 ? "the fixed-point chain's integers, as the firmware library writes them"
                                   : "the decoder's samples, as pdmdec's text output gives them",
                  frames, channels_,
                  tap_ ? "\n// The stages' integers per frame and channel: _cic two (the earlier first), _halfband and "
                         "_dc one."
                       : "",
                  prefix.c_str(), prefix.c_str(), prefix.c_str(), channels_, prefix.c_str(),
                  static_cast<long long>(sample_rate_), prefix.c_str(), frames);
    std::string text = head;
    if (output_bits_ > 0) text += "#define " + prefix + "_OUTPUT_BITS " + std::to_string(output_bits_) + "\n\n";
    text += c_array(name_, values_);
    if (tap_) {
        // The stage arrays are named after the stimulus: name_expected_cic.
        if (*tap_ != io::tap_stage::halfband) text += c_array(name_ + "_cic", cic_values_);
        if (*tap_ != io::tap_stage::cic) text += c_array(name_ + "_halfband", halfband_values_);
        if (*tap_ == io::tap_stage::all) text += c_array(name_ + "_dc", dc_values_);
    }
    text += "#endif  // " + prefix + "_H\n";
    // Any write error is kept in `errno_`, and 0 means everything was written.
    errno_ = io::write_all(fd_, text.data(), text.size());
    return errno_ == 0;
}

// Gives an empty string when no write has failed.
std::string expected_c_array_writer::failure_reason() const { return errno_ != 0 ? std::strerror(errno_) : ""; }

}  // namespace pdm::app
