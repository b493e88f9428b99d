// pdmdec on captures end to end: a VCD of known bits decodes as the same
// bits given raw, and a capture that cannot be decoded is refused before
// anything is written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "test_files.hpp"

namespace {

using namespace testing_files;

// A VCD as a simulator's test bench would dump it: `bits` holds the
// channels interleaved bit by bit (data line major, then edge), one clock
// period a frame; a period is 325521 ps (3.072 MHz). Each data line changes
// a quarter period before the edge that samples it.
std::string vcd_of(const std::vector<int>& bits, int lines, bool both, bool falling) {
    const int per_line = both ? 2 : 1;
    const size_t channels = static_cast<size_t>(lines * per_line);
    std::string v = "$timescale 1ps $end\n$scope module tb $end\n$var wire 1 ! clk $end\n";
    for (int l = 0; l < lines; ++l)
        v += "$var wire 1 " + std::string(1, static_cast<char>('a' + l)) + " dat" + std::to_string(l) + " $end\n";
    v += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n0!\n$end\n";
    const uint64_t T = 325521;
    for (size_t k = 0; k + channels <= bits.size(); k += channels) {
        const uint64_t t = k / channels * T;
        std::string first, second;  // the line values of the low half, the high half
        for (int l = 0; l < lines; ++l) {
            const char id = static_cast<char>('a' + l);
            const int b0 = bits[k + static_cast<size_t>(l * per_line)];
            const int b1 = both ? bits[k + static_cast<size_t>(l * per_line + 1)] : 1 - b0;
            (falling ? second : first) += std::to_string(b0) + id + "\n";
            (falling ? first : second) += std::to_string(b1) + id + "\n";
        }
        const auto at = [&v](uint64_t time) { v.append("#").append(std::to_string(time)).append("\n"); };
        at(t + T / 4);
        v += first;
        at(t + T / 2);
        v += "1!\n";
        at(t + 3 * T / 4);
        v += second;
        at(t + T);
        v += "0!\n";
    }
    return v;
}

std::string packed(const std::vector<int>& bits) {
    std::string bytes((bits.size() + 7) / 8, '\0');
    for (size_t i = 0; i < bits.size(); ++i) bytes[i / 8] = static_cast<char>(bytes[i / 8] | (bits[i] << (i % 8)));
    return bytes;
}

TEST(CliCapture, VcdDecodesAsTheSameBitsGivenRaw) {
    temp_dir dir;
    std::mt19937 rng(3);
    const struct {
        const char* edge;
        int lines;
    } cases[] = {{"rising", 1}, {"falling", 1}, {"both", 1}, {"rising", 3}, {"both", 4}};
    for (const auto& c : cases) {
        const bool both = std::string(c.edge) == "both";
        const int channels = c.lines * (both ? 2 : 1);
        // Random bits would decode to noise just as well; a slow walk keeps
        // the decoded values away from zero.
        std::vector<int> bits(static_cast<size_t>(channels) * 1536);
        for (int& b : bits) b = static_cast<int>(rng() % 3 == 0);
        write_file(dir / "bits.bin", packed(bits));
        write_file(dir / "capture.vcd", vcd_of(bits, c.lines, both, std::string(c.edge) == "falling"));
        const run_result raw = run_pdmdec({"--input-format", "raw-lsb", "--channels", std::to_string(channels),
                                           dir / "bits.bin", dir / "raw.txt"});
        ASSERT_EQ(raw.status, 0);
        std::vector<std::string> args = {"--clock", "clk", "--edge", c.edge, "--data"};
        std::string data;
        for (int l = 0; l < c.lines; ++l) data += (l ? ",dat" : "dat") + std::to_string(l);
        args.push_back(data);
        args.push_back(dir / "capture.vcd");
        args.push_back(dir / "vcd.txt");
        const run_result vcd = run_pdmdec(args);
        EXPECT_EQ(vcd.status, 0) << c.edge << c.lines << vcd.errors;
        EXPECT_EQ(read_file(dir / "vcd.txt"), read_file(dir / "raw.txt")) << c.edge << " " << c.lines;
        EXPECT_NE(vcd.errors.find("the capture's clock measures 3071998 Hz (+-307 Hz over 1535 periods); decoding "
                                  "as --pdm-clock 3072000"),
                  std::string::npos)
            << vcd.errors;
        EXPECT_NE(vcd.errors.find("pdmdec: capture: 1536 bits on each channel"), std::string::npos) << vcd.errors;
    }
}

// A logic analyser's CSV export of a 3.072 MHz clock and a data line that
// changes at the falling edges, sampled at `rate`: a row per change, at the
// sample that first sees it; each edge moved by up to `jitter` of a period.
std::string analyser_csv(double rate, double jitter, int periods, std::mt19937& rng) {
    const double period = 1 / 3.072e6;
    std::uniform_real_distribution<double> moved(-jitter * period, jitter * period);
    std::string csv = "Time [s],clk,dat\n0.000000000,0,0\n";
    int dat = 0;
    char row[64];
    long last = 0;
    for (int k = 1; k <= periods; ++k)
        for (const int half : {1, 2}) {
            const double t = (k - 1 + 0.5 * half) * period + moved(rng);
            const long sample = std::max(last + 1, static_cast<long>(std::ceil(t * rate)));
            last = sample;
            if (half == 2) dat = static_cast<int>(rng() & 1);
            std::snprintf(row, sizeof row, "%.9f,%d,%d\n", static_cast<double>(sample) / rate, half == 1 ? 1 : 0, dat);
            csv += row;
        }
    return csv;
}

uint32_t wav_rate(const std::string& wav) {
    // The sample rate: bytes 24 to 27 of a RIFF WAV header, little-endian.
    uint32_t r = 0;
    for (int i = 3; i >= 0; --i) r = r << 8 | static_cast<unsigned char>(wav.at(24 + static_cast<size_t>(i)));
    return r;
}

TEST(CliCapture, AnAnalysersClockDecodesAtTheStandardRateItMeasures) {
    // 3.072 MHz at the default decimation of 128 is 24000 Hz, whatever the
    // analyser's rate: a sample's worth of doubt at each end of 1024 periods
    // made 23998 of it at 25 MS/s, and jitter 24003 at 24 MS/s.
    temp_dir dir;
    std::mt19937 rng(39);
    const struct {
        double rate, jitter;
        std::vector<std::string> extra;
    } cases[] = {
        {25e6, 0, {}},
        {24e6, 0.005, {}},
        {8e6, 0, {}},
        {25e6, 0, {"--rate", "48000"}},  // resampled from 24000 Hz, not from 23998.x
    };
    for (const auto& c : cases) {
        write_file(dir / "a.csv", analyser_csv(c.rate, c.jitter, 20000, rng));
        std::vector<std::string> args = {"--clock", "clk", "--data", "dat"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.push_back(dir / "a.csv");
        args.push_back(dir / "out.wav");
        const run_result run = run_pdmdec(args);
        ASSERT_EQ(run.status, 0) << c.rate << run.errors;
        EXPECT_EQ(wav_rate(read_file(dir / "out.wav")), c.extra.empty() ? 24000u : 48000u) << c.rate << run.errors;
        EXPECT_NE(run.errors.find("decoding as --pdm-clock 3072000, the standard audio clock"), std::string::npos)
            << c.rate << run.errors;
    }
}

TEST(CliCapture, DataThatChangesOnTheSamplingEdgeIsReported) {
    // A bench without hold time: each bit is put on the line in the very
    // step the clock rises, so the rising edge takes the bit before it (a
    // race), and the falling edge half a period later takes it exactly.
    temp_dir dir;
    std::mt19937 rng(9);
    std::vector<int> bits(1536);
    for (int& b : bits) b = static_cast<int>(rng() % 3 == 0);
    std::string v = "$timescale 1ps $end\n$var wire 1 ! clk $end\n$var wire 1 \" dat $end\n$enddefinitions $end\n"
                    "#0\n0!\n0\"\n";
    const size_t T = 325521;  // 3.072 MHz, as the raw decode's clock
    for (size_t k = 0; k < bits.size(); ++k) {
        const size_t t = T * k + T / 2;
        v += "#" + std::to_string(t) + "\n1!\n" + std::to_string(bits[k]) + "\"\n#" + std::to_string(T * (k + 1)) +
             "\n0!\n";
    }
    write_file(dir / "race.vcd", v);
    write_file(dir / "bits.bin", packed(bits));
    ASSERT_EQ(run_pdmdec({"--input-format", "raw-lsb", dir / "bits.bin", dir / "raw.txt"}).status, 0);
    const run_result rising = run_pdmdec({"--clock", "clk", "--data", "dat", dir / "race.vcd", dir / "rising.txt"});
    EXPECT_EQ(rising.status, 0) << rising.errors;
    // A naive count: a rising edge races where the bit differs from the one before.
    int changes = bits[0];
    for (size_t k = 1; k < bits.size(); ++k) changes += bits[k] != bits[k - 1];
    EXPECT_NE(rising.errors.find("pdmdec: capture: " + std::to_string(changes) +
                                 " of 1536 sampling edges came at the very time a data line changed"),
              std::string::npos)
        << rising.errors;
    EXPECT_NE(rising.errors.find("--edge falling takes the bits at the other edge, --sample-delay TIME"),
              std::string::npos)
        << rising.errors;
    const run_result falling =
        run_pdmdec({"--clock", "clk", "--data", "dat", "--edge", "falling", dir / "race.vcd", dir / "falling.txt"});
    EXPECT_EQ(falling.status, 0);
    EXPECT_EQ(falling.errors.find("at the very time"), std::string::npos) << falling.errors;
    EXPECT_EQ(read_file(dir / "falling.txt"), read_file(dir / "raw.txt"));
}

TEST(CliCapture, GzipCompressedCapturesDecodeAsTheirText) {
    // The compressed files come from the gzip program: one member, two
    // members one after the other (as `cat a.gz b.gz` makes), cut short,
    // and corrupt.
    temp_dir dir;
    std::mt19937 rng(4);
    std::vector<int> bits(2 * 1536);
    for (int& b : bits) b = static_cast<int>(rng() % 3 == 0);
    const struct {
        const char* name;
        std::string text;
    } captures[] = {
        {"c.vcd", vcd_of(bits, 1, true, false)},
        {"c.csv", analyser_csv(25e6, 0, 3000, rng)},
    };
    for (const auto& c : captures) {
        const std::string plain = dir / c.name, packed_path = plain + ".gz";
        write_file(plain, c.text);
        const size_t half = c.text.find('\n', c.text.size() / 2) + 1;
        write_file(dir / "first", c.text.substr(0, half));
        write_file(dir / "second", c.text.substr(half));
        ASSERT_EQ(run_shell("gzip -c " + quoted(plain) + " > " + quoted(packed_path)).status, 0);
        ASSERT_EQ(run_shell("gzip -c " + quoted(dir / "first") + " > " + quoted(dir / "two.gz") + " && gzip -c " +
                            quoted(dir / "second") + " >> " + quoted(dir / "two.gz"))
                      .status,
                  0);
        const std::string packed_text = read_file(packed_path);
        const std::vector<std::string> args = {"--clock", "clk", "--data", std::string(c.name) == "c.vcd" ? "dat0" : "dat"};
        // The format from the name (c.vcd.gz), or given.
        const auto decode = [&](const std::string& in, const std::string& out) {
            std::vector<std::string> a = args;
            if (in != packed_path) a.insert(a.end(), {"--input-format", std::string(c.name) == "c.vcd" ? "vcd" : "csv"});
            a.push_back(in);
            a.push_back(out);
            return run_pdmdec(a);
        };
        ASSERT_EQ(decode(plain, dir / "plain.txt").status, 0) << c.name;
        const run_result one = decode(packed_path, dir / "one.txt");
        // Builds without zlib (cross builds whose sysroot lacks it) refuse
        // compressed input with a sentence instead.
        if (one.status == 2 && one.errors.find("made without zlib") != std::string::npos) {
            GTEST_SKIP() << "this build reads no gzip";
        }
        EXPECT_EQ(one.status, 0) << c.name << one.errors;
        EXPECT_EQ(read_file(dir / "one.txt"), read_file(dir / "plain.txt")) << c.name;
        const run_result two = decode(dir / "two.gz", dir / "two.txt");
        EXPECT_EQ(two.status, 0) << c.name << two.errors;
        EXPECT_EQ(read_file(dir / "two.txt"), read_file(dir / "plain.txt")) << c.name;
        // Cut 40 bytes short of its end (inside the data or its trailer),
        // and with bytes in the middle of the stream overwritten.
        write_file(dir / "cut.gz", packed_text.substr(0, packed_text.size() - 40));
        std::string corrupt = packed_text;
        for (size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 64; ++i) corrupt[i] = '\xff';
        write_file(dir / "bad.gz", corrupt);
        for (const auto& [file, words] : {std::pair<std::string, std::string>{"cut.gz", "is cut short"},
                                          {"bad.gz", "the gzip-compressed input is corrupt"}}) {
            const run_result broken = decode(dir / file, dir / "broken.txt");
            EXPECT_NE(broken.errors.find(words), std::string::npos) << c.name << " " << file << ": " << broken.errors;
        }
    }
}

TEST(CliCapture, NamesAndClockChosenOrRefused) {
    temp_dir dir;
    const std::vector<int> bits(768 * 2, 1);
    write_file(dir / "two.vcd", vcd_of(bits, 1, false, false));
    // Two lines, one called a clock: no names needed, and -q says nothing.
    const run_result guessed = run_pdmdec({dir / "two.vcd", dir / "guessed.txt"});
    EXPECT_EQ(guessed.status, 0);
    EXPECT_NE(guessed.errors.find("the capture's clock is tb.clk and its data tb.dat0"), std::string::npos)
        << guessed.errors;
    EXPECT_NE(guessed.errors.find("data line tb.dat0 never changes: all ones"), std::string::npos) << guessed.errors;
    const run_result quiet = run_pdmdec({"-q", "--pdm-clock", "3.072M", dir / "two.vcd", dir / "quiet.txt"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.errors, "");
    EXPECT_EQ(read_file(dir / "quiet.txt"), read_file(dir / "guessed.txt"));
    const run_result off = run_pdmdec({"--pdm-clock", "2.048M", dir / "two.vcd", dir / "off.txt"});
    EXPECT_NE(off.errors.find("--pdm-clock 2048000 differs by 50.0 % from the capture's clock"), std::string::npos)
        << off.errors;
    // --rate alone: the decimation follows the clock measured, in the flat
    // chain (clock / rate when it can) or the default one when named.
    const run_result rated = run_pdmdec({"--rate", "48000", dir / "two.vcd", dir / "rated.txt"});
    EXPECT_NE(rated.errors.find("--rate 48000 chose --decimation 64 of the flat chain: 48000 Hz decoded"),
              std::string::npos)
        << rated.errors;
    const run_result named = run_pdmdec({"--rate", "48000", "--chain", "default", dir / "two.vcd", dir / "named.txt"});
    EXPECT_NE(named.errors.find("--rate 48000 chose --decimation 24: 128000 Hz decoded"), std::string::npos)
        << named.errors;

    // Refused with status 2, and no output file made.
    std::string many_lines = "d0";
    for (int i = 1; i < 33; ++i) many_lines += ",d" + std::to_string(i);
    write_file(dir / "still.vcd", "$timescale 1ns $end\n$var wire 1 ! clk $end\n$var wire 1 \" dat $end\n"
                                  "$enddefinitions $end\n#0\n0!\n0\"\n#100\n1!\n");
    const struct {
        std::vector<std::string> args;
        const char* error_part;
    } refusals[] = {
        {{"--clock", "clock", "--data", "dat0", dir / "two.vcd"},
         "--clock: no line is called clock; the capture has: tb.clk, tb.dat0"},
        {{"--clock", "clk", "--data", "mic", dir / "two.vcd"}, "--data: no line is called mic"},
        {{"--clock", "clk", "--data", "clk", dir / "two.vcd"}, "--data clk (tb.clk) is the clock line, as --clock clk named it"},
        {{dir / "still.vcd"}, "no usable clock: clk changes between 0 and 1 1 times"},
        {{"--input-format", "vcd", dir / "bits.txt"}, "line 1: \"0\" where a VCD header keyword"},
        {{"--clock", "clk", dir / "bits.txt"}, "--clock, --data, --edge, --sample-delay and --csv-rate apply to "
                                               "captures"},
        {{"--edge", "both", "--data", many_lines, dir / "two.vcd"}, "make 66 channels; at most 64"},
    };
    write_file(dir / "bits.txt", "0\n1\n");
    for (const auto& r : refusals) {
        std::vector<std::string> args = r.args;
        args.push_back(dir / "never.wav");
        const run_result run = run_pdmdec(args);
        EXPECT_EQ(run.status, 2) << r.error_part;
        EXPECT_NE(run.errors.find(r.error_part), std::string::npos) << run.errors;
        EXPECT_FALSE(std::filesystem::exists(dir / "never.wav")) << r.error_part;
    }
}

}  // namespace
