#!/usr/bin/env bash
# Decodes large generated inputs with pdmdec and with the plain baseline
# (fscanf loop, per-bit integrators), checks that both write the same
# samples, and prints input MB/s, peak memory and the speed-up.
#
#   bench/run.sh            # 128 MB per layout, plus the 1 GB memory check
#   SIZE_MB=256 BIG_MB=0 bench/run.sh
#   MICRO=1 bench/run.sh    # also the Google Benchmark micro-benchmarks
set -euo pipefail
cd "$(dirname "$0")/.."

SIZE_MB=${SIZE_MB:-128}   # each layout's input
BIG_MB=${BIG_MB:-1024}    # the memory check's input; 0 skips it
RUNS=${RUNS:-10}          # timed runs of pdmdec; the baseline gets 2
BUILD=${BUILD:-build}
DATA=${DATA:-$BUILD/bench-data}

tools/ensure-deps.sh hyperfine time
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPDMDEC_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" --target pdmdec pdmdec_baseline_decoder pdmdec_make_bench_input >/dev/null
mkdir -p "$DATA"

# Makes $DATA/LAYOUT-MB.txt unless it is there already.
input() {
    local file="$DATA/$1-$2.txt"
    [ -s "$file" ] || "$BUILD/bench/make_bench_input" "$1" "$2" "$file"
    echo "$file"
}

# "MEAN FASTEST" seconds of a command over N runs (hyperfine, no shell in
# between).
seconds() {
    local runs=$1 warmup=$2
    shift 2
    local csv
    csv=$(mktemp)
    hyperfine -N --style none -w "$warmup" -r "$runs" --export-csv "$csv" "$*" >/dev/null 2>&1
    awk -F, 'NR == 2 { print $2, $7 }' "$csv"
    rm -f "$csv"
}

# Peak resident memory in MiB of a command; of the largest process when the
# command is `sh -c LINE`.
peak_mib() {
    /usr/bin/time -f '%M' -o "$DATA/time.out" "$@" >/dev/null
    awk '{ printf "%.1f", $1 / 1024 }' "$DATA/time.out"
}

echo "CPU: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) threads; one thread used"
echo "MB/s of input from the mean of the timed runs (best run in brackets); speed-up from the means;"
echo "read MB/s: dd reading the same file from the page cache, the ceiling for any reader using read(2)"
printf '%-6s %6s | %9s | %-19s %8s | %9s %8s | %8s | %s\n' \
    layout MB "read MB/s" "pdmdec MB/s" "peak MiB" "base MB/s" "peak MiB" speed-up output
status=0
for layout in lf crlf space messy; do
    in=$(input "$layout" "$SIZE_MB")
    mb=$(awk -v b="$(stat -c %s "$in")" 'BEGIN { printf "%.1f", b / 1e6 }')
    fast_out="$DATA/$layout.pdmdec.txt"
    base_out="$DATA/$layout.baseline.txt"
    read -r read_s _ < <(seconds "$RUNS" 2 dd if="$in" of=/dev/null bs=1M status=none)
    read -r fast_s fast_best < <(seconds "$RUNS" 2 "$BUILD/pdmdec" "$in" "$fast_out")
    read -r base_s _ < <(seconds 2 0 "$BUILD/bench/baseline_decoder" "$in" "$base_out")
    fast_mib=$(peak_mib "$BUILD/pdmdec" "$in" "$fast_out")
    base_mib=$(peak_mib "$BUILD/bench/baseline_decoder" "$in" "$base_out")
    if cmp -s "$fast_out" "$base_out" && [ -s "$fast_out" ]; then same=identical; else same=DIFFERENT; status=1; fi
    awk -v l="$layout" -v mb="$mb" -v r="$read_s" -v f="$fast_s" -v fb="$fast_best" -v b="$base_s" -v fm="$fast_mib" \
        -v bm="$base_mib" -v s="$same" 'BEGIN {
            printf "%-6s %6.1f | %9.0f | %6.0f (best %6.0f) %8s | %9.1f %8s | %7.1fx | %s\n",
                l, mb, mb / r, mb / f, mb / fb, fm, mb / b, bm, b / f, s }'
    rm -f "$fast_out" "$base_out"
done

if [ "$BIG_MB" -gt 0 ]; then
    big=$(input lf "$BIG_MB")
    echo "peak memory for a $BIG_MB MB LF input: from the file $(peak_mib "$BUILD/pdmdec" "$big" /dev/null) MiB," \
         "from a pipe $(peak_mib sh -c "cat '$big' | '$BUILD/pdmdec' /dev/stdin /dev/null") MiB"
fi

if [ "${MICRO:-0}" = 1 ]; then
    cmake --build "$BUILD" --target pdm_bench >/dev/null
    "$BUILD/bench/pdm_bench"
fi
exit $status
