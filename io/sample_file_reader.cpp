/*
 * Reads a file of samples, a chunk of frames at a time, through one of two readers behind
 * sample_file_reader. With libsndfile, any file it recognises is read as unscaled audio, with its
 * full scale, sample rate and whether it holds floats recorded once at opening. Anything else is
 * read as text, one frame a line. Each read() refills `frames` with up to max_frames frames,
 * channel after channel; fewer frames than asked, with true returned, means the input has ended.
 */
#include "io/sample_file_reader.hpp"

#if PDMDEC_HAVE_SNDFILE
#include <sndfile.h>
#endif

#include <charconv>
#include <fstream>

namespace pdm::io {
namespace {

#if PDMDEC_HAVE_SNDFILE
// Normalisation is turned off in the reader, so integer samples arrive as the file holds them:
// PCM_16 gives -32768..32767, whose full scale is 32768. Float subformats and any subformat not
// listed get 1.0.
double full_scale_of(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return 128.0;
        case SF_FORMAT_PCM_16: return 32768.0;
        case SF_FORMAT_PCM_24: return 8388608.0;
        case SF_FORMAT_PCM_32: return 2147483648.0;
        default: return 1.0;
    }
}

bool is_float_format(int format) {
    const int sub = format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

class audio_reader final : public sample_file_reader {
public:
    audio_reader(SNDFILE* file, const SF_INFO& info) : file_(file) {
        audio_ = true;
        channels_ = static_cast<size_t>(info.channels);
        floating_ = is_float_format(info.format);
        full_scale_ = full_scale_of(info.format);
        sample_rate_ = info.samplerate;
        // The integers as the file holds them, not scaled to +-1.
        sf_command(file_, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
    }
    ~audio_reader() override { sf_close(file_); }
    audio_reader(const audio_reader&) = delete;
    audio_reader& operator=(const audio_reader&) = delete;

    // sf_readf_double can return fewer frames than asked, so it is called again until max_frames
    // are in or a call returns none. The buffer is then cut down to the frames actually read.
    bool read(std::vector<double>& frames, size_t max_frames, std::string&) override {
        frames.resize(max_frames * channels_);
        size_t got = 0;
        while (got < max_frames) {
            const sf_count_t n = sf_readf_double(file_, frames.data() + got * channels_,
                                                 static_cast<sf_count_t>(max_frames - got));
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        frames.resize(got * channels_);
        return true;
    }

private:
    SNDFILE* file_;
};

#endif

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

class text_reader final : public sample_file_reader {
public:
    text_reader(std::ifstream in, std::string path) : in_(std::move(in)), path_(std::move(path)) {}

    bool read(std::vector<double>& frames, size_t max_frames, std::string& error) override {
        frames.clear();
        // channels_ stays 0 until the first row of numbers fixes it; until then the loop runs
        // whatever max_frames is.
        while (frames.size() < max_frames * channels_ || channels_ == 0) {
            if (!std::getline(in_, line_)) {
                if (in_.bad()) {
                    error = "cannot read " + path_;
                    return false;
                }
                return true;
            }
            ++line_number_;
            row_.clear();
            if (!parse_row()) {
                if (line_number_ == 1) continue;  // a header naming the columns
                error = path_ + " line " + std::to_string(line_number_) + ": not a row of numbers";
                return false;
            }
            if (row_.empty()) continue;
            if (channels_ == 0) {
                channels_ = row_.size();
                // With max_frames 0 the call returns as soon as the channel count is known.
                if (max_frames == 0) return true;
            }
            if (row_.size() != channels_) {
                error = path_ + " line " + std::to_string(line_number_) + ": " + std::to_string(row_.size()) +
                        " columns where the lines before have " + std::to_string(channels_);
                return false;
            }
            frames.insert(frames.end(), row_.begin(), row_.end());
        }
        return true;
    }

private:
    // Splits line_ at runs of spaces, tabs and carriage returns (getline leaves the last of these
    // on CRLF files) and parses each field into row_. A blank line gives an empty row and true;
    // one bad field gives false.
    bool parse_row() {
        size_t i = 0;
        while (i < line_.size()) {
            while (i < line_.size() && is_space(line_[i])) ++i;
            if (i == line_.size()) break;
            size_t j = i;
            while (j < line_.size() && !is_space(line_[j])) ++j;
            const auto v = parse_sample_value(std::string_view(line_).substr(i, j - i));
            if (!v) return false;
            row_.push_back(*v);
            i = j;
        }
        return true;
    }

    std::ifstream in_;
    std::string path_;
    std::string line_;
    std::vector<double> row_;
    size_t line_number_ = 0;
};

}  // namespace

// Takes the sign and any 0x prefix off by hand, since from_chars accepts neither, and then
// requires from_chars to use all of the rest. For example, "-0x1.8p+3" becomes hex "1.8p+3" = 12
// and returns -12, while "--1", "12abc" and the out-of-range "1e400" give nothing.
std::optional<double> parse_sample_value(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    auto format = std::chars_format::general;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        format = std::chars_format::hex;
        text.remove_prefix(2);
    }
    // from_chars takes no '+' and would take a second '-'.
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, format);
    if (ec == std::errc::result_out_of_range || end != text.data() + text.size()) return std::nullopt;
    if (ec != std::errc()) return std::nullopt;
    return negative ? -value : value;
}

// The stream opened first only reports an unopenable path. libsndfile then opens the path itself,
// and the stream goes to a text reader only when libsndfile does not take the file.
std::unique_ptr<sample_file_reader> sample_file_reader::open(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return nullptr;
    }
#if PDMDEC_HAVE_SNDFILE
    SF_INFO info{};
    if (SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info)) return std::make_unique<audio_reader>(file, info);
#endif  // without libsndfile only text files are read
    return std::make_unique<text_reader>(std::move(in), path);
}

}  // namespace pdm::io
