#include "app/shared/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/shared/platform.hpp"
#include "app/shared/standard_streams.hpp"

namespace pdm::app {

output_file::output_file(const std::string& path) {
    if (path == "-") {
        if (standard_descriptor_closed(STDOUT_FILENO)) {
            errno_ = EBADF;
            return;
        }
        fd_ = STDOUT_FILENO;
    } else {
        // Created here, or found: only a file this run created is removed by
        // discard().
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | platform::open_flags, 0666);
        created_ = fd_ >= 0;
        if (fd_ < 0 && errno == EEXIST) fd_ = ::open(path.c_str(), O_WRONLY | platform::open_flags);
        // A symbolic link to a file yet to be made.
        if (fd_ < 0 && errno == ENOENT) fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | platform::open_flags, 0666);
        owned_ = true;
        if (fd_ < 0) {
            errno_ = errno;
            return;
        }
    }
    struct stat st;
    const int flags = platform::status_flags(fd_);
    if (::fstat(fd_, &st) != 0 || flags < 0) return;
    regular_ = S_ISREG(st.st_mode);
    appending_ = (flags & O_APPEND) != 0;
    const bool is_pipe = platform::is_pipe_mode(st.st_mode);
    seekable_ = !is_pipe && !appending_ && ::lseek(fd_, 0, SEEK_CUR) >= 0;
    terminal_ = ::isatty(fd_) != 0;
}

// A file this run created is empty already, and truncating it would cost:
// ext4 takes a truncation to zero as a file being rewritten, and starts
// writing it back to disk as it is closed (20 ms for a 38 MB output).
bool output_file::empty_it() {
    if (!owned_ || !regular_ || created_ || ::ftruncate(fd_, 0) == 0) return true;
    errno_ = errno;
    return false;
}

bool output_file::close() {
    bool ok = true;
    if (owned_ && fd_ >= 0 && ::close(fd_) != 0) {
        errno_ = errno;
        ok = false;
    }
    fd_ = -1;
    return ok;
}

void output_file::discard(const std::string& path) {
    if (owned_ && regular_ && !created_ && fd_ >= 0 && ::ftruncate(fd_, 0) != 0) errno_ = errno;
    discard_if_created(path);
}

void output_file::discard_if_created(const std::string& path) {
    close();
    if (owned_ && created_) ::unlink(path.c_str());
    created_ = false;
}

}  // namespace pdm::app
