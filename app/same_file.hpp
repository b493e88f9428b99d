#pragma once

namespace pdm::app {

// True when both paths name one existing regular file or block device (the
// same device and inode), however they are spelled: opening the second for
// writing would truncate or overwrite the first. A terminal or /dev/null
// named twice is not a conflict.
bool same_file(const char* a, const char* b);

}  // namespace pdm::app
