#include "app/pdmcmp/sample_compare.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "app/shared/standard_streams.hpp"
#include "output/sample_file_reader.hpp"

namespace pdm::app {
namespace {

double full_scale_of(const io::sample_file_reader& f, double text_full_scale) {
    return f.audio() ? f.full_scale() : text_full_scale;
}

double lsb_of(const io::sample_file_reader& f) {
    return f.audio() && f.floating() ? std::ldexp(f.full_scale(), -30) : 1.0;
}

// Watches, sample by sample, whether the actual values are the expected ones
// negated, scaled by a power of two, or shifted by a few samples. A
// candidate drops out at the first sample it does not explain, so the
// watching costs next to nothing once they all have.
class hint_tracker {
public:
    // `actual_step`: one step of the actual file in the expected file's LSB
    // (128 for a 24-bit dump against the decoder's 2^30), at least 1.
    hint_tracker(double tolerance, double actual_step) : tolerance_(tolerance), actual_step_(actual_step) {
        factors_.push_back(-1.0);
        for (int k = 1; k <= max_hint_bits; ++k)
            for (const double sign : {1.0, -1.0})
                for (const int bits : {k, -k}) factors_.push_back(sign * std::ldexp(1.0, bits));
        shifts_ = (uint32_t{1} << (2 * max_hint_shift)) - 1;
    }

    // Values in the expected file's LSB.
    void add(int64_t index, double expected, double actual) {
        if (factors_.empty() && shifts_ == 0) return;
        if (std::isnan(expected) || std::isnan(actual)) {
            factors_.clear();
            shifts_ = 0;
            return;
        }
        const bool zeros = expected == 0.0 && actual == 0.0;
        if (!zeros)
            std::erase_if(factors_, [&](double g) { return !(std::fabs(actual / g - expected) <= allowance(g)); });
        // After max_hint_shift pairs of zeros, zeros fit every shift.
        if (shifts_ != 0 && !(zeros && quiet_ >= max_hint_shift)) {
            for (int s = 1; s <= max_hint_shift && s <= index; ++s) {
                const size_t then = static_cast<size_t>(index - s) % max_hint_shift;
                if (!(std::fabs(actual - expected_[then]) <= tolerance_)) shifts_ &= ~bit(s);
                if (!(std::fabs(expected - actual_[then]) <= tolerance_)) shifts_ &= ~bit(-s);
            }
        }
        const size_t now = static_cast<size_t>(index) % max_hint_shift;
        expected_[now] = expected;
        actual_[now] = actual;
        quiet_ = zeros ? quiet_ + 1 : 0;
        if (!(std::fabs(actual - expected) <= tolerance_) && !(std::isnan(actual) && std::isnan(expected)) &&
            index < max_hint_shift)
            early_differences_[index] = true;
        largest_expected_ = std::max(largest_expected_, std::fabs(expected));
    }

    // The hint for `compared` samples, the plainest first: negated, scaled by
    // the fewest bits, shifted by the fewest samples (late before early).
    // A shift counts only if it explains a difference: a late one, a
    // difference at or after the samples it leaves out; an early one, a
    // difference whose actual value the expected file holds later on.
    difference_hint result(size_t compared, size_t differing, int64_t first_difference) const {
        difference_hint h;
        for (const double g : factors_)
            // Values too small to tell the factor from a rounding prove nothing.
            if (largest_expected_ > 2 * allowance(g)) {
                h.factor = g;
                return h;
            }
        for (int s = 1; s <= max_hint_shift && static_cast<size_t>(s) < compared; ++s)
            for (const int shift : {s, -s})
                if ((shifts_ & bit(shift)) &&
                    (shift > 0 ? differing > static_cast<size_t>(std::count(early_differences_, early_differences_ + s, true))
                               : static_cast<size_t>(first_difference + s) < compared)) {
                    h.shift = shift;
                    return h;
                }
        return h;
    }

private:
    // A design that drops bits rounds to its own, coarser steps: one of the
    // actual file's steps, scaled up by the factor.
    double allowance(double g) const { return tolerance_ + (std::fabs(g) < 1 ? actual_step_ / std::fabs(g) : 0.0); }
    static uint32_t bit(int shift) {
        return uint32_t{1} << (shift > 0 ? shift - 1 : max_hint_shift - shift - 1);
    }

    double tolerance_;
    double actual_step_;
    std::vector<double> factors_;  // in the order the result prefers them
    uint32_t shifts_;              // bit s-1: late by s; bit max_hint_shift+s-1: early by s
    double expected_[max_hint_shift] = {}, actual_[max_hint_shift] = {};
    int64_t quiet_ = 0;
    bool early_differences_[max_hint_shift] = {};
    double largest_expected_ = 0.0;
};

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

// The first name a header holds twice, or nothing.
const std::string* repeated_name(const std::vector<std::string>& names) {
    std::set<std::string_view> seen;
    for (const auto& n : names)
        if (!seen.insert(n).second) return &n;
    return nullptr;
}

// Pairs the columns to compare into r.channels: by name when both files
// name their columns, else by position over the fewer.
bool match_columns(const io::sample_file_reader& e, const io::sample_file_reader& a, const std::string& expected_path,
                   const std::string& actual_path, comparison& r, std::string& error) {
    const auto& en = e.column_names();
    const auto& an = a.column_names();
    r.by_name = !en.empty() && !an.empty();
    if (!r.by_name) {
        r.channels.resize(std::min(e.channels(), a.channels()));
        const auto& names = !en.empty() ? en : an;
        for (size_t c = 0; c < r.channels.size(); ++c) {
            r.channels[c].expected_column = r.channels[c].actual_column = c;
            if (c < names.size()) r.channels[c].name = names[c];
        }
        return true;
    }
    for (const auto& [names, path] : {std::pair{&en, &expected_path}, std::pair{&an, &actual_path}})
        if (const std::string* n = repeated_name(*names)) {
            error = (*path == "-" ? std::string("standard input") : *path) + ": the header names column '" + *n +
                    "' twice, so the columns cannot be matched by name";
            return false;
        }
    for (size_t c = 0; c < en.size(); ++c) {
        const auto found = std::find(an.begin(), an.end(), en[c]);
        if (found == an.end()) {
            r.expected_only.push_back(en[c]);
            continue;
        }
        channel_comparison ch;
        ch.name = en[c];
        ch.expected_column = c;
        ch.actual_column = static_cast<size_t>(found - an.begin());
        r.channels.push_back(std::move(ch));
    }
    for (const auto& n : an)
        if (std::find(en.begin(), en.end(), n) == en.end()) r.actual_only.push_back(n);
    return true;
}

// Once both files are read: the counts, the rates, whether they are equal,
// and each channel's RMS difference and hint.
void finish_comparison(comparison& r, const side& expected, const side& actual,
                       const std::vector<double>& sum_squares, const std::vector<hint_tracker>& hints) {
    const io::sample_file_reader& e = *expected.reader;
    const io::sample_file_reader& a = *actual.reader;
    r.expected_channels = e.channels();
    r.actual_channels = a.channels();
    const size_t compared = std::min(expected.count, actual.count);
    r.expected_rate = e.audio() ? e.sample_rate() : 0;
    r.actual_rate = a.audio() ? a.sample_rate() : 0;
    const bool rates_agree = r.expected_rate == 0 || r.actual_rate == 0 || r.expected_rate == r.actual_rate;
    const bool same_columns = r.by_name ? r.actual_only.empty() : r.expected_channels == r.actual_channels;
    r.equal = same_columns && expected.count == actual.count && rates_agree;
    for (size_t c = 0; c < r.channels.size(); ++c) {
        channel_comparison& ch = r.channels[c];
        ch.expected_count = expected.count;
        ch.actual_count = actual.count;
        ch.compared = compared;
        ch.rms = compared > 0 ? std::sqrt(sum_squares[c] / static_cast<double>(compared)) : 0.0;
        ch.rms_dbfs = 20.0 * std::log10(ch.rms / r.full_scale);
        if (ch.differing > 0) {
            r.equal = false;
            ch.hint = hints[c].result(compared, ch.differing, ch.first_difference);
        }
    }
}

}  // namespace

std::optional<comparison> compare_sample_files(const std::string& expected_path, const std::string& actual_path,
                                               double tolerance, double text_full_scale, std::string& error,
                                               size_t chunk_frames) {
    compare_options options;
    options.tolerance = tolerance;
    options.expected_full_scale = options.actual_full_scale = text_full_scale;
    options.chunk_frames = chunk_frames;
    return compare_sample_files(expected_path, actual_path, options, error);
}

std::optional<comparison> compare_sample_files(const std::string& expected_path, const std::string& actual_path,
                                               const compare_options& options, std::string& error) {
    const size_t chunk_frames = std::max<size_t>(options.chunk_frames, 1);
    const double tolerance = options.tolerance;
    side expected(open_samples(expected_path, error));
    if (!expected.reader) return std::nullopt;
    std::string actual_error;
    side actual(open_samples(actual_path, actual_error));
    if (!actual.reader) return fail_after(expected, chunk_frames, error, actual_error);

    if (options.expected_hex_bits > 0) expected.reader->read_hex(options.expected_hex_bits);
    if (options.actual_hex_bits > 0) actual.reader->read_hex(options.actual_hex_bits);
    const io::sample_file_reader& e = *expected.reader;
    const io::sample_file_reader& a = *actual.reader;
    comparison r;
    r.sample_rate = e.audio() ? e.sample_rate() : a.audio() ? a.sample_rate() : 0;
    const double lsb = lsb_of(e);
    const double expected_scale = full_scale_of(e, options.expected_full_scale);
    r.full_scale = expected_scale / lsb;
    r.actual_full_scale = full_scale_of(a, options.actual_full_scale);
    // Actual values to expected LSB.
    const double actual_to_lsb = expected_scale / r.actual_full_scale / lsb;

    std::vector<double> sum_squares;
    std::vector<hint_tracker> hints;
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
            if (!match_columns(e, a, expected_path, actual_path, r, error)) return std::nullopt;
            sum_squares.assign(r.channels.size(), 0.0);
            hints.assign(r.channels.size(), hint_tracker(tolerance, std::max(1.0, actual_to_lsb)));
            first = false;
        }
        if (!both) continue;
        const size_t frames = std::min(expected.chunk_frames(), actual.chunk_frames());
        for (size_t c = 0; c < r.channels.size(); ++c) {
            channel_comparison& ch = r.channels[c];
            hint_tracker& hint = hints[c];
            double sum = sum_squares[c];
            for (size_t i = 0; i < frames; ++i) {
                const double raw_expected = expected.chunk[i * e.channels() + ch.expected_column];
                const double raw_actual = actual.chunk[i * a.channels() + ch.actual_column];
                const double ev = raw_expected / lsb;
                const double av = raw_actual * actual_to_lsb;
                // Two NaNs are the same value; a NaN against a number differs
                // by infinitely much. A hex dump's NaN is an unknown value,
                // which matches nothing.
                const bool expected_unknown = options.expected_hex_bits > 0 && std::isnan(ev);
                const bool actual_unknown = options.actual_hex_bits > 0 && std::isnan(av);
                const bool unknown = expected_unknown || actual_unknown;
                const double d = std::isnan(ev) && std::isnan(av) && !unknown ? 0.0
                                 : std::isnan(ev) || std::isnan(av) ? std::numeric_limits<double>::infinity()
                                                                    : std::fabs(av - ev);
                sum += d * d;
                const auto index = static_cast<int64_t>(position + i);
                hint.add(index, ev, av);
                if (d > tolerance) {
                    ++ch.differing;
                    if (unknown) ++ch.unknown;
                    if (ch.first_difference < 0) ch.first_difference = index;
                    if (ch.differences.size() < std::max<size_t>(options.listed, 1))
                        ch.differences.push_back({index, raw_expected, raw_actual, d, expected_unknown, actual_unknown});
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

    finish_comparison(r, expected, actual, sum_squares, hints);
    return r;
}

}  // namespace pdm::app
