// Reading a file of samples back, for comparing: an audio file that
// libsndfile reads (WAV, FLAC and the rest), or text with one frame per line,
// the channels as columns separated by tabs, spaces or commas, each an
// integer or a float (decimal, or C99 hex such as 0x1.8p+3). Read in chunks
// of frames, so that files of any length take the same memory.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pdm::io {

class sample_file_reader {
public:
    // Nothing, with `error` set, when the file cannot be opened. The file is
    // read once, from one descriptor, so a pipe or FIFO works: its first
    // bytes tell audio from text. A file that begins as an audio container
    // does (RIFF, RF64, fLaC, ...) is audio or trouble, never text.
    static std::unique_ptr<sample_file_reader> open(const std::string& path, std::string& error);
    // The same for a descriptor already open (standard input, say), named
    // `name` in messages; closed with the reader when `owned`.
    static std::unique_ptr<sample_file_reader> open_descriptor(int fd, bool owned, const std::string& name,
                                                               std::string& error);
    virtual ~sample_file_reader() = default;

    bool audio() const { return audio_; }  // read by libsndfile
    // Audio only: the value of full scale in these numbers (2^15, 2^23 or
    // 2^31 for integer formats, 1.0 for floats) and the sample rate.
    double full_scale() const { return full_scale_; }
    bool floating() const { return floating_; }
    int sample_rate() const { return sample_rate_; }
    // An audio file's from the start; a text file's once its first row has
    // been read, and 0 for one without rows.
    size_t channels() const { return channels_; }
    // A text file's column names, from a header line with one name per
    // column ("c0.halfband"), known with its channels; empty otherwise.
    const std::vector<std::string>& column_names() const { return column_names_; }

    // The next frames (channel 0 first), at most `max_frames` of them,
    // replacing what `frames` held; fewer only at the end of the file. False,
    // with `error` set, when the file cannot be read or a text line is not a
    // row of numbers like the others, or longer than max_line_bytes or
    // max_columns. A first line of printable text that is not numbers is a
    // header and is skipped; blank lines are skipped too. Audio that ends
    // before the frames its header counts, or fails to decode, is an error.
    virtual bool read(std::vector<double>& frames, size_t max_frames, std::string& error) = 0;

    // A text file's values from here on as parse_hex_register reads them,
    // registers of `bits` bits (1 to 64) as a simulator dumps them; nothing
    // for audio.
    virtual void read_hex(int bits) { (void)bits; }

protected:
    bool audio_ = false;
    double full_scale_ = 0.0;
    bool floating_ = false;
    int sample_rate_ = 0;
    size_t channels_ = 0;
    std::vector<std::string> column_names_;
};

// A text line longer than this, or with more columns, is not a row of
// samples: reading stops there instead of holding it.
inline constexpr size_t max_line_bytes = size_t{1} << 20;
inline constexpr size_t max_columns = 4096;

// One number of a text column, as the whole of `text`: an integer (digits)
// or a C99 hex float exactly as written (to a double's precision); a decimal
// with a point or an exponent as the float32 nearest to it when that lies
// within half a unit of its last digit, so that rounding it to those digits
// gives the text ("-3787.042", "-3787.041992"), else as the nearest double.
std::optional<double> parse_sample_value(std::string_view text);

// One value of a simulator's dump, as Verilog's $fwrite("%h") writes a
// register of `bits` bits (1 to 64): hex digits, with or without a leading
// 0x, read as two's complement (exact up to 2^53). A value with an x or z
// digit (either case) is unknown: NaN. Nothing when the text is not such a
// value, or holds more than `bits` bits.
std::optional<double> parse_hex_register(std::string_view text, int bits);

}  // namespace pdm::io
