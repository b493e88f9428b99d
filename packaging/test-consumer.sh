#!/usr/bin/env bash
# Installs pdmdec into a scratch prefix, then builds the consumer project in
# packaging/consumer three ways (find_package on the installed package,
# pkg-config, add_subdirectory) and checks that each decodes a capture to
# exactly what the installed pdmdec program writes.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/ensure-deps.sh
src="$PWD"
work="$PWD/build-consumer"
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"

cmake -S . -B "$work/pdmdec" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DPDMDEC_BUILD_TESTS=OFF -DPDMDEC_BUILD_BENCH=OFF -DPDMDEC_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$work/pdmdec" >/dev/null
cmake --install "$work/pdmdec" --prefix "$prefix" >/dev/null

capture="$work/capture.txt"
"$work/pdmdec/make_tone" "$capture" 0.02 1000 >/dev/null
"$prefix/bin/pdmdec" "$capture" "$work/expected.txt"

check() {  # NAME OUTPUT
    if ! cmp -s "$2" "$work/expected.txt"; then
        echo "consumer ($1): output differs from pdmdec" >&2
        exit 1
    fi
    echo "consumer ($1): $(wc -l < "$2") samples, identical to pdmdec"
}

# 1. find_package on the installed package.
cmake -S packaging/consumer -B "$work/package" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" -DPDMDEC_MODE=package >/dev/null
cmake --build "$work/package" >/dev/null
"$work/package/consumer_cpp" "$capture" > "$work/package.txt"
check find_package "$work/package.txt"

# 2. pkg-config, a plain compiler line, against the shared library.
export PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name pdmdec.pc)")"
libdir="$(pkg-config --variable=libdir pdmdec)"
# shellcheck disable=SC2046
c++ -std=c++20 -o "$work/pkgconfig_cpp" packaging/consumer/decode_text.cpp \
    $(pkg-config --cflags --libs pdmdec) -Wl,-rpath,"$libdir"
"$work/pkgconfig_cpp" "$capture" > "$work/pkgconfig.txt"
check pkg-config "$work/pkgconfig.txt"

# 3. add_subdirectory of the source tree.
cmake -S packaging/consumer -B "$work/subdirectory" -G Ninja \
    -DPDMDEC_MODE=subdirectory -DPDMDEC_SOURCE="$src" >/dev/null
cmake --build "$work/subdirectory" >/dev/null
"$work/subdirectory/consumer_cpp" "$capture" > "$work/subdirectory.txt"
check add_subdirectory "$work/subdirectory.txt"
