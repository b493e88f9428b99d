#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan and runs the whole test suite there (but the tests labelled
# `external`, which drive other programs' builds and tools and run in the
# native build); the first finding stops the offending process, so it fails
# its test. Beside it, the threaded decoder's tests
# under ThreadSanitizer, in build-tsan. PDMDEC_JOBS caps the parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/ensure-deps.sh clang libclang-rt-dev llvm
jobs="${PDMDEC_JOBS:-$(nproc)}"
# clang's -fsanitize=undefined also covers float-to-int overflow, which g++'s
# does not.
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# Line tables are all a sanitizer's report needs, and build a sixth faster
# than full debug information.
optimised="-O2 -gline-tables-only -DNDEBUG"
# The benchmarks are left out: they are built natively and not run here.
CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPDMDEC_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$optimised" >/dev/null
cmake --build build-asan -j "$jobs"

# The threaded decoder and the mapped reads under ThreadSanitizer: their
# tests hand segments between threads in every order the thread counts
# allow, and truncate a file under a running decode. (The load-time CPU
# dispatch is left out there: ThreadSanitizer cannot run a resolver that
# runs before it has started.) It builds and runs beside the ASan tests,
# whose longest test would otherwise leave cores idle at their end.
thread_sanitizer() {
    CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer -DPDMDEC_NO_CPU_CLONES" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$optimised" >/dev/null
    cmake --build build-tsan -j "$jobs" --target pdmdec_thread_tests
    TSAN_OPTIONS="halt_on_error=1:${TSAN_OPTIONS:-}" build-tsan/tests/pdmdec_thread_tests
}
thread_sanitizer > build-tsan.log 2>&1 &
tsan=$!

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}"
status=0
ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE external || status=1
tsan_status=0
wait "$tsan" || tsan_status=$?
echo "=== ThreadSanitizer (status $tsan_status)"
if [ "$tsan_status" -ne 0 ]; then cat build-tsan.log; status=1; else tail -n 3 build-tsan.log; fi
exit "$status"
