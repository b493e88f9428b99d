#include "app/pdmgen/expected_c_array.hpp"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

#include "filters/chain.hpp"
#include "io/fd_io.hpp"

namespace pdm::app {

expected_c_array_writer::expected_c_array_writer(int fd, std::string name, int channels, int64_t sample_rate)
    : fd_(fd), name_(std::move(name)), channels_(channels), sample_rate_(sample_rate) {}

bool expected_c_array_writer::write(const float* frames, size_t frame_count) {
    // The same conversion as the text output, so both give the same integers.
    for (size_t i = 0; i < frame_count * static_cast<size_t>(channels_); ++i)
        values_.push_back(sample_to_int32(frames[i]));
    return true;
}

bool expected_c_array_writer::finish() {
    std::string prefix;
    for (const char ch : name_) prefix += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const size_t frames = values_.size() / static_cast<size_t>(channels_);
    // C has no array of length 0: a run shorter than one output sample still
    // gives a valid header, one unused 0 and FRAMES 0.
    const size_t length = values_.empty() ? 1 : values_.size();
    char head[1024];
    std::snprintf(head, sizeof head,
                  "// Expected output from pdmgen: the decoder's samples, as pdmdec's text output gives them,\n"
                  "// %zu frame(s) of %d channel(s), interleaved.\n#ifndef %s_H\n#define %s_H\n\n"
                  "#include <stdint.h>\n\n#define %s_CHANNELS %d\n#define %s_SAMPLE_RATE %lld\n#define %s_FRAMES %zu\n\n"
                  "static const int32_t %s[%zu] = {\n",
                  frames, channels_, prefix.c_str(), prefix.c_str(), prefix.c_str(), channels_, prefix.c_str(),
                  static_cast<long long>(sample_rate_), prefix.c_str(), frames, name_.c_str(), length);
    std::string text = head;
    if (values_.empty()) text += "    0,\n";
    for (size_t i = 0; i < values_.size(); ++i) {
        char number[24];
        // -2147483648 would be the negation of a constant too large for int.
        if (values_[i] == INT32_MIN)
            std::snprintf(number, sizeof number, "(-2147483647 - 1),");
        else
            std::snprintf(number, sizeof number, "%ld,", static_cast<long>(values_[i]));
        text += i % 8 == 0 ? "    " : " ";
        text += number;
        if (i % 8 == 7 || i + 1 == values_.size()) text += '\n';
    }
    text += "};\n\n#endif  // " + prefix + "_H\n";
    errno_ = io::write_all(fd_, text.data(), text.size());
    return errno_ == 0;
}

std::string expected_c_array_writer::failure_reason() const { return errno_ != 0 ? std::strerror(errno_) : ""; }

}  // namespace pdm::app
