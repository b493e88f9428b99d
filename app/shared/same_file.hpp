#pragma once

#include <string>

namespace pdm::app {

// True when the input and the output are one existing regular file or block
// device (the same device and inode), however they are named: opening the
// output would truncate or overwrite the input. "-" stands for standard input
// or output, which may have been redirected from or to that file. A
// terminal or /dev/null named twice is not a conflict.
bool same_file(const std::string& in_path, const std::string& out_path);

// The same for two descriptors already open (two outputs, say): true when
// both are one regular file or block device.
bool same_file(int fd_a, int fd_b);

}  // namespace pdm::app
