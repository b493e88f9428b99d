// The program end to end: the decoded lines, and how it fails.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "naive_decoder.hpp"
#include "test_files.hpp"

namespace {

using namespace testing_files;

// `count` values cycling through `pattern`, one per line.
std::string values(const std::vector<std::string>& pattern, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += pattern[i % pattern.size()] + "\n";
    return text;
}

struct decode_case {
    const char* name;
    std::string input;
    std::string expected_output;
};

const std::vector<decode_case> decode_cases = {
    {"empty input", "", ""},
    {"383 values make no block", values({"0"}, 383), ""},
    {"384 zeros", values({"0"}, 384), "0\n-165852\n-251005\n"},
    {"768 zeros", values({"0"}, 768), "0\n-165852\n-251005\n359455\n-1650773\n3299333\n"},
    {"384 ones", values({"1"}, 384), "0\n165852\n251005\n"},
    {"768 alternating", values({"0", "1"}, 768), "0\n-2718\n8362\n-20922\n45050\n-87890\n"},
    {"2 3 -1 -2 and one more", values({"2", "3", "-1", "-2"}, 385), "0\n-49\n174\n"},
    {"letters after two blocks", values({"0"}, 768) + "abc\n0\n", "0\n-165852\n-251005\n359455\n-1650773\n3299333\n"},
    {"CR LF line ends", values({"0\r"}, 384), "0\n-165852\n-251005\n"},
};

TEST(Cli, DecodesKnownInputs) {
    temp_dir dir;
    for (const auto& c : decode_cases) {
        write_file(dir / "in.txt", c.input);
        const run_result r = run_pdmdec({dir / "in.txt", dir / "out.txt"});
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.errors, "") << c.name;
        EXPECT_EQ(read_file(dir / "out.txt"), c.expected_output) << c.name;
    }
}

TEST(Cli, MatchesNaiveDecoderOnRandomStreams) {
    temp_dir dir;
    std::mt19937 rng(2024);
    for (int round = 0; round < 6; ++round) {
        // Long runs of one value push the chain hard; short ones test the mix.
        std::vector<int> bits;
        const size_t total = 384 * (1 + rng() % 300) + rng() % 384;
        int bit = 0;
        while (bits.size() < total) {
            const size_t run = round % 2 ? 1 + rng() % 3 : 1 + rng() % 2000;
            for (size_t i = 0; i < run && bits.size() < total; ++i) bits.push_back(bit);
            bit = round % 3 == 2 ? static_cast<int>(rng() % 2) : 1 - bit;
        }
        std::string text;
        for (int b : bits) text += b ? (rng() % 2 ? "1\n" : "-7 ") : (rng() % 2 ? "0\n" : "+10\t");
        write_file(dir / "in.txt", text);

        std::FILE* f = std::fopen((dir / "in.txt").c_str(), "rb");
        const std::vector<int> scanned = naive::scan_bits(f);
        std::fclose(f);
        ASSERT_EQ(scanned, bits);

        ASSERT_EQ(run_pdmdec({dir / "in.txt", dir / "out.txt"}).status, 0);
        const std::vector<long> got = parse_lines(read_file(dir / "out.txt"));
        const std::vector<long> expected = naive::decode(scanned);
        ASSERT_EQ(got.size(), expected.size()) << "round " << round;
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "round " << round << ", line " << i;
    }
}

// The output opens first, but an existing file keeps what it holds until the
// input has opened: a mistyped input name destroys nothing.
TEST(Cli, InputThatCannotBeOpenedLeavesTheOutputAsItWas) {
    temp_dir dir;
    const std::string missing = dir / "no such file.txt";
    for (const char* format : {"text", "wav", "flac"}) {
        const std::string fresh = dir / (std::string("new.") + format);
        const std::string kept = dir / (std::string("kept.") + format);
        write_file(kept, std::string("old contents\0\xff", 14));
        for (const std::string& out : {fresh, kept}) {
            const run_result r = run_pdmdec({"--output-format", format, missing, out});
            EXPECT_EQ(r.status, 255) << format << " " << out;
            EXPECT_EQ(r.errors, "\n " + missing + " read problem\n") << format;
        }
        // A new name is still created, and left empty.
        EXPECT_TRUE(fs::exists(fresh)) << format;
        EXPECT_EQ(read_file(fresh), "") << format;
        EXPECT_EQ(read_file(kept), std::string("old contents\0\xff", 14)) << format;
    }
    // Once the input opens, the old contents go.
    write_file(dir / "in.txt", values({"0"}, 384));
    ASSERT_EQ(run_pdmdec({dir / "in.txt", dir / "kept.text"}).status, 0);
    EXPECT_EQ(read_file(dir / "kept.text"), "0\n-165852\n-251005\n");
}

TEST(Cli, OutputThatCannotBeCreatedIsAWriteProblem) {
    temp_dir dir;
    write_file(dir / "in.txt", values({"0"}, 384));
    const std::string out = dir / "missing-dir/out.txt";
    // The output is opened first, so a missing input is never reached.
    for (const std::string& in : {dir / "in.txt", dir / "missing.txt"}) {
        const run_result r = run_pdmdec({in, out});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.errors, "\n " + out + " write problem\n");
    }
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
