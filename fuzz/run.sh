#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz and runs each for
# FUZZ_SECONDS (default 60), starting from fuzz/corpus/<target>. Any crash,
# sanitizer finding or disagreement with the oracle fails the run and leaves
# its input in build-fuzz/findings/<target>/; inputs that found new paths go
# to build-fuzz/work/<target>/, so the corpus in the repository stays small.
# PDMDEC_JOBS caps the build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/ensure-deps.sh clang libclang-rt-dev llvm
seconds="${FUZZ_SECONDS:-60}"
jobs="${PDMDEC_JOBS:-$(getconf _NPROCESSORS_ONLN)}"

CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPDMDEC_FUZZ=ON -DPDMDEC_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target pdmdec_text_parser_fuzz pdmdec_decode_fuzz pdmdec_stream_decoder_fuzz

# Target and the longest input it is given: the decode compares whole
# blocks of 384 values, so it needs room for a few of them; the stream
# decoder, frames of up to 8 channels of 384 bits.
for entry in text_parser_fuzz:8192 decode_fuzz:65536 stream_decoder_fuzz:4099; do
    target="${entry%%:*}"
    max_len="${entry##*:}"
    mkdir -p "build-fuzz/work/$target" "build-fuzz/findings/$target"
    echo "fuzzing $target for ${seconds} s"
    "build-fuzz/fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
        -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$target/" \
        "build-fuzz/work/$target" "fuzz/corpus/$target"
done
