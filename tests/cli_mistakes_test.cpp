// The common mistakes each get a sentence naming their fix: a mistyped
// option, a packed capture read as text, text read as packed bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_files.hpp"

namespace {

using namespace testing_files;

run_result run(const char* program, const std::vector<std::string>& args) {
    std::string command = quoted(program);
    for (const auto& a : args) command += ' ' + quoted(a);
    return run_shell(command + " >/dev/null");
}

// The first line of what went to standard error.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(CliMistakes, AnUnknownOptionIsNamedWithTheNearestKnownOne) {
    temp_dir dir;
    write_file(dir / "in.txt", "0\n1\n");
    const std::string in = dir / "in.txt", out = dir / "out.wav";
    const struct {
        const char* program;
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        // A dropped letter, with IN and OUT around it taken for its value.
        {PDMDEC_PATH, {"--chanels", "2", in, out}, "pdmdec: unknown option --chanels; did you mean --channels?"},
        // Two letters swapped, and the = form.
        {PDMDEC_PATH, {"--decimaiton=64", in, out}, "pdmdec: unknown option --decimaiton; did you mean --decimation?"},
        {PDMDEC_PATH, {in, out, "--hihgpass", "off"}, "pdmdec: unknown option --hihgpass; did you mean --highpass?"},
        // Nothing near: the word alone.
        {PDMDEC_PATH, {"--speed", "3", in, out}, "pdmdec: unknown option --speed"},
        {PDMGEN_PATH, {"--durration", "1ms", "sine", "-o", out}, "pdmgen: unknown option --durration; did you mean --duration?"},
        {PDMCMP_PATH, {"--tolerence", "2", in, in}, "pdmcmp: unknown option --tolerence; did you mean --tolerance?"},
        // A negative value beside it is a value, not the unknown option.
        {PDMDEC_PATH, {"--gain", "-6", "--bogus", in, out}, "pdmdec: unknown option --bogus"},
        {PDMDEC_PATH, {"--gain", "-6.5", "--chanels", "2", in, out},
         "pdmdec: unknown option --chanels; did you mean --channels?"},
        {PDMGEN_PATH, {"--gain", "-12", "--durration", "1ms", "sine", "-o", out},
         "pdmgen: unknown option --durration; did you mean --duration?"},
    };
    for (const auto& c : cases) {
        const run_result r = run(c.program, c.args);
        EXPECT_EQ(r.status, 2) << c.error;
        EXPECT_EQ(first_line(r.errors), c.error);
        EXPECT_FALSE(fs::exists(out)) << c.error;
    }
    // A negative number is a value, not an option.
    EXPECT_EQ(run(PDMDEC_PATH, {"--gain", "-6", in, dir / "out.txt"}).status, 0);
}

// A packed capture (bytes of every value) read as text, and a text capture
// read as packed bytes: the run ends as it always has (status 0), with a
// note naming the option that reads it right.
TEST(CliMistakes, TheWrongInputFormatIsNamed) {
    temp_dir dir;
    std::string packed;
    for (int i = 0; i < 2048; ++i) packed += static_cast<char>((i * 37 + 0x8e) & 0xff);
    std::string text;
    for (int i = 0; i < 2048; ++i) text += i % 3 ? "1\n" : "0\n";
    // A text capture whose first bytes are fine but one byte further in is
    // not text: a stray byte, not a packed file.
    std::string stray = text + '\x01' + "end\n";
    const struct {
        const char* name;
        std::string content;
        std::vector<std::string> options;
        std::string note;  // expected in standard error
        std::string absent;
    } cases[] = {
        {"packed read as text", packed, {},
         "does not look like text: byte 0 is 0x8e, and reading stopped at byte 0 after 0 bits; if it holds packed bits, add "
         "--input-format raw-lsb (earliest bit in bit 0) or --input-format raw-msb (earliest bit in bit 7)\n", ""},
        {"text read as raw-msb", text, {"--input-format", "raw-msb"},
         "looks like text (its first bytes are digits, signs and white space) but was read as packed bits; if it "
         "holds one integer per bit, leave out --input-format or give --input-format text\n", ""},
        {"a stray byte far into text", stray, {}, "at text that is not a number", "does not look like text"},
        {"packed bits read as packed bits", packed, {"--input-format", "raw-lsb"}, "", "looks like text"},
    };
    for (const auto& c : cases) {
        write_file(dir / "in", c.content);
        std::vector<std::string> args = c.options;
        args.push_back(dir / "in");
        args.push_back(dir / "out.txt");
        const run_result r = run(PDMDEC_PATH, args);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_NE(r.errors.find(c.note), std::string::npos) << c.name << ": " << r.errors;
        if (!c.absent.empty()) {
            EXPECT_EQ(r.errors.find(c.absent), std::string::npos) << c.name << ": " << r.errors;
        }
        if (!c.note.empty()) {
            EXPECT_EQ(r.errors.rfind("pdmdec: note: ", 0), 0u) << c.name;
        }
    }
}

// Byte-interleaved channels take whole bytes in turn: 5 bytes past the last
// frame are bytes 0, 2, 4 of channel 0 and 1, 3 of channel 1.
TEST(CliMistakes, DroppedBitsAreCountedPerChannel) {
    temp_dir dir;
    write_file(dir / "in.bin", std::string(2 * 48 + 5, '\x55'));
    const run_result r = run(PDMDEC_PATH, {"--input-format", "raw-lsb", "--channels", "2", "--interleave", "byte",
                                           dir / "in.bin", dir / "out.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "pdmdec: note: the last 40 bits (24 of channel 0, 16 of channel 1) make no complete block of "
                        "384 bits for every channel and were dropped\n");
}

}  // namespace

namespace {

// --rate above what the decimation given gives: the resampler goes up, and the
// note says where the audio ends (0.398 of 24 kHz: the chain's 3 dB point)
// and which decimations keep the wanted band.
TEST(CliMistakes, UpsamplingIsNamed) {
    temp_dir dir;
    std::string bits;
    for (int i = 0; i < 768; ++i) bits += "0\n";
    write_file(dir / "in.txt", bits);
    const struct {
        std::vector<std::string> options;
        std::string note;
    } cases[] = {
        {{"--decimation", "128", "--rate", "48000"},
         "pdmdec: note: D = 128 gives 24000 Hz, below --rate 48000: the samples are resampled up and the audio ends "
         "near 9552 Hz, 3 dB down; --decimation 64 or less keeps the band of the wanted rate\n"},
        {{"--pdm-clock", "1.024M", "--decimation", "32", "--rate", "96000"},
         "pdmdec: note: D = 32 gives 32000 Hz, below --rate 96000: the samples are resampled up and the audio ends "
         "near 12736 Hz, 3 dB down; no decimation reaches that rate at this clock (the smallest, 16, gives 64000 Hz)\n"},
        {{"--decimation", "64", "--rate", "48000"}, ""},
        {{"--decimation", "128", "--rate", "16000"}, ""},
        {{"-q", "--decimation", "128", "--rate", "48000"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        args.push_back(dir / "in.txt");
        args.push_back(dir / "out.txt");
        const run_result r = run(PDMDEC_PATH, args);
        EXPECT_EQ(r.status, 0) << c.note;
        EXPECT_EQ(r.errors, c.note);
    }
}

}  // namespace
