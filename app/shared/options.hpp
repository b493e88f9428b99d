// The decode settings of a command line, which pdmdec reads from its options
// and pdmgen from those of --expect, and the checks and notes both give.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/shared/capture_options.hpp"
#include "driver/decode_input.hpp"
#include "engine/channel_layout.hpp"
#include "filters/chain.hpp"
#include "input/channel_split.hpp"
#include "output/audio_sample_writer.hpp"
#include "output/stage_text_writer.hpp"

namespace pdm::app {

using pdm::input_format;
using pdm::is_capture;
enum class output_format { text, wav, flac, raw };

struct options {
    std::string in_path;   // "-" is standard input
    std::string out_path;  // "-" is standard output
    input_format input = input_format::text;
    output_format output = output_format::text;
    io::pcm_encoding sample_format = io::pcm_encoding::s24;
    io::interleave interleave = io::interleave::bit;
    int channels = 1;  // channels in the stream; with a bus word, its microphones 0 to channels-1
    // Bits of a bus word (8, 16, 32 or 64; one word a PDM clock, bit k for
    // microphone k), stored in bus_order; 0: --interleave says how the
    // channels share the stream.
    int bus_word = 0;
    byte_order bus_order = byte_order::little_endian;
    std::vector<int> select;  // --select: the channels decoded, in this order; empty: all
    std::string split;        // --split: one file per channel, named by this pattern; empty: OUT
    int64_t pdm_clock = 3072000;
    chain_config chain;  // decimation ratio, gain, polarity, DC blocker
    // The output rate the decoded stream is resampled to; 0: no resampling.
    int64_t rate = 0;
    // --rate without --decimation: the decimation follows the rate and the
    // clock (decimation_for_rate), once the clock is known.
    bool decimation_from_rate = false;
    // --highpass HZ: the corner in Hz, kept to place it again once a
    // capture's clock is measured; 0: on or off.
    double highpass_hz = 0.0;
    bool quiet = false;  // no notes on standard error
    bool progress = false;  // the progress line even off a terminal, or with quiet
    // --tap: another stage's values instead of the samples (text output).
    std::optional<io::tap_stage> tap;
    io::float_format float_format = io::float_format::decimal;
    bool tap_header = true;
    int threads = 0;     // decoding threads; 0: the cores available
    bool pdm_clock_given = false;  // a capture measures its clock otherwise
    capture_options capture;       // the lines and edges of a capture input

    // The decoder takes one sample from every `decimation` bits of a channel.
    double decoded_rate() const { return static_cast<double>(pdm_clock) / chain.decimation; }
    // Whether the output is resampled: --rate given, and not the decoded rate
    // itself.
    bool resamples() const { return rate != 0 && rate * chain.decimation != pdm_clock; }
    // The rate of the samples written: --rate, else clock / decimation (a
    // whole number whenever an audio file is written).
    int sample_rate() const { return static_cast<int>(rate != 0 ? rate : pdm_clock / chain.decimation); }
    // Where the channels are in the stream and which are decoded.
    channel_layout layout() const;
    // What the file driver needs of them.
    decode_settings decoding(bool live) const;
    // Channels in a decoded frame.
    int decoded_channels() const { return select.empty() ? channels : static_cast<int>(select.size()); }
    // Channels in each output file: one with --split.
    int file_channels() const { return split.empty() ? decoded_channels() : 1; }
    // The channel number of frame channel i, as --select and --split name it.
    int channel_number(int i) const { return select.empty() ? i : select[static_cast<size_t>(i)]; }
};

constexpr int usage_status = 2;

// The words --output-format (and pdmgen's --expect-format) take: text, wav,
// flac, raw.
output_format output_format_called(const std::string& name);
const char* output_format_name(output_format format);
// The format a file's name asks for: it ends in .wav, .flac or .raw, in any
// case. nullopt for any other name: text is never named.
std::optional<output_format> output_format_named_by(const std::string& path);

// What keeps a wav or flac file from holding the samples at their rate
// (flac's highest rate, the bytes a second a wav header can state); empty
// when it can, or when the output is not audio.
std::string container_limit_problem(const options& o);

// Reads --highpass as both programs take it: on (the default corner), off
// (no DC blocker), or a corner in Hz (20, 20Hz, 0.5k) at a PDM clock of
// `clock` Hz, into `chain`. Returns why not, or "" when all is well; the
// corner's range is checked with the decimation (chain_config_error).
std::string read_highpass(const std::string& text, int64_t clock, chain_config& chain);

// Why this chain cannot run, as a sentence naming the option to change; "" when it can.
std::string chain_problem(const chain_config& chain, int64_t clock);

// Chooses the decimation from --rate and the clock when it follows the
// rate, and places a --highpass corner given in Hz for that clock. Returns
// why the chain cannot run, as chain_problem does, or "".
std::string settle_chain(options& o);

// The note saying which decimation the rate chose, and how flat the band is
// with it; "" when the decimation was given (or is the default).
std::string decimation_choice_note(const options& o);

// A note for a decoded rate below --rate (the resampler would go up, and
// the audio band ends at the chain's): where the band ends and the
// decimation that avoids it; "" when the chain's rate is the wanted one or
// above.
std::string upsampling_note(const options& o);

}  // namespace pdm::app
