#include "app/same_file.hpp"

#include <sys/stat.h>

namespace pdm::app {

bool same_file(const char* a, const char* b) {
    struct stat sa, sb;
    if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
    const bool holds_data = S_ISREG(sa.st_mode) || S_ISBLK(sa.st_mode);
    return holds_data && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace pdm::app
