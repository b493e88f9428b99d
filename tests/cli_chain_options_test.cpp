// --decimation, --gain, --invert and --highpass from the command line: with
// every input format, channel count and output format they give the plain
// reference decoder's samples; spelled out at their defaults they change
// no byte.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bit_streams.hpp"
#include "naive_decoder.hpp"
#include "test_files.hpp"

namespace {

using namespace bit_streams;
using namespace testing_files;

// One chain setting as it is given on the command line. Gain stays a string, so the very text
// passed to pdmdec is also parsed with std::stod for the reference.
struct config_case {
    int decimation;
    const char* gain;
    bool invert;
    bool highpass;
};

// --highpass is always spelled out as on or off, while --invert is a bare flag added only when
// set.
std::vector<std::string> chain_options(const config_case& c) {
    std::vector<std::string> args = {"--decimation", std::to_string(c.decimation), "--gain", c.gain, "--highpass",
                                     c.highpass ? "on" : "off"};
    if (c.invert) args.emplace_back("--invert");
    return args;
}

// The frames, channel 0 first, of channels decoded alone by the reference.
// --invert counts a set bit +1 in every stage (a zero sample stays +0.0,
// which f32 output shows).
std::vector<float> reference_frames(const std::vector<bits_t>& channels, const config_case& c) {
    const naive::variant v{static_cast<size_t>(c.decimation), std::stod(c.gain), c.invert, c.highpass};
    std::vector<std::vector<float>> decoded;
    for (const bits_t& bits : channels) decoded.push_back(naive::decode_variant(bits, v));
    std::vector<float> frames;
    // Interleaves the per-channel outputs frame by frame: sample i of channel 0, then of channel
    // 1, and so on. Every channel is taken to give as many samples as channel 0.
    for (size_t i = 0; i < decoded[0].size(); ++i)
        for (const auto& d : decoded) frames.push_back(d[i]);
    return frames;
}

// Writes one line per frame: each sample goes through naive::to_line_value, and a tab follows
// every value except each channels-th one, which gets a newline. With 3 channels, i = 0 and 1 end
// in a tab and i = 2 in a newline.
std::string as_text_lines(const std::vector<float>& frames, size_t channels) {
    std::string text;
    for (size_t i = 0; i < frames.size(); ++i)
        text += std::to_string(naive::to_line_value(frames[i])) + ((i + 1) % channels == 0 ? "\n" : "\t");
    return text;
}

std::string as_unit_floats(const std::vector<float>& frames) {
    std::string bytes;
    for (float x : frames) {
        // The expected f32 sample is the reference value times 2^-30, written as four bytes with
        // the low byte first; a reference value of 2^30 becomes 1.0f.
        const auto u = std::bit_cast<uint32_t>(std::ldexp(x, -30));
        for (int b = 0; b < 4; ++b) bytes += static_cast<char>(u >> (8 * b));
    }
    return bytes;
}

TEST(CliChainOptions, EveryInputFormatAndChannelCountGivesTheReferenceSamples) {
    temp_dir dir;
    std::mt19937 rng(120);
    // D = 18 and 126: blocks of 54 and 378 bits, not whole words or bytes.
    const config_case configs[] = {
        {48, "-3", true, false}, {18, "12.5", false, true}, {126, "0", true, true}, {64, "0", false, false}};
    struct layout {
        const char* input;  // text, raw-lsb, raw-msb
        const char* interleave;
        size_t unit;  // bits a channel takes its turn for
    };
    // Text input is only taken bit-interleaved; raw-msb is paired with byte interleaving, where
    // each channel takes 8 bits per turn.
    const layout layouts[] = {{"text", "bit", 1}, {"raw-lsb", "bit", 1}, {"raw-msb", "byte", 8}};
    for (const config_case& c : configs) {
        for (const layout& l : layouts) {
            for (const size_t channels : {1u, 3u}) {
                const std::string name = std::to_string(c.decimation) + " " + l.input + " " + l.interleave + " " +
                                         std::to_string(channels) + " channels";
                // Whole bytes of every channel, whole 32-bit words of the
                // stream, and a last block cut short.
                const size_t block = 3 * static_cast<size_t>(c.decimation);
                // Worked for D = 48: a block is 144 bits, and 144 * 40 + 72 = 5832 rounds up to
                // 5856. That is 40 whole blocks plus 96 bits, fewer than a block, so the last
                // block is cut short.
                const size_t length = (block * 40 + block / 2 + 31) / 32 * 32;
                std::vector<bits_t> alone;
                for (size_t ch = 0; ch < channels; ++ch) alone.push_back(random_bits(rng, length, 5000));
                const bits_t stream = interleave_channels(alone, l.unit);
                const bool text_input = std::string(l.input) == "text";
                // The raw-msb choice sets the bit order as_bytes packs; text input is written as
                // text.
                write_file(dir / "in", text_input ? as_text(stream) : as_bytes(stream, std::string(l.input) == "raw-msb"));

                std::vector<std::string> args = chain_options(c);
                args.insert(args.end(), {"-q", "--input-format", l.input, "--interleave", l.interleave, "--channels",
                                         std::to_string(channels), dir / "in"});
                std::vector<std::string> text_args = args, raw_args = args;
                text_args.push_back(dir / "out.txt");
                // The same decode runs twice, once to text and once to raw f32, so both output
                // paths are checked against one reference.
                raw_args.insert(raw_args.end(), {"--output-format", "raw", "--sample-format", "f32", dir / "out.f32"});
                if (text_input && std::string(l.interleave) == "byte") continue;
                ASSERT_EQ(run_pdmdec(text_args).status, 0) << name;
                ASSERT_EQ(run_pdmdec(raw_args).status, 0) << name;

                const std::vector<float> want = reference_frames(alone, c);
                // 40 whole blocks of 3 frames give 120 frames per channel; the leftover part block
                // adds none.
                ASSERT_EQ(want.size(), 120 * channels) << name;
                EXPECT_EQ(read_file(dir / "out.txt"), as_text_lines(want, channels)) << name;
                EXPECT_TRUE(read_file(dir / "out.f32") == as_unit_floats(want)) << name;
            }
        }
    }
}

// A block of 3*D bits need not end on a word or a byte: the frame that the
// input's last bits complete comes out, one bit (or byte) fewer and it does
// not.
TEST(CliChainOptions, TheLastBlockCountsWhereverTheInputEnds) {
    temp_dir dir;
    std::mt19937 rng(122);
    for (const int d : {16, 18, 22, 126}) {
        const size_t block = 3 * static_cast<size_t>(d);
        const config_case c{d, "0", false, true};
        for (const size_t channels : {1u, 2u}) {
            // 9 blocks of 3*D bits per channel, interleaved. For D = 16 with 2 channels, the 27th
            // frame ends at 48 * 9 * 2 = 864 bits; 64 more bits leave room for the longer cuts.
            const size_t frame_end = block * 9 * channels;  // stream bits that complete 27 frames
            const bits_t stream = random_bits(rng, frame_end + 64, 200);
            // Text ends at any bit; packed bytes at a byte.
            struct cut_case {
                size_t bits;
                bool raw;
            };
            // For D = 18 and 1 channel, frame_end is 486: text cuts at 485, 486, 487 and 499, and
            // byte cuts at 480, 488 and 512.
            std::vector<cut_case> cuts = {{frame_end - 1, false}, {frame_end, false}, {frame_end + 1, false},
                                          {frame_end + 13, false}, {(frame_end - 1) / 8 * 8, true},
                                          {(frame_end + 7) / 8 * 8, true}, {(frame_end + 7) / 8 * 8 + 24, true}};
            for (const cut_case& cut : cuts) {
                const bits_t input(stream.begin(), stream.begin() + static_cast<long>(cut.bits));
                std::vector<bits_t> alone(channels);
                // Bits are dealt round-robin to the channels, and a trailing group shorter than
                // the channel count is dropped.
                for (size_t i = 0; i + channels <= input.size(); i += channels)
                    for (size_t ch = 0; ch < channels; ++ch) alone[ch].push_back(input[i + ch]);
                // The reference, fed each channel's own bits, decides how many frames the cut
                // leaves, so the expected text needs no count worked out here.
                const std::string want = as_text_lines(reference_frames(alone, c), channels);
                const std::string name = "D " + std::to_string(d) + ", " + std::to_string(channels) +
                                         " channels, " + std::to_string(cut.bits) + " bits, " +
                                         (cut.raw ? "raw" : "text");
                write_file(dir / "in", cut.raw ? as_bytes(input) : as_text(input));
                // Only --decimation is passed. Gain 0 and highpass on in c are the defaults that
                // DefaultsSpelledOutChangeNoByte spells out, so pdmdec and the reference agree
                // without them.
                const run_result r = run_pdmdec({"-q", "--decimation", std::to_string(d), "--channels",
                                                 std::to_string(channels), "--input-format",
                                                 cut.raw ? "raw-lsb" : "text", dir / "in", dir / "out"});
                ASSERT_EQ(r.status, 0) << name;
                EXPECT_EQ(read_file(dir / "out"), want) << name;
            }
        }
    }
}

TEST(CliChainOptions, DefaultsSpelledOutChangeNoByte) {
    temp_dir dir;
    std::mt19937 rng(121);
    // 384 = 3 * 128 bits per block at the default decimation, times 2 channels for 300 blocks,
    // plus 40 bits that leave a part block.
    const bits_t bits = random_bits(rng, 384 * 2 * 300 + 40, 40000);
    write_file(dir / "in.txt", as_text(bits));
    write_file(dir / "in.bin", as_bytes(bits));
    const std::vector<std::string> defaults = {"--decimation", "128", "--gain", "0", "--highpass", "on"};
    const std::vector<std::vector<std::string>> combinations = {
        {"in.txt"},
        {"in.bin", "--input-format", "raw-msb", "--channels", "2", "--interleave", "byte"},
        {"in.bin", "--input-format", "raw-lsb", "--output-format", "wav", "--sample-format", "s16"},
        {"in.txt", "--channels", "2", "--output-format", "wav", "--sample-format", "f32"},
        {"in.txt", "--output-format", "flac", "--pdm-clock", "2048000"},
        {"in.bin", "--input-format", "raw-lsb", "--output-format", "raw", "--sample-format", "s24"},
    };
    for (const auto& combination : combinations) {
        // Element 2 is the output path, which the spelled copy replaces so that each run keeps its
        // own file.
        std::vector<std::string> plain = {"-q", dir / combination[0], dir / "plain"};
        plain.insert(plain.end(), combination.begin() + 1, combination.end());
        std::vector<std::string> spelled = plain;
        spelled[2] = dir / "spelled";
        spelled.insert(spelled.end(), defaults.begin(), defaults.end());
        ASSERT_EQ(run_pdmdec(plain).status, 0) << combination.size();
        const run_result r = run_pdmdec(spelled);
        ASSERT_EQ(r.status, 0) << r.errors;
        // Guards against the comparison passing on two empty outputs.
        EXPECT_FALSE(read_file(dir / "plain").empty());
        EXPECT_TRUE(read_file(dir / "plain") == read_file(dir / "spelled")) << combination[0] << " " << combination[1];
    }
}

}  // namespace
