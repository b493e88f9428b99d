#include "app/shared/input_file.hpp"
#include "app/shared/message_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if !defined(_WIN32)
#include <poll.h>
#endif

#include <cerrno>

#include "app/shared/platform.hpp"
#include "app/shared/standard_streams.hpp"

namespace pdm::app {

input_file::input_file(const std::string& path) {
    if (path == "-") {
        if (standard_descriptor_closed(STDIN_FILENO))
            errno_ = EBADF;
        else
            fd_ = STDIN_FILENO;
        return;
    }
    fd_ = ::open(path.c_str(), O_RDONLY | platform::open_flags);
    owned_ = true;
    if (fd_ < 0) errno_ = errno;
}

input_file::~input_file() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

bool input_file::wait_for_data() {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        errno_ = errno;
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        errno_ = EISDIR;
        return false;
    }
#if !defined(_WIN32)
    // A file is asked for its first byte where it stands, which takes nothing.
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
        const off_t at = ::lseek(fd_, 0, SEEK_CUR);
        char byte;
        if (at >= 0 && ::pread(fd_, &byte, 1, at) < 0) {
            errno_ = errno;
            return false;
        }
        return true;
    }
    // A pipe, a terminal or a device: ready once it has bytes or has ended.
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0)
        if (errno != EINTR) return true;  // the read itself will tell
    if ((p.revents & POLLNVAL) != 0) {
        errno_ = EBADF;
        return false;
    }
#endif
    return true;
}

// A name may hold any bytes but a NUL: a newline in it would pass for a
// message's second line. Paths run to a few KiB; the start says enough.
std::string input_name(const std::string& path) { return path == "-" ? "standard input" : printable(path, 1024); }
std::string output_name(const std::string& path) { return path == "-" ? "standard output" : printable(path, 1024); }

}  // namespace pdm::app
