// pdmcmp end to end: a table of file pairs with what it must say about them
// and its exit status.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

#include "io/sample_file_reader.hpp"
#include "test_files.hpp"

namespace {

using namespace testing_files;

run_result run_pdmcmp(const std::vector<std::string>& args, const std::string& out_path) {
    std::string command = quoted(PDMCMP_PATH);
    for (const auto& a : args) command += ' ' + quoted(a);
    return run_shell(command + " > " + quoted(out_path));
}

// A WAV of integer or float samples, written by libsndfile itself.
void write_wav(const std::string& path, int format, int channels, const std::vector<double>& values) {
    SF_INFO info{};
    info.samplerate = 24000;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
    sf_writef_double(f, values.data(), static_cast<sf_count_t>(values.size()) / channels);
    sf_close(f);
}

struct compare_case {
    const char* name;
    std::string expected, actual;  // file contents, or a WAV made by the test
    std::vector<std::string> options;
    int status;
    std::vector<std::string> json;  // pieces the --json report must hold
};

TEST(Pdmcmp, ReportsAndExitStatuses) {
    const std::string four = "0\n100\n-200\n300\n";
    const std::vector<compare_case> cases = {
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
    };
    temp_dir dir;
    for (const compare_case& c : cases) {
        const std::string e = dir / "expected", a = dir / "actual";
        fs::remove(e);
        fs::remove(a);
        if (c.expected == "wav:s24") {
            write_wav(e, SF_FORMAT_PCM_24, 1, {0, 1000, -8388608, 8388607});
        } else if (c.expected == "wav:f32") {
            // The decoder's float WAV: its samples times 2^-30.
            write_wav(e, SF_FORMAT_FLOAT, 1, {0, 1000 * 0x1p-30, -8388608 * 0x1p-30, 8388607 * 0x1p-30});
        } else {
            write_file(e, c.expected);
        }
        if (c.actual != "missing") write_file(a, c.actual);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {e, a});
        const run_result text = run_pdmcmp(args, dir / "report");
        EXPECT_EQ(text.status, c.status) << c.name << ": " << text.errors;
        if (c.status == 2) {
            EXPECT_NE(text.errors.find("pdmcmp: "), std::string::npos) << c.name;
            continue;
        }
        const std::string report = read_file(dir / "report");
        EXPECT_EQ(report.rfind(c.status == 0 ? "equal: " : "differ: ", 0), 0u) << c.name << ": " << report;
        args.insert(args.begin(), "--json");
        EXPECT_EQ(run_pdmcmp(args, dir / "report.json").status, c.status) << c.name;
        const std::string json = read_file(dir / "report.json");
        for (const std::string& piece : c.json) EXPECT_NE(json.find(piece), std::string::npos) << c.name << ": " << piece << " in " << json;
    }
}

// The text report names the first difference and its time.
TEST(Pdmcmp, TextReportIsShortAndSaysWhere) {
    temp_dir dir;
    write_file(dir / "e", "0\n100\n-200\n300\n");
    write_file(dir / "a", "0\n100\n-199\n301\n");
    ASSERT_EQ(run_pdmcmp({"--rate", "24k", dir / "e", dir / "a"}, dir / "report").status, 1);
    const std::string report = read_file(dir / "report");
    EXPECT_NE(report.find("channel 0: 4 samples; 2 differ, the first at sample 2 (8.33333e-05 s); "
                          "largest difference 1 LSB at sample 2"),
              std::string::npos)
        << report;
    EXPECT_LE(std::count(report.begin(), report.end(), '\n'), 3);
}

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
    for (const char* bad : {"", "-", "0x", "1,5", "--1", "+-1", "0x-1", "1e", "abc", "1 2"})
        EXPECT_FALSE(pdm::io::parse_sample_value(bad)) << bad;
}

}  // namespace
