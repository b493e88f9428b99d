// Where this build keeps the programs and files that the tests run and read.
// The values live in one small file that CMake writes into the build tree
// (build_paths.cpp there), not on every test's command line: the other test
// objects are then the same in any build tree, and a compiler cache shares
// them between the native build and the emulated x86-64 one.
#pragma once

namespace build_paths {
extern const char* const pdmdec;
extern const char* const pdmgen;
extern const char* const pdmcmp;
extern const char* const host_cxx;         // compiles pdmgen's C arrays, on this machine
extern const char* const source_dir;
extern const char* const contract_cases;
extern const char* const io_failure_shim;  // empty where there is none
extern const char* const preload_variable; // how the shim reaches the program
// The programs run under an emulator (a cross build), which opens files of
// its own: a descriptor closed for the program is taken before it starts.
extern const bool emulated;
}  // namespace build_paths

#define PDMDEC_PATH (build_paths::pdmdec)
#define PDMGEN_PATH (build_paths::pdmgen)
#define PDMCMP_PATH (build_paths::pdmcmp)
#define CXX_COMPILER_PATH (build_paths::host_cxx)
#define PDMDEC_SOURCE_DIR (build_paths::source_dir)
#define CONTRACT_CASES_PATH (build_paths::contract_cases)
#define IO_FAILURE_SHIM_PATH (build_paths::io_failure_shim)
#define PRELOAD_VARIABLE (build_paths::preload_variable)
#define PDMDEC_TESTS_EMULATED (build_paths::emulated)
