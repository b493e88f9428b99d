/*
 * Turns pdmdec's argv into a filled `options` and an exit status, or into a go-ahead to run.
 * parse_command_line registers groups of options on one CLI11 app. Some options bind straight into
 * `options`; others bind to text in option_words, along with pointers to their CLI::Option
 * objects. After CLI11 has parsed, read_option_words turns that text into enums, and lets file
 * names choose the formats where no option did. check_options then runs the checks that tie
 * options together, in a fixed order. The first message it returns, or any parse failure, ends the
 * run with usage_status and the usage hint.
 */
#include "app/pdmdec/options.hpp"

#include <CLI/CLI.hpp>

#include <cctype>
#include <climits>
#include <optional>
#include <ostream>

#include "app/shared/channel_names.hpp"
#include "app/shared/cli_parse.hpp"
#include "app/shared/fixed_point_options.hpp"
#include "app/shared/message_text.hpp"
#include "app/shared/number_text.hpp"
#include "app/shared/units.hpp"
#include "capture/capture_reader.hpp"

namespace pdm::app {
namespace {

// Printed on standard error after every one-line complaint, whether from CLI11 or from the checks
// below.
constexpr const char* pdmdec_usage_hint = "usage: pdmdec [OPTIONS] IN OUT  (pdmdec --help explains every option)";

// Handed to app.footer, so it follows the option list in --help.
constexpr const char* examples = R"(Examples:
  pdmdec capture.txt samples.txt
      one bit per text line in, one sample per line out, as always
  pdmdec --input-format raw-lsb --channels 2 --output-format wav mics.bin mics.wav
      a stereo pair sharing one data line, packed bytes, to a 24 kHz 24-bit WAV
  pdmdec --input-format raw-msb --channels 4 --interleave byte dump.bin out.txt
      four channels taking turns byte by byte; one line per frame, tab-separated
  pdmdec --bus-word 32le --select 0-3 --split mic_%02d.wav array.bin
      a 32-microphone array writing one 32-bit word a clock: four of them, a WAV each
  pdmdec --pdm-clock 2048000 --output-format flac --sample-format s16 in.txt out.flac
      a 2.048 MHz clock gives 16 kHz audio
  gunzip -c capture.txt.gz | pdmdec - - | gzip > samples.txt.gz
      - reads standard input or writes standard output
  pdmdec --pdm-clock 3.072M --decimation 64 --gain 20 --output-format wav mic.txt mic.wav
      48 kHz, 20 dB louder
  pdmdec --pdm-clock 3.072M --rate 48000 --output-format wav in.txt out.wav
      48 kHz flat to 20 kHz: D = 24 is chosen, then resampled to 48 kHz
  capture-tool | pdmdec --input-format raw-lsb --output-format raw - - | aplay -f S24_3LE -r 24000
      a live stream: what arrives is decoded and passed on at once

Choosing options for a microphone: give --pdm-clock and the --rate wanted.
Without --decimation, the rate chooses D: the largest even D whose rate
CLOCK / D is at least the rate and whose response is within 0.5 dB of flat
up to 20 kHz (or 0.45 of the rate); a note says which. --decimation D alone
gives CLOCK / D exactly, bit for bit, 3 dB down at 0.398 of that rate
(3.072 MHz: 128 gives 24 kHz, 64 gives 48 kHz). docs/command-line.md has the
table.

Exit status: 0 done; 2 wrong command line; 255 a file could not be opened,
read or written.)";

// Turns Hz text such as 3.072M into a whole number before CLI11 stores it in an integer field. Any
// text parse_hz refuses gets the refusal message.
CLI::Validator frequency() {
    // Static, so the pointer from c_str() handed to the validator stays valid after this function
    // returns and for every later parse.
    static const std::string refusal = std::string(" is not a whole number of Hz (") + hz_examples + ")";
    return rewritten_as_decimal(parse_hz, refusal.c_str(), "frequency");
}

// A decimal fraction as people type it: sign, digits with an optional point,
// an optional exponent; no hexadecimal, inf or nan.
CLI::Validator decimal_real() {
    // Returning "" accepts the text; any other string is the error CLI11 reports. Example:
    // "-2.5e3" passes the sign (i = 1), one digit, the point, one digit (mantissa 2), then 'e' and
    // one exponent digit, and ends at text.size().
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // A leading sign is optional and is skipped before the digits are counted.
            size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
            // Advances the shared index i past a run of decimal digits and returns how many it
            // passed, so each call continues where the last stopped.
            const auto digits = [&] {
                const size_t from = i;
                while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
                return i - from;
            };
            // Digits on both sides of the point count toward the mantissa. "5." and ".5" pass, but
            // "." alone or "+" alone gives 0 and fails.
            size_t mantissa = digits();
            if (i < text.size() && text[i] == '.') {
                ++i;
                mantissa += digits();
            }
            bool ok = mantissa > 0;
            // An exponent needs at least one digit after its optional sign, so "1e" and "1e+" are
            // refused.
            if (ok && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
                ++i;
                if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
                ok = digits() > 0;
            }
            // The index must reach the end, so trailing text fails. In "0x1p3" the 'x' stops the
            // digits, and "inf" has no mantissa at all.
            return ok && i == text.size() ? "" : text + " is not a decimal number";
        },
        "", "decimal");
}

// The checks that tie options together; an empty string when all is well.
std::string conflicts(options& o, bool sample_format_given) {
    // PDMDEC_HAVE_SNDFILE and PDMDEC_HAVE_SOXR are build-time switches, so these two refusals
    // depend on how the binary was built, not on the input.
    if (!PDMDEC_HAVE_SNDFILE && o.output == output_format::flac)
        return "flac output needs libsndfile, which this build of pdmdec lacks (see pdmdec --version)";
    if (!PDMDEC_HAVE_SOXR && o.rate != 0)
        return "--rate needs libsoxr, which this build of pdmdec lacks (see pdmdec --version)";
    // Only packed-byte input has bytes to take turns with; text and capture inputs can interleave
    // only bit by bit.
    if (o.interleave == io::interleave::byte && o.input != input_format::raw_lsb && o.input != input_format::raw_msb)
        return "--interleave byte needs packed bytes: add --input-format raw-lsb or raw-msb";
    // Text output writes decimal integers, so an explicit --sample-format would have no effect
    // there and is refused. The default s24 passes silently.
    if (sample_format_given && o.output == output_format::text)
        return "--sample-format applies to wav, flac and raw output; add --output-format wav, flac or raw";
    if (o.output == output_format::flac && !io::container_holds(io::audio_container::flac, o.sample_format))
        return "flac holds integer samples of at most 24 bits: use --sample-format s16 or s24, or wav output";
    const bool audio_file = o.output == output_format::wav || o.output == output_format::flac;
    // The odd-D refusal comes before settle_chain, since D is halved for the CIC and the half-band
    // takes the last factor of 2.
    if (o.chain.decimation % 2 != 0)
        return "--decimation: " + std::to_string(o.chain.decimation) + " is odd; D is an even number from 16 to 128";
    if (std::string problem = settle_chain(o); !problem.empty()) return problem;
    // This check reads o.chain.decimation only after settle_chain has run. It applies only to wav
    // and flac without --rate. Example: 3072000 / 128 = 24000 Hz passes; 3000000 / 128 = 23437.5
    // Hz is refused.
    if (audio_file && o.rate == 0 && o.pdm_clock % o.chain.decimation != 0)
        return "--pdm-clock: " + std::to_string(o.pdm_clock) + " / " + std::to_string(o.chain.decimation) +
               " is not a whole number of Hz, so the file could not state its rate; add --rate HZ to resample "
               "to a rate of your choice, or use a --decimation that divides the clock";
    // Channel limits are checked against the channels actually written, file_channels(), not the
    // raw --channels.
    if (o.output == output_format::flac || o.output == output_format::wav) {
        const auto container = o.output == output_format::flac ? io::audio_container::flac : io::audio_container::wav;
        const std::string channels = io::container_channels_problem(container, o.file_channels());
        if (!channels.empty()) return channels + ": write wav, or one file per channel with --split mic_%02d.flac";
    }
    return container_limit_problem(o);
}

// The options of arrays: bus words, --select and --split. Sets the bus word
// and the selection in `o`; an empty string when all is well.
std::string array_conflicts(options& o, const std::string& bus_word, const std::string& select, bool channels_given,
                            bool input_given, bool interleave_given) {
    // A bus word fixes how the stream is read, so it overrides input and interleave. An explicit
    // --input-format raw-lsb is still accepted, since it agrees.
    if (!bus_word.empty()) {
        if (input_given && o.input != input_format::raw_lsb)
            return "--bus-word reads packed bytes, bit k of each word for microphone k: leave out --input-format";
        if (interleave_given) return "--bus-word says how the microphones share the stream: leave out --interleave";
        // std::stoi reads only the leading digits: "32le" gives 32 and "8" gives 8. IsMember has
        // already limited the text to the listed words.
        o.bus_word = std::stoi(bus_word);
        // "8" carries no order and falls to little-endian; a single byte has no byte order to get
        // wrong.
        o.bus_order = bus_word.ends_with("be") ? byte_order::big_endian : byte_order::little_endian;
        o.input = input_format::raw_lsb;
        o.interleave = io::interleave::bit;
        // Without --channels the whole word is decoded: --bus-word 32le gives 32 channels.
        if (!channels_given) o.channels = o.bus_word;
        // Example: --bus-word 16le --channels 20 is refused, since bit k of a 16-bit word serves
        // only microphones 0 to 15.
        if (o.channels > o.bus_word)
            return "--channels: a word of " + std::to_string(o.bus_word) + " bits holds at most " +
                   std::to_string(o.bus_word) + " microphones";
    }
    if (!select.empty()) {
        std::string why;
        // Runs after the bus word may have changed o.channels, so the list is checked against the
        // final channel count.
        const auto list = parse_channel_list(select, o.channels, why);
        if (!list) return "--select: " + why;
        o.select = *list;
    }
    // OUT is not marked required in CLI11, because --split takes its place; this branch makes
    // exactly one of the two mandatory. "-" counts as a given OUT.
    if (!o.split.empty()) {
        if (!o.out_path.empty()) return "--split names the output files: leave out OUT";
        const std::string problem = split_pattern_problem(o.split);
        if (!problem.empty()) return "--split: " + problem;
        if (o.tap) return "--tap writes one text of all channels: leave out --split";
    } else if (o.out_path.empty()) {
        return "OUT is required (or --split PATTERN for one file per channel)";
    }
    return "";
}

// The taps write text of their own, at the decoded rate.
std::string tap_conflicts(const options& o, bool no_header, bool float_format_given) {
    // o.tap is set only when --tap names a stage other than output (see read_option_words), so
    // these checks bear only on real taps.
    if (o.tap && o.output != output_format::text)
        return "--tap writes text, not an audio or raw file: use --output-format text, or an OUT not ending in "
               ".wav, .flac or .raw";
    if (o.tap && o.rate != 0) return "--tap writes each stage at its own rate: leave out --rate";
    // Only --tap all writes a header line, so --no-header means nothing elsewhere.
    if (no_header && o.tap != io::tap_stage::all) return "--no-header applies to --tap all";
    if (float_format_given && o.tap != io::tap_stage::all && o.tap != io::tap_stage::halfband)
        return "--float-format applies to --tap halfband and --tap all";
    return "";
}

// The words of the options that are read into `options` only once all are
// read, and the options whose presence counts.
struct option_words {
    // The defaults are shown in --help through capture_default_str and are mapped to enums after
    // parsing.
    std::string input = "text", output = "text", sample = "s24", interleave = "bit", highpass = "on";
    std::string tap = "output", float_format = "decimal", bus_word, select;
    bool no_header = false;
    fixed_point_options fixed;
    capture_option_words capture;
    CLI::Option* input_option = nullptr;
    CLI::Option* channels_option = nullptr;
    CLI::Option* interleave_option = nullptr;
    CLI::Option* output_option = nullptr;
    CLI::Option* sample_option = nullptr;
    CLI::Option* clock_option = nullptr;
    CLI::Option* decimation_option = nullptr;
    CLI::Option* float_option = nullptr;
};

// IN and OUT, and the forms of the bits read and the samples written.
void add_stream_options(CLI::App& app, options& o, option_words& w) {
    // FILE where a file name goes: the shell completion reads it from --help.
    app.add_option("IN", o.in_path, "the PDM input; - for standard input")->required()->type_name("FILE");
    // Not required() here: array_conflicts demands OUT or --split, but not both.
    app.add_option("OUT", o.out_path,
                   "where the samples go, created or emptied first; - for standard output (not with --split)")
        ->type_name("FILE");
    // When this option is not given, read_option_words lets an IN ending in .vcd, .sr or .csv
    // choose the capture format.
    w.input_option = app.add_option("--input-format", w.input,
                   "text: one integer per bit, odd = 1; raw-lsb: packed bytes, earliest bit in bit 0; "
                   "raw-msb: packed bytes, earliest bit in bit 7; vcd, sigrok (.sr) or csv: a capture of clock "
                   "and data lines (when not given: chosen by an IN ending in .vcd, .sr or .csv)")
        ->check(CLI::IsMember({"text", "raw-lsb", "raw-msb", "vcd", "sigrok", "csv"}))
        ->capture_default_str();
    w.channels_option =
        app.add_option("--channels", o.channels,
                       "N (1 to 64) channels sharing the stream: bit i belongs to channel i mod N; with --bus-word, "
                       "microphones 0 to N-1 of each word (default: all the word's bits)")
            ->transform(decimal_number())
            ->check(CLI::Range(1, 64))
            ->capture_default_str();
    w.interleave_option = app.add_option("--interleave", w.interleave,
                   "bit: channels alternate bit by bit; byte: byte by byte (raw input only)")
        ->check(CLI::IsMember({"bit", "byte"}))
        ->capture_default_str();
    w.output_option =
        app.add_option("--output-format", w.output,
                       "text: decimal integers, one line per frame, channels tab-separated; "
                       "wav or flac: an audio file; raw: headerless little-endian PCM, frames interleaved "
                       "(when not given: chosen by an OUT ending in .wav, .flac or .raw, in any case)")
            ->check(CLI::IsMember({"text", "wav", "flac", "raw"}))
            ->capture_default_str();
    w.sample_option =
        app.add_option("--sample-format", w.sample,
                       "for wav, flac and raw: s16, s24, s32 (not flac) or f32 (not flac, exact); "
                       "integers are rounded and saturate at full scale")
            ->check(CLI::IsMember({"s16", "s24", "s32", "f32"}))
            ->capture_default_str();
}

// The clock and the chain: decimation, rate, gain, polarity, high-pass and
// the fixed-point words.
void add_chain_options(CLI::App& app, options& o, option_words& w, std::ostream& out) {
    // Frequency text is rewritten to a whole number first, then range-checked as an int64 from 128
    // to INT_MAX Hz.
    w.clock_option = app.add_option("--pdm-clock", o.pdm_clock,
                   "the PDM bit clock of one channel in Hz (3072000, 3.072M, 3.072MHz and 3072kHz are one clock; "
                   "decimal, no exponent); the "
                   "sample rate is HZ / D, which must be a whole number for wav and flac unless --rate is given; a "
                   "capture's clock is measured when it is left out, and a sigrok session without a sample rate is "
                   "timed by it")
        ->type_name("HZ")
        ->transform(frequency())
        ->check(CLI::Range(int64_t{128}, int64_t{INT_MAX}))
        ->capture_default_str();
    w.decimation_option = app.add_option("--decimation", o.chain.decimation,
                   "bits per output sample, even, 16 to 128: a fifth-order CIC by D/2, then the half-band by 2 "
                   "(default 128; with --rate, chosen for that rate)")
        ->type_name("D")
        ->transform(decimal_number())
        ->check(CLI::Range(16, 128))
        ->capture_default_str();
    // Stays 0 unless given. Every later test of o.rate != 0 means resampling was asked for, and it
    // has no default in --help.
    app.add_option("--rate", o.rate,
                   "the output rate: without --decimation or --chain, the flat chain at D = clock / HZ, exact and "
                   "not resampled, where that is a multiple of 4 from 16 to 128, else the flat chain at the largest "
                   "D flat to 20 kHz (or 0.45 of the rate) then libsoxr (not bit-exact); with --chain default, the "
                   "largest D within 0.5 dB of flat there, then libsoxr; with --decimation D, that D, then libsoxr")
        ->type_name("HZ")
        ->transform(frequency())
        ->check(CLI::Range(int64_t{1}, int64_t{INT_MAX}));
    // decimal_real refuses hex, inf and nan before the range check sees the number.
    app.add_option("--gain", o.chain.gain_db,
                   "multiply every sample by 10^(DB/20) after the DC blocker, -200 to 200; clipped samples are "
                   "counted on standard error")
        ->type_name("DB")
        ->transform(decimal_real())
        ->check(CLI::Range(-200.0, 200.0))
        ->capture_default_str();
    app.add_flag("--invert", o.chain.invert, "a set bit counts +1 (by default -1): the output is negated");
    // Kept as text and read after parsing, since read_highpass needs the clock as well as the
    // word.
    app.add_option("--highpass", w.highpass,
                   "on: the DC blocker runs, its -3 dB corner the same in Hz at every D (59.2 Hz at a 3.072 MHz "
                   "clock, 39.5 Hz at 2.048 MHz); HZ: its corner at HZ (20, 20Hz); off: it is bypassed, so DC passes")
        ->type_name("{on,off}|HZ")
        ->capture_default_str();
    // The fixed-point options are given the help stream, unlike the other groups.
    add_fixed_point_options(app, o.chain, w.fixed, &out);
}

// The taps: one stage's values instead of the samples.
void add_tap_options(CLI::App& app, option_words& w) {
    app.add_option("--tap", w.tap,
                   "the values of one stage, as text: output (the samples, as always); cic (the CIC's exact "
                   "integers, two lines per sample); halfband (its floats); all (a row per sample: both CIC "
                   "values, half-band, DC blocker, output; a header line first)")
        ->check(CLI::IsMember({"output", "cic", "halfband", "all"}))
        ->capture_default_str();
    app.add_flag("--no-header", w.no_header, "--tap all without its header line");
    w.float_option =
        app.add_option("--float-format", w.float_format,
                       "tapped floats as decimal (the shortest that reads back to the same float) or hex (C99, as printf's %a "
                       "writes them)")
            ->check(CLI::IsMember({"decimal", "hex"}))
            ->capture_default_str();
}

// Microphone arrays: bus words, a selection of channels, a file each.
void add_array_options(CLI::App& app, options& o, option_words& w) {
    app.add_option("--bus-word", w.bus_word,
                   "one word a PDM clock, bit k for microphone k: 8, or 16, 32 or 64 bits stored little-endian "
                   "(16le, 32le, 64le) or big-endian (16be, 32be, 64be); packed bytes")
        ->check(CLI::IsMember({"8", "16le", "16be", "32le", "32be", "64le", "64be"}));
    app.add_option("--select", w.select,
                   "decode only these channels (microphones), in this order: 0,3,8-15; the output holds them alone")
        ->type_name("LIST");
    app.add_option("--split", o.split,
                   "one file per channel instead of OUT, named by PATTERN with the channel's number: mic_%02d.wav "
                   "(the name's ending chooses the format); written whole or not at all")
        ->type_name("PATTERN");
}

// How the run goes: threads, notes and the progress line.
void add_run_options(CLI::App& app, options& o) {
    app.add_option("--threads", o.threads,
                   "decoding threads for a regular input file (default: from the file's size, up to the cores available), or for a pipe's "
                   "channels (default: one thread); 1 decodes in one thread; the output is the same for every N")
        ->type_name("N")
        ->transform(decimal_number())
        ->check(CLI::Range(1, 1024));
    app.add_flag("-q,--quiet", o.quiet,
                 "no notes on standard error (clipped samples; how the input ended: text that is not a number, "
                 "bits that make no complete block, nothing decoded), no progress line; errors still show");
    app.add_flag("--progress", o.progress,
                 "show the progress line (percent, MB/s, time left) even when standard error is not a terminal "
                 "(then a line a second), the input is not a regular file, or with -q; by default it shows "
                 "on a terminal while a regular file decodes");
}

// The words read into `o`: the formats (from the file names where the
// options are not given), the high-pass, the taps. Returns why not, or "".
std::string read_option_words(options& o, const option_words& w, std::ostream& err) {
    // IsMember has already limited the word, so choice only maps it to its enum.
    o.input = choice<input_format>(w.input, {{"text", input_format::text},
                                             {"raw-lsb", input_format::raw_lsb},
                                             {"raw-msb", input_format::raw_msb},
                                             {"vcd", input_format::vcd},
                                             {"sigrok", input_format::sigrok},
                                             {"csv", input_format::csv}});
    // A capture's file name chooses its format, unless the option does.
    if (w.input_option->count() == 0) {
        // Only captures are chosen by name; text, raw-lsb and raw-msb input are never inferred
        // from the file name.
        if (const std::optional<io::capture_format> f = io::capture_format_named_by(o.in_path))
            o.input = *f == io::capture_format::vcd      ? input_format::vcd
                      : *f == io::capture_format::sigrok ? input_format::sigrok
                                                         : input_format::csv;
    }
    // Recorded so that parse_command_line can later tell a stated clock from one left at its
    // default.
    o.pdm_clock_given = w.clock_option->count() > 0;
    // The output file's name chooses its format, unless the option does.
    const std::optional<output_format> named = output_format_named_by(o.split.empty() ? o.out_path : o.split);
    // Example: OUT mic.WAV with no --output-format gives wav. Adding --output-format text gives
    // text, and the note below follows.
    o.output = w.output_option->count() == 0 && named ? *named : output_format_called(w.output);
    if (named && o.output != *named && !o.quiet)
        err << "pdmdec: note: writing " << w.output << " output (--output-format) into "
            << (o.split.empty() ? o.out_path : o.split)
            << ", whose name says " << output_format_name(*named) << "\n";
    o.sample_format = choice<io::pcm_encoding>(w.sample, {{"s24", io::pcm_encoding::s24},
                                                          {"s16", io::pcm_encoding::s16},
                                                          {"s32", io::pcm_encoding::s32},
                                                          {"f32", io::pcm_encoding::f32}});
    // The high-pass word is read only now, because its meaning depends on o.pdm_clock, which CLI11
    // has just filled.
    if (std::string problem = read_highpass(w.highpass, o.pdm_clock, o.chain); !problem.empty()) return problem;
    // The frequency is parsed from the word only when read_highpass left a positive corner.
    if (o.chain.highpass_corner > 0.0) o.highpass_hz = *parse_frequency(w.highpass);
    // True only when --rate is given and --decimation is not; check_options uses it to pick the
    // flat chain.
    o.decimation_from_rate = o.rate != 0 && w.decimation_option->count() == 0;
    o.interleave = choice<io::interleave>(w.interleave, {{"bit", io::interleave::bit}, {"byte", io::interleave::byte}});

    // The word "output" leaves o.tap untouched, so it stays in its default state.
    if (w.tap != "output")
        o.tap = choice<io::tap_stage>(
            w.tap, {{"cic", io::tap_stage::cic}, {"halfband", io::tap_stage::halfband}, {"all", io::tap_stage::all}});
    o.float_format = w.float_format == "hex" ? io::float_format::hex : io::float_format::decimal;
    o.tap_header = !w.no_header;
    return "";
}

// The checks that need the options together, in the order their messages
// are promised; why the options cannot run, or "".
std::string check_options(options& o, const option_words& w) {
    // A capture's data lines and edges make its channels.
    std::string problem = finish_capture_options(o.capture, w.capture, is_capture(o.input),
                                                 w.channels_option->count() > 0 ? o.channels : 0, o.channels);
    if (problem.empty())
        problem = array_conflicts(o, w.bus_word, w.select, w.channels_option->count() > 0,
                                  w.input_option->count() > 0, w.interleave_option->count() > 0);
    // Must run before conflicts, which reads o.chain through settle_chain.
    if (problem.empty()) problem = apply_fixed_point_options(w.fixed, o.chain);
    // Audio at a rate wants the flat chain, unless the chain or its
    // decimation is named.
    if (o.decimation_from_rate && !chain_given(w.fixed)) o.chain.chain = chain_kind::flat;
    if (problem.empty()) problem = conflicts(o, w.sample_option->count() > 0);
    if (problem.empty()) problem = tap_conflicts(o, w.no_header, w.float_option->count() > 0);
    return problem;
}

}  // namespace

command_line parse_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    command_line result;
    options& o = result.opts;
    option_words words;

    // This first string is the description printed at the top of --help.
    CLI::App app{"Decodes PDM one-bit audio into PCM samples: CIC by D/2, half-band by 2, DC blocker.", "pdmdec"};
    app.set_version_flag("--version", PDMDEC_VERSION);
    app.footer(examples);
    add_stream_options(app, o, words);
    add_chain_options(app, o, words, out);
    add_tap_options(app, words);
    add_array_options(app, o, words);
    add_run_options(app, o);
    add_capture_options(app, o.capture, words.capture);

    // A status here means CLI11 answered for itself: help, version or a parse error was already
    // written to `out` or `err`.
    if (const std::optional<int> status = parse_or_answer(app, argc, argv, pdmdec_usage_hint, out, err)) {
        result.status = *status;
        return result;
    }
    // Unlike the later checks, these messages go out unfiltered.
    std::string problem = read_option_words(o, words, err);
    if (!problem.empty()) {
        err << "pdmdec: " << problem << "\n" << pdmdec_usage_hint << "\n";
        result.status = usage_status;
        return result;
    }
    problem = check_options(o, words);
    if (!problem.empty()) {
        // Check messages can repeat what the user typed, such as a --select list or a --split
        // pattern, so they pass through printable first.
        err << "pdmdec: " << printable(problem, message_bytes) << "\n" << pdmdec_usage_hint << "\n";
        result.status = usage_status;
        return result;
    }
    // A capture's clock is measured first, unless given: its notes come then.
    if (!o.quiet && (o.pdm_clock_given || !is_capture(o.input))) err << decimation_choice_note(o) << upsampling_note(o);
    // Reached only when every check passed, so the caller may now create the output.
    result.run = true;
    return result;
}

}  // namespace pdm::app
