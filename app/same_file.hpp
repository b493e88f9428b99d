#pragma once

namespace pdm::app {

// True when both paths name one existing file (the same device and inode),
// however they are spelled: opening the second for writing would truncate
// the first.
bool same_file(const char* a, const char* b);

}  // namespace pdm::app
