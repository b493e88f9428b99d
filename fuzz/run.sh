#!/usr/bin/env bash
# Builds the fuzz targets with clang into build-fuzz and runs them, as many
# at a time as the machine has cores, starting from fuzz/corpus/<target>.
# Any crash, sanitizer finding or disagreement with the oracle fails the run
# and leaves its input in build-fuzz/findings/<target>/; inputs that found
# new paths go to build-fuzz/work/<target>/, so the corpus in the repository
# stays small.
#
# Time: FUZZ_SECONDS per target when given; otherwise the targets share a
# wall-clock budget of FUZZ_BUDGET seconds (default 120), each getting at
# most 60 s, so that a 2-core machine fuzzes each target for less time than
# an 8-core one but takes no longer. PDMDEC_JOBS caps the parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/ensure-deps.sh clang libclang-rt-dev llvm
jobs="${PDMDEC_JOBS:-$(nproc)}"

# Target and the longest input it is given: the decode compares whole
# blocks of 384 values, so it needs room for a few of them; the stream
# decoder, frames of up to 8 channels of 384 bits; pdmcmp's readers, an
# audio header and a few chunks of text rows; the capture readers, a small
# VCD, CSV or sigrok session.
targets=(text_parser_fuzz:8192 decode_fuzz:65536 stream_decoder_fuzz:4099 sample_reader_fuzz:4096
         capture_reader_fuzz:8192)

names=()
for entry in "${targets[@]}"; do names+=("pdmdec_${entry%%:*}"); done
CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPDMDEC_FUZZ=ON -DPDMDEC_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target "${names[@]}"

rounds=$(( (${#targets[@]} + jobs - 1) / jobs ))
seconds="${FUZZ_SECONDS:-$(( ${FUZZ_BUDGET:-120} / rounds < 60 ? ${FUZZ_BUDGET:-120} / rounds : 60 ))}"
echo "fuzzing ${#targets[@]} targets, $jobs at a time, ${seconds} s each"

fuzz_one() {  # TARGET MAX_LEN
    local target="$1" max_len="$2"
    mkdir -p "build-fuzz/work/$target" "build-fuzz/findings/$target"
    "build-fuzz/fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
        -print_final_stats=1 -artifact_prefix="build-fuzz/findings/$target/" \
        "build-fuzz/work/$target" "fuzz/corpus/$target" > "build-fuzz/$target.log" 2>&1
}

report() {  # TARGET STATUS
    grep -E '^(stat::number_of_executed_units|Done )' "build-fuzz/$1.log" || true
    if [ "$2" -ne 0 ]; then
        echo "fuzzing $1 failed (status $2):" >&2
        tail -n 60 "build-fuzz/$1.log" >&2
        failed+=("$1")
    else
        echo "fuzzing $1: no findings"
    fi
}
# At most `jobs` targets at once; each one's end is reported as it comes.
failed=()
declare -A running=()
wait_one() {
    local pid status=0
    wait -n -p pid "${!running[@]}" || status=$?
    report "${running[$pid]}" "$status"
    unset "running[$pid]"
}
for entry in "${targets[@]}"; do
    while [ ${#running[@]} -ge "$jobs" ]; do wait_one; done
    fuzz_one "${entry%%:*}" "${entry##*:}" &
    running[$!]="${entry%%:*}"
done
while [ ${#running[@]} -gt 0 ]; do wait_one; done
[ ${#failed[@]} -eq 0 ] || { echo "fuzz findings in: ${failed[*]}" >&2; exit 1; }
