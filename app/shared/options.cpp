/*
 * Turns decoder options into settings and checks them: --highpass text, output format names and
 * file suffixes. A chain_config_error is blamed on the option most likely to cause it.
 * settle_chain derives the decimation from --rate, the high-pass corner from highpass_hz, then
 * checks the chain and the resampling ratio. decimation_choice_note and upsampling_note format
 * text from o.chain.decimation as settle_chain leaves it.
 */
#include "app/shared/options.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "app/shared/number_text.hpp"
#include "app/shared/units.hpp"
#include "filters/chain_response.hpp"
#include "output/resampling_writer.hpp"

namespace pdm::app {
namespace {

constexpr std::pair<const char*, output_format> output_formats[] = {
    {"text", output_format::text}, {"wav", output_format::wav},
    {"flac", output_format::flac}, {"raw", output_format::raw}};

}  // namespace

// Anything but "off" turns the high-pass on. The corner is stored as a fraction of the clock: 20
// Hz at 3072000 Hz gives about 6.5e-6. The !(x > 0) test also rejects NaN.
std::string read_highpass(const std::string& text, int64_t clock, chain_config& chain) {
    chain.highpass = text != "off";
    chain.highpass_corner = 0.0;
    if (text == "on" || text == "off") return "";
    const std::optional<double> hz = parse_frequency(text);
    if (!hz || !(*hz > 0.0))
        return "--highpass: '" + text + "' is not on, off or a corner frequency above 0 (20, 20Hz, 0.1k)";
    chain.highpass_corner = *hz / static_cast<double>(clock);
    return "";
}

// Blame is tried in order. First the decimation: outside 16 to 128 or odd, or not taken by the
// flat chain. Next, fixed arithmetic. Then, if the chain passes with the corner cleared, the
// corner is the problem. Whatever remains is reported against --gain.
std::string chain_problem(const chain_config& chain, int64_t clock) {
    const char* problem = chain_config_error(chain);
    if (problem == nullptr) return "";
    if (!(chain.decimation >= 16 && chain.decimation <= 128 && chain.decimation % 2 == 0) ||
        (chain.chain == chain_kind::flat && !flat_decimation_supported(chain.decimation)))
        return std::string("--decimation: ") + problem;
    if (chain.arith == arithmetic::fixed) return std::string("--arithmetic fixed: ") + problem;
    chain_config without_corner = chain;
    without_corner.highpass_corner = 0.0;
    if (chain_config_error(without_corner) == nullptr) {
        // The corner limit is dc_block_max_corner() scaled by the decoded rate, clock / D.
        const double rate = static_cast<double>(clock) / chain.decimation;
        char text[160];
        std::snprintf(text, sizeof text,
                      "--highpass: %g Hz is beyond the corners the DC blocker can have at %g Hz: above 0 and at most "
                      "%.0f Hz",
                      chain.highpass_corner * static_cast<double>(clock), rate, dc_block_max_corner() * rate);
        return text;
    }
    return std::string("--gain: ") + problem;
}

output_format output_format_called(const std::string& name) {
    for (const auto& [n, format] : output_formats)
        if (name == n) return format;
    return output_format::text;  // unreachable: CLI::IsMember let only these through
}

const char* output_format_name(output_format format) {
    for (const auto& [n, f] : output_formats)
        if (f == format) return n;
    return "text";
}

// Text is skipped, so only .wav, .flac and .raw name a format. The path's suffix is lowercased
// before comparing, so "take.WAV" gives wav; a name no longer than its suffix never matches.
std::optional<output_format> output_format_named_by(const std::string& path) {
    for (const auto& [n, format] : output_formats) {
        const std::string suffix = std::string(".") + n;
        if (format != output_format::text && path.size() >= suffix.size() &&
            std::equal(suffix.begin(), suffix.end(), path.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                       [](char want, char c) { return std::tolower(static_cast<unsigned char>(c)) == want; }))
            return format;
    }
    return std::nullopt;
}

// With no --select and fewer channels than the bus word holds, the first `channels` microphones
// are taken: channels 2 and bus_word 4 give {0, 1}.
channel_layout options::layout() const {
    if (bus_word != 0) {
        std::vector<int> microphones = select;
        if (microphones.empty() && channels < bus_word)
            for (int k = 0; k < channels; ++k) microphones.push_back(k);
        return bus_word_layout(bus_word, bus_order, microphones);
    }
    return channel_layout{channels, interleave, select};
}

decode_settings options::decoding(bool live) const {
    decode_settings s;
    s.input = input;
    s.layout = layout();
    s.chain = chain;
    s.threads = threads;
    s.live = live;
    return s;
}

std::string container_limit_problem(const options& o) {
    if (o.output != output_format::flac && o.output != output_format::wav) return "";
    const auto container = o.output == output_format::flac ? io::audio_container::flac : io::audio_container::wav;
    const std::string rate =
        io::container_rate_problem(container, o.sample_rate(), o.file_channels(), o.sample_format);
    if (rate.empty()) return "";
    // --rate is blamed when given; otherwise the rate comes from the clock.
    return (o.rate != 0 ? "--rate: " : "--pdm-clock: ") + rate;
}

// The decimation must be settled first, because chain_problem checks it and the resampling ratio
// depends on the decoded rate. The ratio is checked only once the chain is valid.
std::string settle_chain(options& o) {
    if (o.decimation_from_rate)
        o.chain.decimation =
            decimation_for_rate(static_cast<double>(o.pdm_clock), static_cast<double>(o.rate), o.chain.chain);
    if (o.highpass_hz > 0.0) o.chain.highpass_corner = o.highpass_hz / static_cast<double>(o.pdm_clock);
    if (std::string problem = chain_problem(o.chain, o.pdm_clock); !problem.empty()) return problem;
    if (o.resamples()) {
        const std::string problem = io::resampling_ratio_problem(o.decoded_rate(), static_cast<double>(o.rate));
        if (!problem.empty()) return "--rate: " + problem;
    }
    return "";
}

std::string decimation_choice_note(const options& o) {
    if (!o.decimation_from_rate) return "";
    const auto clock = static_cast<double>(o.pdm_clock);
    const double edge = audio_band_edge(static_cast<double>(o.rate));
    const bool flat = o.chain.chain == chain_kind::flat;
    // The droop is the negated chain gain at the band edge of --rate. The clause about a faster
    // clock is added only when the droop exceeds flat_band_droop_db while the decoded rate is at
    // least --rate.
    const double droop = -chain_gain_db(edge, clock, o.chain.decimation, o.chain.chain);
    char text[400];
    std::snprintf(text, sizeof text,
                  "pdmdec: note: --rate %lld chose --decimation %d%s: %.0f Hz decoded, %.2f dB down at %.0f Hz%s, "
                  "%s; --decimation D sets another\n",
                  static_cast<long long>(o.rate), o.chain.decimation, flat ? " of the flat chain" : "",
                  o.decoded_rate(), droop, edge,
                  droop <= flat_band_droop_db || o.decoded_rate() < static_cast<double>(o.rate)
                      ? ""
                      : " (no decimation is flatter at this clock; a faster clock would be)",
                  o.resamples() ? "then resampled" : "not resampled");
    return text;
}

std::string upsampling_note(const options& o) {
    // The note appears only when rate * D exceeds the clock, meaning the decoded rate falls below
    // --rate. For example, clock 3072000, --rate 48000 and D 128 give 6144000 > 3072000, so a note
    // is produced.
    if (o.rate == 0 || o.rate * o.chain.decimation <= o.pdm_clock) return "";
    // The chain's response (fifth-order CIC, then the half-band) is 3 dB
    // down at 0.398 of its output rate, whatever D; the resampler cannot
    // bring back what lies above.
    // The flat chain is flat to 0.4167 of its rate and takes multiples of 4.
    const bool flat = o.chain.chain == chain_kind::flat;
    const double chain_rate = o.decoded_rate();
    const int64_t step = flat ? 4 : 2;
    // The largest D that still reaches --rate, rounded down to the chain's step and capped at 128.
    // With 3072000 / 48000 = 64, both chains get 64.
    const int64_t largest = std::min<int64_t>(128, o.pdm_clock / o.rate / step * step);
    char text[320];
    std::snprintf(text, sizeof text,
                  "pdmdec: note: D = %d gives %.0f Hz, below --rate %lld: the samples are resampled up and the audio "
                  "ends near %.0f Hz, %s; ",
                  o.chain.decimation, chain_rate, static_cast<long long>(o.rate),
                  (flat ? flat_band_top : 0.398) * chain_rate, flat ? "flat to there" : "3 dB down");
    std::string note = text;
    // For example, clock 512000 and --rate 48000 give 10, below 16, so the note reports that D 16
    // gives 32000 Hz.
    if (largest >= 16)
        note += "--decimation " + std::to_string(largest) + " or less keeps the band of the wanted rate\n";
    else
        note += "no decimation reaches that rate at this clock (the smallest, 16, gives " +
                std::to_string(o.pdm_clock / 16) + " Hz)\n";
    return note;
}

}  // namespace pdm::app
