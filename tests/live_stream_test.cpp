// A live input: pdmdec between two pipes that the test holds open. Each
// block's samples must come out while the input is still open, before any
// more bits arrive.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bit_streams.hpp"
#include "build_paths.hpp"
#include "naive_decoder.hpp"

namespace {

using namespace bit_streams;

// Runs pdmdec with its standard input and output on pipes that the test holds. The test calls
// send, then receive, and finishes with finish. The destructor closes the input before waiting, so
// a test that fails midway still lets the child see end of input and exit.
class live_pdmdec {
public:
    explicit live_pdmdec(std::vector<std::string> args) {
        int in[2], out[2];
        // If either pipe fails, the descriptors stay -1, so send returns false and the tests fail
        // rather than hang.
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            // After dup2, the child closes every original end. Otherwise it would hold a write end
            // of its own input and never see end of input.
            for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
            // argv[0] is the program's own path.
            args.insert(args.begin(), PDMDEC_PATH);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(PDMDEC_PATH, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~live_pdmdec() {
        close_input();
        if (from_ >= 0) ::close(from_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }

    bool send(const std::string& data) {
        return ::write(to_, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    }
    // Up to `count` bytes, or fewer if none come for ten seconds.
    std::string receive(size_t count) {
        std::string got;
        while (got.size() < count) {
            pollfd p{from_, POLLIN, 0};
            // A timeout or a poll error ends the wait with what has come so far, so a block that
            // pdmdec holds back shows up as a short result instead of a hang.
            if (::poll(&p, 1, 10000) <= 0) break;
            char buffer[4096];
            // The read never asks for more than is still missing, so bytes of a later block stay
            // in the pipe.
            const ssize_t n = ::read(from_, buffer, std::min(sizeof buffer, count - got.size()));
            // 0 means pdmdec closed its output, -1 an error; both stop the loop.
            if (n <= 0) break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
    void close_input() {
        if (to_ >= 0) ::close(to_);
        to_ = -1;
    }
    // Closes the input, reads what is left and returns the exit status.
    int finish(std::string& rest) {
        close_input();
        // After end of input, this drains everything up to end of file, with 1 MiB as the cap.
        rest = receive(1 << 20);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        // A child killed by a signal reports -1, which no expected status matches.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
};

// Three samples from `from` on, as text lines or as 24-bit little-endian PCM.
std::string as_lines(const std::vector<float>& samples, size_t from) {
    std::string text;
    for (size_t i = from; i < from + 3; ++i) text += std::to_string(naive::to_line_value(samples[i])) + "\n";
    return text;
}

std::string as_s24(const std::vector<float>& samples, size_t from) {
    std::string bytes;
    for (size_t i = from; i < from + 3; ++i) {
        // The sample is scaled by 2^-7, rounded to nearest and clamped to the signed 24-bit range.
        // For example -128.0 gives -1, written as the bytes FF FF FF.
        const double v = std::clamp(std::nearbyint(std::ldexp(static_cast<double>(samples[i]), -7)), -8388608.0, 8388607.0);
        const auto u = static_cast<uint32_t>(static_cast<int32_t>(v));
        for (int b = 0; b < 3; ++b) bytes += static_cast<char>(u >> (8 * b));
    }
    return bytes;
}

// Sixteen channels that all carry the same bits, as a line of text per frame.
bits_t sixteen_times(const bits_t& bits) {
    bits_t each;
    // Each bit is repeated 16 times in a row, one copy per channel, so every input frame is 16
    // copies of one bit.
    for (const int b : bits) each.insert(each.end(), 16, b);
    return each;
}

std::string as_sixteen_columns(const std::vector<float>& samples, size_t from) {
    std::string text;
    for (size_t i = from; i < from + 3; ++i) {
        const std::string value = std::to_string(naive::to_line_value(samples[i]));
        for (int c = 0; c < 16; ++c) text += value + (c < 15 ? "\t" : "\n");
    }
    return text;
}

TEST(LiveStream, EachBlockComesOutWhileTheInputStaysOpen) {
    std::mt19937 rng(130);
    const bits_t bits = random_bits(rng, 384 * 2, 500);
    const std::vector<float> samples = reference_samples(bits);
    struct live_case {
        const char* name;
        std::vector<std::string> options;
        std::string (*spell_bits)(const bits_t&);
        std::string (*spell_samples)(const std::vector<float>&, size_t);
    };
    const live_case cases[] = {
        {"text in, text out", {}, [](const bits_t& b) { return as_text(b); }, as_lines},
        {"raw in, text out", {"--input-format", "raw-lsb"}, [](const bits_t& b) { return as_bytes(b); }, as_lines},
        {"raw in, raw out",
         {"--input-format", "raw-lsb", "--output-format", "raw"},
         [](const bits_t& b) { return as_bytes(b); },
         as_s24},
        {"sixteen channels shared among threads",
         {"--input-format", "raw-lsb", "--channels", "16", "--threads", "2"},
         [](const bits_t& b) { return as_bytes(sixteen_times(b)); },
         as_sixteen_columns},
    };
    for (const live_case& c : cases) {
        std::vector<std::string> args = c.options;
        // The two "-" name the pipes' ends as input and output.
        args.insert(args.end(), {"-q", "-", "-"});
        live_pdmdec run(args);
        for (size_t block = 0; block < 2; ++block) {
            // 384 bits make the three samples that each block expects, which are samples 3*block
            // to 3*block+2.
            const auto first = bits.begin() + static_cast<long>(384 * block);
            ASSERT_TRUE(run.send(c.spell_bits(bits_t(first, first + 384)))) << c.name;
            const std::string expected = c.spell_samples(samples, 3 * block);
            // The next block is sent only after this block's samples arrive, so buffering output
            // until more input comes would fail after the ten-second wait.
            EXPECT_TRUE(run.receive(expected.size()) == expected) << c.name << ", block " << block;
        }
        std::string rest;
        EXPECT_EQ(run.finish(rest), 0) << c.name;
        // All 768 bits were decoded while the input was open, so end of input must add nothing.
        EXPECT_EQ(rest, "") << c.name;
    }
}

}  // namespace
