// Reading a file of samples back, for comparing: an audio file that
// libsndfile reads (WAV, FLAC and the rest), or text with one frame per line,
// the channels as columns separated by tabs or spaces, each an integer or a
// float (decimal, or C99 hex such as 0x1.8p+3).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pdm::io {

struct sample_table {
    size_t channels = 0;
    std::vector<double> values;  // frame after frame, channel 0 first
    bool audio = false;          // read by libsndfile
    // Audio only: the value of full scale in these numbers (2^15, 2^23 or
    // 2^31 for integer formats, 1.0 for floats) and the sample rate.
    double full_scale = 0.0;
    bool floating = false;
    int sample_rate = 0;

    size_t frames() const { return channels == 0 ? 0 : values.size() / channels; }
};

// Reads the whole file; nothing, with `error` set, when it cannot be read or
// a text line is not a row of numbers like the others. A first line that
// does not begin with a number is a header and is skipped; blank lines are
// skipped too.
std::optional<sample_table> read_sample_file(const std::string& path, std::string& error);

// One number of a text column: decimal or C99 hex, as the whole of `text`.
std::optional<double> parse_sample_value(std::string_view text);

}  // namespace pdm::io
