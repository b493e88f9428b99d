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
    // pattern must not be empty, since i % 0 is undefined.
    for (size_t i = 0; i < count; ++i) text += pattern[i % pattern.size()] + "\n";
    return text;
}

// expected_notes left empty means standard error must be empty.
struct decode_case {
    const char* name;
    std::string input;
    std::string expected_output;
    std::string expected_notes = "";  // on standard error
};

// Appended after any other notes whenever a run writes no sample at all.
const std::string nothing = "pdmdec: note: nothing was decoded\n";

// Each 384-value block gives three samples, the first 0; all ones give the negated samples of all
// zeros; 385 values drop one bit; CR LF lines decode like LF ones.
const std::vector<decode_case> decode_cases = {
    {"empty input", "", "", nothing},
    {"383 values make no block", values({"0"}, 383), "",
     "pdmdec: note: the last 383 bits make no complete block of 384 bits and were dropped\n" + nothing},
    {"384 zeros", values({"0"}, 384), "0\n-165852\n-251005\n"},
    {"768 zeros", values({"0"}, 768), "0\n-165852\n-251005\n359455\n-1650773\n3299333\n"},
    {"384 ones", values({"1"}, 384), "0\n165852\n251005\n"},
    {"768 alternating", values({"0", "1"}, 768), "0\n-2718\n8362\n-20922\n45050\n-87890\n"},
    {"2 3 -1 -2 and one more", values({"2", "3", "-1", "-2"}, 385), "0\n-49\n174\n",
     "pdmdec: note: the last bit makes no complete block of 384 bits and was dropped\n"},
    // 768 lines of "0\n" before it: byte 1536, line 769.
    {"letters after two blocks", values({"0"}, 768) + "abc\n0\n", "0\n-165852\n-251005\n359455\n-1650773\n3299333\n",
     "pdmdec: note: the input stops at line 769, byte 1536, at text that is not a number: \"abc\"; 768 bits were read "
     "before it\n"},
    {"CR LF line ends", values({"0\r"}, 384), "0\n-165852\n-251005\n"},
};

// Every case also runs with -q: the output must be byte for byte the same, standard error empty,
// and the status 0 even for empty input.
TEST(Cli, DecodesKnownInputs) {
    temp_dir dir;
    for (const auto& c : decode_cases) {
        write_file(dir / "in.txt", c.input);
        const run_result r = run_pdmdec({dir / "in.txt", dir / "out.txt"});
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.errors, c.expected_notes) << c.name;
        EXPECT_EQ(read_file(dir / "out.txt"), c.expected_output) << c.name;
        const run_result quiet = run_pdmdec({"-q", dir / "in.txt", dir / "quiet.txt"});
        EXPECT_EQ(quiet.status, 0) << c.name;
        EXPECT_EQ(quiet.errors, "") << c.name;
        EXPECT_EQ(read_file(dir / "quiet.txt"), c.expected_output) << c.name;
    }
}

// Inputs that a new user tries first, which decode to nothing or stop early
// without an error: the end-of-input rule stands, status 0 included, but
// standard error says where the input stopped and what was dropped.
TEST(Cli, EndOfInputIsExplained) {
    temp_dir dir;
    // 1036800 lines of "0\n" are 2073600 bytes, past 1048576.
    const std::string zeros_file = values({"0"}, 384 * 2700);  // 2073600 bytes, beyond the first 1 MiB read
    const struct {
        const char* name;
        std::string input;
        std::vector<std::string> options;
        bool piped;
        std::string notes;
    } cases[] = {
        {"logic analyser CSV", "Time [s],Channel 0\n0.000000,1\n", {}, false,
         "pdmdec: note: the input stops at line 1, byte 0, at text that is not a number: \"Time [s],Channel 0\"; "
         "0 bits were read before it\n"
         "pdmdec: note: a logic analyser's CSV export? Read it with --input-format csv (--clock and --data name its "
         "columns)\n" + nothing},
        {"comma-separated", "0,1,0,1\n", {}, false,
         "pdmdec: note: the input stops at line 1, byte 1, at text that is not a number: \",1,0,1\"; 1 bit was read "
         "before it\n"
         "pdmdec: note: the last bit makes no complete block of 384 bits and was dropped\n" + nothing},
        // The note names the sign that has no digits, not the byte after it.
        {"a sign without digits", "1\n0\n-x\n", {}, false,
         "pdmdec: note: the input stops at line 3, byte 4, at text that is not a number: \"-x\"; 2 bits were read "
         "before it\n"
         "pdmdec: note: the last 2 bits make no complete block of 384 bits and were dropped\n" + nothing},
        {"a sign at the end", "1\n0\n+", {}, true,
         "pdmdec: note: the input stops at line 3, byte 4, at text that is not a number: \"+\"; 2 bits were read "
         "before it\n"
         "pdmdec: note: the last 2 bits make no complete block of 384 bits and were dropped\n" + nothing},
        {"bits without separators are one value", "0101010101010101\n", {}, false,
         "pdmdec: note: the last bit makes no complete block of 384 bits and was dropped\n" + nothing},
        {"odd bytes after a long file", zeros_file + "\t\x01\x7f\"\\ end of capture, line 2\n", {}, false,
         "pdmdec: note: the input stops at line 1036801, byte 2073601, at text that is not a number: "
         "\"\\x01\\x7f\\\"\\\\ end of capture, lin\"; 1036800 bits were read before it\n"},
        // From a pipe, far beyond the first read: its line still counted.
        {"the same from a pipe", zeros_file + "end\n", {}, true,
         "pdmdec: note: the input stops at line 1036801, byte 2073600, at text that is not a number: \"end\"; 1036800 "
         "bits were read before it\n"},
        {"two channels, one bit short", values({"1"}, 767), {"--channels", "2"}, false,
         "pdmdec: note: the last 767 bits (384 of channel 0, 383 of channel 1) make no complete block of 384 bits "
         "for every channel and were dropped\n" + nothing},
    };
    // Builds one shell command: when piped, the input is fed through cat and read as "-"; every
    // option and path is quoted, and the output always goes to out.txt.
    auto run = [&](bool piped, const std::vector<std::string>& options) {
        // Built with += : g++ 12 warns falsely on "literal" + std::string.
        std::string command;
        if (piped) {
            command += "cat ";
            command += quoted(dir / "in.txt");
            command += " | ";
        }
        command += quoted(PDMDEC_PATH);
        for (const std::string& o : options) {
            command += ' ';
            command += quoted(o);
        }
        command += ' ';
        command += piped ? std::string("-") : quoted(dir / "in.txt");
        command += ' ';
        command += quoted(dir / "out.txt");
        return run_shell(command);
    };
    // Every case runs again with --quiet appended, which must silence all notes while keeping
    // status 0.
    for (const auto& c : cases) {
        write_file(dir / "in.txt", c.input);
        const run_result r = run(c.piped, c.options);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.errors, c.notes) << c.name;
        std::vector<std::string> quiet_options = c.options;
        quiet_options.push_back("--quiet");
        const run_result quiet = run(c.piped, quiet_options);
        EXPECT_EQ(quiet.status, 0) << c.name;
        EXPECT_EQ(quiet.errors, "") << c.name;
    }
}

TEST(Cli, MatchesNaiveDecoderOnRandomStreams) {
    temp_dir dir;
    std::mt19937 rng(2024);
    for (int round = 0; round < 6; ++round) {
        // Long runs of one value push the chain hard; short ones test the mix.
        std::vector<int> bits;
        // Between 1 and 300 whole blocks plus 0 to 383 extra bits, so most rounds end in an
        // incomplete block.
        const size_t total = 384 * (1 + rng() % 300) + rng() % 384;
        int bit = 0;
        while (bits.size() < total) {
            // Odd rounds use runs of 1 to 3 bits and even rounds runs of up to 2000; in rounds 2
            // and 5 the next value is drawn at random and may repeat, while the other rounds
            // alternate.
            const size_t run = round % 2 ? 1 + rng() % 3 : 1 + rng() % 2000;
            for (size_t i = 0; i < run && bits.size() < total; ++i) bits.push_back(bit);
            bit = round % 3 == 2 ? static_cast<int>(rng() % 2) : 1 - bit;
        }
        std::string text;
        // Each bit takes one of two spellings with newline, space or tab separators; the scan and
        // ASSERT below check that the naive scanner maps this text back to exactly these bits.
        for (int b : bits) text += b ? (rng() % 2 ? "1\n" : "-7 ") : (rng() % 2 ? "0\n" : "+10\t");
        write_file(dir / "in.txt", text);

        std::FILE* f = std::fopen((dir / "in.txt").c_str(), "rb");
        const std::vector<int> scanned = naive::scan_bits(f);
        std::fclose(f);
        ASSERT_EQ(scanned, bits);

        // The program must match the naive decoder in count and line for line; ASSERT stops at the
        // first difference and reports its round and line.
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
    // Each format is tried with a new name and with an existing file; both runs must fail with
    // status 255 and a read problem naming the missing input.
    temp_dir dir;
    const std::string missing = dir / "no such file.txt";
    for (const char* format : {"text", "wav", "flac"}) {
        const std::string fresh = dir / (std::string("new.") + format);
        const std::string kept = dir / (std::string("kept.") + format);
        // The length 14 keeps the embedded NUL and the 0xff byte that a plain string literal would
        // cut off.
        write_file(kept, std::string("old contents\0\xff", 14));
        for (const std::string& out : {fresh, kept}) {
            const run_result r = run_pdmdec({"--output-format", format, missing, out});
            EXPECT_EQ(r.status, 255) << format << " " << out;
            EXPECT_EQ(r.errors, "\n " + missing + " read problem\n No such file or directory\n") << format;
        }
        // A new name is still created, and left empty.
        EXPECT_TRUE(fs::exists(fresh)) << format;
        // The new name exists but is empty, and the existing file keeps all 14 bytes.
        EXPECT_EQ(read_file(fresh), "") << format;
        EXPECT_EQ(read_file(kept), std::string("old contents\0\xff", 14)) << format;
    }
    // Once the input opens, the old contents go.
    write_file(dir / "in.txt", values({"0"}, 384));
    // kept.text is the file the "text" format used above; a run with a readable input must replace
    // its old contents.
    ASSERT_EQ(run_pdmdec({dir / "in.txt", dir / "kept.text"}).status, 0);
    EXPECT_EQ(read_file(dir / "kept.text"), "0\n-165852\n-251005\n");
}

TEST(Cli, OutputThatCannotBeCreatedIsAWriteProblem) {
    // The output's directory does not exist, so opening the output fails before any input is read.
    temp_dir dir;
    write_file(dir / "in.txt", values({"0"}, 384));
    const std::string out = dir / "missing-dir/out.txt";
    // The output is opened first, so a missing input is never reached.
    for (const std::string& in : {dir / "in.txt", dir / "missing.txt"}) {
        // With an existing input and with a missing one alike, the message is the write problem,
        // which shows the output is opened first.
        const run_result r = run_pdmdec({in, out});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.errors, "\n " + out + " write problem\n No such file or directory\n");
    }
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
