// The program end to end when something goes wrong: nothing is lost without
// a message, and no failure ends with status 0.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "naive_decoder.hpp"
#include "test_files.hpp"

namespace {

using namespace testing_files;

std::string zeros(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += "0\n";
    return text;
}

// What pdmdec prints for `count` zero bits, worked out by the naive decoder.
std::string decoded_zeros(size_t count) {
    std::string text;
    for (long v : naive::decode(std::vector<int>(count, 0))) text += std::to_string(v) + "\n";
    return text;
}

// Runs pdmdec with standard output on a pipe whose reader has already gone,
// SIGPIPE left at its default as a shell leaves it.
run_result run_into_closed_pipe(const std::vector<std::string>& args) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const run_result r = spawn_pdmdec(args, fds[1]);
    ::close(fds[1]);
    return r;
}

// Runs pdmdec with tests/io_failure_shim.cpp preloaded and set up by
// `failures` (its NAME=VALUE settings).
run_result run_with_failures(const std::string& failures, const std::vector<std::string>& args) {
    // A sanitizer runtime that is a shared library (g++) refuses to come
    // after a preloaded one unless told otherwise.
    std::string command = failures + " " + PRELOAD_VARIABLE + "=" + quoted(IO_FAILURE_SHIM_PATH) +
                          " ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" " + quoted(PDMDEC_PATH);
    for (const auto& a : args) {
        command += ' ';
        command += quoted(a);
    }
    return run_shell(command);
}

// A full disk: the lost output is reported.
TEST(CliErrors, OutputThatCannotBeWrittenIsAWriteProblem) {
    SKIP_UNLESS_LINUX("/dev/full");
    temp_dir dir;
    // A short run fails at the final flush, a long one in mid-stream.
    for (size_t bits : {size_t{768}, size_t{384 * 20000}}) {
        write_file(dir / "in.txt", zeros(bits));
        const run_result r = run_pdmdec({dir / "in.txt", "/dev/full"});
        EXPECT_EQ(r.status, 255) << bits << " bits";
        EXPECT_EQ(r.errors, "\n /dev/full write problem\n No space left on device\n") << bits << " bits";
    }
}

// A reader that has gone (`| head -c 100`, a player closed) is no failure of
// the decode: every output format ends as cat does, by SIGPIPE (141 in the
// shell), without a word. Mid-stream (more than a pipe holds) and at the
// final flush.
TEST(CliErrors, AReaderThatLeavesEndsTheProgramQuietly) {
    temp_dir dir;
    for (size_t bits : {size_t{768}, size_t{384 * 20000}}) {
        write_file(dir / "in.txt", zeros(bits));
        for (const std::string format : {"text", "raw", "wav", "flac"}) {
            const run_result r = run_into_closed_pipe({"--output-format", format, dir / "in.txt", "-"});
            EXPECT_EQ(r.status, 128 + SIGPIPE) << format << ", " << bits << " bits";
            EXPECT_EQ(r.errors, "") << format << ", " << bits << " bits";
        }
    }
    // As a shell pipeline runs it, and pdmgen alike: its expected samples,
    // not yet written, leave no file behind.
    const std::string head = " | head -c 100 > /dev/null";
    const run_result dec = run_shell("{ " + quoted(PDMDEC_PATH) + " --output-format wav " + quoted(dir / "in.txt") +
                                     " -; echo $? > " + quoted(dir / "status") + "; }" + head);
    EXPECT_EQ(read_file(dir / "status"), "141\n");
    EXPECT_EQ(dec.errors, "");
    const run_result gen = run_shell("{ " + quoted(PDMGEN_PATH) + " sine --duration 1s -o - --expect " +
                                     quoted(dir / "e.wav") + "; echo $? > " + quoted(dir / "status") + "; }" + head);
    EXPECT_EQ(read_file(dir / "status"), "141\n");
    EXPECT_EQ(gen.errors, "");
    EXPECT_FALSE(fs::exists(dir / "e.wav"));
}

TEST(CliErrors, NothingToWriteNeedsNoRoom) {
    SKIP_UNLESS_LINUX("/dev/full");
    temp_dir dir;
    write_file(dir / "in.txt", zeros(383));
    const run_result r = run_pdmdec({"--quiet", dir / "in.txt", "/dev/full"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
}

// An input that opens but cannot be read costs the output nothing: it is
// emptied only once the input has given its first bytes or its clean end.
TEST(CliErrors, InputThatCannotBeReadIsAReadProblem) {
    SKIP_UNLESS_LINUX("/proc/self/mem");
    temp_dir dir;
    fs::create_directory(dir / "a directory");
    // Both open fine; the first read fails (EISDIR, EIO at address 0).
    const struct {
        std::string in;
        std::string reason;
    } cases[] = {{dir / "a directory", "Is a directory"}, {"/proc/self/mem", "Input/output error"}};
    for (const std::string format : {"text", "wav", "flac", "raw"}) {
        for (const std::string threads : {"1", "4"}) {
            for (const auto& [in, reason] : cases) {
                write_file(dir / "out.txt", "old contents");
                const run_result r =
                    run_pdmdec({"--output-format", format, "--threads", threads, in, dir / "out.txt"});
                EXPECT_EQ(r.status, 255) << in << " " << format;
                EXPECT_EQ(r.errors, "\n " + in + " read problem\n " + reason + "\n") << in;
                EXPECT_EQ(read_file(dir / "out.txt"), "old contents") << in << " " << format << " " << threads;
            }
        }
    }
}

// A standard descriptor the caller closed is an error, never a descriptor
// that a file opened later takes over: with standard input closed, the
// output would become descriptor 0 and be read as the input.
TEST(CliErrors, ClosedStandardDescriptorIsAnError) {
    SKIP_UNLESS_LINUX("a shell that closes descriptors");
    SKIP_WHEN_EMULATED("which descriptors are open");
    temp_dir dir;
    write_file(dir / "in.txt", zeros(768));
    const std::string keep = dir / "keep.txt";
    const struct {
        std::vector<std::string> args;
        std::string redirects;
        std::string message;
    } cases[] = {
        {{"-", keep}, "<&-", "\n standard input read problem\n Bad file descriptor\n"},
        {{dir / "in.txt", "-"}, ">&-", "\n standard output write problem\n Bad file descriptor\n"},
        {{"--output-format", "wav", dir / "in.txt", "-"}, ">&-",
         "\n standard output write problem\n Bad file descriptor\n"},
        {{"--help"}, ">&-", "\n standard output write problem\n Bad file descriptor\n"},
    };
    for (const auto& c : cases) {
        write_file(keep, "old contents");
        const run_result r = run_pdmdec(c.args, c.redirects);
        EXPECT_EQ(r.status, 255) << c.args[0] << " " << c.redirects;
        EXPECT_EQ(r.errors, c.message) << c.args[0] << " " << c.redirects;
        EXPECT_EQ(read_file(keep), "old contents") << c.args[0] << " " << c.redirects;
    }
}

// Threads the system cannot start, for want of address space for their
// stacks, leave the decode to those that started, with the same samples.
TEST(CliErrors, ThreadsThatCannotStartLeaveTheWorkToTheOthers) {
    SKIP_UNLESS_LINUX("ulimit -v");
    if (sanitized) GTEST_SKIP() << "the sanitizers' own memory needs more than the limit";
    SKIP_WHEN_EMULATED("the memory a program needs");
    temp_dir dir;
    // Three segments of packed bits (a MiB each).
    std::string bits(3 << 20, '\0');
    std::mt19937 random(7);
    for (char& b : bits) b = static_cast<char>(random() & 0xff);
    write_file(dir / "in.raw", bits);
    // 400 MB hold the program and some threads, not a hundred 8 MiB stacks.
    const std::string limit = "ulimit -v 400000 && ";
    const std::string common = " --input-format raw-lsb " + quoted(dir / "in.raw") + " ";
    const run_result one = run_shell(limit + quoted(PDMDEC_PATH) + " --threads 1" + common + quoted(dir / "one.txt"));
    if (one.status != 0) GTEST_SKIP() << "the program does not start within the limit here: " << one.errors;
    write_file(dir / "many.txt", "old contents");
    const run_result many =
        run_shell(limit + quoted(PDMDEC_PATH) + " --threads 100" + common + quoted(dir / "many.txt"));
    EXPECT_EQ(many.status, 0) << many.errors;
    EXPECT_TRUE(std::regex_match(many.errors, std::regex("pdmdec: note: [0-9]+ of 100 threads could be started or "
                                                         "given memory; decoded on [0-9]+\n")))
        << many.errors;
    EXPECT_EQ(read_file(dir / "many.txt"), read_file(dir / "one.txt"));
    EXPECT_FALSE(read_file(dir / "one.txt").empty());
}

TEST(CliErrors, ReadErrorMidStreamKeepsWhatWasDecoded) {
    SKIP_UNLESS_LINUX("the preload shim");
    temp_dir dir;
    write_file(dir / "in.txt", zeros(384 * 10));
    // 1500 values arrive (3 whole blocks and part of a fourth), then EIO.
    const run_result r = run_with_failures("PDMDEC_FAIL_READ_AFTER=3000", {dir / "in.txt", dir / "out.txt"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.errors, "\n " + (dir / "in.txt") + " read problem\n Input/output error\n");
    EXPECT_EQ(read_file(dir / "out.txt"), decoded_zeros(1500));
}

// A bad sector at byte N: every thread count writes what the bytes before N
// decode to (a file holding only those bytes is the reference), then the
// read problem. The inputs span several segments (1 MiB raw, 8 MiB text), and
// the failures fall inside the first, inside a later one and on a cut.
TEST(CliErrors, ReadErrorKeepsTheSameLinesForEveryThreadCount) {
    SKIP_UNLESS_LINUX("the preload shim");
    temp_dir dir;
    std::mt19937 rng(26);
    std::string raw(2'500'000, '\0');
    for (char& b : raw) b = static_cast<char>(rng());
    std::string text;
    text.reserve(9'000'000);
    while (text.size() < 9'000'000) text += (rng() & 1) ? "1\n" : "0\n";
    const struct {
        const char* format;
        const std::string* bytes;
        std::vector<size_t> fail_at;
    } cases[] = {
        {"raw-lsb", &raw, {100'000, (1u << 20) + 333, 2u << 20}},
        // A failure where a segment's cut is looked for: 4 MiB - 1 is where
        // the search for the first cut starts, inside a value.
        {"text", &text, {1'000'000, (4u << 20) - 1, (8u << 20) + 1001}},
    };
    for (const auto& c : cases) {
        write_file(dir / "in", *c.bytes);
        for (size_t at : c.fail_at) {
            SCOPED_TRACE(std::string(c.format) + ", failing at byte " + std::to_string(at));
            write_file(dir / "before", c.bytes->substr(0, at));
            const run_result whole = run_pdmdec({"--input-format", c.format, "--threads", "1", dir / "before", dir / "ref"});
            ASSERT_EQ(whole.status, 0) << whole.errors;
            const std::string expected = read_file(dir / "ref");
            ASSERT_FALSE(expected.empty());
            for (const char* threads : {"1", "4"}) {
                const run_result r = run_with_failures("PDMDEC_FAIL_READ_AT=" + std::to_string(at),
                                                       {"--input-format", c.format, "--threads", threads, dir / "in",
                                                        dir / "out"});
                EXPECT_EQ(r.status, 255) << threads << " threads";
                EXPECT_EQ(r.errors, "\n " + (dir / "in") + " read problem\n Input/output error\n") << threads;
                EXPECT_TRUE(read_file(dir / "out") == expected) << threads << " threads";
            }
        }
    }
}

// Some file systems report a failed write only when the file is closed.
TEST(CliErrors, FailedCloseIsAWriteProblem) {
    SKIP_UNLESS_LINUX("the preload shim");
    temp_dir dir;
    write_file(dir / "in.txt", zeros(768));
    const run_result r = run_with_failures("PDMDEC_FAIL_CLOSE=1", {dir / "in.txt", dir / "out.txt"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.errors, "\n " + (dir / "out.txt") + " write problem\n Input/output error\n");
}

TEST(CliErrors, SameFileIsRefusedAndLeftAlone) {
    temp_dir dir;
    const std::string content = zeros(768);
    write_file(dir / "in.txt", content);
    fs::create_directory(dir / "sub");
    fs::create_hard_link(dir / "in.txt", dir / "hard link.txt");
    fs::create_symlink(dir / "in.txt", dir / "symlink.txt");
    const std::vector<std::string> other_names = {
        dir / "in.txt",
        dir / "sub/../in.txt",
        dir / "hard link.txt",
        dir / "symlink.txt",
    };
    for (const std::string& out : other_names) {
        for (const auto& args : {std::vector<std::string>{dir / "in.txt", out}, {out, dir / "in.txt"}}) {
            const run_result r = run_pdmdec(args);
            EXPECT_EQ(r.status, 255) << args[0] << " -> " << args[1];
            EXPECT_NE(r.errors.find(args[0]), std::string::npos) << r.errors;
            EXPECT_NE(r.errors.find("same file"), std::string::npos) << r.errors;
            EXPECT_EQ(read_file(dir / "in.txt"), content) << args[0] << " -> " << args[1];
        }
    }
}

// Standard input or output redirected from or to the file is the same file too.
TEST(CliErrors, RedirectedSameFileIsRefused) {
    temp_dir dir;
    const std::string content = zeros(768);
    const std::string file = dir / "in.txt";
    struct redirect_case {
        std::vector<std::string> args;
        std::string redirects;
        std::vector<std::string> names;  // how the message names the two sides
    };
    // Built with += : g++ 12 warns falsely on "literal" + std::string.
    auto redirect = [&](const char* op) {
        std::string r(op);
        r += quoted(file);
        return r;
    };
    const redirect_case cases[] = {
        {{"-", file}, redirect("<"), {"standard input", file}},
        {{file, "-"}, redirect(">>"), {file, "standard output"}},
        {{"-", "-"}, redirect("<") + redirect(" >>"), {"standard input", "standard output"}},
    };
    // "-" is what the user typed, not a name a reader knows.
    const std::regex dash_as_a_name(R"((^|\s)-(\s|$))");
    for (const auto& c : cases) {
        write_file(file, content);
        const run_result r = run_pdmdec(c.args, c.redirects);
        EXPECT_EQ(r.status, 255) << c.redirects;
        EXPECT_NE(r.errors.find("same file"), std::string::npos) << r.errors;
        for (const std::string& name : c.names) EXPECT_NE(r.errors.find(name), std::string::npos) << r.errors;
        EXPECT_FALSE(std::regex_search(r.errors, dash_as_a_name)) << r.errors;
        EXPECT_EQ(read_file(file), content) << c.redirects;
    }
    // A pipe on both sides is not a file.
    write_file(file, content);
    std::string pipeline = redirect("cat ");
    pipeline += " | ";
    pipeline += quoted(PDMDEC_PATH);
    pipeline += " - - | cat >/dev/null";
    EXPECT_EQ(run_shell(pipeline).status, 0);
}

// Nothing stored can be lost by writing to a device that holds no data.
TEST(CliErrors, DeviceNamedTwiceIsNoConflict) {
    const run_result r = run_pdmdec({"/dev/null", "/dev/null"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "pdmdec: note: nothing was decoded\n");
}

TEST(CliErrors, WrongArgumentCountPrintsUsage) {
    temp_dir dir;
    const std::regex usage("usage", std::regex::icase);
    const std::vector<std::vector<std::string>> command_lines = {
        {},
        {dir / "a"},
        {dir / "a", dir / "b", dir / "c"},
    };
    write_file(dir / "a", zeros(384));
    for (const auto& args : command_lines) {
        const run_result r = run_pdmdec(args);
        EXPECT_EQ(r.status, 2) << args.size() << " arguments";
        EXPECT_TRUE(std::regex_search(r.errors, usage)) << r.errors;
        EXPECT_EQ(read_file(dir / "a"), zeros(384));
        EXPECT_FALSE(fs::exists(dir / "b"));
        EXPECT_FALSE(fs::exists(dir / "c"));
    }
}

}  // namespace
