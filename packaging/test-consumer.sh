#!/usr/bin/env bash
# Installs pdmdec into a scratch prefix, then builds the consumer project in
# packaging/consumer three ways (find_package on the installed package,
# pkg-config, add_subdirectory) and checks that each of its programs (C++ on
# the filter library, C on the C interface, static and shared) decodes a
# capture to exactly what the installed pdmdec program writes; then installs
# the Python package into a virtual environment with pip, offline, and checks
# a Python program the same way.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/ensure-deps.sh
src="$PWD"
work="$PWD/build-consumer"
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"

# PDMDEC_NATIVE_BUILD: an existing build of this tree to install from
# (CI passes the README test's build) instead of building one more.
if [ -n "${PDMDEC_NATIVE_BUILD:-}" ]; then
    built="$(cd "$PDMDEC_NATIVE_BUILD" && pwd)"
else
    built="$work/pdmdec"
    cmake -S . -B "$built" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DPDMDEC_BUILD_TESTS=OFF -DPDMDEC_BUILD_BENCH=OFF -DPDMDEC_BUILD_EXAMPLES=OFF -DPDMDEC_BUILD_PYTHON=OFF >/dev/null
fi
cmake --build "$built" >/dev/null
cmake --install "$built" --prefix "$prefix" >/dev/null

# A tone as text for the C++ program; the same bits packed into bytes, read
# as two bit-interleaved channels, for the C program.
capture="$work/capture.txt"
raw="$work/capture.bin"
"$built/pdmgen" sine,f=1k --duration 0.02s -o "$capture"
/usr/bin/python3 -c 'import sys
bits = [int(v) & 1 for v in open(sys.argv[1]).read().split()]
out = bytes(sum(bits[i + k] << k for k in range(8)) for i in range(0, len(bits) - 7, 8))
open(sys.argv[2], "wb").write(out)' "$capture" "$raw"
"$prefix/bin/pdmdec" "$capture" "$work/expected.txt"
"$prefix/bin/pdmdec" --input-format raw-lsb --channels 2 "$raw" "$work/expected_raw.txt"

check() {  # NAME OUTPUT [EXPECTED]
    local expected="${3:-$work/expected.txt}"
    if ! cmp -s "$2" "$expected"; then
        echo "consumer ($1): output differs from pdmdec ($2, $expected)" >&2
        exit 1
    fi
    echo "consumer ($1): $(wc -l < "$2") lines, identical to pdmdec"
}

# 1. find_package on the installed package.
cmake -S packaging/consumer -B "$work/package" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" -DPDMDEC_MODE=package >/dev/null
cmake --build "$work/package" >/dev/null
"$work/package/consumer_cpp" "$capture" > "$work/package.txt"
check find_package "$work/package.txt"
for program in consumer_c consumer_c_shared; do
    "$work/package/$program" "$raw" 2 > "$work/package_$program.txt"
    check "find_package, $program" "$work/package_$program.txt" "$work/expected_raw.txt"
done

# 2. pkg-config, a plain compiler line, against the shared library.
export PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name pdmdec.pc)")"
libdir="$(pkg-config --variable=libdir pdmdec)"
# shellcheck disable=SC2046
c++ -std=c++20 -o "$work/pkgconfig_cpp" packaging/consumer/decode_text.cpp \
    $(pkg-config --cflags --libs pdmdec) -Wl,-rpath,"$libdir"
"$work/pkgconfig_cpp" "$capture" > "$work/pkgconfig.txt"
check pkg-config "$work/pkgconfig.txt"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -o "$work/pkgconfig_c" examples/decode_raw.c \
    $(pkg-config --cflags --libs pdmdec) -Wl,-rpath,"$libdir"
"$work/pkgconfig_c" "$raw" 2 > "$work/pkgconfig_c.txt"
check "pkg-config, C" "$work/pkgconfig_c.txt" "$work/expected_raw.txt"

# 3. add_subdirectory of the source tree.
cmake -S packaging/consumer -B "$work/subdirectory" -G Ninja \
    -DPDMDEC_MODE=subdirectory -DPDMDEC_SOURCE="$src" >/dev/null
cmake --build "$work/subdirectory" >/dev/null
"$work/subdirectory/consumer_cpp" "$capture" > "$work/subdirectory.txt"
check add_subdirectory "$work/subdirectory.txt"
"$work/subdirectory/consumer_c" "$raw" 2 > "$work/subdirectory_c.txt"
check "add_subdirectory, C" "$work/subdirectory_c.txt" "$work/expected_raw.txt"

# 4. The Python package, installed with pip into a virtual environment that
# sees Debian's numpy; no network.
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install --quiet --no-build-isolation --no-index . >/dev/null
(cd "$work" && "$work/venv/bin/python" "$src/packaging/consumer/decode.py" "$capture" > "$work/python.txt")
check "Python, text file" "$work/python.txt"
(cd "$work" && "$work/venv/bin/python" "$src/packaging/consumer/decode.py" "$raw" raw-lsb 2 > "$work/python_raw.txt")
check "Python, raw file" "$work/python_raw.txt" "$work/expected_raw.txt"
