/*
 * Decides whether an input and an output path reach one file by comparing stat results, "-"
 * meaning standard input or output; any failed stat counts as no conflict.
 */
#include "app/same_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace pdm::app {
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

}  // namespace pdm::app
