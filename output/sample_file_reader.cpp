/*
 * Opens a file or descriptor of samples and reads up to twelve bytes to tell an audio container
 * from text. It then returns either a libsndfile reader or a line-based text reader behind the
 * shared sample_file_reader interface. A regular file is seeked back to where it started before
 * libsndfile opens it. A pipe's bytes, head first, are copied into a temporary file that
 * libsndfile can seek in. The text reader buffers raw bytes, splits each line into fields and
 * parses them with parse_sample_value or, after read_hex, parse_hex_register, learning its channel
 * count and any header names from its first rows.
 */
#include "output/sample_file_reader.hpp"

#if PDMDEC_HAVE_SNDFILE
#include <sndfile.h>
#endif
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "io/fd_io.hpp"

namespace pdm::io {
namespace {

// The bytes that open an audio container libsndfile reads.
bool looks_like_audio(const std::string& head) {
    // A head shorter than a magic compares unequal to it, so a file of fewer bytes than a magic
    // falls through to the text reader.
    for (const char* magic : {"RIFF", "RIFX", "RF64", "BW64", "FORM", "fLaC", "OggS", ".snd", "caff", "ID3"})
        if (head.compare(0, std::strlen(magic), magic) == 0) return true;
    return false;
}

std::string reason(int error_number) { return std::strerror(error_number); }

int descriptor_of(std::FILE* file) {
#if defined(_WIN32)
    return ::_fileno(file);
#else
    return ::fileno(file);
#endif
}

#if PDMDEC_HAVE_SNDFILE
// Normalisation is off, so integer samples arrive at their stored size; full scale is the
// magnitude of the most negative code, 2^(bits-1), so a PCM_16 sample of -32768 divides to exactly
// -1.0; U8 shares 128 with S8, and float and other subformats get 1.0.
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

// Owns the SNDFILE and, for a pipe, the spooled temporary file; the constructor fills the base
// class's audio fields once, so they are known before the first read.
class audio_reader final : public sample_file_reader {
public:
    // `spool` holds the bytes of a pipe, copied to a temporary file that
    // libsndfile can seek in.
    audio_reader(SNDFILE* file, const SF_INFO& info, std::FILE* spool, std::string name)
        : file_(file), spool_(spool), name_(std::move(name)), declared_(info.frames) {
        audio_ = true;
        channels_ = static_cast<size_t>(info.channels);
        floating_ = is_float_format(info.format);
        full_scale_ = full_scale_of(info.format);
        sample_rate_ = info.samplerate;
        // The integers as the file holds them, not scaled to +-1.
        sf_command(file_, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
    }
    // libsndfile reads the spool's descriptor without owning it, so the SNDFILE is closed first
    // and the spool's FILE after it.
    ~audio_reader() override {
        sf_close(file_);
        if (spool_ != nullptr) std::fclose(spool_);
    }
    audio_reader(const audio_reader&) = delete;
    audio_reader& operator=(const audio_reader&) = delete;

    // The vector is sized for the whole request and shrunk to what arrived, so with 2 channels and
    // max_frames 1024 it first holds 2048 doubles; the loop repeats because sf_readf_double may
    // return fewer frames than asked before the end.
    bool read(std::vector<double>& frames, size_t max_frames, std::string& error) override {
        frames.resize(max_frames * channels_);
        size_t got = 0;
        while (got < max_frames) {
            const sf_count_t n = sf_readf_double(file_, frames.data() + got * channels_,
                                                 static_cast<sf_count_t>(max_frames - got));
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        frames.resize(got * channels_);
        read_ += got;
        if (got < max_frames) {
            // The end: where the header said, unless the stream broke off.
            if (sf_error(file_) != SF_ERR_NO_ERROR) {
                error = name_ + ": cannot decode the audio after frame " + std::to_string(read_) + ": " +
                        sf_strerror(file_);
                return false;
            }
            // A count of 0 or SF_COUNT_MAX is not checked against; otherwise a header counting
            // 48000 frames with only 47000 decoded and no decoder error is reported as a short
            // file.
            if (declared_ > 0 && declared_ != SF_COUNT_MAX && static_cast<sf_count_t>(read_) < declared_) {
                error = name_ + ": the audio ends after " + std::to_string(read_) + " of the " +
                        std::to_string(declared_) + " frames its header counts";
                return false;
            }
        }
        return true;
    }

private:
    SNDFILE* file_;
    std::FILE* spool_;
    std::string name_;
    sf_count_t declared_;
    // Frames handed out over all calls, for the messages and the comparison with declared_.
    size_t read_ = 0;
};

// A pipe's bytes, from `head` (already read) on, into a temporary file.
std::FILE* spool(int fd, const std::string& head, int& error_number) {
    // On failure, error_number takes tmpfile's or the read or write's errno and the temporary file
    // is closed.
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        error_number = errno;
        return nullptr;
    }
    const int out = descriptor_of(file);
    std::vector<char> buffer(1 << 16);
    // The head was consumed from the pipe while telling audio from text, so it must go into the
    // copy first or the container would lose its opening bytes.
    int failed = write_all(out, head.data(), head.size());
    while (failed == 0) {
        const ssize_t got = read_some(fd, buffer.data(), buffer.size());
        // A negative read records errno and stops; zero is the end of the pipe and stops with no
        // error.
        if (got < 0) failed = errno;
        if (got <= 0) break;
        failed = write_all(out, buffer.data(), static_cast<size_t>(got));
    }
    // Writes went through the descriptor, not the FILE, so rewinding the descriptor puts
    // libsndfile at the first byte of the copy.
    if (failed == 0 && ::lseek(out, 0, SEEK_SET) != 0) failed = errno;
    if (failed != 0) {
        std::fclose(file);
        error_number = failed;
        return nullptr;
    }
    return file;
}

std::unique_ptr<sample_file_reader> open_audio(int fd, bool owned, off_t start, const std::string& head,
                                               const std::string& name, std::string& error) {
    std::FILE* spooled = nullptr;
    int audio_fd = fd;
    // A negative start marks a pipe, which cannot be seeked back to its head.
    if (start < 0) {
        int error_number = 0;
        spooled = spool(fd, head, error_number);
        // The pipe is closed whether or not spooling worked, since all its bytes are now in the
        // copy or lost.
        if (owned) ::close(fd);
        if (spooled == nullptr) {
            error = "cannot read " + name + ": " + reason(error_number);
            return nullptr;
        }
        audio_fd = descriptor_of(spooled);
        // The temporary descriptor belongs to the spool FILE and is closed by fclose, so
        // libsndfile must not close it as well.
        owned = false;
    } else if (::lseek(fd, start, SEEK_SET) != start) {
        error = "cannot read " + name + ": " + reason(errno);
        if (owned) ::close(fd);
        return nullptr;
    }
    SF_INFO info{};
    // With SF_TRUE, sf_close also closes the descriptor, which hands ownership of an owned
    // descriptor to libsndfile.
    SNDFILE* file = sf_open_fd(audio_fd, SFM_READ, &info, owned ? SF_TRUE : SF_FALSE);
    std::string why;
    if (file == nullptr)
        why = sf_strerror(nullptr);
    else if (info.channels < 1)
        why = "it has no channels";
    else if (info.samplerate < 1)
        why = "its sample rate is " + std::to_string(info.samplerate) + " Hz";
    if (!why.empty()) {
        error = name + " looks like an audio file but cannot be read: " + why;
        // An opened SNDFILE closes an owned descriptor itself; only when opening failed is the
        // descriptor closed here.
        if (file != nullptr)
            sf_close(file);
        else if (owned)
            ::close(audio_fd);
        if (spooled != nullptr) std::fclose(spooled);
        return nullptr;
    }
    // Ownership of both the SNDFILE and the spool passes to the reader.
    return std::make_unique<audio_reader>(file, info, spooled, name);
}
#endif

// Newline is not a space because lines are cut at it; carriage return is, so CRLF lines parse.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Printable text: no control bytes but tabs and carriage returns.
bool is_text(std::string_view line) {
    return std::none_of(line.begin(), line.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // DEL counts as a control byte as well.
        return (u < 0x20 && c != '\t' && c != '\r') || u == 0x7f;
    });
}

class text_reader final : public sample_file_reader {
public:
    // The head, consumed while telling audio from text, becomes the first bytes of the buffer, so
    // no line is lost.
    text_reader(int fd, bool owned, std::string head, std::string name)
        : fd_(fd), owned_(owned), buffer_(std::move(head)), name_(std::move(name)) {}
    ~text_reader() override {
        if (owned_) ::close(fd_);
    }
    text_reader(const text_reader&) = delete;
    text_reader& operator=(const text_reader&) = delete;

    bool read(std::vector<double>& frames, size_t max_frames, std::string& error) override {
        frames.clear();
        // Runs until max_frames rows are gathered; while channels_ is 0 it keeps going, so the
        // first row fixes the width, e.g. max_frames 3 with 2 channels stops at 6 values.
        while (frames.size() < max_frames * channels_ || channels_ == 0) {
            std::string_view line;
            const int got = next_line(line, error);
            if (got < 0) return false;
            // At the end the frames gathered so far are returned, fewer than asked.
            if (got == 0) return true;
            ++line_number_;
            row_.clear();
            if (!parse_row(line)) {
                // A header naming the columns.
                if (line_number_ == 1 && is_text(line) && fields_.size() <= max_columns) {
                    keep_names();
                    continue;
                }
                error = where() + (fields_.size() > max_columns ? "more than " + std::to_string(max_columns) + " columns"
                                                                 : "not a row of numbers");
                return false;
            }
            // A blank or whitespace-only line splits into no fields and is skipped.
            if (row_.empty()) continue;
            if (channels_ == 0) {
                channels_ = row_.size();
                // Names that do not fit the columns name nothing.
                if (names_.size() == channels_) column_names_ = std::move(names_);
                names_.clear();
                // With max_frames 0 the call ends as soon as the width and names are known.
                if (max_frames == 0) return true;
            }
            if (row_.size() != channels_) {
                error = where() + std::to_string(row_.size()) + " columns where the lines before have " +
                        std::to_string(channels_);
                return false;
            }
            frames.insert(frames.end(), row_.begin(), row_.end());
        }
        return true;
    }

private:
    std::string where() const { return name_ + " line " + std::to_string(line_number_) + ": "; }

    // 1 with the next line (without its newline), 0 at the end, -1 on an
    // error. A line is held whole only up to max_line_bytes.
    int next_line(std::string_view& line, std::string& error) {
        // Dropping the consumed bytes once they are at least half the buffer keeps the erasing
        // cost in proportion to the bytes read; any view returned before is invalid after this
        // call, so each line is parsed before the next is fetched.
        if (taken_ > 0 && taken_ >= buffer_.size() / 2) {
            buffer_.erase(0, taken_);
            taken_ = 0;
        }
        // Bytes already searched for a newline are not searched again after more are read.
        size_t searched = taken_;
        for (;;) {
            const size_t newline = buffer_.find('\n', searched);
            if (newline != std::string::npos) {
                line = std::string_view(buffer_).substr(taken_, newline - taken_);
                taken_ = newline + 1;
                return 1;
            }
            searched = buffer_.size();
            // Only the pending bytes, from taken_ on, count toward the limit.
            if (buffer_.size() - taken_ > max_line_bytes) {
                error = name_ + " line " + std::to_string(line_number_ + 1) + ": longer than " +
                        std::to_string(max_line_bytes) + " bytes; not a row of samples";
                return -1;
            }
            // At end of input a last line without a newline is still returned, then 0.
            if (ended_) {
                if (taken_ == buffer_.size()) return 0;
                line = std::string_view(buffer_).substr(taken_);
                taken_ = buffer_.size();
                return 1;
            }
            const size_t at = buffer_.size();
            buffer_.resize(at + chunk_bytes);
            const ssize_t got = read_some(fd_, buffer_.data() + at, chunk_bytes);
            // The buffer grows by a chunk for the read and shrinks to what arrived, back to its
            // old size on an error.
            buffer_.resize(at + static_cast<size_t>(std::max<ssize_t>(got, 0)));
            if (got < 0) {
                error = "cannot read " + name_ + ": " + reason(errno);
                return -1;
            }
            if (got == 0) ended_ = true;
        }
    }

    // The fields of a line: separated by tabs or spaces, or by commas with
    // or without spaces around them. False for a comma with no field on
    // one side ("1,,2", "1,") or more than max_columns fields.
    bool split_fields(std::string_view line) {
        // Fields are views into the line, so they are valid only as long as the buffer; for
        // example, "1, 2,3" and "1 2 3" both give three fields, while ",1" fails because no field
        // precedes the comma.
        fields_.clear();
        size_t i = 0;
        bool after_comma = false;
        for (;;) {
            while (i < line.size() && is_space(line[i])) ++i;
            if (i == line.size()) return !after_comma;
            if (line[i] == ',') {
                if (after_comma || fields_.empty()) return false;
                after_comma = true;
                ++i;
                continue;
            }
            size_t j = i;
            while (j < line.size() && !is_space(line[j]) && line[j] != ',') ++j;
            fields_.push_back(line.substr(i, j - i));
            // Stopping as soon as max_columns is passed leaves fields_ one larger than the limit,
            // which read uses to choose its message.
            if (fields_.size() > max_columns) return false;
            after_comma = false;
            i = j;
        }
    }

    void read_hex(int bits) override { hex_bits_ = bits; }

    bool parse_row(std::string_view line) {
        if (!split_fields(line)) return false;
        for (const std::string_view field : fields_) {
            // hex_bits_ set by read_hex switches every later field to register parsing.
            const auto v = hex_bits_ > 0 ? parse_hex_register(field, hex_bits_) : parse_sample_value(field);
            if (!v) return false;
            row_.push_back(*v);
        }
        return true;
    }

    // A header's fields as column names, a CSV's quotes taken off.
    void keep_names() {
        names_.clear();
        for (std::string_view field : fields_) {
            if (field.size() >= 2 && field.front() == '"' && field.back() == '"')
                field = field.substr(1, field.size() - 2);
            names_.emplace_back(field);
        }
    }

    static constexpr size_t chunk_bytes = 1 << 16;
    int fd_;
    bool owned_;
    std::string buffer_;  // read, from taken_ on not yet handed out
    size_t taken_ = 0;
    bool ended_ = false;
    std::string name_;
    std::vector<double> row_;
    std::vector<std::string_view> fields_;
    int hex_bits_ = 0;  // 0: decimal and float text
    std::vector<std::string> names_;
    size_t line_number_ = 0;
};

}  // namespace

namespace {

// The power of ten of a decimal's last written digit: -3 for "-3787.042",
// 2 for "1.5e3". Nothing when the text is not plain digits, a point and an
// exponent (inf, nan).
std::optional<int> last_digit_exponent(std::string_view text) {
    // In parse_sample_value the text reaches here without its sign; for example ".5" gives -1, and
    // "inf" has no digits and gives nothing.
    size_t i = 0, digits = 0, fraction_digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ++digits;
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ++fraction_digits;
    if (digits + fraction_digits == 0) return std::nullopt;
    long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool negative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            exponent = std::min(exponent * 10 + (text[i] - '0'), 100000L);
        if (negative) exponent = -exponent;
    }
    const long last = exponent - static_cast<long>(std::min<size_t>(fraction_digits, 100000));
    return static_cast<int>(std::clamp(last, -100000L, 100000L));
}

bool is_integer_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<double> parse_sample_value(std::string_view text) {
    bool negative = false;
    // The sign is taken off here because from_chars accepts no leading '+' and a "0x" can only be
    // recognised after the sign.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    auto format = std::chars_format::general;
    // Hex needs at least one digit after the prefix; a bare "0x" goes to general parsing, reads
    // only the 0, and is refused because text is left over.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        format = std::chars_format::hex;
        text.remove_prefix(2);
    }
    // from_chars takes no '+' and would take a second '-'.
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, format);
    // Trailing text or a value out of range gives nothing.
    if (ec == std::errc::result_out_of_range || end != text.data() + text.size()) return std::nullopt;
    if (ec != std::errc()) return std::nullopt;
    // A decimal fraction is the float32 it spells when that float32, rounded
    // to the text's last digit, gives the text: so a float32 reads the same
    // however it was printed (shortest, %.9g, %f), and a double's dump, whose
    // digits go further, stays a double. Integers and hex floats are exact as
    // written. The margin of two of the double's own steps keeps a float32
    // that lies exactly half a digit away (a tie, which printf rounds either
    // way) on the float32 side.
    if (format == std::chars_format::general && std::isfinite(value) && !is_integer_text(text)) {
        // For "3787.042" the float32 is 3787.0419921875, 7.8e-6 away, within half of 10^-3, so the
        // float32 is taken; in "0.10000000000000001" the float32 is about 1.5e-9 away, far beyond
        // half of 10^-17, so the double stays.
        float single = 0.0f;
        const auto [single_end, single_ec] =
            std::from_chars(text.data(), text.data() + text.size(), single, format);
        const auto last = last_digit_exponent(text);
        if (single_ec == std::errc() && single_end == end && std::isfinite(single) && last &&
            std::fabs(static_cast<double>(single) - value) <= 0.5 * std::pow(10.0, *last) + std::fabs(value) * 0x1p-51)
            value = static_cast<double>(single);
    }
    // Negating the magnitude keeps "-0.0" as negative zero.
    return negative ? -value : value;
}

// For 16 bits, "fffe" reads 65534; its bit 15 is set, so the magnitude is (~65534 + 1) & 0xffff =
// 2 and the result is -2.
std::optional<double> parse_hex_register(std::string_view text, int bits) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.empty() || bits < 1 || bits > 64) return std::nullopt;
    uint64_t value = 0;
    bool unknown = false, wide = false;
    for (const char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c == 'x' || c == 'X' || c == 'z' || c == 'Z')
            unknown = true;
        else
            return std::nullopt;
        // A nonzero top nibble before the shift means the text holds more than 64 bits.
        wide = wide || (value >> 60) != 0;
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    // The shift is guarded because shifting a 64-bit value by 64 is undefined; the width is
    // checked before x or z gives NaN, so an unknown value that is too wide is still refused.
    if (wide || (bits < 64 && (value >> bits) != 0)) return std::nullopt;
    if (unknown) return std::numeric_limits<double>::quiet_NaN();
    const bool negative = (value >> (bits - 1)) & 1u;
    // The magnitude of a negative value, 2^bits - value, without overflow.
    const uint64_t magnitude = negative ? (~value + 1u) & (bits < 64 ? (uint64_t{1} << bits) - 1u : ~uint64_t{0}) : value;
    return negative ? -static_cast<double>(magnitude) : static_cast<double>(magnitude);
}

std::unique_ptr<sample_file_reader> sample_file_reader::open(const std::string& path, std::string& error) {
#if defined(_WIN32)
    // O_BINARY keeps Windows from translating line endings, which would change audio bytes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_BINARY);
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    if (fd < 0) {
        error = "cannot open " + path + ": " + reason(errno);
        return nullptr;
    }
    // The descriptor was opened here, so the reader owns it.
    return open_descriptor(fd, true, path, error);
}

std::unique_ptr<sample_file_reader> sample_file_reader::open_descriptor(int fd, bool owned, const std::string& name,
                                                                        std::string& error) {
    struct stat st;
    // A directory is refused up front with EISDIR rather than left to fail on the first read.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        error = "cannot read " + name + ": " + reason(EISDIR);
        if (owned) ::close(fd);
        return nullptr;
    }
    // Where a regular file starts, to go back to once its first bytes have
    // told what it is; -1 for a pipe, whose bytes are read once.
    const off_t start = S_ISREG(st.st_mode) ? ::lseek(fd, 0, SEEK_CUR) : -1;
    std::string head(12, '\0');
    size_t have = 0;
    // The loop repeats because a pipe may deliver the twelve bytes in several reads; end of input
    // leaves a shorter head, which is then read as text.
    while (have < head.size()) {
        const ssize_t got = read_some(fd, head.data() + have, head.size() - have);
        if (got < 0) {
            error = "cannot read " + name + ": " + reason(errno);
            if (owned) ::close(fd);
            return nullptr;
        }
        if (got == 0) break;
        have += static_cast<size_t>(got);
    }
    head.resize(have);
    if (looks_like_audio(head)) {
#if PDMDEC_HAVE_SNDFILE
        return open_audio(fd, owned, start, head, name, error);
#else
        error = name + " is an audio file, which needs libsndfile; this build lacks it";
        if (owned) ::close(fd);
        return nullptr;
#endif
    }
    // A regular file is not seeked back here: the text reader starts from the head already in its
    // buffer and reads on from the current offset.
    return std::make_unique<text_reader>(fd, owned, std::move(head), name);
}

}  // namespace pdm::io
