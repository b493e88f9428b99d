/*
 * Streams a sigrok session archive into an edge_sampler when built with libzip, one tick per logic
 * sample; otherwise it only has stubs that say so. open() checks the archive and reads the [device
 * 1] section of its metadata. That section gives the capture file name, the sample rate, the probe
 * count, the bytes per sample and the probe names, and open() builds the signal list from it with
 * each probe's bit as its source. route() then picks the clock and data bits. read_some() is
 * called until it returns false: it opens chunks name-1, name-2 and so on in turn and feeds the
 * sampler the first sample and each later change of the routed bits.
 */
#include "capture/sigrok_parser.hpp"

#if PDMDEC_HAVE_LIBZIP

#include <zip.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <map>
#include <string_view>
#include <vector>

namespace pdm::io {
namespace {

// Strips spaces and tabs at both ends and a trailing carriage return, so metadata with CRLF line
// ends parses like LF.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// "24 MHz", "1 GHz", "200 kHz", "500 Hz"; 0 when it is none of them.
double rate_of(std::string_view s) {
    s = trimmed(s);
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc()) return 0;
    const std::string_view unit = trimmed(std::string_view(end, static_cast<size_t>(s.data() + s.size() - end)));
    // A bare number is taken as Hz. For example, "24 MHz" parses 24, leaves the unit "MHz" and
    // gives 2.4e7.
    if (unit == "Hz" || unit.empty()) return v;
    if (unit == "kHz") return v * 1e3;
    if (unit == "MHz") return v * 1e6;
    if (unit == "GHz") return v * 1e9;
    return 0;
}

class sigrok_parser final : public capture_parser {
public:
    ~sigrok_parser() override {
        // The chunk is closed before the archive it belongs to is discarded.
        if (file_) zip_fclose(file_);
        if (zip_) zip_discard(zip_);
    }
    explicit sigrok_parser(size_t buffer_bytes) : buffer_(buffer_bytes) {}
    bool open(int fd, std::string& error);
    void route(const line_choice& clock, const std::vector<line_choice>& data) override;
    bool read_some(edge_sampler& sampler) override;

private:
    bool zip_problem(const std::string& what);

    zip_t* zip_ = nullptr;
    zip_file_t* file_ = nullptr;
    // Kept when the metadata names no capturefile.
    std::string capture_file_ = "logic-1";
    int chunk_ = 0;  // the chunk being read; 0 before the first
    std::string chunk_name_;
    size_t unit_size_ = 1;
    std::vector<unsigned char> buffer_;
    size_t held_ = 0;  // bytes of an incomplete sample carried over
    uint64_t sample_ = 0;
    uint64_t mask_ = 0;  // the bits of the routed probes
    // The masked value of the last sample fed; samples where no routed probe changed are skipped.
    uint64_t last_ = 0;
    bool first_ = true;
    int clock_bit_ = 0;
    std::vector<int> data_bits_;
};

bool sigrok_parser::zip_problem(const std::string& what) {
    // Stores the message, marks the session unreadable and returns false, so callers can return
    // its result.
    error_ = what;
    unreadable_ = true;
    return false;
}

bool sigrok_parser::open(int fd, std::string& error) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "a sigrok session is a zip archive, read from a file: give its name, not a pipe";
        return false;
    }
    // libzip closes the descriptor it is given: it gets its own.
    const int own = ::dup(fd);
    int code = 0;
    zip_ = own >= 0 ? zip_fdopen(own, ZIP_RDONLY, &code) : nullptr;
    if (!zip_) {
        // When no archive was opened, the duplicate is closed here.
        if (own >= 0) ::close(own);
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        error = std::string("not a readable sigrok session (zip archive): ") + zip_error_strerror(&e);
        zip_error_fini(&e);
        return false;
    }
    // From here on, failures leave zip_ set; the destructor discards it when open_sigrok drops the
    // parser.
    if (zip_name_locate(zip_, "metadata", 0) < 0) {
        error = "not a sigrok session: the archive has no metadata file";
        return false;
    }
    zip_file_t* meta = zip_fopen(zip_, "metadata", 0);
    if (!meta) {
        error = std::string("the session's metadata cannot be read: ") + zip_strerror(zip_);
        unreadable_ = true;
        return false;
    }
    std::string text;
    char part[4096];
    zip_int64_t got;
    while ((got = zip_fread(meta, part, sizeof part)) > 0 && text.size() < (1 << 20)) text.append(part, static_cast<size_t>(got));
    // The loop stops appending once 1 MiB is held, so a negative got here can only come from a
    // failed read.
    if (got < 0) {
        error = std::string("the session's metadata cannot be read: ") + zip_file_strerror(meta);
        unreadable_ = true;
        zip_fclose(meta);
        return false;
    }
    zip_fclose(meta);
    // The first device's section: [device 1].
    std::map<std::string, std::string> keys;
    bool in_device = false;
    // A section header turns in_device on only for [device 1]; lines without '=' are skipped, and
    // a repeated key keeps its last value.
    for (std::string_view rest = text; !rest.empty();) {
        const size_t nl = rest.find('\n');
        const std::string_view line = trimmed(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!line.empty() && line[0] == '[') {
            in_device = line == "[device 1]";
            continue;
        }
        const size_t eq = line.find('=');
        if (in_device && eq != std::string_view::npos)
            keys[std::string(trimmed(line.substr(0, eq)))] = std::string(trimmed(line.substr(eq + 1)));
    }
    if (keys.count("capturefile")) capture_file_ = keys["capturefile"];
    // sigrok-cli -I binary writes "samplerate=0 Hz" unless told the rate:
    // the reader's user then gives the time base.
    const double rate = keys.count("samplerate") ? rate_of(keys["samplerate"]) : 0;
    // An infinite rate is no missing one: it measures an infinite clock,
    // which the driver refuses.
    tick_seconds_ = rate > 0 ? std::max(1 / rate, std::numeric_limits<double>::denorm_min()) : 0;
    int probes = 0, unit = 1;
    // operator[] adds an empty entry when the key is absent; from_chars then fails, probes stays
    // 0, and the check below rejects it.
    const std::string& probes_text = keys["total probes"];
    std::from_chars(probes_text.data(), probes_text.data() + probes_text.size(), probes);
    if (keys.count("unitsize")) std::from_chars(keys["unitsize"].data(), keys["unitsize"].data() + keys["unitsize"].size(), unit);
    // Probes must fit in a sample's bytes: for example, 9 probes with a unitsize of 1 are refused.
    if (probes < 1 || probes > 64 || unit < 1 || unit > 8 || probes > unit * 8) {
        error = "the sigrok session's metadata gives " + std::to_string(probes) + " logic probes in " +
                std::to_string(unit) + " bytes a sample: 1 to 64 probes in 1 to 8 bytes were expected";
        return false;
    }
    unit_size_ = static_cast<size_t>(unit);
    for (int k = 1; k <= probes; ++k) {
        capture_signal s;
        const auto it = keys.find("probe" + std::to_string(k));
        s.name = it != keys.end() && !it->second.empty() ? it->second : "probe" + std::to_string(k);
        // Probe k is bit k - 1 of each sample.
        s.source = static_cast<size_t>(k - 1);
        signals_.push_back(s);
    }
    number_lines(signals_);
    return true;
}

void sigrok_parser::route(const line_choice& clock, const std::vector<line_choice>& data) {
    clock_bit_ = static_cast<int>(signals_[clock.signal].source);
    // open caps the probes at 64, so every shift stays within the 64-bit mask; the ith data choice
    // becomes the sampler's line i.
    mask_ = uint64_t{1} << clock_bit_;
    for (const line_choice& d : data) {
        data_bits_.push_back(static_cast<int>(signals_[d.signal].source));
        mask_ |= uint64_t{1} << data_bits_.back();
    }
}

bool sigrok_parser::read_some(edge_sampler& s) {
    // Nothing more is read after an error, or when there is no archive.
    if (!error_.empty() || !zip_) return false;
    while (!file_) {
        // The next chunk; the session ends where the chunks do.
        const std::string name = capture_file_ + "-" + std::to_string(++chunk_);
        if (zip_name_locate(zip_, name.c_str(), 0) < 0) {
            // A missing first chunk makes the session unreadable; a later one is its normal end,
            // an error only when bytes of a sample are still held.
            if (chunk_ == 1) return zip_problem("the sigrok session holds no logic samples (" + name + ")");
            if (held_ != 0) error_ = "the last logic sample is incomplete";
            return false;
        }
        file_ = zip_fopen(zip_, name.c_str(), 0);
        if (!file_) return zip_problem("the sigrok session's " + name + " cannot be read: " + zip_strerror(zip_));
        chunk_name_ = name;
    }
    const zip_int64_t got = zip_fread(file_, buffer_.data() + held_, buffer_.size() - held_);
    if (got < 0)
        return zip_problem("the sigrok session's " + chunk_name_ + " cannot be read: " + zip_file_strerror(file_));
    if (got == 0) {
        // At the end of a chunk it is closed and true is returned, so the next call opens the
        // following chunk; held_ carries a sample split across two chunks.
        zip_fclose(file_);
        file_ = nullptr;
        return true;
    }
    const size_t bytes = held_ + static_cast<size_t>(got);
    const size_t samples = bytes / unit_size_;
    const unsigned char* p = buffer_.data();
    // Each fed sample advances the sampler to its index and hands over the clock and every data
    // line, whether it changed or not.
    const auto feed = [&](uint64_t value) {
        s.advance(sample_);
        s.clock((value >> clock_bit_) & 1 ? logic::one : logic::zero);
        for (size_t i = 0; i < data_bits_.size(); ++i)
            s.data(static_cast<int>(i), (value >> data_bits_[i]) & 1 ? logic::one : logic::zero);
    };
    if (unit_size_ == 1) {
        // Most sessions: one byte a sample; only changes of the routed
        // probes reach the sampler.
        const auto mask = static_cast<unsigned char>(mask_);
        auto last = static_cast<unsigned char>(last_);
        // sample_ counts every sample, skipped or fed, so the ticks stay sample indices.
        for (size_t i = 0; i < samples; ++i, ++sample_) {
            const unsigned char v = p[i] & mask;
            if (v == last && !first_) continue;
            first_ = false;
            last = v;
            feed(v);
        }
        last_ = last;
    } else {
        for (size_t i = 0; i < samples; ++i, ++sample_) {
            uint64_t v = 0;
            // Bytes are assembled little-endian: byte b supplies bits 8b to 8b + 7.
            for (size_t b = 0; b < unit_size_; ++b) v |= uint64_t{p[i * unit_size_ + b]} << (8 * b);
            v &= mask_;
            if (v == last_ && !first_) continue;
            first_ = false;
            last_ = v;
            feed(v);
        }
    }
    // The bytes of an incomplete last sample move to the front of the buffer, where the next read
    // completes them.
    held_ = bytes - samples * unit_size_;
    std::memmove(buffer_.data(), p + samples * unit_size_, held_);
    return true;
}

}  // namespace

bool sigrok_available() { return true; }

std::unique_ptr<capture_parser> open_sigrok(int fd, std::string& error, size_t buffer_bytes, bool& unreadable) {
    auto parser = std::make_unique<sigrok_parser>(buffer_bytes);
    if (!parser->open(fd, error)) {
        // unreadable is written only on failure, from the parser's own flag.
        unreadable = parser->unreadable();
        return nullptr;
    }
    return parser;
}

}  // namespace pdm::io

#else

namespace pdm::io {

bool sigrok_available() { return false; }

// Always fails, with a message that names the missing library.
std::unique_ptr<capture_parser> open_sigrok(int, std::string& error, size_t, bool&) {
    error = "sigrok sessions need libzip, which this build of pdmdec was made without";
    return nullptr;
}

}  // namespace pdm::io

#endif
