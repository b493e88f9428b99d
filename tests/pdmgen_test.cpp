// pdmgen end to end: its units, its mistakes, and that what it writes is
// what pdmdec and a C compiler make of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "app/shared/units.hpp"
#include "test_files.hpp"

namespace {

using namespace testing_files;

TEST(Units, ReadAsPeopleWriteThem) {
    const struct {
        const char* text;
        double hz;
    } frequencies[] = {{"440", 440}, {"1k", 1000}, {"1.5kHz", 1500}, {"3.072M", 3072000}, {"20KHZ", 20000},
                       {"2e3hz", 2000}};
    for (const auto& f : frequencies) EXPECT_EQ(pdm::app::parse_frequency(f.text), f.hz) << f.text;
    for (const char* bad : {"", "k", "1x", "1kk", "1 k", "1kHzz", "inf", "nan", "1m", "++1"})
        EXPECT_FALSE(pdm::app::parse_frequency(bad)) << bad;

    EXPECT_NEAR(*pdm::app::parse_level("-6dBFS"), 0.501187, 1e-6);
    EXPECT_NEAR(*pdm::app::parse_level("+6dB"), 1.995262, 1e-6);
    EXPECT_EQ(pdm::app::parse_level("0dBFS"), 1.0);
    EXPECT_EQ(pdm::app::parse_level("-0.25"), -0.25);
    for (const char* bad : {"", "-6 dBFS", "-6dBV", "dBFS", "half"}) EXPECT_FALSE(pdm::app::parse_level(bad)) << bad;

    EXPECT_EQ(pdm::app::parse_duration("0.5s")->clocks(3072000), 1536000);
    EXPECT_EQ(pdm::app::parse_duration("250ms")->clocks(2048000), 512000);
    EXPECT_EQ(pdm::app::parse_duration("2")->clocks(1000), 2000);
    EXPECT_EQ(pdm::app::parse_duration("307200bits")->clocks(48000), 307200);
    EXPECT_EQ(pdm::app::parse_duration("384b")->clocks(48000), 384);
    for (const char* bad : {"", "-1s", "1.5bits", "1min", "s", "1e300s"})
        EXPECT_FALSE(pdm::app::parse_duration(bad)) << bad;
}

TEST(Pdmgen, MistakesGiveStatusTwoAndNoFile) {
    const std::vector<std::vector<std::string>> cases = {
        {"--help2", "sine"},
        {"sine,f=1x"},
        {"sine,freq=1k"},
        {"chirp"},
        {"sine,level=-1dBFS"},                       // beyond the order-2 limit
        {"--order", "4", "sine,level=-4dBFS"},       // beyond the order-4 limit
        {"--order", "3", "sine"},
        {"overload,level=-6dBFS"},                   // an overload must pass full scale
        {"sine,f=2M"},                               // beyond half the clock
        {"--duration", "1min", "sine"},
        {"--pdm-clock", "3.072", "sine"},             // not a whole number of Hz
        {"--interleave", "byte", "--channels", "2", "sine"},  // text cannot be byte-interleaved
        {"--format", "raw-lsb", "--duration", "12bits", "sine"},
        {"--format", "c-array", "--array-name", "2bad", "sine"},
        {"--channels", "3", "sine", "dc"},
        {"--sample-format", "s16", "sine"},
        {"--tap", "all", "sine"},                     // shapes an expected output that is not asked for
        {"--decimation", "101", "--expect", "e.txt", "sine"},
        {"--expect-format", "flac", "--sample-format", "f32", "--expect", "e.flac", "sine"},
        {"sweep,f=1k,f2=1k"},                         // log(f2 / f) is 0: nothing to sweep, no number
        {"--pdm-clock", "2147483520", "--expect", "e.flac", "sine"},  // 16.8 MHz: beyond flac's rates
        {"--seed", "-1", "noise"},                   // was 2^64 - 1
        {"--seed", "99999999999999999999", "noise"},  // was 2^64 - 1 as well
        {"--seed", "0x10", "noise"},
        {"--expect-format", "c-array", "--sample-format", "s16", "--expect", "e.h", "sine"},  // C arrays are int32
        {"--tap", "cic", "--expect", "e.h", "sine"},  // the floating chain's taps are text only
        {"--pdm-clock", "3000000", "--expect", "e.h", "sine"},  // 23437.5 Hz is no whole rate to #define
    };
    temp_dir dir;
    for (const auto& c : cases) {
        std::vector<std::string> args = c;
        args.insert(args.end(), {"-o", dir / "out"});
        const run_result r = run_pdmgen(args);
        EXPECT_EQ(r.status, 2) << c[0] << ": " << r.errors;
        EXPECT_NE(r.errors.find("pdmgen: "), std::string::npos) << c[0];
        EXPECT_FALSE(fs::exists(dir / "out")) << c[0];
    }
    // The stimulus and its expected output in one file would hold neither.
    EXPECT_EQ(run_pdmgen({"sine", "-o", dir / "same", "--expect", dir / "same"}).status, 2);
    EXPECT_FALSE(fs::exists(dir / "same"));
    EXPECT_EQ(run_pdmgen({"sine", "--duration", "10ms", "-o", "/dev/null", "--expect", "/dev/null"}).status, 0);
    const run_result help = run_shell(quoted(PDMGEN_PATH) + " --help > " + quoted(dir / "help"));
    EXPECT_EQ(help.status, 0);
    for (const char* signal : {"sine", "two-tone", "sweep", "silence", "dc", "step", "square", "noise", "impulse",
                               "overload"})
        EXPECT_NE(read_file(dir / "help").find(std::string("\n  ") + signal), std::string::npos) << signal;
}

// One file under two names is refused before either is written, however
// the second name reaches it; a file made for the run is not left behind.
TEST(Pdmgen, OneFileUnderTwoNamesIsRefused) {
    temp_dir dir;
    const std::string stimulus = dir / "s.txt", content = "0\n1\n";
    fs::create_symlink(stimulus, dir / "link.txt");
    fs::create_hard_link(dir / "link.txt", dir / "hard.txt");
    const struct {
        std::string out, expect, redirect;
    } cases[] = {
        {stimulus, dir / "./s.txt", ""},
        {stimulus, dir / "link.txt", ""},
        {stimulus, dir / "hard.txt", ""},
        {dir / "link.txt", stimulus, ""},
        {stimulus, "/dev/stdout", " >>" + quoted(stimulus)},
        {"/dev/stdout", stimulus, " 1<>" + quoted(stimulus)},
        {"-", stimulus, " 1<>" + quoted(stimulus)},
    };
    for (const auto& c : cases) {
        write_file(stimulus, content);
        const run_result r = run_shell(quoted(PDMGEN_PATH) + " --duration 10ms sine -o " + quoted(c.out) +
                                       " --expect " + quoted(c.expect) + c.redirect);
        EXPECT_EQ(r.status, 2) << c.out << " " << c.expect << c.redirect;
        EXPECT_NE(r.errors.find("same file; nothing written"), std::string::npos) << r.errors;
        EXPECT_EQ(read_file(stimulus), content) << c.out << " " << c.expect << c.redirect;
    }
    const run_result fresh = run_pdmgen({"sine", "-o", dir / "new.txt", "--expect", dir / "./new.txt"});
    EXPECT_EQ(fresh.status, 2);
    EXPECT_FALSE(fs::exists(dir / "new.txt"));
}

// The sample rate in a WAV file's header (after RIFF, WAVE and the fmt
// chunk's header and first fields).
long wav_rate(const std::string& path) {
    const std::string header = read_file(path);
    if (header.size() < 28 || header.compare(12, 4, "fmt ") != 0) return -1;
    long rate = 0;
    for (int i = 3; i >= 0; --i) rate = rate * 256 + static_cast<unsigned char>(header[24 + static_cast<size_t>(i)]);
    return rate;
}

// A clock copied from one program's command line to the other's is the same
// clock there, or is refused by both: whole Hz, decimal, k or M, Hz.
TEST(ClockText, BothProgramsReadTheSameClock) {
    constexpr long refused = 0;
    const struct {
        const char* text;
        long hz;
    } clocks[] = {
        {"3072000", 3072000},  {"03072000", 3072000}, {"3072000Hz", 3072000}, {"3.072M", 3072000},
        {"3.072MHz", 3072000}, {"3072k", 3072000},    {"3072kHz", 3072000},   {"3072khz", 3072000},
        {"2.048MHZ", 2048000}, {"1.024M", 1024000},
        {"1e6", refused},      {"3.072e6", refused},  {"3.072", refused},     {"3.0721234M", refused},
        {"3072K", refused},    {"3.072m", refused},   {"3.072GHz", refused},  {"0x2EE000", refused},
        {"-3072000", refused}, {"+3072000", refused}, {"3072000 Hz", refused}, {"MHz", refused},
        {"3.072MHzHz", refused},
    };
    temp_dir dir;
    ASSERT_EQ(run_pdmgen({"silence", "--duration", "1280bits", "-o", dir / "bits.txt"}).status, 0);
    for (const auto& c : clocks) {
        fs::remove(dir / "expected.wav");
        fs::remove(dir / "decoded.wav");
        const run_result gen = run_pdmgen({"silence", "--duration", "1280bits", "--pdm-clock", c.text, "-o",
                                           dir / "gen.txt", "--expect", dir / "expected.wav"});
        const run_result dec =
            run_pdmdec({"--pdm-clock", c.text, "--output-format", "wav", dir / "bits.txt", dir / "decoded.wav"});
        if (c.hz == refused) {
            EXPECT_EQ(gen.status, 2) << c.text;
            EXPECT_EQ(dec.status, 2) << c.text;
            continue;
        }
        ASSERT_EQ(gen.status, 0) << c.text << ": " << gen.errors;
        ASSERT_EQ(dec.status, 0) << c.text << ": " << dec.errors;
        EXPECT_EQ(wav_rate(dir / "expected.wav"), c.hz / 128) << c.text;
        EXPECT_EQ(wav_rate(dir / "decoded.wav"), c.hz / 128) << c.text;
    }
}

// The expected output is what pdmdec makes of the written bits, for each
// layout pdmdec reads.
TEST(Pdmgen, ExpectedOutputIsWhatPdmdecGives) {
    const struct {
        std::vector<std::string> gen;  // pdmgen's arguments
        std::vector<std::string> dec;  // the matching pdmdec options
    } cases[] = {
        {{"--duration", "0.05s", "sine"}, {}},
        {{"--duration", "0.05s", "--order", "4", "--format", "raw-lsb", "sine,f=1k", "noise,level=-20dBFS"},
         {"--input-format", "raw-lsb", "--channels", "2"}},
        {{"--duration", "0.05s", "--format", "raw-msb", "--interleave", "byte", "--channels", "3", "sweep"},
         {"--input-format", "raw-msb", "--channels", "3", "--interleave", "byte"}},
        {{"--duration", "0.05s", "--pdm-clock", "2.048M", "--expect-format", "wav", "--sample-format", "f32", "step"},
         {"--pdm-clock", "2048000", "--output-format", "wav", "--sample-format", "f32"}},
        {{"--duration", "1000bits", "dc,level=0.25"}, {}},  // an incomplete last block is dropped
        {{"--duration", "0.02s", "--expect-format", "raw", "--sample-format", "s16", "--channels", "2", "sine"},
         {"--output-format", "raw", "--sample-format", "s16", "--channels", "2"}},
        // Blocks of 300 bits that end inside the last, incomplete word.
        {{"--duration", "1200bits", "--decimation", "100", "sine"}, {"--decimation", "100"}},
        {{"--duration", "0.02s", "--gain", "6", "--highpass", "off", "--invert", "--tap", "all", "--float-format",
          "hex", "--channels", "2", "sine"},
         {"--gain", "6", "--highpass", "off", "--invert", "--tap", "all", "--float-format", "hex", "--channels", "2"}},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        std::vector<std::string> gen = c.gen;
        gen.insert(gen.end(), {"-o", dir / "bits", "--expect", dir / "expected"});
        ASSERT_EQ(run_pdmgen(gen).status, 0) << c.gen.back();
        std::vector<std::string> dec = c.dec;
        dec.insert(dec.end(), {dir / "bits", dir / "decoded"});
        ASSERT_EQ(run_pdmdec(dec).status, 0) << c.gen.back();
        const std::string expected = read_file(dir / "expected");
        EXPECT_GT(expected.size(), 30u) << c.gen.back();
        EXPECT_EQ(expected, read_file(dir / "decoded")) << c.gen.back();
    }
}

// As for pdmdec's output, the expected file's name chooses its format.
TEST(Pdmgen, ExpectedFileNameChoosesTheFormat) {
    temp_dir dir;
    ASSERT_EQ(run_pdmgen({"--duration", "0.01s", "sine", "-o", dir / "bits", "--expect", dir / "e.FLAC"}).status, 0);
    EXPECT_EQ(read_file(dir / "e.FLAC").substr(0, 4), "fLaC");
    ASSERT_EQ(run_pdmgen({"--duration", "0.01s", "sine", "-o", dir / "bits", "--expect", dir / "e.wav"}).status, 0);
    EXPECT_EQ(read_file(dir / "e.wav").substr(0, 4), "RIFF");
    ASSERT_EQ(run_pdmdec({dir / "bits", dir / "d.wav"}).status, 0);
    EXPECT_EQ(read_file(dir / "e.wav"), read_file(dir / "d.wav"));
}

// Inverted bits are the plain bits flipped; their expected output is what
// the decoder gives when it reads a set bit as +1, the plain output again.
TEST(Pdmgen, InvertFlipsEveryBit) {
    temp_dir dir;
    const std::vector<std::string> common = {"--format", "raw-lsb", "--duration", "0.01s", "sine"};
    auto plain = common, inverted = common;
    plain.insert(plain.end(), {"-o", dir / "plain", "--expect", dir / "plain.txt"});
    inverted.insert(inverted.end(), {"--invert", "-o", dir / "inverted", "--expect", dir / "inverted.txt"});
    ASSERT_EQ(run_pdmgen(plain).status, 0);
    ASSERT_EQ(run_pdmgen(inverted).status, 0);
    std::string a = read_file(dir / "plain");
    const std::string b = read_file(dir / "inverted");
    ASSERT_EQ(a.size(), 3840u);
    for (char& ch : a) ch = static_cast<char>(~ch);
    EXPECT_EQ(a, b);
    EXPECT_EQ(read_file(dir / "plain.txt"), read_file(dir / "inverted.txt"));
}

TEST(Pdmgen, SameSeedSameBits) {
    temp_dir dir;
    const auto make = [&](const std::string& seed, const std::string& name) {
        EXPECT_EQ(run_pdmgen({"--seed", seed, "--format", "raw-lsb", "--duration", "0.01s", "noise", "-o", dir / name})
                      .status,
                  0);
        return read_file(dir / name);
    };
    const std::string a = make("5", "a");
    EXPECT_EQ(a, make("5", "b"));
    EXPECT_NE(a, make("6", "c"));
    EXPECT_EQ(make("10", "d"), make("010", "e"));  // decimal, not octal eight
}

// Integer options are decimal in both programs: read by CLI11 alone, "010"
// was eight, and pdmgen made eight channels where pdmdec reads ten.
TEST(Pdmgen, IntegerOptionsReadAsPdmdecReadsThem) {
    temp_dir dir;
    ASSERT_EQ(run_pdmgen({"silence", "--channels", "010", "--duration", "384bits", "-o", dir / "ten.txt", "--expect",
                          dir / "ten_expected.txt"})
                  .status,
              0);
    // 384 bits a channel make one block: three frames of ten columns.
    const std::string expected = read_file(dir / "ten_expected.txt");
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 3) << expected;
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\t'), 3 * 9) << expected;

    ASSERT_EQ(run_pdmgen({"sine", "--duration", "3840bits", "-o", dir / "bits.txt", "--expect", dir / "e016.txt",
                          "--arithmetic", "fixed", "--output-bits", "016"})
                  .status,
              0);
    ASSERT_EQ(run_pdmdec({"--arithmetic", "fixed", "--output-bits", "16", dir / "bits.txt", dir / "d16.txt"}).status,
              0);
    EXPECT_EQ(read_file(dir / "e016.txt"), read_file(dir / "d16.txt"));
}

// The C array compiles as C, may be included by two files of one program,
// and holds the same bytes as the raw output.
TEST(Pdmgen, CArrayCompilesAndHoldsTheBits) {
    temp_dir dir;
    for (const char* order : {"lsb", "msb"}) {
        const std::string c_format = std::string(order) == "lsb" ? "c-array" : "c-array-msb";
        const std::vector<std::string> common = {"--duration", "1000bits", "--channels", "2", "two-tone"};
        auto raw = common, array = common;
        raw.insert(raw.end(), {"--format", std::string("raw-") + order, "-o", dir / "raw.bin"});
        array.insert(array.end(), {"--format", c_format, "--array-name", "stimulus", "-o", dir / "stimulus.h"});
        ASSERT_EQ(run_pdmgen(raw).status, 0);
        ASSERT_EQ(run_pdmgen(array).status, 0);
        // Two files include the header (one of them twice) and link together.
        write_file(dir / "dump.c",
                   "#include <stdio.h>\n#include \"stimulus.h\"\n#include \"stimulus.h\"\n"
                   "unsigned first_byte(void);\n"
                   "int main(void) {\n"
                   "    if (first_byte() != stimulus[0]) return 2;\n"
                   "    return fwrite(stimulus, 1, sizeof stimulus, stdout) == sizeof stimulus ? 0 : 1;\n}\n");
        write_file(dir / "other.c", "#include \"stimulus.h\"\nunsigned first_byte(void) { return stimulus[0]; }\n");
        // (-x c before each file: g++ takes a second .c file as C++ otherwise.)
        const run_result cc = run_shell(quoted(CXX_COMPILER_PATH) + " -std=c99 -Wall -Wextra -pedantic -Werror -x c " +
                                        quoted(dir / "dump.c") + " -x c " + quoted(dir / "other.c") + " -o " +
                                        quoted(dir / "dump"));
        ASSERT_EQ(cc.status, 0) << cc.errors;
        ASSERT_EQ(run_shell(quoted(dir / "dump") + " > " + quoted(dir / "dumped.bin")).status, 0);
        EXPECT_EQ(read_file(dir / "dumped.bin").size(), 250u);
        EXPECT_EQ(read_file(dir / "dumped.bin"), read_file(dir / "raw.bin")) << order;
    }
}

// The expected output as a C header holds pdmdec's text output, value for
// value, read back here with a plain fscanf loop; two files of one program
// include it, as C99 and as C11 with pedantic errors (a run too short for
// one sample must not declare an array of length 0). Chosen by a .h name or
// by --expect-format c-array.
TEST(Pdmgen, ExpectedCArrayHoldsWhatPdmdecGives) {
    const struct {
        std::vector<std::string> gen;  // pdmgen's arguments, with --expect FILE last
        std::vector<std::string> dec;  // the matching pdmdec options
        const char* name;              // the array's name
        const char* channels;
        const char* rate;
        long frames;  // the pdm clocks over the decimation, in whole blocks of three frames
    } cases[] = {
        {{"--order", "4", "--format", "raw-lsb", "--duration", "0.01s", "sine,f=1k", "noise,level=-20dBFS",
          "--expect", "expected.h"},
         {"--input-format", "raw-lsb", "--channels", "2"}, "pdm_stimulus_expected", "2", "24000", 30720 / 128},
        // -0.25 of full scale 20 dB up is past the int32 range: the clamped
        // -2147483648 must compile too.
        {{"--decimation", "64", "--gain", "20", "--highpass", "off", "--array-name", "bench", "--duration",
          "0.005s", "sine", "dc,level=-0.25", "--expect-format", "c-array", "--expect", "expected.inc"},
         {"--decimation", "64", "--gain", "20", "--highpass", "off", "--channels", "2"}, "bench_expected", "2",
         "48000", 15360 / 64},
        // 100 bits make no sample at all.
        {{"--duration", "100bits", "sine", "--array-name", "short", "--expect", "short.h"}, {}, "short_expected", "1",
         "24000", 0},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        const std::string header = dir / c.gen.back();
        std::vector<std::string> gen = c.gen;
        gen.back() = header;
        gen.insert(gen.end(), {"-o", dir / "bits"});
        ASSERT_EQ(run_pdmgen(gen).status, 0) << c.name;
        std::vector<std::string> dec = c.dec;
        dec.insert(dec.end(), {dir / "bits", dir / "decoded.txt"});
        ASSERT_EQ(run_pdmdec(dec).status, 0) << c.name;

        const std::string upper = [&] {
            std::string u = c.name;
            for (char& ch : u) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            return u;
        }();
        const std::string include = "#include \"" + header + "\"\n";
        write_file(dir / "check.c",
                   "#include <stdio.h>\n" + include + include +
                       "long frames_elsewhere(void);\n"
                       "int main(int argc, char** argv) {\n"
                       "    FILE* f = fopen(argv[1], \"r\");\n"
                       "    long v, n = 0;\n"
                       "    if (argc != 2 || !f) return 3;\n"
                       "    while (fscanf(f, \"%ld\", &v) == 1) {\n"
                       "        if (n >= " + upper + "_FRAMES * " + upper + "_CHANNELS || " + c.name + "[n] != v) "
                       "return 4;\n"
                       "        ++n;\n"
                       "    }\n"
                       "    if (!feof(f) || n != " + upper + "_FRAMES * " + upper + "_CHANNELS) return 5;\n"
                       "    if (frames_elsewhere() != " + upper + "_FRAMES) return 6;\n"
                       "    printf(\"%d %ld %ld\", " + upper + "_CHANNELS, (long)" + upper + "_SAMPLE_RATE, n);\n"
                       "    return 0;\n}\n");
        write_file(dir / "other.c", include + "long frames_elsewhere(void) { return " + upper + "_FRAMES; }\n");
        for (const char* standard : {"-std=c99 -pedantic", "-std=c11 -pedantic-errors"}) {
            const run_result cc = run_shell(quoted(CXX_COMPILER_PATH) + " " + standard + " -Wall -Wextra -Werror -x c " +
                                            quoted(dir / "check.c") + " -x c " + quoted(dir / "other.c") + " -o " +
                                            quoted(dir / "check"));
            ASSERT_EQ(cc.status, 0) << c.name << ", " << standard << ": " << cc.errors;
        }
        const run_result check =
            run_shell(quoted(dir / "check") + " " + quoted(dir / "decoded.txt") + " > " + quoted(dir / "said"));
        ASSERT_EQ(check.status, 0) << c.name;
        // Frames: the lines of pdmdec's text output, counted here.
        const std::string decoded = read_file(dir / "decoded.txt");
        const auto lines = std::count(decoded.begin(), decoded.end(), '\n');
        EXPECT_EQ(lines, c.frames) << c.name;
        EXPECT_EQ(read_file(dir / "said"),
                  std::string(c.channels) + " " + c.rate + " " + std::to_string(lines * std::stol(c.channels)))
            << c.name;
    }
    EXPECT_NE(read_file(dir / "expected.inc").find("(-2147483647 - 1)"), std::string::npos);
}

}  // namespace

namespace {

// With the fixed chain the C array holds the O-bit integers y (pdmdec's text
// output over 2^(31 - O)), and --tap all adds the stages' integers, checked
// against pdmdec's --tap all columns by a C program that includes the header.
TEST(Pdmgen, FixedChainCArrayHoldsTheIntegersAndTheStages) {
    temp_dir dir;
    const std::vector<std::string> chain = {"--arithmetic", "fixed", "--output-bits", "20", "--decimation", "64",
                                            "--rounding", "truncate"};
    std::vector<std::string> gen = {"--duration", "0.004s", "--format", "raw-lsb", "sine", "sine,f=300",
                                    "--array-name", "mic", "--tap", "all", "--expect", dir / "mic.h", "-o", dir / "bits"};
    gen.insert(gen.end(), chain.begin(), chain.end());
    ASSERT_EQ(run_pdmgen(gen).status, 0);
    std::vector<std::string> dec = {"--input-format", "raw-lsb", "--channels", "2", "--tap", "all", "--no-header",
                                    dir / "bits", dir / "taps.txt"};
    dec.insert(dec.end(), chain.begin(), chain.end());
    ASSERT_EQ(run_pdmdec(dec).status, 0);
    // Each line: per channel cic0 cic1 halfband dc output, the output y * 2^11.
    write_file(dir / "check.c",
               "#include <stdio.h>\n#include \"" + dir / "mic.h" + "\"\n"
               "int main(int argc, char** argv) {\n"
               "    FILE* f = fopen(argv[1], \"r\");\n"
               "    long c0, c1, hb, dc, out, n = 0;\n"
               "    if (argc != 2 || !f || MIC_EXPECTED_OUTPUT_BITS != 20) return 3;\n"
               "    while (fscanf(f, \"%ld %ld %ld %ld %ld\", &c0, &c1, &hb, &dc, &out) == 5) {\n"
               "        if (n >= MIC_EXPECTED_FRAMES * MIC_EXPECTED_CHANNELS) return 4;\n"
               "        if (mic_expected[n] * 2048L != out || mic_expected_cic[2 * n] != c0 || mic_expected_cic[2 * n + 1] != c1\n"
               "            || mic_expected_halfband[n] != hb || mic_expected_dc[n] != dc) return 5;\n"
               "        ++n;\n"
               "    }\n"
               "    return n == MIC_EXPECTED_FRAMES * MIC_EXPECTED_CHANNELS && n > 100 ? 0 : 6;\n}\n");
    const run_result cc = run_shell(quoted(CXX_COMPILER_PATH) + " -std=c99 -pedantic -Wall -Wextra -Werror -x c " +
                                    quoted(dir / "check.c") + " -o " + quoted(dir / "check"));
    ASSERT_EQ(cc.status, 0) << cc.errors;
    EXPECT_EQ(run_shell(quoted(dir / "check") + " " + quoted(dir / "taps.txt")).status, 0);
}

}  // namespace
