// Standard input and output as a parent may hand them over: pipes left
// non-blocking (O_NONBLOCK), where a read or write that would wait fails with
// EAGAIN instead. The program waits for the pipe as a blocking one would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio_files.hpp"
#include "bit_streams.hpp"
#include "test_files.hpp"

extern char** environ;

namespace {

using namespace bit_streams;
using namespace testing_files;

struct child {
    pid_t pid = 0;
    int status() const {
        int raw = 0;
        ::waitpid(pid, &raw, 0);
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
};

// Starts pdmdec with standard input and output on the given descriptors
// and standard error into a file.
child spawn_pdmdec(const std::vector<std::string>& args, int in_fd, int out_fd, const std::string& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::string> argv_strings = {PDMDEC_PATH};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    child c;
    EXPECT_EQ(posix_spawn(&c.pid, PDMDEC_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    return c;
}

void set_nonblocking(int fd) { ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK), 0); }

// The input trickles in through a non-blocking pipe: most reads find it empty.
TEST(NonBlocking, StandardInputWaitsForItsData) {
    temp_dir dir;
    std::mt19937 rng(94);
    const bits_t bits = random_bits(rng, 384 * 40);
    const std::string text = as_text(bits);
    write_file(dir / "in.txt", text);
    const int out = ::open((dir / "expected.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int in = ::open((dir / "in.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(spawn_pdmdec({"-", "-"}, in, out, dir / "err0").status(), 0);
    ::close(in);
    ::close(out);

    for (const char* format : {"text", "raw-lsb"}) {
        const std::string input = std::string(format) == "text" ? text : as_bytes(bits);
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        set_nonblocking(fds[0]);
        const int got = ::open((dir / "got.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        child c = spawn_pdmdec({"--input-format", format, "-", "-"}, fds[0], got, dir / "err");
        ::close(got);
        // Each piece waits until the program has drained the pipe, so that
        // its next read finds it empty.
        for (size_t at = 0; at < input.size(); at += 4000) {
            const size_t n = std::min<size_t>(4000, input.size() - at);
            ASSERT_EQ(::write(fds[1], input.data() + at, n), static_cast<ssize_t>(n));
            int waiting = 1;
            for (int tries = 0; waiting > 0 && tries < 1000; ++tries) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ASSERT_EQ(::ioctl(fds[0], FIONREAD, &waiting), 0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::close(fds[0]);
        ::close(fds[1]);
        EXPECT_EQ(c.status(), 0) << format << ": " << read_file(dir / "err");
        EXPECT_EQ(read_file(dir / "err"), "") << format;
        EXPECT_EQ(read_file(dir / "got.txt"), read_file(dir / "expected.txt")) << format;
    }
}

// The output goes into a non-blocking pipe whose reader is slow to start:
// the pipe fills, and writes find it full.
TEST(NonBlocking, StandardOutputWaitsForItsReader) {
    temp_dir dir;
    std::mt19937 rng(95);
    // 30000 frames: far more than a pipe's 64 KiB in every format.
    write_file(dir / "in.bin", as_bytes(random_bits(rng, 384 * 10000, 20)));
    for (const char* format : {"text", "raw", "flac"}) {
        const std::vector<std::string> args = {"--input-format", "raw-lsb", "--output-format", format};
        std::vector<std::string> to_file = args;
        to_file.insert(to_file.end(), {dir / "in.bin", dir / "expected"});
        const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        ASSERT_EQ(spawn_pdmdec(to_file, devnull, devnull, dir / "err0").status(), 0) << format;

        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        set_nonblocking(fds[1]);
        std::vector<std::string> to_pipe = args;
        to_pipe.insert(to_pipe.end(), {dir / "in.bin", "-"});
        child c = spawn_pdmdec(to_pipe, devnull, fds[1], dir / "err");
        ::close(fds[1]);
        ::close(devnull);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::string got;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
        ::close(fds[0]);
        EXPECT_EQ(c.status(), 0) << format << ": " << read_file(dir / "err");
        EXPECT_EQ(read_file(dir / "err"), "") << format;
        if (std::string(format) == "flac") {
            // The stream leaves out the length; the samples are the file's.
            write_file(dir / "got.flac", got);
            EXPECT_EQ(read_audio(dir / "got.flac").ints, read_audio(dir / "expected").ints);
        } else {
            EXPECT_EQ(got, read_file(dir / "expected")) << format;
        }
    }
}

}  // namespace
