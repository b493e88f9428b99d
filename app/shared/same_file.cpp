#include "app/shared/same_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace pdm::app {

bool same_file(int fd_a, int fd_b) {
    struct stat a, b;
    if (::fstat(fd_a, &a) != 0 || ::fstat(fd_b, &b) != 0) return false;
#if defined(_WIN32)
    // Windows' stat has no inode numbers: two descriptors are told apart
    // only when they are one.
    return fd_a == fd_b && (a.st_mode & S_IFMT) == S_IFREG;
#else
    const bool holds_data = S_ISREG(a.st_mode) || S_ISBLK(a.st_mode);
    return holds_data && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
#endif
}

#if defined(_WIN32)
// Windows' stat has no inode numbers, so names are compared through the file
// system; standard input and output cannot be told apart from other files.
bool same_file(const std::string& in_path, const std::string& out_path) {
    if (in_path == "-" || out_path == "-") return false;
    std::error_code ec;
    return std::filesystem::equivalent(in_path, out_path, ec);
}
#else
namespace {

bool identify(const std::string& path, int std_fd, struct stat& st) {
    return path == "-" ? ::fstat(std_fd, &st) == 0 : ::stat(path.c_str(), &st) == 0;
}

}  // namespace

bool same_file(const std::string& in_path, const std::string& out_path) {
    struct stat in, out;
    if (!identify(in_path, STDIN_FILENO, in) || !identify(out_path, STDOUT_FILENO, out)) return false;
    const bool holds_data = S_ISREG(in.st_mode) || S_ISBLK(in.st_mode);
    return holds_data && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}
#endif

}  // namespace pdm::app
