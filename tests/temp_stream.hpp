// An anonymous temporary file for the readers' tests.
#pragma once

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#endif

// std::tmpfile() on POSIX. Windows' C library names its temporary files from
// a counter of the process, in one shared directory, so two test processes
// started at once take the same name; GetTempFileName makes the name unique
// by creating the file, and "D" deletes it on close as tmpfile() would.
inline std::FILE* open_temp_stream() {
#if defined(_WIN32)
    char dir[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    if (GetTempPathA(sizeof dir, dir) == 0 || GetTempFileNameA(dir, "pdm", 0, name) == 0) return nullptr;
    return std::fopen(name, "w+bD");
#else
    return std::tmpfile();
#endif
}
