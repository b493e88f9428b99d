#include "app/pdmcmp/sample_compare.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "app/shared/standard_streams.hpp"
#include "io/sample_file_reader.hpp"

namespace pdm::app {
namespace {

double full_scale_of(const io::sample_file_reader& f, double text_full_scale) {
    return f.audio() ? f.full_scale() : text_full_scale;
}

double lsb_of(const io::sample_file_reader& f) {
    return f.audio() && f.floating() ? std::ldexp(f.full_scale(), -30) : 1.0;
}

// One file as it is read: the chunk in hand, and how many frames so far.
struct side {
    explicit side(std::unique_ptr<io::sample_file_reader> r) : reader(std::move(r)) {}

    std::unique_ptr<io::sample_file_reader> reader;
    std::vector<double> chunk;
    size_t count = 0;
    bool done = false;

    size_t chunk_frames() const { return reader->channels() == 0 ? 0 : chunk.size() / reader->channels(); }

    bool read_next(size_t max_frames, std::string& error) {
        if (!reader->read(chunk, max_frames, error)) return false;
        const size_t got = chunk_frames();
        count += got;
        done = got < max_frames;
        return true;
    }
};

// Reads the expected file to its end for its own trouble, which is told
// before the actual file's.
std::optional<comparison> fail_after(side& expected, size_t chunk_frames, std::string& error,
                                     const std::string& actual_error) {
    while (!expected.done)
        if (!expected.read_next(chunk_frames, error)) return std::nullopt;
    error = actual_error;
    return std::nullopt;
}

// "-" is standard input, read like any file (and an error when it was
// closed when the program started).
std::unique_ptr<io::sample_file_reader> open_samples(const std::string& path, std::string& error) {
    if (path != "-") return io::sample_file_reader::open(path, error);
    if (standard_descriptor_closed(0)) {
        error = "cannot read standard input: " + std::string(std::strerror(EBADF));
        return nullptr;
    }
    return io::sample_file_reader::open_descriptor(0, false, "standard input", error);
}

}  // namespace

std::optional<comparison> compare_sample_files(const std::string& expected_path, const std::string& actual_path,
                                               double tolerance, double text_full_scale, std::string& error,
                                               size_t chunk_frames) {
    chunk_frames = std::max<size_t>(chunk_frames, 1);
    side expected(open_samples(expected_path, error));
    if (!expected.reader) return std::nullopt;
    std::string actual_error;
    side actual(open_samples(actual_path, actual_error));
    if (!actual.reader) return fail_after(expected, chunk_frames, error, actual_error);

    const io::sample_file_reader& e = *expected.reader;
    const io::sample_file_reader& a = *actual.reader;
    comparison r;
    r.sample_rate = e.audio() ? e.sample_rate() : a.audio() ? a.sample_rate() : 0;
    const double lsb = lsb_of(e);
    const double expected_scale = full_scale_of(e, text_full_scale);
    r.full_scale = expected_scale / lsb;
    // Actual values to expected LSB.
    const double actual_to_lsb = expected_scale / full_scale_of(a, text_full_scale) / lsb;

    std::vector<double> sum_squares;
    size_t position = 0;  // of the chunks in hand while both files last
    bool first = true;
    while (!expected.done || !actual.done) {
        const bool both = !expected.done && !actual.done;
        if (!expected.done && !expected.read_next(chunk_frames, error)) return std::nullopt;
        if (!actual.done && !actual.read_next(chunk_frames, actual_error))
            return fail_after(expected, chunk_frames, error, actual_error);
        // A text file knows its channels once it has read a row, which the
        // first chunk does if the file has one.
        if (first) {
            r.channels.resize(std::min(e.channels(), a.channels()));
            sum_squares.assign(r.channels.size(), 0.0);
            first = false;
        }
        if (!both) continue;
        const size_t frames = std::min(expected.chunk_frames(), actual.chunk_frames());
        for (size_t c = 0; c < r.channels.size(); ++c) {
            channel_comparison& ch = r.channels[c];
            double sum = sum_squares[c];
            for (size_t i = 0; i < frames; ++i) {
                const double ev = expected.chunk[i * e.channels() + c] / lsb;
                const double av = actual.chunk[i * a.channels() + c] * actual_to_lsb;
                // Two NaNs are the same value; a NaN against a number differs
                // by infinitely much.
                const double d = std::isnan(ev) && std::isnan(av) ? 0.0
                                 : std::isnan(ev) || std::isnan(av) ? std::numeric_limits<double>::infinity()
                                                                    : std::fabs(av - ev);
                sum += d * d;
                const auto index = static_cast<int64_t>(position + i);
                if (d > tolerance) {
                    ++ch.differing;
                    if (ch.first_difference < 0) ch.first_difference = index;
                }
                if (d > ch.largest) {
                    ch.largest = d;
                    ch.largest_at = index;
                }
            }
            sum_squares[c] = sum;
        }
        position += frames;
    }

    r.expected_channels = e.channels();
    r.actual_channels = a.channels();
    const size_t compared = std::min(expected.count, actual.count);
    r.expected_rate = e.audio() ? e.sample_rate() : 0;
    r.actual_rate = a.audio() ? a.sample_rate() : 0;
    const bool rates_agree = r.expected_rate == 0 || r.actual_rate == 0 || r.expected_rate == r.actual_rate;
    r.equal = r.expected_channels == r.actual_channels && expected.count == actual.count && rates_agree;
    for (size_t c = 0; c < r.channels.size(); ++c) {
        channel_comparison& ch = r.channels[c];
        ch.expected_count = expected.count;
        ch.actual_count = actual.count;
        ch.compared = compared;
        ch.rms = compared > 0 ? std::sqrt(sum_squares[c] / static_cast<double>(compared)) : 0.0;
        ch.rms_dbfs = 20.0 * std::log10(ch.rms / r.full_scale);
        if (ch.differing > 0) r.equal = false;
    }
    return r;
}

}  // namespace pdm::app
