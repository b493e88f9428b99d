// Temporary files and running the real program, for the end-to-end tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "build_paths.hpp"

extern "C" char** environ;

// A test that needs a facility only Linux has (/dev/full, /proc, a preload
// shim with RTLD_NEXT) skips elsewhere, saying what it missed.
#if defined(__linux__)
#define SKIP_UNLESS_LINUX(facility) static_cast<void>(0)
#else
#define SKIP_UNLESS_LINUX(facility) GTEST_SKIP() << "needs " facility ", which only Linux has"
#endif

// Built with a sanitizer, whose own memory hides any bound on the program's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// The programs run under an emulator (a cross build), which opens files of
// its own: a descriptor closed for the program is taken before it starts.
#define SKIP_WHEN_EMULATED(what) \
    if (build_paths::emulated) GTEST_SKIP() << "the emulator changes " what

namespace testing_files {

namespace fs = std::filesystem;

// A fresh directory, removed with everything in it when the object goes.
class temp_dir {
public:
    temp_dir() {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("pdmdec-test-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~temp_dir() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline void write_file(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Quotes an argument for /bin/sh.
inline std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct run_result {
    int status;          // the exit status as the shell sees it
    std::string errors;  // what went to standard error
};

// Runs a shell command line, capturing its standard error.
inline run_result run_shell(const std::string& command) {
    temp_dir dir;
    const std::string err = dir / "stderr";
    const int raw = std::system((command + " 2>" + quoted(err)).c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(err)};
}

// Runs pdmdec with the given arguments.
inline run_result run_pdmdec(const std::vector<std::string>& args, const std::string& redirects = "") {
    std::string command = quoted(PDMDEC_PATH);
    for (const auto& a : args) {
        command += ' ';
        command += quoted(a);
    }
    command += ' ';
    command += redirects;
    return run_shell(command);
}

// Runs pdmgen with the given arguments.
inline run_result run_pdmgen(const std::vector<std::string>& args) {
    std::string command = quoted(PDMGEN_PATH);
    for (const auto& a : args) command += ' ' + quoted(a);
    return run_shell(command);
}

// Runs pdmdec with its standard output on `stdout_fd` (a pipe or socket the
// shell cannot make), SIGPIPE at its default as a shell leaves it. A death
// by signal counts 128 + the signal, as in the shell; -1 when it could not start.
inline run_result spawn_pdmdec(const std::vector<std::string>& args, int stdout_fd) {
    temp_dir dir;
    const std::string err = dir / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    if (stdout_fd != STDOUT_FILENO) posix_spawn_file_actions_addclose(&actions, stdout_fd);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv_strings = {PDMDEC_PATH};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, PDMDEC_PATH, &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) return {-1, "could not start pdmdec"};

    int raw = 0;
    ::waitpid(pid, &raw, 0);
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return {status, read_file(err)};
}

// Parses the decoder's output: one integer per line.
inline std::vector<long> parse_lines(const std::string& text) {
    std::vector<long> values;
    std::istringstream in(text);
    long v;
    while (in >> v) values.push_back(v);
    return values;
}

}  // namespace testing_files
