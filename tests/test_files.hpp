// Temporary files and running the real program, for the end-to-end tests.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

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

// Parses the decoder's output: one integer per line.
inline std::vector<long> parse_lines(const std::string& text) {
    std::vector<long> values;
    std::istringstream in(text);
    long v;
    while (in >> v) values.push_back(v);
    return values;
}

}  // namespace testing_files
