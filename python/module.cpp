// The compiled part of the Python package: a streaming decoder over
// pdm::stream_decoder taking numpy arrays and buffers, and the file readers.
// Arrays are read in place and the GIL is released while the chain runs.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/capture_input.hpp"
#include "driver/decode_input.hpp"
#include "driver/input_notes.hpp"
#include "engine/stream_decoder.hpp"
#include "filters/chain.hpp"
#include "filters/chain_response.hpp"
#include "filters/dc_block.hpp"
#include "input/input_kind.hpp"
#include "output/resampling_writer.hpp"

namespace py = pybind11;

namespace {

std::string type_name(const py::handle& object) {
    return py::str(py::type::handle_of(object).attr("__name__"));
}

// What a Decoder is fed.
enum class input_kind { raw_lsb, raw_msb, words, bits };

input_kind parse_input(const std::string& name) {
    if (name == "raw-lsb") return input_kind::raw_lsb;
    if (name == "raw-msb") return input_kind::raw_msb;
    if (name == "words") return input_kind::words;
    if (name == "bits") return input_kind::bits;
    throw py::value_error("input_format must be 'raw-lsb', 'raw-msb', 'words' or 'bits' (got '" + name + "')");
}

pdm::interleave parse_interleave(const std::string& name) {
    if (name == "bit") return pdm::interleave::bit;
    if (name == "byte") return pdm::interleave::byte;
    throw py::value_error("interleave must be 'bit' or 'byte' (got '" + name + "')");
}

// Where the channels sit in the stream and which are decoded, from the
// arguments as the command line has them: a bus word ("8", "16le" .. "64be")
// of `channels` microphones (default: all its bits), or `channels` (default
// 1) interleaved; `select` the channels decoded, in order.
pdm::channel_layout make_layout(std::optional<int> channels, const std::string& interleave,
                                const std::optional<std::vector<int>>& select,
                                const std::optional<std::string>& bus_word) {
    const auto in_range = [](int n) {
        if (n < 1 || n > pdm::stream_decoder::max_channels)
            throw py::value_error("channels must be 1 to " + std::to_string(pdm::stream_decoder::max_channels) +
                                  " (got " + std::to_string(n) + ")");
    };
    pdm::channel_layout layout;
    if (bus_word) {
        static const std::pair<const char*, int> words[] = {{"8", 8},     {"16le", 16}, {"16be", 16}, {"32le", 32},
                                                            {"32be", 32}, {"64le", 64}, {"64be", 64}};
        int bits = 0;
        for (const auto& [name, b] : words)
            if (*bus_word == name) bits = b;
        if (bits == 0)
            throw py::value_error("bus_word must be '8', '16le', '16be', '32le', '32be', '64le' or '64be' (got '" +
                                  *bus_word + "')");
        const int mics = channels.value_or(bits);
        in_range(mics);
        if (mics > bits)
            throw py::value_error("a word of " + std::to_string(bits) + " bits holds at most " +
                                  std::to_string(bits) + " microphones (got channels=" + std::to_string(mics) + ")");
        std::vector<int> chosen = select.value_or(std::vector<int>{});
        for (const int k : chosen)
            if (k < 0 || k >= mics)
                throw py::value_error("microphone " + std::to_string(k) + " is not among the " +
                                      std::to_string(mics) + " (0 to " + std::to_string(mics - 1) + ")");
        if (chosen.empty() && mics < bits)
            for (int k = 0; k < mics; ++k) chosen.push_back(k);
        layout = pdm::bus_word_layout(
            bits, bus_word->ends_with("be") ? pdm::byte_order::big_endian : pdm::byte_order::little_endian, chosen);
    } else {
        layout = pdm::channel_layout{channels.value_or(1), parse_interleave(interleave),
                                     select.value_or(std::vector<int>{})};
        in_range(layout.channels);
    }
    if (select && select->empty()) throw py::value_error("select names no channel");
    if (const std::string why = pdm::channel_layout_error(layout); !why.empty()) throw py::value_error(why);
    return layout;
}

double checked_clock(double pdm_clock) {
    if (!(std::isfinite(pdm_clock) && pdm_clock > 0.0))
        throw py::value_error("pdm_clock must be a bit clock in Hz above 0");
    return pdm_clock;
}

pdm::chain_kind chain_named(const std::string& chain) {
    if (chain != "default" && chain != "flat")
        throw py::value_error("chain must be 'default' or 'flat', not '" + chain + "'");
    return chain == "flat" ? pdm::chain_kind::flat : pdm::chain_kind::standard;
}

// highpass is True (the default corner), False (no DC blocker) or a corner
// in Hz at the bit clock `pdm_clock`, as --highpass takes them.
pdm::chain_config make_chain(int decimation, double gain_db, bool invert, const py::object& highpass,
                             double pdm_clock, const std::string& chain) {
    pdm::chain_config config{decimation, gain_db, invert, true};
    config.chain = chain_named(chain);
    if (py::isinstance<py::bool_>(highpass) || !(py::isinstance<py::int_>(highpass) || py::isinstance<py::float_>(highpass))) {
        config.highpass = py::bool_(highpass);
    } else {
        const auto hz = highpass.cast<double>();
        if (!(std::isfinite(hz) && hz > 0.0))
            throw py::value_error("highpass must be True, False or a corner frequency in Hz above 0");
        config.highpass_corner = hz / checked_clock(pdm_clock);
        pdm::chain_config without_corner = config;
        without_corner.highpass_corner = 0.0;
        if (pdm::chain_config_error(config) != nullptr && pdm::chain_config_error(without_corner) == nullptr) {
            const double rate = pdm_clock / decimation;
            char text[160];
            std::snprintf(text, sizeof text, "highpass: %g Hz is beyond the corners the DC blocker can have at %g "
                          "Hz: above 0 and at most %.0f Hz", hz, rate, pdm::dc_block_max_corner() * rate);
            throw py::value_error(text);
        }
    }
    if (const char* why = pdm::chain_config_error(config)) throw py::value_error(why);
    return config;
}

// The factor of scale "chain" (a run of clear bits settles at 2^30) or
// "unit" (at 1.0): a power of two, so "unit" is the chain's value exactly.
float scale_factor(const std::string& scale) {
    if (scale == "chain") return 1.0f;
    if (scale == "unit") return 0x1p-30f;
    throw py::value_error("scale must be 'chain' (full scale 2**30) or 'unit' (full scale 1.0), not '" + scale + "'");
}

// The flat chain's filter values, four a frame and channel (tap_counts):
// 'halfband1' (frames, channels, 2), 'halfband2' and 'compensator'
// (frames, channels), copied out of the interleaved array.
void add_flat_filters(py::dict& out, const float* values, py::ssize_t frames, py::ssize_t n) {
    py::array_t<float> hb1({frames, n, py::ssize_t{2}}), hb2({frames, n}), comp({frames, n});
    float* a = hb1.mutable_data();
    float* b = hb2.mutable_data();
    float* c = comp.mutable_data();
    for (py::ssize_t i = 0; i < frames * n; ++i) {
        a[2 * i] = values[4 * i];
        a[2 * i + 1] = values[4 * i + 1];
        b[i] = values[4 * i + 2];
        c[i] = values[4 * i + 3];
    }
    out["halfband1"] = hb1;
    out["halfband2"] = hb2;
    out["compensator"] = comp;
}

// An array of `shape` that owns `values` without a copy.
template <typename T>
py::array_t<T> owned_array(std::vector<T>&& values, std::vector<py::ssize_t> shape) {
    auto* owned = new std::vector<T>(std::move(values));
    py::capsule free_when_done(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(shape, owned->data(), free_when_done);
}

// A float32 array of `frames` x `channels` that owns `samples` without a copy.
py::array_t<float> frames_array(std::vector<float>&& samples, size_t frames, int channels) {
    return owned_array(std::move(samples), {static_cast<py::ssize_t>(frames), static_cast<py::ssize_t>(channels)});
}

class decoder {
public:
    decoder(std::optional<int> channels, const std::string& input_format, const std::string& interleave,
            int decimation, double gain_db, bool invert, const py::object& highpass, bool taps,
            const std::optional<std::vector<int>>& select = std::nullopt,
            const std::optional<std::string>& bus_word = std::nullopt, double pdm_clock = 3072000.0,
            const std::string& scale = "chain", const std::string& chain = "default")
        : input_(parse_input(input_format)), taps_(taps), pdm_clock_(checked_clock(pdm_clock)),
          scale_(scale_factor(scale)) {
        if (bus_word && input_ == input_kind::raw_msb)
            throw py::value_error("a bus word's bits are in place in its bytes: input_format 'raw-msb' does not apply");
        engine_ = std::make_unique<pdm::stream_decoder>(make_layout(channels, interleave, select, bus_word),
                                                        make_chain(decimation, gain_db, invert, highpass, pdm_clock, chain),
                                                        taps);
    }

    // The frames completed by `data`: a buffer of bytes, or a 1-D numpy array
    // whose type fits the input format.
    py::array_t<float> feed(const py::object& data) {
        if (!py::isinstance<py::buffer>(data))
            throw py::type_error("feed() takes bytes, bytearray, memoryview or a 1-D numpy array, not " +
                                 type_name(data));
        const py::buffer_info info = py::reinterpret_borrow<py::buffer>(data).request();
        // The GIL is released while the chain runs: a second thread feeding
        // the same decoder must not get in.
        const std::unique_lock lock(busy_, std::try_to_lock);
        if (!lock.owns_lock()) throw std::runtime_error("a Decoder is fed by one thread at a time");
        tap_cic_.clear();
        tap_halfband_.clear();
        tap_dc_.clear();
        if (info.ndim != 1) throw py::value_error("expected a 1-D array or a bytes-like object, got " +
                                                  std::to_string(info.ndim) + " dimensions");
        const bool contiguous = info.shape[0] <= 1 || info.strides[0] == info.itemsize;
        if (!contiguous) throw py::value_error("the array must be contiguous (numpy.ascontiguousarray makes it so)");
        const auto count = static_cast<size_t>(info.shape[0]);
        const std::string& fmt = info.format;
        switch (input_) {
            case input_kind::words:
                if (info.itemsize != 4 || (fmt != "I" && fmt != "L" && fmt != "=I" && fmt != "<I"))
                    throw py::type_error("input_format 'words' takes a numpy array of uint32, got format '" +
                                         fmt + "'");
                return run(4 * count, [&](float* out) {
                    return engine_->feed_words(static_cast<const uint32_t*>(info.ptr), count, out);
                });
            case input_kind::bits:
                if (info.itemsize != 1 || (fmt != "B" && fmt != "?" && fmt != "b"))
                    throw py::type_error("input_format 'bits' takes a numpy array of bool or uint8 (0 or 1), "
                                         "got format '" + fmt + "'");
                return feed_bits(static_cast<const uint8_t*>(info.ptr), count);
            default:
                if (info.itemsize != 1 || (fmt != "B" && fmt != "b" && fmt != "c"))
                    throw py::type_error("packed input takes bytes or a numpy array of uint8, got format '" + fmt +
                                         "'");
                return run(count, [&](float* out) {
                    return engine_->feed_bytes(static_cast<const uint8_t*>(info.ptr), count, order(), out);
                });
        }
    }

    void reset() {
        const std::unique_lock lock(busy_, std::try_to_lock);
        if (!lock.owns_lock()) throw std::runtime_error("a Decoder is reset while another thread feeds it");
        engine_->reset();
        tap_cic_.clear();
        tap_halfband_.clear();
        tap_dc_.clear();
    }

    // The stages' values for the frames of the last feed: the CIC's two
    // integers, the half-band's and the DC blocker's value per frame and
    // channel. Copies: the engine's arrays change with the next feed.
    py::dict taps() const {
        if (!taps_) throw py::value_error("this Decoder was made without taps=True");
        // The arrays grow while another thread feeds.
        const std::unique_lock lock(busy_, std::try_to_lock);
        if (!lock.owns_lock()) throw std::runtime_error("a Decoder's taps are read while another thread feeds it");
        const auto frames = static_cast<py::ssize_t>(tap_dc_.size() / static_cast<size_t>(engine_->channels()));
        const py::ssize_t n = engine_->channels();
        py::dict out;
        const pdm::chain_tap_count per = pdm::chain_tap_counts(engine_->config());
        out["cic"] = py::array_t<int32_t>({frames, n, py::ssize_t{per.cic}}, tap_cic_.data());
        if (per.filters == 1)
            out["halfband"] = py::array_t<float>({frames, n}, tap_halfband_.data());
        else
            add_flat_filters(out, tap_halfband_.data(), frames, n);
        out["dc"] = py::array_t<float>({frames, n}, tap_dc_.data());
        return out;
    }

    int channels() const { return engine_->channels(); }
    // The rate of the frames: the bit clock over the decimation.
    double sample_rate() const { return pdm_clock_ / engine_->config().decimation; }
    const pdm::stream_decoder& engine() const { return *engine_; }

private:
    pdm::bit_order order() const {
        return input_ == input_kind::raw_msb ? pdm::bit_order::msb_first : pdm::bit_order::lsb_first;
    }

    // One engine call that gives `frames` frames; with taps, keeps their
    // stages' values. The GIL is released around it by the caller.
    template <typename Call>
    size_t engine_call(Call&& call, float* out) {
        const size_t frames = call(out);
        if (taps_) {
            const size_t values = frames * static_cast<size_t>(engine_->channels());
            const pdm::chain_tap_count per = pdm::chain_tap_counts(engine_->config());
            tap_cic_.insert(tap_cic_.end(), engine_->tap_cic(),
                            engine_->tap_cic() + static_cast<size_t>(per.cic) * values);
            tap_halfband_.insert(tap_halfband_.end(), engine_->tap_halfband(),
                                 engine_->tap_halfband() + static_cast<size_t>(per.filters) * values);
            tap_dc_.insert(tap_dc_.end(), engine_->tap_dc(), engine_->tap_dc() + values);
        }
        return frames;
    }

    // Runs one feed of `bytes` bytes' worth into a fresh output array, with
    // the GIL released.
    template <typename Feed>
    py::array_t<float> run(size_t bytes, Feed&& feed_call) {
        const auto n = static_cast<size_t>(engine_->channels());
        std::vector<float> out(engine_->max_frames(bytes) * n);
        size_t got;
        {
            py::gil_scoped_release release;
            got = engine_call(feed_call, out.data());
        }
        out.resize(got * n);
        if (scale_ != 1.0f)
            for (float& v : out) v *= scale_;
        return frames_array(std::move(out), got, engine_->channels());
    }

    // One bit an element, packed a chunk at a time into words (earliest bit
    // in bit 0) for the engine, which takes any number of bits a call.
    py::array_t<float> feed_bits(const uint8_t* bits, size_t count) {
        size_t bad = count;
        {
            py::gil_scoped_release release;
            for (size_t i = 0; i < count; ++i)
                if (bits[i] > 1) {
                    bad = i;
                    break;
                }
        }
        if (bad != count)
            throw py::value_error("a bit array holds 0 and 1 only; element " + std::to_string(bad) + " is " +
                                  std::to_string(bits[bad]));
        const auto n = static_cast<size_t>(engine_->channels());
        std::vector<float> out(engine_->max_frames((count + 7) / 8) * n);
        size_t got = 0;
        {
            py::gil_scoped_release release;
            constexpr size_t chunk_words = 1024;
            uint32_t words[chunk_words];
            for (size_t at = 0; at < count;) {
                const size_t len = std::min(count - at, 32 * chunk_words);
                std::fill_n(words, (len + 31) / 32, 0u);
                for (size_t i = 0; i < len; ++i) words[i / 32] |= uint32_t{bits[at + i]} << (i % 32);
                got += engine_call([&](float* o) { return engine_->feed_bits(words, len, o); }, out.data() + got * n);
                at += len;
            }
        }
        out.resize(got * n);
        if (scale_ != 1.0f)
            for (float& v : out) v *= scale_;
        return frames_array(std::move(out), got, engine_->channels());
    }

    input_kind input_;
    std::unique_ptr<pdm::stream_decoder> engine_;
    bool taps_;
    double pdm_clock_;
    float scale_;
    mutable std::mutex busy_;
    std::vector<int32_t> tap_cic_;
    std::vector<float> tap_halfband_, tap_dc_;
};

// Closes a file descriptor when it goes out of scope.
struct fd_closer {
    int fd;
    ~fd_closer() { ::close(fd); }
};

// Keeps every frame the driver hands on and, as a stage sink, the stages'
// values of those frames (the sink hears of them just before each write).
class collecting_writer final : public pdm::io::sample_writer, public pdm::io::stage_sink {
public:
    explicit collecting_writer(int channels, pdm::chain_tap_count per_frame = {2, 1})
        : per(per_frame), channels_(static_cast<size_t>(channels)) {}
    bool write(const float* frames, size_t count) override {
        samples.insert(samples.end(), frames, frames + count * channels_);
        if (cic_ != nullptr) {
            const size_t values = count * channels_;
            tap_cic.insert(tap_cic.end(), cic_, cic_ + static_cast<size_t>(per.cic) * values);
            tap_halfband.insert(tap_halfband.end(), halfband_, halfband_ + static_cast<size_t>(per.filters) * values);
            tap_dc.insert(tap_dc.end(), dc_, dc_ + values);
        }
        return true;
    }
    bool finish() override { return true; }
    void stages(const int32_t* cic, const float* halfband, const float* dc) override {
        cic_ = cic;
        halfband_ = halfband;
        dc_ = dc;
    }
    std::vector<float> samples, tap_halfband, tap_dc;
    std::vector<int32_t> tap_cic;
    pdm::chain_tap_count per;  // values a frame and channel

private:
    size_t channels_;
    const int32_t* cic_ = nullptr;
    const float* halfband_ = nullptr;
    const float* dc_ = nullptr;
};

[[noreturn]] void raise_os_error(int error_number, const std::string& path) {
    errno = error_number;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

// A read error that is no system error (a capture's damaged data): an
// OSError of EIO whose text says what was wrong.
[[noreturn]] void raise_read_problem(const std::string& problem, const std::string& path) {
    PyErr_SetObject(PyExc_OSError, py::make_tuple(EIO, problem, path).ptr());
    throw py::error_already_set();
}

// Opens a file to decode as open() does for reading; a directory is
// refused before a byte is read.
int open_input(const std::string& path, struct stat& st) {
    // The system would read the name only up to the NUL.
    if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) raise_os_error(errno, path);
    const int problem = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : 0;
    if (problem != 0) {
        ::close(fd);
        raise_os_error(problem, path);
    }
    return fd;
}

// The frames a collecting writer holds, scaled, and their stages' values
// (None without taps).
std::pair<py::array_t<float>, py::object> collected_frames(collecting_writer& out, int frame_channels, float factor,
                                                           bool taps) {
    const size_t frames = out.samples.size() / static_cast<size_t>(frame_channels);
    if (factor != 1.0f)
        for (float& v : out.samples) v *= factor;
    py::object stage_values = py::none();
    if (taps) {
        const auto f = static_cast<py::ssize_t>(frames), n = static_cast<py::ssize_t>(frame_channels);
        py::dict d;
        d["cic"] = owned_array(std::move(out.tap_cic), {f, n, py::ssize_t{out.per.cic}});
        if (out.per.filters == 1)
            d["halfband"] = owned_array(std::move(out.tap_halfband), {f, n});
        else
            add_flat_filters(d, out.tap_halfband.data(), f, n);
        d["dc"] = owned_array(std::move(out.tap_dc), {f, n});
        stage_values = d;
    }
    return {frames_array(std::move(out.samples), frames, frame_channels), stage_values};
}

// Decodes a whole file, text (one integer per bit, as the program reads it)
// or packed bytes, through the program's own file driver: the same reader,
// leftover bits and threads. Returns the frames and, where text stopped at
// something not a number, the program's note on it (None otherwise), for the
// package to warn with.
py::tuple decode_file(const std::string& path, const std::string& input_format, std::optional<int> channels,
                      const std::string& interleave, int decimation, double gain_db, bool invert,
                      const py::object& highpass, const std::optional<std::vector<int>>& select,
                      const std::optional<std::string>& bus_word, int threads, double pdm_clock, bool taps,
                      const std::string& scale, const std::string& chain) {
    pdm::decode_settings settings;
    if (input_format == "text")
        settings.input = pdm::input_format::text;
    else if (input_format == "raw-lsb")
        settings.input = pdm::input_format::raw_lsb;
    else if (input_format == "raw-msb")
        settings.input = pdm::input_format::raw_msb;
    else
        throw py::value_error("a file's input_format must be 'text', 'raw-lsb' or 'raw-msb' (got '" +
                              input_format + "')");
    if (threads < 0) throw py::value_error("threads must be 0 (as many as there are cores) or more");
    // As open() does: the system would read the name only up to the NUL.
    if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    // The streaming decoder checks the channels, layout and chain as its
    // constructor does, and gives the layout they make.
    const decoder dec(channels, settings.input == pdm::input_format::text ? "words" : input_format, interleave,
                      decimation, gain_db, invert, highpass, false, select, bus_word, pdm_clock, scale, chain);
    const float factor = scale_factor(scale);
    settings.layout = dec.engine().layout();
    settings.chain = dec.engine().config();
    settings.threads = threads;

    struct stat st;
    const fd_closer closer{open_input(path, st)};
    const int fd = closer.fd;
    settings.live = pdm::is_live_input(fd);
    if (settings.input != pdm::input_format::text && pdm::io::looks_like_bit_text(pdm::first_bytes(fd)))
        throw py::value_error(path + " looks like text (its first bytes are digits, signs and white space), not "
                                     "packed bits; if it holds one integer per bit, pass input_format='text'");
    const int frame_channels = settings.layout.frame_channels();
    collecting_writer out(frame_channels, pdm::chain_tap_counts(settings.chain));
    pdm::decode_report report;
    {
        py::gil_scoped_release release;
        if (S_ISREG(st.st_mode) && st.st_size > 0) {
            // A text bit takes two characters at least.
            const auto bytes = static_cast<size_t>(st.st_size);
            out.samples.reserve(dec.engine().max_frames(settings.input == pdm::input_format::text ? bytes / 16 + 1 : bytes) *
                                static_cast<size_t>(frame_channels));
        }
        // With taps one thread decodes, as the program does for --tap.
        report = pdm::decode_input(fd, settings, out, taps ? &out : nullptr);
    }
    if (report.end == pdm::io::input_end::read_error) raise_os_error(report.error_number, path);
    py::object stop_note = py::none();
    for (const pdm::input_note& note : pdm::input_end_notes(report, settings, path)) {
        if (note.what == pdm::input_note::kind::not_text)
            throw py::value_error(path + " does not look like text (byte " + std::to_string(note.byte) +
                                  " is not text); if it holds packed bits, pass input_format='raw-lsb' (earliest "
                                  "bit in bit 0) or 'raw-msb' (earliest bit in bit 7)");
        if (note.what == pdm::input_note::kind::stopped_at_text || note.what == pdm::input_note::kind::shrank)
            stop_note = py::str(note.text);
    }
    const auto [samples, stage_values] = collected_frames(out, frame_channels, factor, taps);
    return py::make_tuple(samples, stop_note, stage_values);
}

// Decodes a capture (a VCD, a sigrok session, a logic analyser's CSV
// export) through the program's own capture driver: the same lines chosen,
// the same clock measured and rounded. Returns the frames, the bit clock
// they were decoded at, the notes the program would print (the lines
// chosen, a clock that differs from the one given, where the capture
// stopped early) and the stages' values.
py::tuple decode_capture_file(const std::string& path, const std::string& input_format,
                              const std::optional<std::string>& clock,
                              const std::optional<std::vector<std::string>>& data, const std::string& edge,
                              double sample_delay, double csv_rate, const std::optional<std::vector<int>>& select,
                              int decimation, double gain_db, bool invert, const py::object& highpass,
                              std::optional<double> pdm_clock, double rate, bool taps, const std::string& scale,
                              const std::string& chain) {
    pdm::capture_request request;
    pdm::input_format format;
    if (input_format == "vcd")
        format = pdm::input_format::vcd;
    else if (input_format == "sigrok")
        format = pdm::input_format::sigrok;
    else if (input_format == "csv")
        format = pdm::input_format::csv;
    else
        throw py::value_error("a capture's input_format must be 'vcd', 'sigrok' or 'csv' (got '" + input_format + "')");
    if (edge == "rising")
        request.edge = pdm::io::clock_edge::rising;
    else if (edge == "falling")
        request.edge = pdm::io::clock_edge::falling;
    else if (edge == "both")
        request.edge = pdm::io::clock_edge::both;
    else
        throw py::value_error("edge must be 'rising', 'falling' or 'both' (got '" + edge + "')");
    if (!(std::isfinite(sample_delay) && sample_delay >= 0))
        throw py::value_error("sample_delay is a time in seconds, 0 or more");
    if (!(std::isfinite(csv_rate) && csv_rate >= 0)) throw py::value_error("csv_rate is a rate in Hz above 0");
    request.clock = clock.value_or("");
    request.data = data.value_or(std::vector<std::string>{});
    const int per_line = request.edge == pdm::io::clock_edge::both ? 2 : 1;
    if (request.data.size() * static_cast<size_t>(per_line) > static_cast<size_t>(pdm::stream_decoder::max_channels))
        throw py::value_error(std::to_string(request.data.size()) + " data lines with edge '" + edge + "' make " +
                              std::to_string(request.data.size() * static_cast<size_t>(per_line)) +
                              " channels; at most " + std::to_string(pdm::stream_decoder::max_channels) +
                              " are decoded");
    request.sample_delay = sample_delay;
    request.csv_rate = csv_rate;
    if (pdm_clock) request.pdm_clock = checked_clock(*pdm_clock);
    request.names = {"clock=", "data=", "sample_delay=", "pdm_clock="};
    struct stat st;
    const fd_closer closer{open_input(path, st)};
    const int fd = closer.fd;
    pdm::opened_capture opened;
    {
        py::gil_scoped_release release;
        opened = pdm::open_capture_input(fd, format, request);
    }
    if (!opened.reader) {
        if (opened.unreadable) raise_read_problem(opened.problem, path);
        if (opened.error_number != 0) raise_os_error(opened.error_number, path);
        throw py::value_error(path + ": " + opened.problem);
    }
    py::list notes;
    if (!opened.chosen.empty()) notes.append(opened.chosen);
    for (const std::string& note : opened.notes) notes.append(note);
    const double measured = opened.measured.hz;
    double clock_hz;
    if (pdm_clock) {
        clock_hz = checked_clock(*pdm_clock);
        if (std::fabs(measured - clock_hz) > 0.01 * clock_hz) {
            char text[200];
            std::snprintf(text, sizeof text, "pdm_clock %.0f differs by %.1f %% from the capture's clock, which "
                          "measures %.0f Hz", clock_hz, 100.0 * (measured - clock_hz) / clock_hz, measured);
            notes.append(std::string(text));
        }
    } else {
        // With a rate the clock is whole Hz, and the decimation follows it;
        // a standard audio clock within the measurement's doubt is taken as
        // the clock, as the program takes it.
        if (decimation == 0 && rate > 0) decimation = pdm::decimation_for_rate(measured, rate, chain_named(chain));
        clock_hz = static_cast<double>(
            pdm::capture_bit_clock(opened.measured, decimation, rate > 0 || decimation < 1 ? 1 : decimation));
    }
    if (decimation == 0 && rate > 0) decimation = pdm::decimation_for_rate(clock_hz, rate, chain_named(chain));
    const int channels = static_cast<int>(opened.data_names.size()) * per_line;
    // The streaming decoder checks the layout and chain as its constructor does.
    const decoder dec(channels, "words", "bit", decimation, gain_db, invert, highpass, false, select, std::nullopt,
                      clock_hz, scale, chain);
    pdm::decode_settings settings;
    settings.input = format;
    settings.layout = dec.engine().layout();
    settings.chain = dec.engine().config();
    settings.threads = 1;
    const int frame_channels = settings.layout.frame_channels();
    collecting_writer out(frame_channels, pdm::chain_tap_counts(settings.chain));
    pdm::decode_report report;
    {
        py::gil_scoped_release release;
        report = pdm::decode_capture(*opened.reader, settings, out, taps ? &out : nullptr);
    }
    if (!report.read_problem.empty()) raise_read_problem(report.read_problem, path);
    if (report.end == pdm::io::input_end::read_error) raise_os_error(report.error_number, path);
    if (const std::string& stopped = opened.reader->parser().error(); !stopped.empty())
        notes.append("the capture stops at " + stopped);
    const auto [samples, stage_values] = collected_frames(out, frame_channels, scale_factor(scale), taps);
    return py::make_tuple(samples, clock_hz, notes, stage_values);
}

// Frames (frames x channels, float32) at input_rate resampled to
// output_rate by the program's resampler (libsoxr, one thread), its tail
// drained as the program drains it.
py::array_t<float> resample(const py::array_t<float, py::array::c_style | py::array::forcecast>& frames,
                            double input_rate, double output_rate) {
    if (frames.ndim() != 2) throw py::value_error("resample takes frames x channels");
    if (!(std::isfinite(output_rate) && output_rate >= 1.0)) throw py::value_error("rate must be 1 Hz or more");
    const auto channels = static_cast<int>(frames.shape(1));
    collecting_writer out(channels);
    pdm::io::resampling_writer resampler(out, channels, input_rate, output_rate);
    if (!resampler.is_open()) throw py::value_error("the resampler refused the rates: " + resampler.error_text());
    bool ok;
    {
        py::gil_scoped_release release;
        ok = resampler.write(frames.data(), static_cast<size_t>(frames.shape(0))) && resampler.finish();
    }
    if (!ok) throw std::runtime_error("the resampler failed");
    const size_t count = out.samples.size() / static_cast<size_t>(channels);
    return frames_array(std::move(out.samples), count, channels);
}

// What pdmdec prints for each sample: truncated toward zero, clamped.
py::array_t<int32_t> to_int32(const py::object& samples) {
    if (!py::isinstance<py::array>(samples))
        throw py::type_error("to_int32 takes a numpy array of float32, not " + type_name(samples));
    const auto array = py::reinterpret_borrow<py::array>(samples);
    if (array.dtype().kind() != 'f' || array.itemsize() != 4)
        throw py::type_error("to_int32 takes a numpy array of float32, got " + std::string(py::str(array.dtype())));
    // A strided or byte-swapped view is copied once; a plain array is read in place.
    const auto in = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(array);
    std::vector<py::ssize_t> shape(in.shape(), in.shape() + in.ndim());
    py::array_t<int32_t> out(shape);
    const float* src = in.data();
    int32_t* dst = out.mutable_data();
    const auto count = static_cast<size_t>(in.size());
    {
        py::gil_scoped_release release;
        for (size_t i = 0; i < count; ++i) dst[i] = pdm::sample_to_int32(src[i]);
    }
    return out;
}

}  // namespace

PYBIND11_MODULE(_pdmdec, m) {
    m.doc() = "pdmdec's compiled core; use the pdmdec package.";
    m.attr("max_channels") = pdm::stream_decoder::max_channels;
    m.attr("__version__") = PDMDEC_VERSION;

    py::class_<decoder>(m, "Decoder", R"(A streaming PDM decoder.

Decoder(channels=None, input_format="raw-lsb", interleave="bit", decimation=128,
        gain_db=0.0, invert=False, highpass=True, taps=False, select=None, bus_word=None,
        pdm_clock=3072000, scale="chain", chain="default")

input_format is what feed() takes: "raw-lsb" or "raw-msb" (packed bytes: bytes,
bytearray, memoryview or uint8 arrays), "words" (uint32 arrays, 32 bits a word,
the earliest in bit 0) or "bits" (bool or uint8 0/1 arrays, one bit an element).
channels (1 to 64, default 1) share the stream as interleave says; bus_word
("8", "16le", "16be", "32le", "32be", "64le" or "64be") reads one word a PDM clock,
bit k for microphone k, of `channels` microphones (default: all the word's bits).
select (a list of channel numbers) decodes those alone, in that order.
highpass is True, False (no DC blocker) or the DC blocker's corner in Hz at the
bit clock pdm_clock (Hz; it also gives sample_rate). scale "chain": a run of
clear bits settles at 2**30; "unit": at 1.0. A Decoder does not resample: for
audio at a rate R, decimation_for_rate(pdm_clock, R) gives the decimation that
pdmdec and decode(rate=R) take, whose frames then go to the resampler of your
choice (or decode(), which resamples as pdmdec does).)")
        .def(py::init<std::optional<int>, const std::string&, const std::string&, int, double, bool,
                      const py::object&, bool, const std::optional<std::vector<int>>&,
                      const std::optional<std::string>&, double, const std::string&, const std::string&>(),
             py::arg("channels") = py::none(), py::arg("input_format") = "raw-lsb", py::arg("interleave") = "bit",
             py::arg("decimation") = 128, py::arg("gain_db") = 0.0, py::arg("invert") = false,
             py::arg("highpass") = true, py::arg("taps") = false, py::arg("select") = py::none(),
             py::arg("bus_word") = py::none(), py::arg("pdm_clock") = 3072000.0, py::arg("scale") = "chain",
             py::arg("chain") = "default")
        .def("feed", &decoder::feed, py::arg("data"),
             "Feeds the next piece of the stream; returns the frames it completed as float32, frames x "
             "channels. Any split of the stream gives what one call gives.")
        .def("reset", &decoder::reset, "Back to the state just after construction.")
        .def("taps", &decoder::taps,
             "With taps=True: the stages' values for the frames of the last feed, as a dict: 'cic' int32 "
             "(frames, channels, 2), the CIC's two integers a frame, the earlier first; 'halfband' and 'dc' "
             "float32 (frames, channels). The flat chain: 'cic' (frames, channels, 4); 'halfband1' (frames, "
             "channels, 2), 'halfband2', 'compensator' and 'dc' (frames, channels).")
        .def_property_readonly("channels", &decoder::channels)
        .def_property_readonly("sample_rate", &decoder::sample_rate,
                               "The rate of the frames in Hz: pdm_clock / decimation.");

    m.def("decode_file", &decode_file, py::arg("path"), py::arg("input_format"), py::arg("channels"),
          py::arg("interleave"), py::arg("decimation"), py::arg("gain_db"), py::arg("invert"),
          py::arg("highpass"), py::arg("select") = py::none(), py::arg("bus_word") = py::none(),
          py::arg("threads") = 0, py::arg("pdm_clock") = 3072000.0, py::arg("taps") = false,
          py::arg("scale") = "chain", py::arg("chain") = "default");
    m.def("decode_capture", &decode_capture_file, py::arg("path"), py::arg("input_format"), py::arg("clock"),
          py::arg("data"), py::arg("edge"), py::arg("sample_delay"), py::arg("csv_rate"), py::arg("select"),
          py::arg("decimation"), py::arg("gain_db"), py::arg("invert"), py::arg("highpass"), py::arg("pdm_clock"),
          py::arg("rate"), py::arg("taps"), py::arg("scale"), py::arg("chain") = "default");
    m.def(
        "decimation_for_rate",
        [](double pdm_clock, double rate, const std::string& chain) {
            return pdm::decimation_for_rate(pdm_clock, rate, chain_named(chain));
        },
        py::arg("pdm_clock"), py::arg("rate"), py::arg("chain") = "default",
        "The decimation pdmdec takes for --rate without --decimation. The default chain: the largest even D "
        "from 16 to 128 whose rate pdm_clock / D is at least `rate` and whose response stays within 0.5 dB of "
        "flat up to 20 kHz or 0.45 of the rate, whichever is lower; 16 where none does. The flat chain (what "
        "--rate takes): pdm_clock / rate when that is a multiple of 4 from 16 to 128 (no resampling), else "
        "the largest such D whose rate is at least `rate` and whose flat band (0.4167 of its rate) reaches "
        "that edge; 16 where none does.");
    m.def("resample", &resample, py::arg("frames"), py::arg("input_rate"), py::arg("output_rate"));
    m.def("to_int32", &to_int32, py::arg("samples"),
          "The integers pdmdec prints for float32 samples: truncated toward zero, clamped to int32.");
}
