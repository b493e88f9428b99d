// The output, opened so that a mistake costs nothing: a file that exists is
// opened without emptying it, and emptied only once the input has opened.
#pragma once

#include <string>

namespace pdm::app {

class output_file {
public:
    // "-" is standard output, never emptied or closed here (an error, EBADF,
    // when it was closed when the program started). A named file is created
    // when missing.
    explicit output_file(const std::string& path);
    ~output_file() { close(); }
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int error_number() const { return errno_; }
    // Whether a writer can seek back to complete a header: a regular file or
    // a device that seeks, not opened for appending.
    bool seekable() const { return seekable_; }
    bool appending() const { return appending_; }
    bool is_terminal() const { return terminal_; }

    // Empties a regular file opened here by name; false (errno in
    // error_number()) when that fails.
    bool empty_it();
    // False when closing reports a failure, such as a late write error.
    bool close();
    // For output that must not be used: a file this run created is removed,
    // one it found is emptied (what it held is gone once writing began).
    // Closes the file.
    void discard(const std::string& path);
    // For output refused before anything was written: a file this run
    // created is removed, one it found is left as it was. Closes the file.
    void discard_if_created(const std::string& path);

private:
    int fd_ = -1;
    bool owned_ = false;
    bool seekable_ = false;
    bool appending_ = false;
    bool regular_ = false;
    bool created_ = false;
    bool terminal_ = false;
    int errno_ = 0;
};

}  // namespace pdm::app
