// pdmcmp end to end: a table of file pairs with what it must say about them
// and its exit status.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/pdmcmp/sample_compare.hpp"
#include "output/sample_file_reader.hpp"
#include "sample_compare_oracle.hpp"
#include "test_files.hpp"

namespace {

using namespace testing_files;

// Each argument is shell-quoted and standard output goes to out_path, so the report is read from
// that file while the returned result carries the exit status and the error text the tests check.
run_result run_pdmcmp(const std::vector<std::string>& args, const std::string& out_path) {
    std::string command = quoted(PDMCMP_PATH);
    for (const auto& a : args) command += ' ' + quoted(a);
    return run_shell(command + " > " + quoted(out_path));
}

// A WAV of integer or float samples, written by libsndfile itself.
void write_wav(const std::string& path, int format, int channels, const std::vector<double>& values) {
    // Zeroed first, then given the rate, channel count and format that sf_open needs in write
    // mode.
    SF_INFO info{};
    // The "s24 wav" row expects "rate":24000 in the JSON report, so this rate is what pdmcmp must
    // read back.
    info.samplerate = 24000;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // A failed ASSERT in a void helper returns from this function only; the calling test goes on.
    ASSERT_NE(f, nullptr);
    // With normalisation off, libsndfile takes the doubles as sample values for the PCM formats
    // rather than as fractions of ±1.0, so 1000 is stored as the integer 1000 and -8388608 as the
    // 24-bit minimum.
    sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
    // values holds whole frames interleaved; the integer division gives the frame count, 8 values
    // at 2 channels being 4 frames.
    sf_writef_double(f, values.data(), static_cast<sf_count_t>(values.size()) / channels);
    sf_close(f);
}

// One row of the end-to-end table: its options go before the two file paths, and status is 0 for
// equal, 1 for differ and 2 for an error, in which case only the error text is checked.
struct compare_case {
    const char* name;
    std::string expected, actual;  // file contents, or a WAV made by the test
    std::vector<std::string> options;
    int status;
    std::vector<std::string> json;  // pieces the --json report must hold
};

// Built once on first call; the rows are shared by the end-to-end test and the chunked-comparison
// test.
const std::vector<compare_case>& compare_cases() {
    // Four samples used as the expected file of most rows; rows edit one value or drop one to make
    // a difference.
    const std::string four = "0\n100\n-200\n300\n";
    static const std::vector<compare_case> cases = {
        {"equal", four, four, {}, 0, {"\"equal\":true", "\"differing\":0", "\"first_difference\":null"}},
        {"one sample one LSB off",
         four,
         "0\n100\n-199\n300\n",
         {"--rate", "1k"},
         1,
         {"\"equal\":false", "\"differing\":1", "\"first_difference\":2", "\"first_difference_seconds\":0.002",
          "\"largest_difference\":1", "\"largest_difference_at\":2", "\"difference_rms\":0.5"}},
        {"within the tolerance", four, "0\n102\n-200\n298\n", {"--tolerance", "2"}, 0,
         {"\"equal\":true", "\"differing\":0", "\"largest_difference\":2", "\"largest_difference_at\":1"}},
        {"beyond the tolerance", four, "0\n103\n-200\n298\n", {"--tolerance", "2"}, 1,
         {"\"differing\":1", "\"first_difference\":1", "\"largest_difference\":3"}},
        {"shorter actual", four, "0\n100\n-200\n", {}, 1,
         {"\"equal\":false", "\"expected_count\":4", "\"actual_count\":3", "\"compared\":3", "\"differing\":0"}},
        {"more channels", "1\t2\n3\t4\n", "1\n3\n", {}, 1,
         {"\"expected_channels\":2", "\"actual_channels\":1", "\"differing\":0"}},
        {"two columns, second differs", "1\t2\n3\t4\n", "1\t2\n3\t5\n", {}, 1,
         {"{\"channel\":0,\"expected_count\":2,\"actual_count\":2,\"compared\":2,\"differing\":0",
          "{\"channel\":1,\"expected_count\":2,\"actual_count\":2,\"compared\":2,\"differing\":1,\"first_difference\":1"}},
        {"hex and decimal floats of the same values", "0x1.8p+1\n-0x1p-2\n0x1.fffffep+29\n",
         "3\n-0.25\n1073741760\n", {}, 0, {"\"equal\":true"}},
        {"a header line is skipped", "cic\thb\n1\t2\n", "1\t2\n", {}, 0, {"\"equal\":true"}},
        {"crlf and spaces", "1  2\r\n3 4\r\n", "1\t2\n3\t4\n", {}, 0, {"\"equal\":true"}},
        {"both empty", "", "", {}, 0, {"\"equal\":true"}},
        {"s24 wav against its integers", "wav:s24", "0\n1000\n-8388608\n8388607\n", {"--full-scale", "8388608"}, 0,
         {"\"equal\":true", "\"rate\":24000"}},
        {"s24 wav against text at another full scale", "wav:s24", "0\n1000\n-8388608\n8388607\n", {}, 1,
         {"\"equal\":false"}},
        {"float wav against the decoder's integers", "wav:f32", "0\n1000\n-8388608\n8388607\n", {}, 0,
         {"\"equal\":true"}},
        {"a line that is not numbers", four, "0\n100\nx\n300\n", {}, 2, {}},
        {"rows of different widths", "1\t2\n3\n", four, {}, 2, {}},
        {"a missing file", four, "missing", {}, 2, {}},
        {"an unknown option", four, four, {"--speed"}, 2, {}},
        {"a negative tolerance", four, four, {"--tolerance", "-1"}, 2, {}},
        {"a rate that does not read", four, four, {"--rate", "fast"}, 2, {}},
        {"NaN against NaN, a number against a number", "nan\n1\n", "nan\n2\n", {}, 1,
         {"\"differing\":1", "\"first_difference\":1", "\"largest_difference\":1"}},
        {"NaN against a number", "nan\n1\n", "0\n1\n", {}, 1,
         {"\"first_difference\":0", "\"largest_difference\":null", "\"difference_rms\":null"}},
        // A simulator's $fwrite("%h") dump against the decoder's integers.
        {"a hex dump of 32-bit registers, with and without 0x", "cic\thb\n100\t-30\n-1\t7\n",
         "cic hb\n00000064 ffffffe2\n0xFFFFFFFF 0x00000007\n", {"--hex-bits", "32"}, 0, {"\"equal\":true"}},
        {"a hex dump of 12-bit registers", "-2048\n2047\n-1\n", "800\n7ff\nfff\n", {"--hex-bits", "12"}, 0,
         {"\"equal\":true"}},
        {"unknown values in a hex dump differ, and are no header", "0\n5\n6\n", "xx\n05\n0Z\n",
         {"--hex-bits", "8"}, 1, {"\"differing\":2", "\"unknown\":2", "\"first_difference\":0"}},
        {"two hex dumps: unknown against unknown still differs", "xx\n05\n", "xx\n05\n",
         {"--hex-bits", "8", "--expected-hex-bits", "8"}, 1, {"\"differing\":1", "\"unknown\":1"}},
        {"a hex value wider than its register", "0\n0\n", "00\n100\n", {"--hex-bits", "8"}, 2, {}},
        {"hex bits out of range", four, four, {"--hex-bits", "65"}, 2, {}},
        {"actual longer, a difference in the common part", four, "0\n101\n-200\n300\n7\n8\n", {}, 1,
         {"\"expected_count\":4", "\"actual_count\":6", "\"compared\":4", "\"first_difference\":1"}},
        // Trouble in both files: the expected file's is told, wherever the
        // actual file's lies.
        {"both bad, the actual earlier", "0\n1\n2\nx\n", "0\nx\n", {}, 2, {}},
        {"expected bad, actual missing", "0\n1\n2\nx\n", "missing", {}, 2, {}},
    };
    return cases;
}

// Both old files are removed first so that a "missing" actual is really absent instead of the
// previous row's file.
void write_case(const temp_dir& dir, const compare_case& c) {
    const std::string e = dir / "expected", a = dir / "actual";
    fs::remove(e);
    fs::remove(a);
    // The markers "wav:s24" and "wav:f32" become mono WAV files of 0, 1000, -8388608 and 8388607;
    // every other expected text is written as is.
    if (c.expected == "wav:s24") {
        write_wav(e, SF_FORMAT_PCM_24, 1, {0, 1000, -8388608, 8388607});
    } else if (c.expected == "wav:f32") {
        // The decoder's float WAV: its samples times 2^-30.
        write_wav(e, SF_FORMAT_FLOAT, 1, {0, 1000 * 0x1p-30, -8388608 * 0x1p-30, 8388607 * 0x1p-30});
    } else {
        write_file(e, c.expected);
    }
    // "missing" leaves no actual file, which pdmcmp must report as an error with status 2.
    if (c.actual != "missing") write_file(a, c.actual);
}

// Each row runs twice, once for the text report and once with --json, and both runs must give the
// row's status.
TEST(Pdmcmp, ReportsAndExitStatuses) {
    temp_dir dir;
    for (const compare_case& c : compare_cases()) {
        const std::string e = dir / "expected", a = dir / "actual";
        write_case(dir, c);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {e, a});
        const run_result text = run_pdmcmp(args, dir / "report");
        EXPECT_EQ(text.status, c.status) << c.name << ": " << text.errors;
        // Error rows produce no report to check, only a message on standard error starting with
        // the program's name.
        if (c.status == 2) {
            EXPECT_NE(text.errors.find("pdmcmp: "), std::string::npos) << c.name;
            continue;
        }
        const std::string report = read_file(dir / "report");
        // rfind with position 0 only matches at the start, so this holds when the report begins
        // with "equal: " for status 0 or "differ: " for status 1.
        EXPECT_EQ(report.rfind(c.status == 0 ? "equal: " : "differ: ", 0), 0u) << c.name << ": " << report;
        // --json goes first, before any option of the row, leaving the two file paths last.
        args.insert(args.begin(), "--json");
        EXPECT_EQ(run_pdmcmp(args, dir / "report.json").status, c.status) << c.name;
        const std::string json = read_file(dir / "report.json");
        // JSON is checked by plain substring search, so each piece must match pdmcmp's exact key
        // order and spacing.
        for (const std::string& piece : c.json) EXPECT_NE(json.find(piece), std::string::npos) << c.name << ": " << piece << " in " << json;
    }
}

// Plain equality, except that two NaNs count as the same, for figures that may be NaN on both
// sides.
bool same(double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); }

// Compares a chunked result with the whole-file one: both must succeed or both fail, a failure
// must give the same error text, and a success the same figures for the whole file and for each
// channel.
void expect_same(const std::optional<pdm::app::comparison>& got, const std::string& got_error,
                 const std::optional<pdm::app::comparison>& want, const std::string& want_error,
                 const std::string& what) {
    // ASSERT so that a missing result is never dereferenced below.
    ASSERT_EQ(got.has_value(), want.has_value()) << what << ": " << got_error << " / " << want_error;
    if (!want) {
        EXPECT_EQ(got_error, want_error) << what;
        return;
    }
    EXPECT_EQ(got->equal, want->equal) << what;
    EXPECT_EQ(got->expected_channels, want->expected_channels) << what;
    EXPECT_EQ(got->actual_channels, want->actual_channels) << what;
    EXPECT_EQ(got->full_scale, want->full_scale) << what;
    EXPECT_EQ(got->sample_rate, want->sample_rate) << what;
    // ASSERT so the loop never indexes past got's channels.
    ASSERT_EQ(got->channels.size(), want->channels.size()) << what;
    for (size_t c = 0; c < want->channels.size(); ++c) {
        const auto &g = got->channels[c], &w = want->channels[c];
        const std::string where = what + ", channel " + std::to_string(c);
        EXPECT_EQ(g.expected_count, w.expected_count) << where;
        EXPECT_EQ(g.actual_count, w.actual_count) << where;
        EXPECT_EQ(g.compared, w.compared) << where;
        EXPECT_EQ(g.differing, w.differing) << where;
        EXPECT_EQ(g.first_difference, w.first_difference) << where;
        // largest, rms and rms_dbfs go through same so that NaN on both sides passes.
        EXPECT_TRUE(same(g.largest, w.largest)) << where << ": " << g.largest << " vs " << w.largest;
        EXPECT_EQ(g.largest_at, w.largest_at) << where;
        EXPECT_TRUE(same(g.rms, w.rms)) << where << ": " << g.rms << " vs " << w.rms;
        EXPECT_TRUE(same(g.rms_dbfs, w.rms_dbfs)) << where;
    }
}

// Compares one pair in chunks of every size that splits these files
// somewhere, against both files read whole.
void expect_chunked_as_whole(const std::string& e, const std::string& a, double tolerance, double full_scale,
                             const std::string& what) {
    // The oracle from sample_compare_oracle.hpp reads both files whole and serves as the reference
    // for every chunk size.
    std::string want_error;
    const auto want = whole_file::compare(e, a, tolerance, full_scale, want_error);
    // Chunks of 1 to 8 frames split the table's small files every few rows; 4096 holds any of them
    // in one chunk.
    const size_t chunks[] = {1, 2, 3, 5, 8, 4096};
    for (const size_t chunk : chunks) {
        std::string error;
        const auto got = pdm::app::compare_sample_files(e, a, tolerance, full_scale, error, chunk);
        expect_same(got, error, want, want_error, what + ", chunks of " + std::to_string(chunk));
    }
}

// The chunked comparison gives every figure the whole-file one gives: the
// table above, then random pairs of ragged lengths and channel counts.
TEST(Pdmcmp, ChunkedComparisonMatchesTheWholeFileOne) {
    temp_dir dir;
    const std::string e = dir / "expected", a = dir / "actual";
    for (const compare_case& c : compare_cases()) {
        // Defaults when a row names none: no tolerance and a full scale of 2^30. Only --tolerance
        // and --full-scale are read, so rows that rely on --rate or --hex-bits are compared under
        // defaults; the test needs only that both comparisons agree, errors included.
        double tolerance = 0.0, full_scale = 1073741824.0;
        // Options are walked as flag and value pairs; i + 1 < size keeps a lone flag such as
        // --speed from reading past the end.
        for (size_t i = 0; i + 1 < c.options.size(); i += 2) {
            if (c.options[i] == "--tolerance") tolerance = std::stod(c.options[i + 1]);
            if (c.options[i] == "--full-scale") full_scale = std::stod(c.options[i + 1]);
        }
        write_case(dir, c);
        expect_chunked_as_whole(e, a, tolerance, full_scale, c.name);
    }

    // A fixed seed makes the 60 random rounds the same on every run.
    std::mt19937 random(11);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 60; ++round) {
        // Expected files have 1 to 3 channels; in about one round in six the actual file draws its
        // own count of 1 to 3, which may still match.
        const int channels = 1 + pick(3), actual_channels = pick(6) == 0 ? 1 + pick(3) : channels;
        // Frame counts run from 0 to 13, so empty files occur; the actual count is drawn again in
        // about a third of rounds.
        const int frames = pick(14), actual_frames = pick(3) == 0 ? pick(14) : frames;
        // frames * channels values, interleaved frame by frame as the text rows are.
        std::vector<double> values(static_cast<size_t>(frames * channels));
        // Whole numbers from -1000 to 1000, within a 16-bit WAV's range.
        for (double& v : values) v = pick(2001) - 1000;
        // Half the expected files start with a two-name header whatever their channel count, so
        // with one or three channels it does not fit the columns.
        std::string expected_text = pick(2) ? "cic\thb\n" : "", actual_text;
        for (int i = 0; i < frames; ++i) {
            for (int c = 0; c < channels; ++c) {
                if (c) expected_text += '\t';
                // std::to_string of a double writes six decimals, such as "-17.000000", which both
                // readers must parse.
                expected_text += std::to_string(values[static_cast<size_t>(i * channels + c)]);
            }
            // A blank line after about one row in five, which both comparisons meet in the same
            // places.
            expected_text += pick(5) == 0 ? "\n\n" : "\n";
        }
        std::vector<double> actual_values;
        for (int i = 0; i < actual_frames; ++i) {
            for (int c = 0; c < actual_channels; ++c) {
                // Frames or channels beyond the expected file's take the value 5.
                double v = i < frames && c < channels ? values[static_cast<size_t>(i * channels + c)] : 5;
                // About one value in four is moved by -4 to 4, which may be 0 and leave it equal.
                if (pick(4) == 0) v += pick(9) - 4;
                actual_values.push_back(v);
                // The actual file separates columns by spaces where the expected one uses tabs.
                if (c) actual_text += ' ';
                actual_text += std::to_string(v);
            }
            actual_text += "\n";
        }
        write_file(e, expected_text);
        // In about a quarter of rounds the actual file is a 16-bit WAV of the same integers,
        // compared at a full scale of 32768 below with a tolerance of 0, 1 or 2.
        if (pick(4) == 0) {
            write_wav(a, SF_FORMAT_PCM_16, actual_channels, actual_values);
        } else {
            write_file(a, actual_text);
        }
        expect_chunked_as_whole(e, a, pick(3), 32768.0, "random pair " + std::to_string(round));
    }
}

// A 16-bit WAV header for `frames` stereo frames; the samples that follow
// are left to the caller (a file extended past it reads as zeros).
std::string stereo_wav_header(uint32_t frames) {
    // Builds the 44-byte canonical header: a RIFF chunk holding a 16-byte fmt chunk and the header
    // of a data chunk.
    std::string h;
    // Appends v little-endian, low byte first: put(16, 4) adds the bytes 10 00 00 00 in hex.
    const auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) h += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    // Two channels of two bytes make 4 bytes a frame; 50,000,000 frames are 200,000,000 bytes,
    // inside uint32_t.
    const uint32_t data = frames * 4;
    h += "RIFF";
    // The RIFF size counts everything after its own 8 bytes: "WAVE" (4), the fmt chunk (8 + 16)
    // and the data chunk header (8), 36 in all, plus the data.
    put(36 + data, 4);
    h += "WAVEfmt ";
    put(16, 4);
    put(1, 2);      // PCM
    put(2, 2);      // channels
    put(48000, 4);  // rate
    // Byte rate is the rate times 4 bytes a frame; the next two fields are the 4-byte block and 16
    // bits a sample.
    put(48000 * 4, 4);
    put(4, 2);
    put(16, 2);
    h += "data";
    put(data, 4);
    return h;
}

// Peak resident memory of one pdmcmp run, in KiB, as /usr/bin/time has it
// from the kernel (a child spawned from this process would carry this
// process's own peak in its figure); its report goes to `report`.
long pdmcmp_peak_kib(const std::vector<std::string>& args, const std::string& report, int& status) {
    // GNU time's %M is the largest resident set size in KiB, written to the file named by -o so
    // that it stays apart from the report on standard output.
    temp_dir dir;
    std::string command = "/usr/bin/time -f %M -o " + quoted(dir / "peak") + " " + quoted(PDMCMP_PATH);
    for (const auto& arg : args) command += ' ' + quoted(arg);
    status = run_shell(command + " > " + quoted(report)).status;
    // The figure is the last line; a line before it tells a status other than 0.
    std::string peak = read_file(dir / "peak");
    while (!peak.empty() && peak.back() == '\n') peak.pop_back();
    // With a single line, find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is
    // kept.
    peak = peak.substr(peak.find_last_of('\n') + 1);
    // A missing figure gives -1, which fails the tests' check that the peak is positive.
    return peak.empty() ? -1 : std::stol(peak);
}

// Files of hundreds of megabytes compare in a few megabytes: 200 MB of WAV
// each (1.6 GB as the doubles a whole-file read would hold), and text of
// 6 million values each, the actual file longer than the expected one and
// one sample off near the end.
TEST(Pdmcmp, LongFilesInConstantMemory) {
    if (sanitized) GTEST_SKIP() << "the sanitizers' own memory hides the bound";
    // 32 MiB expressed in KiB, the unit of %M.
    constexpr long bound_kib = 32 * 1024;
    temp_dir dir;
    const std::string e = dir / "expected.wav", a = dir / "actual.wav", report = dir / "report";
    constexpr uint32_t frames = 50'000'000;
    write_file(e, stereo_wav_header(frames));
    // resize_file fills the extension with zeros, so every sample of the 200 MB file is 0 without
    // writing it.
    fs::resize_file(e, 44 + uint64_t{frames} * 4);
    // The actual file has 3 frames more, 50,000,003, so the lengths differ and only 50,000,000
    // frames are compared.
    write_file(a, stereo_wav_header(frames + 3));
    fs::resize_file(a, 44 + uint64_t{frames + 3} * 4);
    {
        // Channel 1 of frame frames - 2 is 7 in the actual file.
        std::fstream f(a, std::ios::in | std::ios::out | std::ios::binary);
        // Offset 44 + 4 × 49,999,998 reaches that frame's first byte, and + 2 skips channel 0's
        // sample to channel 1's; the product is formed in streamoff.
        f.seekp(44 + std::streamoff{frames - 2} * 4 + 2);
        // Two bytes, little-endian 7; the count is given since the literal holds a zero byte.
        f.write("\x07\x00", 2);
    }
    int status = -1;
    long peak = pdmcmp_peak_kib({"--json", e, a}, report, status);
    // Status 1: the files differ in length and in one sample.
    EXPECT_EQ(status, 1);
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, bound_kib);
    const std::string json = read_file(report);
    // compared is the shorter length, and the difference is at frame 49,999,998, two before the
    // end of the expected file.
    EXPECT_NE(json.find("{\"channel\":1,\"expected_count\":50000000,\"actual_count\":50000003,\"compared\":50000000,"
                        "\"differing\":1,\"first_difference\":49999998,\"first_difference_seconds\":"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"largest_difference\":7,\"largest_difference_at\":49999998"), std::string::npos) << json;

    const std::string te = dir / "expected.txt", ta = dir / "actual.txt";
    std::string rows;
    // 3,000,000 rows of two zeros: 12 MB of text and 6 million values.
    for (int i = 0; i < 3'000'000; ++i) rows += "0\t0\n";
    write_file(te, rows);
    // One extra row of ones makes the actual file longer; the report must name both lengths.
    write_file(ta, rows + "1\t1\n");
    peak = pdmcmp_peak_kib({te, ta}, report, status);
    EXPECT_EQ(status, 1);
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, bound_kib);
    EXPECT_NE(read_file(report).find("lengths differ, 3000000 expected, 3000001 actual"), std::string::npos)
        << read_file(report);
}

// The text report names the first difference and its time.
TEST(Pdmcmp, TextReportIsShortAndSaysWhere) {
    temp_dir dir;
    // Samples 2 and 3 of the actual file differ, each by 1.
    write_file(dir / "e", "0\n100\n-200\n300\n");
    write_file(dir / "a", "0\n100\n-199\n301\n");
    // At --rate 24k, sample 2 lies at 2 / 24000 = 8.33333e-05 s, the time the report prints.
    ASSERT_EQ(run_pdmcmp({"--rate", "24k", dir / "e", dir / "a"}, dir / "report").status, 1);
    const std::string report = read_file(dir / "report");
    EXPECT_NE(report.find("channel 0: 4 samples; 2 differ, the first at sample 2 (8.33333e-05 s), expected -200, "
                          "actual -199; largest difference 1 LSB at sample 2"),
              std::string::npos)
        << report;
    EXPECT_LE(std::count(report.begin(), report.end(), '\n'), 3);
}

// What a report says beyond "differ": the values, the names, the hints.
// Each row: the two files, options, the status, and pieces the text and the
// JSON report must hold ("!" first: must not hold).
struct report_case {
    const char* name;
    std::string expected, actual;
    std::vector<std::string> options;
    int status;
    // Pieces starting with "!" must be absent; holds decides either way.
    std::vector<std::string> text, json;
};

// Six samples; the rows below change them by hand.
const std::string six = "0\n100\n-200\n300\n50\n-75\n";
// Worked for one bit short, k = 1, a divisor of 2^8: 38400000 / 256 = 150000 and -12345678 / 256 =
// -48225.3, floored to -48226, as the row's actual values show.
const std::string scaled = "0\n1073741824\n-536870912\n38400000\n-12345678\n777777\n";  // at 2^30

// Built once; shared by the report test and the chunk test, which skips the error rows and those
// with options.
const std::vector<report_case>& report_cases() {
    static const std::vector<report_case> cases = {
        // The half-band tap as pdmdec --float-format hex writes it, against
        // the shortest decimals and against %f of the same float32 values.
        {"a float32 in hex and in shortest decimal", "0x0p+0\n-0x1.d96158p+11\n-0x1.ea6164p+15\n",
         "0\n-3787.042\n-62768.695\n", {}, 0, {"identical"}, {"\"equal\":true"}},
        {"a float32 in hex and as %f", "0x0p+0\n-0x1.d96158p+11\n-0x1.ea6164p+15\n",
         "0.000000\n-3787.041992\n-62768.695312\n", {}, 0, {"identical"}, {"\"equal\":true"}},
        {"a double near a float32 differs", "0x0p+0\n-0x1.d96158p+11\n", "0\n-3787.04201\n", {}, 1,
         {"the first at sample 1, expected -3787.042, actual -3787.04201;"},
         {"\"first_difference_expected\":-3787.042", "\"first_difference_actual\":-3787.04201"}},
        {"the first difference's values", six, "0\n100\n-199\n301\n50\n-76\n", {}, 1,
         {"3 differ, the first at sample 2, expected -200, actual -199;", "!sample 3:", "!hint"},
         {"\"first_difference\":2,", "\"first_difference_expected\":-200,\"first_difference_actual\":-199",
          "\"hint\":null", "!\"differences\""}},
        {"the first two differences listed", six, "0\n100\n-199\n301\n50\n-76\n", {"--differences", "2"}, 1,
         {"    sample 2: expected -200, actual -199, 1 LSB apart\n    sample 3: expected 300, actual 301, 1 LSB apart\n",
          "!sample 5:"},
         {"\"differences\":[{\"sample\":2,\"seconds\":null,\"expected\":-200,\"actual\":-199,\"difference\":1},"
          "{\"sample\":3,\"seconds\":null,\"expected\":300,\"actual\":301,\"difference\":1}]"}},
        {"columns named by a tap header", "cic0\tcic1\thalfband\tdc\toutput\n1\t2\t3.5\t4\t5\n",
         "1\t2\t3.25\t4\t5\n", {}, 1, {"channel 2 (halfband): 1 samples; 1 differ", "channel 0 (cic0): "},
         {"\"name\":\"halfband\"", "\"name\":\"cic0\""}},
        {"a CSV with a header against text", "\"c0.output\",c1.output\n1.5,2\n3 , 4\n", "1.5\t2\n3\t4\n", {}, 0,
         {"channel 1 (c1.output): 2 samples, identical"}, {"\"name\":\"c0.output\""}},
        {"names from the actual file's header", "1\t2\n", "left right\n1 3\n", {}, 1, {"channel 1 (right): "},
         {"\"name\":\"right\""}},
        {"a header that does not fit the columns names nothing", "a\tb\tc\n1\t2\n", "1\t2\n", {}, 0,
         {"channel 1: "}, {"\"name\":null"}},
        // Both files name their columns: matched by name.
        {"matched by name in another order", "cic\thalfband\tout\n1\t2\t3\n4\t5\t6\n", "out,cic,halfband\n3,1,5\n6,4,5\n",
         {}, 1,
         {"  columns matched by name: 3 of 3 expected compared\n", "channel 0 (cic, actual column 1): 2 samples, identical",
          "channel 1 (halfband, actual column 2): 2 samples; 1 differ, the first at sample 0, expected 2, actual 5;",
          "channel 2 (out, actual column 0): 2 samples, identical", "!channels differ"},
         {"\"channel\":1,", "\"actual_column\":2", "\"matched_by_name\":true,\"expected_only\":[],\"actual_only\":[]"}},
        {"one tap of a --tap all file", "c0.cic0\tc0.cic1\tc0.halfband\tc0.dc\tc0.output\n1\t2\t3.5\t4\t5\n",
         "c0.halfband\n3.5\n", {}, 0,
         {"columns matched by name: 1 of 5 expected compared; not in the actual file: c0.cic0, c0.cic1, c0.dc, "
          "c0.output\n",
          "channel 2 (c0.halfband, actual column 0): 1 samples, identical", "!channels differ", "!not in the expected"},
         {"\"equal\":true", "\"expected_only\":[\"c0.cic0\",\"c0.cic1\",\"c0.dc\",\"c0.output\"],\"actual_only\":[]"}},
        {"an actual column the expected file does not name", "cic\thalfband\n1\t2\n", "halfband\thalfbnd\n2\t2\n", {},
         1,
         {"columns matched by name: 1 of 2 expected compared; not in the actual file: cic\n",
          "  actual columns not in the expected file: halfbnd\n", "channel 1 (halfband, actual column 0): 1 samples, identical"},
         {"\"equal\":false", "\"actual_only\":[\"halfbnd\"]"}},
        {"no name in common", "a\n1\n", "b\n1\n", {}, 1, {"0 of 1 expected compared", "!channel 0"},
         {"\"channels\":[]", "\"expected_only\":[\"a\"],\"actual_only\":[\"b\"]"}},
        {"a name twice in the expected header", "x\tx\n1\t2\n", "x\n1\n", {}, 2, {}, {}},
        {"a name twice in the actual header", "x\ty\n1\t2\n", "y,y\n2,2\n", {}, 2, {}, {}},
        // A header on one side only: by position, as without names.
        {"a name twice, the other file without a header", "x\tx\n1\t2\n", "1\t2\n", {}, 0,
         {"channel 1 (x): 1 samples, identical"}, {"!matched_by_name"}},
        {"names on one side only are not matched", "b\ta\n1\t2\n", "2\t1\n", {}, 1,
         {"channel 0 (b): 1 samples; 1 differ, the first at sample 0, expected 1, actual 2", "!matched by name"},
         {"!matched_by_name", "!actual_column"}},
        {"a header that does not fit on one side", "a\tb\tc\n1\t2\n", "b\ta\n2\t1\n", {}, 1,
         {"channel 0 (b): 1 samples; 1 differ", "!matched by name"}, {"!matched_by_name"}},
        {"an empty CSV field", "1,2\n3,,4\n", "1,2\n3,4\n", {}, 2, {}, {}},
        {"a CSV line ending in a comma", "1,2\n3,4,\n", "1,2\n3,4\n", {}, 2, {}, {}},
        // 2^30 over 2^23 is 128: each expected value is 128 times the
        // 24-bit design's.
        {"a 24-bit dump against the decoder's 2^30 scale", "0\n1073741824\n-536870912\n128\n",
         "0\n8388608\n-4194304\n1\n", {"--actual-full-scale", "8388608"}, 0, {"identical"}, {}},
        {"full scale written as a power of two", "0\n1073741824\n-536870912\n128\n",
         "0\n8388608\n-4194304\n1\n", {"--actual-full-scale", "2^23"}, 0, {}, {"\"actual_full_scale\":8388608"}},
        {"the expected file at 24 bits", "0\n8388608\n-4194304\n1\n", "0\n1073741824\n-536870912\n128\n",
         {"--expected-full-scale", "2^23"}, 0, {}, {"\"full_scale\":8388608"}},
        {"one full scale for both files", "0\n1073741824\n", "0\n8388608\n", {"--full-scale", "2^23"}, 1, {},
         {}},
        {"a full scale that does not read", six, six, {"--actual-full-scale", "2^x"}, 2, {}, {}},
        {"a full scale of 0", six, six, {"--expected-full-scale", "0"}, 2, {}, {}},
        // Hints.
        {"negated", six, "0\n-100\n200\n-300\n-50\n75\n", {}, 1,
         {"    hint: the actual values are the expected values negated\n"}, {"\"hint\":{\"factor\":-1}"}},
        {"two samples late", six, "9\n9\n0\n100\n-200\n300\n", {}, 1,
         {"hint: the actual values are the expected values 2 samples late"}, {"\"hint\":{\"shift\":2}"}},
        {"one sample early", six, "100\n-200\n300\n50\n-75\n8\n", {}, 1,
         {"hint: the actual values are the expected values 1 sample early"}, {"\"hint\":{\"shift\":-1}"}},
        // floor(x / 8): 0, 12, -25, 37, 6, -10.
        {"three bits dropped", six, "0\n12\n-25\n37\n6\n-10\n", {}, 1,
         {"hint: the actual values are the expected values multiplied by 2^-3"}, {"\"hint\":{\"factor\":0.125}"}},
        // A 24-bit dump (--actual-full-scale 2^23: one of its steps is 128
        // of the decoder's) that drops k more bits, floor(e / 2^(7 + k)):
        // the hint allows one of the dump's own steps.
        {"a 24-bit dump one bit short", scaled, "0\n4194304\n-2097152\n150000\n-48226\n3038\n",
         {"--actual-full-scale", "2^23"}, 1, {"multiplied by 2^-1"}, {"\"hint\":{\"factor\":0.5}"}},
        {"a 24-bit dump three bits short", scaled, "0\n1048576\n-524288\n37500\n-12057\n759\n",
         {"--actual-full-scale", "2^23"}, 1, {"multiplied by 2^-3"}, {"\"hint\":{\"factor\":0.125}"}},
        {"a 24-bit dump eight bits short", scaled, "0\n32768\n-16384\n1171\n-377\n23\n",
         {"--actual-full-scale", "2^23"}, 1, {"multiplied by 2^-8"}, {"\"hint\":{\"factor\":0.00390625}"}},
        {"negated and doubled", six, "0\n-200\n400\n-600\n-100\n150\n", {}, 1,
         {"hint: the actual values are the expected values negated and multiplied by 2^1"},
         {"\"hint\":{\"factor\":-2}"}},
        {"late by one in the second column only", "1\t0\n2\t10\n3\t20\n4\t30\n", "1\t5\n2\t0\n3\t10\n4\t20\n", {},
         1, {"channel 1: 4 samples; 4 differ", "1 sample late"}, {"\"channel\":0,", "\"shift\":1"}},
        {"tolerated differences still fit a shift", six, "0\n0\n101\n-199\n300\n50\n", {"--tolerance", "1"}, 1,
         {"1 sample late"}, {"\"shift\":1"}},
        // No hint where none fits or nothing shows it.
        {"one value off has no hint", six, "0\n100\n-200\n301\n50\n-75\n", {}, 1, {"!hint"}, {"\"hint\":null"}},
        {"values too small to tell a factor", "0\n1\n-1\n0\n", "0\n1\n0\n0\n", {}, 1, {"!hint"},
         {"\"hint\":null"}},
        {"a late difference no shift explains", "0\n0\n0\n0\n0\n0\n", "0\n0\n0\n0\n7\n0\n", {}, 1, {"!hint"},
         {"\"hint\":null"}},
        {"a difference in the last sample", "0\n0\n0\n0\n", "0\n0\n0\n7\n", {}, 1, {"!hint"},
         {"\"hint\":null"}},
    };
    return cases;
}

// A leading "!" turns the search into a check that the rest is absent; an empty piece is always
// found, since find of an empty string returns 0.
bool holds(const std::string& report, const std::string& piece) {
    if (!piece.empty() && piece.front() == '!') return report.find(piece.substr(1)) == std::string::npos;
    return report.find(piece) != std::string::npos;
}

// Unlike the first table's test, a wrong status here ends the whole test through ASSERT, and the
// report is printed with the error text.
TEST(Pdmcmp, ReportsValuesNamesAndHints) {
    temp_dir dir;
    const std::string e = dir / "expected", a = dir / "actual";
    for (const report_case& c : report_cases()) {
        write_file(e, c.expected);
        write_file(a, c.actual);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {e, a});
        const run_result text = run_pdmcmp(args, dir / "report");
        ASSERT_EQ(text.status, c.status) << c.name << ": " << text.errors << read_file(dir / "report");
        if (c.status == 2) {
            EXPECT_NE(text.errors.find("pdmcmp: "), std::string::npos) << c.name;
            continue;
        }
        const std::string report = read_file(dir / "report");
        for (const std::string& piece : c.text) EXPECT_TRUE(holds(report, piece)) << c.name << ": " << piece << " in\n" << report;
        args.insert(args.begin(), "--json");
        EXPECT_EQ(run_pdmcmp(args, dir / "report.json").status, c.status) << c.name;
        const std::string json = read_file(dir / "report.json");
        for (const std::string& piece : c.json) EXPECT_TRUE(holds(json, piece)) << c.name << ": " << piece << " in " << json;
    }
}

// Hints and listed differences do not depend on where the chunks split.
TEST(Pdmcmp, HintsWhateverTheChunks) {
    temp_dir dir;
    const std::string e = dir / "expected", a = dir / "actual";
    for (const report_case& c : report_cases()) {
        // Error rows and rows with options are skipped, since only listed and chunk_frames are set
        // below.
        if (c.status == 2 || !c.options.empty()) continue;
        write_file(e, c.expected);
        write_file(a, c.actual);
        pdm::app::compare_options whole;
        // Three differences are asked for so each channel's list of differences can be compared
        // between chunk sizes.
        whole.listed = 3;
        std::string error;
        // No chunk_frames is set here, so this result is the reference the chunked ones must
        // match.
        const auto want = pdm::app::compare_sample_files(e, a, whole, error);
        ASSERT_TRUE(want) << c.name << ": " << error;
        // Chunks of 1, 2 and 5 frames split a six-sample file after every sample, after every
        // second one, and once after the fifth.
        for (const size_t chunk : {size_t{1}, size_t{2}, size_t{5}}) {
            pdm::app::compare_options options = whole;
            options.chunk_frames = chunk;
            const auto got = pdm::app::compare_sample_files(e, a, options, error);
            ASSERT_TRUE(got) << c.name;
            ASSERT_EQ(got->channels.size(), want->channels.size()) << c.name;
            for (size_t ch = 0; ch < want->channels.size(); ++ch) {
                const auto &g = got->channels[ch], &w = want->channels[ch];
                EXPECT_EQ(g.hint.factor, w.hint.factor) << c.name << ", chunks of " << chunk;
                EXPECT_EQ(g.hint.shift, w.hint.shift) << c.name << ", chunks of " << chunk;
                // Column names, taken from a header in the first rows, must come out the same
                // however the files are split.
                EXPECT_EQ(g.name, w.name) << c.name;
                ASSERT_EQ(g.differences.size(), w.differences.size()) << c.name;
                for (size_t i = 0; i < w.differences.size(); ++i) {
                    EXPECT_EQ(g.differences[i].index, w.differences[i].index) << c.name;
                    EXPECT_EQ(g.differences[i].expected, w.differences[i].expected) << c.name;
                    EXPECT_EQ(g.differences[i].actual, w.differences[i].actual) << c.name;
                }
            }
        }
    }
}

// Each text is a register of the given width in two's complement: the top bit is the sign, so "1"
// at 1 bit is -1, "1ffffff" at 25 bits is -1 and "0ffffff" is 16777215.
TEST(SampleFileReader, HexRegistersAsSimulatorsDumpThem) {
    const double unknown = -1e300;  // stands for NaN in the table
    const struct {
        const char* text;
        int bits;
        double value;
    } cases[] = {
        {"0000002a", 32, 42},          {"ffffffe2", 32, -30},          {"0xFFFFFFE2", 32, -30},
        {"80000000", 32, -2147483648.0}, {"7fffffff", 32, 2147483647}, {"1", 1, -1},
        {"0", 1, 0},                   {"1ffffff", 25, -1},            {"0ffffff", 25, 16777215},
        {"8000000000000000", 64, -0x1p63}, {"7fffffffffffffff", 64, 0x1p63}, // rounded to a double
        {"xxxxxxxx", 32, unknown},     {"0x1X", 8, unknown},           {"zz", 8, unknown},
        {"0x", 8, 0},                  // all three: 0 then an unknown nibble
    };
    for (const auto& c : cases) {
        const auto v = pdm::io::parse_hex_register(c.text, c.bits);
        ASSERT_TRUE(v) << c.text;
        // The "0x" row is matched by its text and must read as NaN.
        if (c.text == std::string("0x")) {
            EXPECT_TRUE(std::isnan(*v)) << c.text;
        } else if (c.value == unknown) {
            EXPECT_TRUE(std::isnan(*v)) << c.text;
        } else {
            EXPECT_EQ(*v, c.value) << c.text;
        }
    }
    // Refused: empty text, a sign, a non-hex digit, "100" whose 256 needs 9 bits, an underscore, a
    // header word, and 17 digits for a 64-bit register.
    for (const auto& [bad, bits] : std::vector<std::pair<const char*, int>>{
             {"", 8}, {"-1", 8}, {"g0", 8}, {"100", 8}, {"1_0", 8}, {"cic0", 32}, {"12345678901234567", 64}})
        EXPECT_FALSE(pdm::io::parse_hex_register(bad, bits)) << bad;
}

// Plain, signed, exponent and hex-float forms, in either case of x and p, are all accepted.
TEST(SampleFileReader, NumbersAsTheTapsWriteThem) {
    const struct {
        const char* text;
        double value;
    } cases[] = {{"1", 1}, {"-2147483648", -2147483648.0}, {"0x1p-30", 0x1p-30}, {"-0x1.8p+3", -12},
                 {"+5", 5}, {"1e3", 1000}, {"0X1P4", 16}, {"3.5", 3.5}, {"-0", -0.0}};
    for (const auto& c : cases) {
        const auto v = pdm::io::parse_sample_value(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(*v, c.value) << c.text;
    }
    // Decimal fractions: the float32 nearest the text when rounding that
    // float32 to the text's last digit gives the text back, else the double.
    // Worked by hand: float32 steps are 2^-12 between 2048 and 4096, and
    // 3787.042 / 2^-12 = 15511724.03, so the float32 is 15511724 * 2^-12 =
    // 3787.0419921875; between 32768 and 65536 they are 2^-8, and
    // 62768.695 / 2^-8 = 16068785.92 gives 16068786 * 2^-8 = 62768.6953125.
    const double f3787 = 15511724 * 0x1p-12, f62768 = 16068786 * 0x1p-8;
    // For 0.1, the float32 0.1f rounded to one decimal is 0.1 again, so the float32 is taken; with
    // seventeen digits, the float32 rounded back is 0.10000000149011612, not the text, so the
    // double is.
    const struct {
        const char* text;
        double value;
    } decimals[] = {
        {"-3787.042", -f3787},             // the shortest text of the float32
        {"-3787.041992", -f3787},          // %f: 1.9e-7 from it, within half of 1e-6
        {"-3787.0419921875", -f3787},      // its exact digits
        {"-62768.695312", -f62768},        // %f of a tie: exactly half of 1e-6 away
        {"-62768.695313", -f62768},        // the tie rounded the other way
        {"-6.2768695e4", -f62768},         // with an exponent
        {"-3787.04201", -3787.04201},      // 1.8e-5 from the float32: more than half of 1e-5
        {"0.1", static_cast<double>(0.1f)},
        {"0.10000000000000001", 0.1},      // a double's seventeen digits
        {"16777217", 16777217},            // an integer is exact (no float32 holds it)
        {"16777217.0", 16777217},          // the float32 16777216 is 1 away, more than half of 0.1
        {"1.6777217e7", 16777217},         // and more than half of 1
        {"1073741780.3", 1073741780.3},    // the nearest float32 is 20.3 away
        {"1e-50", 1e-50},                  // beyond float32's range
        {"0x1.8000001p+0", 0x1.8000001p+0} // hex is exact, past float32's bits too
    };
    for (const auto& c : decimals) {
        const auto v = pdm::io::parse_sample_value(c.text);
        ASSERT_TRUE(v) << c.text;
        EXPECT_EQ(*v, c.value) << c.text;
    }
    // Refused: no digits after a sign or a prefix, a decimal comma, two signs, a sign after 0x, an
    // exponent without digits, letters, and two numbers on one line.
    for (const char* bad : {"", "-", "0x", "1,5", "--1", "+-1", "0x-1", "1e", "abc", "1 2"})
        EXPECT_FALSE(pdm::io::parse_sample_value(bad)) << bad;
}

}  // namespace
