/*
 * Defines pdmgen's command line with CLI11 and checks it whole before anything runs. Options land
 * either straight in `generator_options` or as text in `generator_words`, to be read after
 * parsing. The checks then run in a fixed order: `read_stimulus`, `read_expected_output`, then the
 * expected-output, gateware and same-file conflicts. The first non-empty message is printed with
 * the usage hint, and the status becomes `usage_status`. The order matters: `read_stimulus` fills
 * in `w.channels`, which `read_expected_output` copies, and the conflict checks read the decoder
 * fields filled in before them.
 */
#include "app/pdmgen/options.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/shared/cli_parse.hpp"
#include "app/shared/fixed_point_options.hpp"
#include "app/shared/message_text.hpp"
#include "app/shared/number_text.hpp"
#include "app/shared/units.hpp"
#include "gateware/verilog_chain.hpp"

namespace pdm::app {
namespace {

// Printed after every problem message found once parsing has ended.
constexpr const char* pdmgen_usage_hint = "usage: pdmgen [OPTIONS] SIGNAL... -o OUT  (pdmgen --help shows every signal)";

// The `--help` footer, set with `app.footer`.
constexpr const char* signal_help = R"(Signals: KIND[,KEY=VALUE...]; keys f, f2 (Hz: 1k, 1.5kHz), level (-6dBFS, or a
fraction of full scale such as 0.5), at and width (0.25s, 10ms, 128bits).
  sine,f=1k,level=-6dBFS          a sine (the defaults: 1 kHz, -6 dBFS)
  two-tone,f=19k,f2=20k,level=-6dBFS
                                  two tones of equal amplitude, together peaking at the level
  sweep,f=20,f2=20k               a logarithmic sweep from f to f2 over the whole duration
  silence                         zero input: the modulator's idle pattern
  dc,level=-0.25                  a constant (a fraction may be negative)
  step,level=-6dBFS,at=0.1s       zero, then the level from `at` on (default: the middle)
  square,f=100,level=-10dBFS      a square wave
  noise,level=-20dBFS             white noise, uniform within +-level (--seed picks it)
  impulse,level=-6dBFS,at=0.5s,width=128bits
                                  a pulse of `width` PDM clocks (default 128: one output sample)
  overload,f=1k,level=+6dBFS      a sine past full scale: runs of one bit value where it is beyond

Levels: the order-2 modulator takes up to -1.5 dBFS, the order-4 one up to -5 dBFS;
louder levels are refused, since the loop would no longer be stable.

Examples:
  pdmgen sine -o tone.txt
      1 s of 1 kHz at -6 dBFS, one bit per line, 3.072 MHz clock
  pdmgen sine,f=440 --duration 0.5s --expect tone.expected.txt -o tone.txt
      the stimulus and, from the decoder, the samples it must give
  pdmgen --format raw-lsb --order 4 sine,f=1k sine,f=1.5k -o stereo.bin
      two channels (one signal each), bit-interleaved, packed bytes
  pdmgen --format c-array --duration 3840bits sine -o tone.h --expect expected.h
      C arrays for a firmware test bench: the bits and their decoded samples

Exit status: 0 done; 1 a file could not be written; 2 wrong command line.)";

// `at` and `width` stay as durations here because turning them into clocks needs the PDM clock,
// which `read_stimulus` only has later.
struct parsed_signal {
    mod::signal_spec spec;
    std::optional<duration> at, width;
};

// Tries each kind numbered from 0 up to `overload` by its `signal_name`, so only the exact
// spelling matches.
std::optional<mod::signal_kind> signal_kind_named(const std::string& name) {
    for (int k = 0; k <= static_cast<int>(mod::signal_kind::overload); ++k) {
        const auto kind = static_cast<mod::signal_kind>(k);
        if (name == mod::signal_name(kind)) return kind;
    }
    return std::nullopt;
}

// "sine,f=1k,level=-6dBFS"; an error message instead when it does not read.
std::optional<parsed_signal> parse_signal(const std::string& text, std::string& error) {
    // With no comma, `comma` is npos and `substr(0, npos)` is the whole text, so "silence" is a
    // kind with no keys.
    size_t comma = text.find(',');
    const auto kind = signal_kind_named(text.substr(0, comma));
    if (!kind) {
        error = "unknown signal '" + text.substr(0, comma) +
                "': sine, two-tone, sweep, silence, dc, step, square, noise, impulse or overload";
        return std::nullopt;
    }
    // Starts from the kind's defaults, and each key given replaces one field. A key given twice
    // keeps its later value.
    parsed_signal s{mod::default_spec(*kind), std::nullopt, std::nullopt};
    // Walks the comma-separated items. "sine,f=1k,level=-6dBFS" gives "f=1k" then "level=-6dBFS".
    // A trailing comma gives an empty item, which has no '=' and is refused as unreadable.
    while (comma != std::string::npos) {
        const size_t start = comma + 1;
        comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t eq = item.find('=');
        const std::string key = item.substr(0, eq), value = eq == std::string::npos ? "" : item.substr(eq + 1);
        bool ok = eq != std::string::npos;
        // An item without '=' leaves `ok` false, so it ends in the "cannot read" message below.
        if (!ok) {
        } else if (key == "f" || key == "f2") {
            const auto f = parse_frequency(value);
            ok = f.has_value();
            if (ok) (key == "f" ? s.spec.freq : s.spec.freq2) = *f;
        } else if (key == "level") {
            const auto l = parse_level(value);
            ok = l.has_value();
            if (ok) s.spec.level = *l;
        } else if (key == "at" || key == "width") {
            const auto d = parse_duration(value);
            ok = d.has_value();
            (key == "at" ? s.at : s.width) = d;
        } else {
            error = "signal '" + text + "': unknown key '" + key + "' (f, f2, level, at, width)";
            return std::nullopt;
        }
        if (!ok) {
            error = "signal '" + text + "': cannot read '" + item + "'";
            return std::nullopt;
        }
    }
    return s;
}

// A C identifier here is non-empty, does not start with a digit, and holds only letters, digits
// and underscores.
bool is_identifier(const std::string& name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// The words of the options that are read once all are read, and the
// options whose presence counts.
struct generator_words {
    // The options whose text is read only after parsing. The defaults are spelled as the user
    // would type them, so they show in `--help` and go through the same reading.
    std::vector<std::string> signal_texts;
    std::string length = "1s", clock = "3.072M", format = "text", interleave = "bit", expect_format = "text",
                sample = "s24";
    int order = 2, channels = 0;
    // The decoder's options that shape the expected output, as pdmdec spells them.
    std::string decimation = "128", gain = "0", highpass = "on", tap = "output", float_format = "decimal";
    bool no_header = false;
    fixed_point_options fixed;
    // These pointers let the checks ask whether an option was given at all, which the default
    // strings ("text", "s24") cannot tell.
    CLI::Option* expect_format_option = nullptr;
    CLI::Option* sample_option = nullptr;
};

// The signals and the form of the bits written.
void add_stimulus_options(CLI::App& app, generator_options& g, generator_words& w) {
    // Each SIGNAL word is kept as text and parsed per channel in `read_stimulus`.
    app.add_option("SIGNAL", w.signal_texts, "one signal for all channels, or one per channel")->required();
    app.add_option("-o,--output", g.out_path, "where the bits go, created or emptied; - for standard output")
        ->required()
        ->type_name("FILE");
    app.add_option("--duration", w.length, "per channel: seconds (0.5s, 250ms) or PDM clocks (307200bits)")
        ->capture_default_str();
    app.add_option("--pdm-clock", w.clock,
                   "one channel's bit clock in Hz, read as pdmdec reads it (3072000, 3.072M, 3.072MHz and 3072kHz "
                   "are one clock; decimal, no exponent)")
        ->capture_default_str();
    app.add_option("--order", w.order, "the modulator's order: 2, or 4 as in MEMS microphones")
        ->check(CLI::IsMember({2, 4}))
        ->capture_default_str();
    // 0 means not given: CLI11 checks the 1 to 64 range only on a value typed in, and
    // `read_stimulus` then takes the signal count instead.
    app.add_option("--channels", w.channels, "1 to 64 (default: one per SIGNAL)")
        ->transform(decimal_number())
        ->check(CLI::Range(1, 64));
    app.add_option("--interleave", w.interleave, "bit: channels alternate bit by bit; byte: byte by byte (packed)")
        ->check(CLI::IsMember({"bit", "byte"}))
        ->capture_default_str();
    app.add_option("--format", w.format,
                   "text: one bit per line; raw-lsb / raw-msb: packed bytes, earliest bit in bit 0 / bit 7; "
                   "c-array / c-array-msb: those bytes as a C array")
        ->check(CLI::IsMember({"text", "raw-lsb", "raw-msb", "c-array", "c-array-msb"}))
        ->capture_default_str();
    app.add_option("--array-name", g.array_name, "the C array's name")->capture_default_str();
    app.add_flag("--invert", g.stimulus.invert, "a set bit for a positive signal (hardware that counts 1 as +1)");
    // The seed range is checked after `decimal_number` has read the text, so values past 2^63-1
    // are refused.
    app.add_option("--seed", g.stimulus.seed, "the noise's seed, 0 to 2^63-1; the same seed gives the same bits")
        ->transform(decimal_number())
        ->check(CLI::Range(int64_t{0}, std::numeric_limits<int64_t>::max()))
        ->capture_default_str();
}

// The expected output: its file, its form and the decoder's options that
// shape it. (-q and --progress sit among them in --help, as they always have.)
void add_expect_options(CLI::App& app, generator_options& g, generator_words& w) {
    app.add_option("--expect", g.expect_path, "also write the decoder's output for these bits to this file")
        ->type_name("FILE");
    // Kept so `read_expected_output` can tell a given `--expect-format` from a format chosen by
    // the file name.
    w.expect_format_option =
        app.add_option("--expect-format", w.expect_format,
                       "the expected output as text, wav, flac or raw, as pdmdec writes it, or c-array: the "
                       "integers of the text output as a C header, in an array named after --array-name with "
                       "_expected added; with --arithmetic fixed the chain's O-bit integers, as the firmware "
                       "library writes them, and with --tap the stages' arrays too (when not given: chosen by an "
                       "--expect file ending in .wav, .flac, .raw or .h)")
            ->check(CLI::IsMember({"text", "wav", "flac", "raw", "c-array"}))
            ->capture_default_str();
    w.sample_option =
        app.add_option("--sample-format", w.sample, "for wav, flac and raw expected output: s16, s24, s32 or f32")
            ->check(CLI::IsMember({"s16", "s24", "s32", "f32"}))
            ->capture_default_str();
    app.add_option("--decimation", w.decimation, "for the expected output: as pdmdec's")->capture_default_str();
    app.add_option("--gain", w.gain, "for the expected output: dB after the DC blocker, as pdmdec's")
        ->capture_default_str();
    app.add_option("--highpass", w.highpass, "for the expected output: on, off or a corner in Hz, as pdmdec's")
        ->type_name("{on,off}|HZ")
        ->capture_default_str();
    app.add_option("--tap", w.tap, "for the expected output: output, cic, halfband or all, as pdmdec's")
        ->check(CLI::IsMember({"output", "cic", "halfband", "all"}))
        ->capture_default_str();
    app.add_flag("--no-header", w.no_header, "for the expected output: as pdmdec's");
    app.add_flag("-q,--quiet", g.quiet, "no progress line");
    app.add_flag("--progress", g.progress,
                 "show the progress line (percent, MB/s, time left) even when standard error is not a terminal "
                 "(then a line a second) or with -q; by default it shows on a terminal");
    app.add_option("--float-format", w.float_format, "for the expected output: decimal or hex, as pdmdec's")
        ->check(CLI::IsMember({"decimal", "hex"}))
        ->capture_default_str();
    // The fixed-point options go into `w.fixed`, and `apply_fixed_point_options` later moves them
    // into the decoder's chain.
    add_fixed_point_options(app, g.decoder.chain, w.fixed, nullptr);
}

// The chain as Verilog, and its test bench.
void add_gateware_options(CLI::App& app, generator_options& g) {
    // Verilog paths stay empty unless given, and an empty path means that file is not written.
    app.add_option("--verilog", g.verilog_path,
                   "also write the fixed-point chain of these options as synthesizable Verilog-2005 "
                   "(one or two --channels; docs/hardware.md)")
        ->type_name("FILE");
    app.add_option("--testbench", g.testbench_path,
                   "also write a Verilog test bench that feeds the design a text stimulus and dumps its stages "
                   "in hex for pdmcmp")
        ->type_name("FILE");
    app.add_option("--verilog-module", g.module_name, "the design's module name (the bench's adds _tb)")
        ->type_name("NAME")
        ->capture_default_str();
}

// The stimulus from the words: clock, length, modulator, signals, channels
// and the form of the bits. Sets w.channels when it was left out. Returns
// why not, or "".
std::string read_stimulus(generator_options& g, generator_words& w) {
    stimulus_config& s = g.stimulus;
    const auto hz = parse_hz(w.clock);
    // The clock must be a whole number from 1 to INT_MAX Hz, so it also fits the `int64_t` clock
    // of the decoder options.
    if (!hz || *hz < 1 || *hz > INT_MAX)
        return "--pdm-clock: '" + w.clock + "' is not a whole number of Hz (" + hz_examples + ")";
    s.pdm_clock = static_cast<double>(*hz);
    const auto d = parse_duration(w.length);
    if (!d) return "--duration: cannot read '" + w.length + "' (0.5s, 250ms, 307200bits)";
    // The duration as a count of PDM clocks per channel, whether it was given in time or in bits.
    s.bits = d->clocks(s.pdm_clock);
    s.order = w.order == 4 ? mod::modulator_order::four : mod::modulator_order::two;
    const int signals = static_cast<int>(w.signal_texts.size());
    // Without `--channels`, each SIGNAL word is one channel.
    if (w.channels == 0) w.channels = signals;
    const int channels = w.channels;
    // One signal is reused for every channel. Otherwise the counts must match: 2 signals with
    // `--channels 3` are refused.
    if (signals != 1 && signals != channels)
        return "give one SIGNAL for all channels or one per channel (" + std::to_string(channels) + ")";
    // `--channels` is already range-checked, so this catches a count taken from more than 64
    // SIGNAL words.
    if (channels > 64) return "at most 64 channels";
    for (int c = 0; c < channels; ++c) {
        std::string why;
        // With a single signal, every channel parses the same text, giving each channel its own
        // `spec`.
        const auto p = parse_signal(w.signal_texts[static_cast<size_t>(signals == 1 ? 0 : c)], why);
        if (!p) return why;
        mod::signal_spec spec = p->spec;
        // `at` is rounded to whole clocks and turned back into seconds, so the step or impulse
        // starts on a clock edge.
        if (p->at) spec.at = static_cast<double>(p->at->clocks(s.pdm_clock)) / s.pdm_clock;
        if (p->width) spec.width = static_cast<double>(p->width->clocks(s.pdm_clock));
        // `check_signal` judges each channel against the modulator order and clock, so a level too
        // loud for order 2 or 4 is refused here.
        why = mod::check_signal(spec, s.order, s.pdm_clock);
        if (!why.empty()) return why;
        s.signals.push_back(spec);
    }
    s.interleave = w.interleave == "byte" ? io::interleave::byte : io::interleave::bit;
    g.format = choice<stimulus_format>(w.format, {{"text", stimulus_format::text},
                                                  {"raw-lsb", stimulus_format::raw_lsb},
                                                  {"raw-msb", stimulus_format::raw_msb},
                                                  {"c-array", stimulus_format::c_array},
                                                  {"c-array-msb", stimulus_format::c_array_msb}});
    const bool packed = g.format != stimulus_format::text;
    // Byte interleaving needs packed bytes and, per channel, a whole number of bytes.
    if (s.interleave == io::interleave::byte && !packed)
        return "--interleave byte needs packed bytes: add --format raw-lsb, raw-msb or c-array";
    if (s.interleave == io::interleave::byte && s.bits % 8 != 0)
        return "--interleave byte: " + std::to_string(s.bits) + " bits per channel do not fill whole bytes";
    // Packed output needs whole bytes over all channels: 3 channels of 100 bits make 300 bits, and
    // 300 % 8 = 4 is refused.
    if (packed && s.bits * channels % 8 != 0)
        return std::to_string(s.bits * channels) + " bits do not fill whole bytes; ask for a multiple of 8 bits";
    // Checked for every format, since the name also prefixes the expected array and its macros.
    if (!is_identifier(g.array_name)) return "--array-name: '" + g.array_name + "' is not a C identifier";
    return "";
}

// The expected output: what pdmdec makes of the written file, in the form
// its file's name or --expect-format asks for. Returns why not, or "".
std::string read_expected_output(generator_options& g, generator_words& w) {
    // The decoder's options mirror the stimulus so that the expected output is what pdmdec would
    // make of the written bits.
    const stimulus_config& s = g.stimulus;
    options& dec = g.decoder;
    dec.out_path = g.expect_path;
    dec.channels = w.channels;
    dec.interleave = s.interleave;
    dec.pdm_clock = static_cast<int64_t>(s.pdm_clock);
    // The file's name chooses its format, as for pdmdec's output.
    const std::optional<output_format> named = output_format_named_by(g.expect_path);
    // The name must be longer than ".h" itself, so a bare ".h" does not choose a C array.
    const bool named_h = g.expect_path.size() > 2 && (g.expect_path.ends_with(".h") || g.expect_path.ends_with(".H"));
    // A C array holds the text output's integers: the decode is the text one.
    g.expect_c_array = w.expect_format_option->count() == 0 ? named_h : w.expect_format == "c-array";
    // The C array is filled from the text decode, so the decoder's output is set to text.
    if (g.expect_c_array) w.expect_format = "text";
    // The file name's format applies only when `--expect-format` was not given and the name names
    // one. Otherwise the format string is used, which is already "text" for a C array.
    dec.output = w.expect_format_option->count() == 0 && named ? *named : output_format_called(w.expect_format);
    dec.sample_format = choice<io::pcm_encoding>(w.sample, {{"s24", io::pcm_encoding::s24},
                                                            {"s16", io::pcm_encoding::s16},
                                                            {"s32", io::pcm_encoding::s32},
                                                            {"f32", io::pcm_encoding::f32}});
    const auto ratio = parse_decimal(w.decimation);
    // An unreadable ratio, or one outside 16 to 128, is stored as 0 here rather than refused.
    dec.chain.decimation = ratio && *ratio >= 16 && *ratio <= 128 ? static_cast<int>(*ratio) : 0;
    double gain_db = 0.0;
    const auto [gain_end, gain_ec] = std::from_chars(w.gain.data(), w.gain.data() + w.gain.size(), gain_db);
    // The whole string must read as a number: "3dB" stops at 'd' and is refused. The negated `<=`
    // also refuses NaN, which fails every comparison.
    if (gain_ec != std::errc() || gain_end != w.gain.data() + w.gain.size() || !(std::fabs(gain_db) <= 200.0))
        return "--gain: '" + w.gain + "' is not a number of dB from -200 to 200";
    dec.chain.gain_db = gain_db;
    // Decoding inverted bits with the inverted polarity makes the expected output the signal, not
    // its negation.
    dec.chain.invert = s.invert;
    // The fixed-point settings go in first, the high-pass next (it needs the PDM clock), and
    // `chain_problem` last, to judge the finished chain.
    if (std::string problem = apply_fixed_point_options(w.fixed, dec.chain); !problem.empty()) return problem;
    if (std::string problem = read_highpass(w.highpass, dec.pdm_clock, dec.chain); !problem.empty()) return problem;
    if (std::string problem = chain_problem(dec.chain, dec.pdm_clock); !problem.empty()) return problem;
    // For "output" the tap stays unset, which means no stage output.
    if (w.tap != "output")
        dec.tap = choice<io::tap_stage>(
            w.tap, {{"cic", io::tap_stage::cic}, {"halfband", io::tap_stage::halfband}, {"all", io::tap_stage::all}});
    dec.float_format = w.float_format == "hex" ? io::float_format::hex : io::float_format::decimal;
    // `--no-header` is a flag that turns the header off, so the header is on unless it is given.
    dec.tap_header = !w.no_header;
    return "";
}

// What the expected output's options cannot be together, or without
// --expect (or a design). Returns why, or "".
std::string expected_output_conflicts(const generator_options& g, const generator_words& w, const CLI::App& app) {
    const options& dec = g.decoder;
    const bool sample_given = w.sample_option->count() > 0;
    // The floating chain's stage values are floats, which the C array writer would cast to
    // integers, so a tapped C array needs fixed point.
    if (dec.tap && g.expect_c_array && dec.chain.arith != arithmetic::fixed)
        return "--tap in a C array needs --arithmetic fixed: the floating chain's stages hold floats, not "
               "integers; name the --expect file other than .h for text";
    if (dec.tap && g.expect_c_array && dec.chain.chain == chain_kind::flat)
        return "--tap in a C array is for the default chain's stages; name the --expect file other than .h "
               "for the flat chain's as text";
    // A tap is written as text, so any other expected format is refused.
    if (dec.tap && dec.output != output_format::text) return "--tap writes text: leave out --expect-format";
    if (g.expect_c_array && sample_given)
        return "--sample-format applies to wav, flac and raw: a C array holds the text output's integers";
    // The C header states the sample rate as an integer: 3072000 / 128 = 24000 exactly, whereas
    // 3000000 / 128 leaves a remainder and is refused.
    if (g.expect_c_array && dec.pdm_clock % dec.chain.decimation != 0)
        return "--pdm-clock: a C array expected output needs a clock that is a multiple of the decimation";
    // These options only shape the decoder's chain. With no `--expect`, `--verilog` or
    // `--testbench` they would have no effect, so giving one is refused.
    for (const char* shaping : {"--expect-format", "--sample-format", "--decimation", "--gain", "--highpass", "--tap",
                                "--no-header", "--float-format", "--chain", "--arithmetic", "--cic-bits", "--coeff-bits",
                                "--acc-bits", "--acc-overflow", "--output-bits", "--rounding", "--dc-fraction-bits"})
        if (g.expect_path.empty() && g.verilog_path.empty() && g.testbench_path.empty() && app.count(shaping) > 0)
            return std::string(shaping) + " shapes the expected output: add --expect FILE";
    // Only wav and flac need a whole-number sample rate and a container that can hold the samples
    // and channels.
    if (dec.output == output_format::wav || dec.output == output_format::flac) {
        if (dec.pdm_clock % dec.chain.decimation != 0)
            return "--pdm-clock: a wav or flac expected output needs a clock that is a multiple of the decimation";
        if (dec.output == output_format::flac && !io::container_holds(io::audio_container::flac, dec.sample_format))
            return "flac holds integer samples of at most 24 bits: use --sample-format s16 or s24";
        if (dec.output == output_format::flac) {
            const std::string problem = io::container_channels_problem(io::audio_container::flac, w.channels);
            if (!problem.empty()) return "--expect: " + problem + "; write wav";
        }
        // `container_limit_problem` gets the final check on the expected output's container.
        if (const std::string limit = container_limit_problem(dec); !limit.empty()) return limit;
    } else if (dec.output == output_format::text && sample_given) {
        return "--sample-format applies to wav, flac and raw: add --expect-format wav, flac or raw";
    }
    return "";
}

// What the design and its test bench cannot be. Returns why, or "".
std::string gateware_conflicts(const generator_options& g, const generator_words& w) {
    // With neither design file asked for, the chain options need no gateware check.
    if (g.verilog_path.empty() && g.testbench_path.empty()) return "";
    const gateware::design_options design{w.channels, g.module_name};
    if (const char* why = gateware::design_problem(g.decoder.chain, design)) return std::string("--verilog: ") + why;
    // The test bench reads a text stimulus, so it is refused with any packed format.
    if (!g.testbench_path.empty() && g.format != stimulus_format::text)
        return "--testbench: the test bench reads a text stimulus; leave out --format";
    // Each design file must differ from the bits, the expected output and standard output.
    for (const std::string* path : {&g.verilog_path, &g.testbench_path})
        if (!path->empty() && (*path == g.out_path || *path == g.expect_path || *path == "-"))
            return "--verilog and --testbench each need a file of their own";
    // Both paths empty returned earlier, so equal paths here name one real file twice.
    if (g.verilog_path == g.testbench_path) return "--verilog and --testbench each need a file of their own";
    return "";
}

// The bits and the expected output in one file. Returns why, or "".
std::string same_output_conflicts(const generator_options& g) {
    // One file for both would hold neither; a device such as /dev/null may
    // take both.
    std::error_code ec;
    // Compares the paths as written. A character device such as /dev/null may take both outputs,
    // and a path that does not exist counts as no device, since `ec` swallows the error. "-" is
    // handled separately below.
    if (!g.expect_path.empty() && g.expect_path == g.out_path && g.out_path != "-" &&
        !std::filesystem::is_character_file(g.out_path, ec))
        return "--expect and --output name the same file";
    if (g.expect_path == "-" && g.out_path == "-") return "--expect and --output cannot both be standard output";
    return "";
}

}  // namespace

// Fills a `generator_command_line` whose `run` stays false unless every check passes. `status`
// then holds the exit status to return.
generator_command_line parse_generator_command_line(int argc, const char* const* argv, std::ostream& out,
                                                    std::ostream& err) {
    generator_command_line result;
    generator_options& g = result.opts;
    generator_words words;

    CLI::App app{"Makes PDM test bits: signals through a sigma-delta modulator, and optionally the samples the "
                 "decoder gives for them.",
                 "pdmgen"};
    app.set_version_flag("--version", PDMDEC_VERSION);
    app.footer(signal_help);
    add_stimulus_options(app, g, words);
    add_expect_options(app, g, words);
    add_gateware_options(app, g);

    // A status back means parsing already answered, for help, version or a CLI error, so none of
    // the checks below run.
    if (const std::optional<int> status = parse_or_answer(app, argc, argv, pdmgen_usage_hint, out, err)) {
        result.status = *status;
        return result;
    }
    // Each check runs only while no problem has been found, in the order the later checks depend
    // on.
    std::string problem = read_stimulus(g, words);
    if (problem.empty()) problem = read_expected_output(g, words);
    if (problem.empty()) problem = expected_output_conflicts(g, words, app);
    if (problem.empty()) problem = gateware_conflicts(g, words);
    if (problem.empty()) problem = same_output_conflicts(g);
    if (!problem.empty()) {
        err << "pdmgen: " << printable(problem, message_bytes) << "\n" << pdmgen_usage_hint << "\n";
        result.status = usage_status;
        return result;
    }
    // Only here does the caller get options to run with.
    result.run = true;
    return result;
}

}  // namespace pdm::app
