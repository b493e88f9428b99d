// The command line beyond `pdmdec IN OUT`: wrong options, input formats,
// standard input and output.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "audio_files.hpp"
#include "bit_streams.hpp"
#include "naive_decoder.hpp"
#include "test_files.hpp"

namespace {

using namespace testing_files;
using namespace bit_streams;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

struct bad_case {
    const char* name;
    std::vector<std::string> options;  // placed before IN OUT
    std::vector<std::string> paths = {"in.txt", "out.txt"};
};

const std::vector<bad_case> bad_cases = {
    {"unknown option", {"--speed", "3"}},
    {"unknown input format", {"--input-format", "raw"}},
    {"unknown output format", {"--output-format=mp3"}},
    {"unknown sample format", {"--output-format", "wav", "--sample-format", "u8"}},
    {"unknown interleave", {"--input-format", "raw-lsb", "--interleave", "word"}},
    {"no channels", {"--channels", "0"}},
    {"sixty-five channels", {"--channels=65"}},
    {"channels not a number", {"--channels", "two"}},
    {"clock not a number", {"--pdm-clock", "fast"}},
    {"clock with an exponent", {"--pdm-clock", "3.072e6"}},
    {"clock zero", {"--pdm-clock", "0"}},
    {"clock negative", {"--pdm-clock", "-3072000"}},
    {"clock not a multiple of 128 for wav", {"--pdm-clock", "3072001", "--output-format", "wav"}},
    {"clock not a multiple of 128 for flac", {"--pdm-clock", "3072064", "--output-format", "flac"}},
    {"rate zero", {"--rate", "0"}},
    {"rate negative", {"--rate", "-16000"}},
    {"rate not a number", {"--rate", "fast"}},
    {"rate beyond what flac holds", {"--rate", "700000", "--output-format", "flac"}},
    {"unknown sample format for raw", {"--output-format", "raw", "--sample-format", "s8"}},
    {"decimation odd", {"--decimation", "63"}},
    {"decimation below 16", {"--decimation", "14"}},
    {"decimation above 128", {"--decimation", "130"}},
    {"decimation not a whole number", {"--decimation", "64.5"}},
    {"clock not a multiple of the decimation for wav", {"--decimation", "58", "--output-format", "wav"}},
    {"gain not a number", {"--gain", "nan"}},
    {"gain in hexadecimal", {"--gain", "0x10"}},
    {"gain beyond 200 dB", {"--gain", "201"}},
    {"unknown highpass", {"--highpass", "maybe"}},
    {"clock in hexadecimal", {"--pdm-clock", "0x2EE000"}},
    {"clock with a fraction of a Hz", {"--pdm-clock", "3.0721234M"}},
    {"a hundred channels with a leading zero (not octal 64)", {"--channels", "0100"}},
    {"option without its value", {"--channels"}},
    {"byte interleave of text", {"--interleave", "byte", "--channels", "2"}},
    {"flac cannot hold floats", {"--output-format", "flac", "--sample-format", "f32"}},
    {"flac cannot hold 32 bits", {"--output-format", "flac", "--sample-format", "s32"}},
    {"sample format for text output", {"--sample-format", "s16"}},
    {"no paths", {}, {}},
    {"one path", {}, {"in.txt"}},
    {"three paths", {}, {"in.txt", "out.txt", "more.txt"}},
};

// Each case runs with its options followed by its paths under the temporary directory, and must
// exit with status 2 and write exactly two lines to standard error: a line starting "pdmdec: " and
// the usage line. Because neither out.txt nor more.txt may exist afterwards, every refusal must
// come before any output file is created.
TEST(CliOptions, MistakesGiveOneLineStatusTwoAndNoOutput) {
    temp_dir dir;
    // 768 zeros make two whole blocks of valid text input, so only the options can be at fault.
    write_file(dir / "in.txt", as_text(std::vector<int>(768, 0)));
    for (const bad_case& c : bad_cases) {
        std::vector<std::string> args = c.options;
        // The "no paths" case appends nothing here, leaving the options as the whole command line.
        for (const std::string& p : c.paths) args.push_back(dir / p);
        const run_result r = run_pdmdec(args);
        EXPECT_EQ(r.status, 2) << c.name;
        const std::vector<std::string> lines = lines_of(r.errors);
        // ASSERT rather than EXPECT: with fewer than two lines, reading lines[1] below would go
        // out of range, so the test stops at the first such case.
        ASSERT_EQ(lines.size(), 2u) << c.name << ": " << r.errors;
        // rfind with position 0 matches only at the start, so this checks a prefix and returns 0
        // when it is there.
        EXPECT_EQ(lines[0].rfind("pdmdec: ", 0), 0u) << c.name << ": " << r.errors;
        EXPECT_EQ(lines[1].rfind("usage: pdmdec [OPTIONS] IN OUT", 0), 0u) << c.name;
        EXPECT_FALSE(fs::exists(dir / "out.txt")) << c.name;
        EXPECT_FALSE(fs::exists(dir / "more.txt")) << c.name;
    }
}

// A leading zero is not octal, and clocks may be written as people write
// them: the rate in the header and the channel count are the decimal ones.
TEST(CliOptions, NumbersAreDecimalAndClocksMayCarryASuffix) {
    temp_dir dir;
    // 384 * 2 * 2 = 1536 bits packed as bytes; with two channels each gets 768 bits, two blocks of
    // 384, and at three samples per block that makes the 6 frames checked below.
    write_file(dir / "in.bin", as_bytes(std::vector<int>(384 * 2 * 2, 1)));
    // In every row the expected rate is the clock divided by 128: 3072000 / 128 = 24000, 2048000 /
    // 128 = 16000, 1024000 / 128 = 8000, and "0128" is decimal 128, giving 1, where octal would
    // give a different value.
    const struct {
        const char* clock;
        int rate;
    } clocks[] = {{"03072000", 24000}, {"3.072M", 24000}, {"2048k", 16000}, {"1.024M", 8000}, {"0128", 1}};
    for (const auto& c : clocks) {
        // The channel count "02" also carries a leading zero, and must still read as 2.
        const run_result r = run_pdmdec({"--input-format", "raw-lsb", "--channels", "02", "--pdm-clock", c.clock,
                                         "--output-format", "wav", dir / "in.bin", dir / "out.wav"});
        ASSERT_EQ(r.status, 0) << c.clock << ": " << r.errors;
        const read_back got = read_audio(dir / "out.wav");
        EXPECT_EQ(got.info.samplerate, c.rate) << c.clock;
        EXPECT_EQ(got.info.channels, 2) << c.clock;
        EXPECT_EQ(got.info.frames, 6) << c.clock;
    }
}

// 2500000 / 128 = 19531.25 is not a whole rate, so WAV output is refused with status 2, a hint
// naming --rate, and no file created.
TEST(CliOptions, AClockWithoutAWholeRateSuggestsRate) {
    temp_dir dir;
    write_file(dir / "in.txt", as_text(std::vector<int>(768, 0)));
    const run_result refused = run_pdmdec({"--pdm-clock", "2500000", "--output-format", "wav", dir / "in.txt", dir / "out.wav"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.errors.find("add --rate"), std::string::npos) << refused.errors;
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
    // Text and raw output have no rate to state; --rate lets a file have one.
    EXPECT_EQ(run_pdmdec({"--pdm-clock", "2500000", dir / "in.txt", dir / "out.txt"}).status, 0);
    EXPECT_EQ(run_pdmdec({"--pdm-clock", "2500000", dir / "in.txt", dir / "out.raw"}).status, 0);
    EXPECT_EQ(run_pdmdec({"--pdm-clock", "2500000", "--rate", "16000", "--output-format", "wav", dir / "in.txt",
                          dir / "out.wav"}).status, 0);
    // out.txt, written with the 2500000 clock, must equal the output of a run without the option,
    // so the clock leaves the text samples unchanged.
    ASSERT_EQ(run_pdmdec({dir / "in.txt", dir / "default.txt"}).status, 0);
    EXPECT_EQ(read_file(dir / "out.txt"), read_file(dir / "default.txt"));
}

TEST(CliOptions, HelpNamesEveryOptionAndVersionPrints) {
    temp_dir dir;
    // The second argument is shell redirection, so the help text is read back from a file rather
    // than from the run result.
    const run_result help = run_pdmdec({"--help"}, "> " + quoted(dir / "help"));
    EXPECT_EQ(help.status, 0);
    const std::string text = read_file(dir / "help");
    for (const char* option : {"--input-format", "--channels", "--interleave", "--output-format", "--sample-format",
                               "--pdm-clock", "--rate", "--decimation", "--gain", "--invert", "--highpass", "--quiet",
                               "--version", "Examples:", "Choosing options"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
    const run_result version = run_pdmdec({"--version"}, "> " + quoted(dir / "version"));
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(read_file(dir / "version").rfind("pdmdec ", 0), 0u);
    EXPECT_NE(read_file(dir / "version").find("MIT licence"), std::string::npos);
    // What cannot be written is a failure there too.
    for (const char* option : {"--help", "--version"}) {
        // /dev/full fails every write with ENOSPC, so printing help or the version must end in
        // status 255 and a two-line problem message, not in silent success.
        const run_result full = run_pdmdec({option}, "> /dev/full");
        EXPECT_EQ(full.status, 255) << option;
        EXPECT_EQ(full.errors, "\n standard output write problem\n No space left on device\n") << option;
    }
}

// Without --output-format the output's name chooses the format, in any case;
// the option always wins, and a name that says otherwise is noted.
TEST(CliOptions, OutputFormatFromTheFileName) {
    temp_dir dir;
    std::mt19937 rng(93);
    // 768 bits give 6 samples, the line count checked for text output below.
    write_file(dir / "in.txt", as_text(random_bits(rng, 384 * 2, 20)));
    // starts holds the format's magic bytes ("RIFF" for WAV, "fLaC" for FLAC). The rows show that
    // only the last suffix counts and in any letter case, that a bare "wav" with no dot stays
    // text, and that an explicit format disagreeing with a .wav name gives a note unless -q is
    // given.
    const struct {
        std::vector<std::string> options;
        const char* name;
        const char* starts;  // the file's first bytes; "-" for text
        bool noted;
    } cases[] = {
        {{}, "out.wav", "RIFF", false},
        {{}, "OUT.WAV", "RIFF", false},
        {{}, "out.Flac", "fLaC", false},
        {{}, "out.txt", "-", false},
        {{}, "out.wav.txt", "-", false},
        {{}, "wav", "-", false},
        {{"--output-format", "text"}, "out.wav", "-", true},
        {{"--output-format", "flac"}, "out.wav", "fLaC", true},
        {{"--output-format", "text", "-q"}, "out.wav", "-", false},
        {{"--output-format", "wav"}, "out.wav", "RIFF", false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {dir / "in.txt", dir / c.name});
        const run_result r = run_pdmdec(args);
        EXPECT_EQ(r.status, 0) << c.name;
        const std::string out = read_file(dir / c.name);
        if (std::string(c.starts) == "-")
            EXPECT_EQ(parse_lines(out).size(), 6u) << c.name;
        else
            EXPECT_EQ(out.substr(0, 4), c.starts) << c.name;
        // Whether the note appears must match noted exactly, so an unexpected note fails just as a
        // missing one does.
        EXPECT_EQ(r.errors.find("whose name says") != std::string::npos, c.noted) << c.name << ": " << r.errors;
        if (c.noted) {
            // c.options[1] is the value after --output-format; every noted row has at least those
            // two options.
            const std::string note = "pdmdec: note: writing " + c.options[1] + " output (--output-format) into " +
                                     (dir / c.name) + ", whose name says wav\n";
            EXPECT_EQ(r.errors.substr(0, note.size()), note) << c.name;
        }
        // Several rows reuse out.wav, so the file is removed to keep one case's output from being
        // read by the next.
        fs::remove(dir / c.name);
    }
}

// Builds the expected text output: the naive decoder's samples in decimal, one per line.
std::string expected_text(const bits_t& bits) {
    std::string text;
    for (long v : naive::decode(bits)) text += std::to_string(v) + "\n";
    return text;
}

TEST(CliOptions, TextAndBothByteOrdersGiveTheSameSamples) {
    temp_dir dir;
    std::mt19937 rng(6);
    // 384 * 40 + 8 * 17 = 15496 bits, 1937 whole bytes: 40 blocks give 120 samples, and the 136
    // bits left over are dropped, as the size check below confirms.
    const bits_t bits = random_bits(rng, 384 * 40 + 8 * 17);  // whole bytes, an incomplete last block
    write_file(dir / "in.txt", as_text(bits));
    write_file(dir / "in.lsb", as_bytes(bits, false));
    write_file(dir / "in.msb", as_bytes(bits, true));
    const std::string expected = expected_text(bits);
    ASSERT_EQ(parse_lines(expected).size(), 120u);

    // Each encoding of the same bits is read with its matching --input-format, and all three must
    // give the naive decoder's text exactly.
    ASSERT_EQ(run_pdmdec({"--input-format", "text", dir / "in.txt", dir / "text.out"}).status, 0);
    ASSERT_EQ(run_pdmdec({"--input-format=raw-lsb", dir / "in.lsb", dir / "lsb.out"}).status, 0);
    ASSERT_EQ(run_pdmdec({"--input-format", "raw-msb", dir / "in.msb", dir / "msb.out"}).status, 0);
    EXPECT_EQ(read_file(dir / "text.out"), expected);
    EXPECT_EQ(read_file(dir / "lsb.out"), expected);
    EXPECT_EQ(read_file(dir / "msb.out"), expected);
}

// The 1920 bits pack into 240 bytes; each file keeps 48 * 4 bytes plus cut bytes, so the output
// must be the first 4 * 3 = 12 samples, and the note counts 8 * cut dropped bits, for example 376
// when cut is 47, with no note when cut is 0.
TEST(CliOptions, TruncatedRawInputDropsTheIncompleteBlock) {
    temp_dir dir;
    std::mt19937 rng(7);
    const bits_t bits = random_bits(rng, 384 * 5);
    const std::string expected = expected_text(bits);
    // 48 bytes make a block; cut the file in the last block, in the middle of a word.
    for (size_t cut : {0u, 1u, 2u, 3u, 5u, 47u}) {
        write_file(dir / "in.bin", as_bytes(bits).substr(0, 48 * 4 + cut));
        const run_result r = run_pdmdec({"--input-format", "raw-lsb", dir / "in.bin", dir / "out.txt"});
        EXPECT_EQ(r.status, 0) << cut;
        EXPECT_EQ(r.errors, cut == 0 ? ""
                                     : "pdmdec: note: the last " + std::to_string(8 * cut) +
                                           " bits make no complete block of 384 bits and were dropped\n")
            << cut;
        const std::vector<long> got = parse_lines(read_file(dir / "out.txt"));
        const std::vector<long> whole = parse_lines(expected);
        EXPECT_EQ(got, std::vector<long>(whole.begin(), whole.begin() + 12)) << cut;
    }
}

TEST(CliOptions, PipesGiveWhatFilesGive) {
    temp_dir dir;
    std::mt19937 rng(8);
    // Over 64 KiB of packed bytes, so that a pipe hands them over in pieces.
    const bits_t bits = random_bits(rng, 384 * 2 * 800 + 8 * 100);
    write_file(dir / "in.txt", as_text(bits));
    write_file(dir / "in.bin", as_bytes(bits));
    struct pipe_case {
        std::vector<std::string> options;
        std::string input;
    };
    // Text input, MSB-first bytes, and LSB-first bytes as two channels, each first decoded file to
    // file.
    for (const pipe_case& c : {pipe_case{{}, "in.txt"}, pipe_case{{"--input-format", "raw-msb"}, "in.bin"},
                               pipe_case{{"--input-format", "raw-lsb", "--channels", "2"}, "in.bin"}}) {
        std::string options;
        // The options are joined unquoted; that works only because none of them contains a space
        // or shell character.
        for (const std::string& o : c.options) options += " " + o;
        std::vector<std::string> args = c.options;
        args.push_back(dir / c.input);
        args.push_back(dir / "file.out");
        ASSERT_EQ(run_pdmdec(args).status, 0) << options;
        // cat on both sides makes standard input and standard output pipes rather than files.
        const run_result piped = run_shell("cat " + quoted(dir / c.input) + " | " + quoted(PDMDEC_PATH) + options +
                                           " - - | cat > " + quoted(dir / "pipe.out"));
        EXPECT_EQ(piped.status, 0) << options;
        EXPECT_EQ(piped.errors, "") << options;
        // Without this, two empty outputs would pass the equality check.
        EXPECT_FALSE(read_file(dir / "file.out").empty()) << options;
        EXPECT_EQ(read_file(dir / "pipe.out"), read_file(dir / "file.out")) << options;
    }
}

TEST(CliOptions, OneFileAsInputAndOutputIsRefusedWhateverTheFormat) {
    temp_dir dir;
    const std::string data = as_bytes(std::vector<int>(384 * 2, 1));
    write_file(dir / "in.bin", data);
    // A second spelling, with "." inserted, names the same file, so a check that compared the path
    // strings alone would miss it.
    const std::string other_spelling = (dir.path() / "." / "in.bin").string();
    const run_result r = run_pdmdec({"--input-format", "raw-lsb", "--output-format", "wav", dir / "in.bin", other_spelling});
    // The refusal exits with status 255, and the input's bytes must be unchanged, so the output
    // was not truncated first.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.errors, "\n " + (dir / "in.bin") + " and " + other_spelling + " are the same file; nothing written\n");
    EXPECT_EQ(read_file(dir / "in.bin"), data);
    // Standard input and output are not checked: here they are two files.
    const run_result streams =
        run_pdmdec({"--input-format", "raw-lsb", "-", "-"}, "< " + quoted(dir / "in.bin") + " > " + quoted(dir / "out.txt"));
    EXPECT_EQ(streams.status, 0);
    EXPECT_EQ(parse_lines(read_file(dir / "out.txt")).size(), 6u);
}

TEST(CliOptions, MissingInputLeavesAnEmptyAudioFile) {
    temp_dir dir;
    // The output is created before the input is opened, as for text.
    const run_result r = run_pdmdec({"--input-format", "raw-lsb", "--output-format", "wav", dir / "none.bin",
                                     dir / "out.wav"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.errors, "\n " + (dir / "none.bin") + " read problem\n No such file or directory\n");
    EXPECT_TRUE(fs::exists(dir / "out.wav"));
    EXPECT_EQ(fs::file_size(dir / "out.wav"), 0u);
}

}  // namespace
