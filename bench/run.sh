#!/usr/bin/env bash
# Decodes large generated inputs with pdmdec and with the plain baseline
# (fscanf loop, per-bit integrators), checks that both write the same
# samples, and prints input MB/s, peak memory and the speed-up. Then, all in
# the same run, the targets table: `cat FILE > /dev/null`, pdmdec on one
# thread and on all, the baseline and ffmpeg (the same bits as a DSF file)
# on a large LF text, raw mono and raw eight-channel input, the
# start-up time of a tiny decode against an empty C++ program, and the
# latency and memory of a live pipe.
#
# Arrays: a capture of 64 microphones in 64-bit words, on one thread against
# mono, on all threads against one, and four of them (--select) against all.
# Captures: a VCD, a CSV export (of 3 columns and of 64) and a sigrok
# session of the same kind of bits, each against cat of the same file
# (CAPTURE_MB each).
# Firmware: the firmware library's instructions per bit and sizes on
# Cortex-M under qemu (tools/firmware-check.sh --measure).
#
#   bench/run.sh            # 128 MB per layout, 1 GB LF text, 150 MB raw, 1 GB array
#   SIZE_MB=0 BIG_MB=64 RAW_MB=16 RUNS=3 bench/run.sh   # a quick run
#   MICRO=1 bench/run.sh    # also the Google Benchmark micro-benchmarks
#   SIZE_MB=0 BIG_MB=0 RAW_MB=0 ARRAY_MB=0 CAPTURE_MB=0 CHAIN_MB=150 bench/run.sh   # the chains' ratios alone
set -euo pipefail
cd "$(dirname "$0")/.."

SIZE_MB=${SIZE_MB:-128}   # each layout's input; 0 skips the layout table
BIG_MB=${BIG_MB:-1024}    # the large LF text; 0 skips it
RAW_MB=${RAW_MB:-150}     # the raw mono and eight-channel inputs; 0 skips them
ARRAY_MB=${ARRAY_MB:-1024}  # the 64-microphone capture; 0 skips it
CAPTURE_MB=${CAPTURE_MB:-256}  # each capture format's file (VCD, CSV, analyser samples); 0 skips them
RUNS=${RUNS:-10}          # timed runs of pdmdec; the baseline gets 2
THREADS=${THREADS:-$(nproc)}  # "all threads"
BUILD=${BUILD:-build}
DATA=${DATA:-$BUILD/bench-data}

tools/ensure-deps.sh hyperfine time
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPDMDEC_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" --target pdmdec pdmdec_baseline_decoder pdmdec_make_bench_input pdmdec_make_dsf \
    pdmdec_empty_program >/dev/null
mkdir -p "$DATA"

# hyperfine sends what a command writes to /dev/null: `cat FILE` is timed as
# `cat FILE > /dev/null`.
# Makes $DATA/LAYOUT-MB.txt unless it is there already.
input() {
    local file="$DATA/$1-$2.txt"
    [ -s "$file" ] || "$BUILD/bench/make_bench_input" "$1" "$2" "$file"
    echo "$file"
}

# "MEAN FASTEST" seconds of a command over N runs (hyperfine, no shell in
# between). With FRESH=FILE, FILE is removed before each run, so that every
# run writes a new file: truncating a file that holds data makes ext4 start
# writing it back at close, a wait of milliseconds (15 to 30 for a 28 MB
# WAV) that is the file system's, not the program's.
seconds() {
    local runs=$1 warmup=$2
    shift 2
    local csv prepare=()
    [ -n "${FRESH:-}" ] && prepare=(--prepare "rm -f $FRESH")
    csv=$(mktemp)
    hyperfine -N --style none -w "$warmup" -r "$runs" "${prepare[@]}" --export-csv "$csv" "$*" >/dev/null 2>&1
    # The command, the first field, may hold commas (--select 0,21,42,63).
    python3 -c 'import csv, sys; row = list(csv.reader(open(sys.argv[1])))[1]; print(row[1], row[6])' "$csv"
    rm -f "$csv"
}

# Peak resident memory in MiB of a command; of the largest process when the
# command is `sh -c LINE`.
peak_mib() {
    /usr/bin/time -f '%M' -o "$DATA/time.out" "$@" >/dev/null
    awk '{ printf "%.1f", $1 / 1024 }' "$DATA/time.out"
}

status=0
if [ "$SIZE_MB" -gt 0 ]; then
echo "CPU: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) threads; one thread used"
echo "MB/s of input from the mean of the timed runs (best run in brackets); speed-up from the means;"
echo "read MB/s: dd reading the same file from the page cache, the ceiling for any reader using read(2)"
printf '%-6s %6s | %9s | %-19s %8s | %9s %8s | %8s | %s\n' \
    layout MB "read MB/s" "pdmdec MB/s" "peak MiB" "base MB/s" "peak MiB" speed-up output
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

fi

# The targets table: every figure below from this one run. Its commands run
# in rounds: a round times each command once (a batch of runs for the tiny
# start-up ones), in turn, so that a slow spell of the shared host falls on
# all of them alike; a figure is the command's median over RUNS rounds,
# after one round that is not kept (it brings the files into the page cache).
mb_of() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b / 1e6 }'; }
row() {  # NAME MB SECONDS PEAK_MIB NOTE
    awk -v n="$1" -v mb="$2" -v s="$3" -v m="$4" -v note="$5" \
        'BEGIN { printf "%-34s %8.1f | %8.3f s | %9.0f MB/s | %9s MiB | %s\n", n, mb, s, mb / s, m, note }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
resident() { fincore -n -b -o RES,SIZE "$1" | awk '{ printf "%.1f %%", 100 * $1 / $2 }'; }
declare -A times
# KEEP KEY RUNS FRESH COMMAND...: the mean seconds of RUNS runs, added to
# times[KEY] when KEEP is 1; FRESH as for `seconds`.
timed() {
    local keep=$1 key=$2 runs=$3
    shift 3
    local s
    s=$(FRESH="${FRESH:-}" seconds "$runs" 0 "$@" | awk '{ print $1 }')
    [ "$keep" = 1 ] && times[$key]+="$s "
    return 0
}
median() {
    tr ' ' '\n' <<<"${times[$1]}" | sed '/^$/d' | sort -g |
        awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}
echo
echo "Targets (one run; $(nproc) CPUs, all threads = $THREADS; medians of $RUNS interleaved rounds, each run writing a new file)"
echo "Load average before: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the host slows every figure; compare ratios)"
printf '%-34s %8s | %10s | %14s | %13s | %s\n' command "MB in" seconds "MB/s of input" "peak memory" note

if [ "$BIG_MB" -gt 0 ]; then
    big=$(input lf "$BIG_MB")
    mb=$(mb_of "$big")
    for ((round = 0; round <= RUNS; ++round)); do
        keep=$((round > 0 ? 1 : 0))
        timed $keep lf_cat 1 cat "$big"
        FRESH="$DATA/big.1.txt" timed $keep lf_one 1 "$BUILD/pdmdec" --threads 1 "$big" "$DATA/big.1.txt"
        FRESH="$DATA/big.n.txt" timed $keep lf_all 1 "$BUILD/pdmdec" --threads "$THREADS" "$big" "$DATA/big.n.txt"
    done
    read -r base_s _ < <(seconds 1 0 "$BUILD/bench/baseline_decoder" "$big" "$DATA/big.base.txt")
    cat_s=$(median lf_cat) one_s=$(median lf_one) all_s=$(median lf_all)
    one_mib=$(peak_mib "$BUILD/pdmdec" -q --threads 1 "$big" /dev/null)
    all_mib=$(peak_mib "$BUILD/pdmdec" -q --threads "$THREADS" "$big" /dev/null)
    base_mib=$(peak_mib "$BUILD/bench/baseline_decoder" "$big" /dev/null)
    same=identical
    cmp -s "$DATA/big.1.txt" "$DATA/big.n.txt" && cmp -s "$DATA/big.1.txt" "$DATA/big.base.txt" || { same=DIFFERENT; status=1; }
    row "cat LF text > /dev/null" "$mb" "$cat_s" "-" ""
    row "pdmdec LF text, 1 thread" "$mb" "$one_s" "$one_mib" ""
    row "pdmdec LF text, $THREADS threads" "$mb" "$all_s" "$all_mib" "outputs $same"
    row "fscanf baseline LF text" "$mb" "$base_s" "$base_mib" "one run"
    # A host that pages out file pages it sees unused (DAMON here) would
    # make the first reader of a round, cat, read part of the file from disk.
    echo "  page cache: $(resident "$big") of the file resident after the rounds"
    echo "  LF text, all threads: $(ratio "$cat_s" "$all_s")x the speed of cat (target 2x)," \
         "$(ratio "$one_s" "$all_s")x one thread (target 3x), $(ratio "$base_s" "$all_s")x the baseline"
    rm -f "$DATA/big.1.txt" "$DATA/big.n.txt" "$DATA/big.base.txt"
fi

if [ "$RAW_MB" -gt 0 ]; then
    raw="$DATA/raw-$RAW_MB.bin"
    [ -s "$raw" ] || head -c "$((RAW_MB * 1000000))" /dev/urandom > "$raw"
    dsf="$DATA/raw-$RAW_MB.dsf"
    [ -s "$dsf" ] || "$BUILD/bench/make_dsf" "$raw" "$dsf" 1 3072000
    mb=$(mb_of "$raw")
    opts=(--input-format raw-lsb --output-format wav --sample-format s24 -q)
    for ((round = 0; round <= RUNS; ++round)); do
        keep=$((round > 0 ? 1 : 0))
        timed $keep raw_cat 1 cat "$raw"
        FRESH="$DATA/raw.1.wav" timed $keep raw_one 1 "$BUILD/pdmdec" "${opts[@]}" --threads 1 "$raw" "$DATA/raw.1.wav"
        FRESH="$DATA/raw.n.wav" timed $keep raw_all 1 "$BUILD/pdmdec" "${opts[@]}" --threads "$THREADS" "$raw" "$DATA/raw.n.wav"
        FRESH="$DATA/raw.ffmpeg.wav" timed $keep raw_ff 1 ffmpeg -v error -y -i "$dsf" -c:a pcm_s24le "$DATA/raw.ffmpeg.wav"
        FRESH="$DATA/raw8.1.wav" timed $keep raw8_one 1 "$BUILD/pdmdec" "${opts[@]}" --channels 8 --threads 1 "$raw" "$DATA/raw8.1.wav"
        FRESH="$DATA/raw8.n.wav" timed $keep raw8_all 1 "$BUILD/pdmdec" "${opts[@]}" --channels 8 --threads "$THREADS" "$raw" "$DATA/raw8.n.wav"
    done
    cat_s=$(median raw_cat) one_s=$(median raw_one) all_s=$(median raw_all) ff_s=$(median raw_ff)
    one8_s=$(median raw8_one) all8_s=$(median raw8_all)
    one_mib=$(peak_mib "$BUILD/pdmdec" "${opts[@]}" --threads 1 "$raw" "$DATA/raw.1.wav")
    all_mib=$(peak_mib "$BUILD/pdmdec" "${opts[@]}" --threads "$THREADS" "$raw" "$DATA/raw.n.wav")
    ff_mib=$(peak_mib ffmpeg -v error -y -i "$dsf" -c:a pcm_s24le "$DATA/raw.ffmpeg.wav")
    one8_mib=$(peak_mib "$BUILD/pdmdec" "${opts[@]}" --channels 8 --threads 1 "$raw" "$DATA/raw8.1.wav")
    all8_mib=$(peak_mib "$BUILD/pdmdec" "${opts[@]}" --channels 8 --threads "$THREADS" "$raw" "$DATA/raw8.n.wav")
    same=identical
    cmp -s "$DATA/raw.1.wav" "$DATA/raw.n.wav" || { same=DIFFERENT; status=1; }
    row "cat raw mono > /dev/null" "$mb" "$cat_s" "-" ""
    row "pdmdec raw mono to WAV, 1 thread" "$mb" "$one_s" "$one_mib" ""
    row "pdmdec raw mono to WAV, $THREADS threads" "$mb" "$all_s" "$all_mib" "outputs $same"
    row "ffmpeg DSF mono to WAV s24" "$mb" "$ff_s" "$ff_mib" "decimates by 8, not 128"
    echo "  raw mono to WAV, 1 thread: $(ratio "$ff_s" "$one_s")x ffmpeg;" \
         "all threads (the default from $((4 * THREADS)) MiB on): $(ratio "$ff_s" "$all_s")x ffmpeg (target 8x)," \
         "$(ratio "$cat_s" "$all_s")x the speed of cat"
    same=identical
    cmp -s "$DATA/raw8.1.wav" "$DATA/raw8.n.wav" || { same=DIFFERENT; status=1; }
    row "pdmdec raw 8 ch to WAV, 1 thread" "$mb" "$one8_s" "$one8_mib" ""
    row "pdmdec raw 8 ch to WAV, $THREADS threads" "$mb" "$all8_s" "$all8_mib" "outputs $same; DSF holds 6 ch at most"
    echo "  raw eight channels to WAV, all threads: $(ratio "$one8_s" "$all8_s")x one thread (target 4x)"
    rm -f "$DATA"/raw.*.wav "$DATA"/raw8.*.wav "$DATA/raw.ffmpeg.wav"
fi

# The chains and arithmetics on the raw mono input, to raw s24: the flat
# chain against the default at D = 64, and fixed point against float for
# each chain (the default at its D = 128, the flat at D = 64), on one thread
# and on all; each figure is a throughput ratio (the baseline's time over
# the other's), so 1.00 is as fast.
CHAIN_MB=${CHAIN_MB:-$RAW_MB}
if [ "$CHAIN_MB" -gt 0 ]; then
    raw="$DATA/raw-$CHAIN_MB.bin"
    [ -s "$raw" ] || head -c "$((CHAIN_MB * 1000000))" /dev/urandom > "$raw"
    mb=$(mb_of "$raw")
    opts=(--input-format raw-lsb --output-format raw --sample-format s24 -q)
    declare -A chain_args=(
        [default64]="--decimation 64" [flat64]="--chain flat --decimation 64"
        [default128]="--decimation 128" [default128fixed]="--decimation 128 --arithmetic fixed"
        [flat64fixed]="--chain flat --decimation 64 --arithmetic fixed"
    )
    for ((round = 0; round <= RUNS; ++round)); do
        keep=$((round > 0 ? 1 : 0))
        for name in default64 flat64 default128 default128fixed flat64fixed; do
            for t in 1 "$THREADS"; do
                # shellcheck disable=SC2086
                timed $keep "chain_${name}_$t" 1 "$BUILD/pdmdec" "${opts[@]}" ${chain_args[$name]} --threads "$t" \
                    "$raw" "$DATA/chain.raw"
            done
        done
    done
    rm -f "$DATA/chain.raw"
    echo
    echo "Chains on $mb MB of raw mono bits to raw s24 (throughput ratios, medians of $RUNS rounds):"
    for t in 1 "$THREADS"; do
        d64=$(median "chain_default64_$t") f64=$(median "chain_flat64_$t")
        d128=$(median "chain_default128_$t") d128x=$(median "chain_default128fixed_$t")
        f64x=$(median "chain_flat64fixed_$t")
        echo "  $t thread(s): flat/default at D 64 $(ratio "$d64" "$f64")x (target 0.8x);" \
             "fixed/float: default chain $(ratio "$d128" "$d128x")x, flat chain $(ratio "$f64" "$f64x")x (target 0.8x);" \
             "default at D 64 $(awk -v s="$d64" -v mb="$mb" 'BEGIN { printf "%.0f", mb / s }') MB/s"
    done
fi

if [ "$ARRAY_MB" -gt 0 ]; then
    array="$DATA/array-$ARRAY_MB.bin"
    [ -s "$array" ] || head -c "$((ARRAY_MB * 1000000))" /dev/urandom > "$array"
    mb=$(mb_of "$array")
    opts=(--output-format wav --sample-format s24 -q)
    for ((round = 0; round <= RUNS; ++round)); do
        keep=$((round > 0 ? 1 : 0))
        FRESH="$DATA/arr.mono.wav" timed $keep arr_mono 1 "$BUILD/pdmdec" "${opts[@]}" --input-format raw-lsb --threads 1 "$array" "$DATA/arr.mono.wav"
        FRESH="$DATA/arr.1.wav" timed $keep arr_one 1 "$BUILD/pdmdec" "${opts[@]}" --bus-word 64le --threads 1 "$array" "$DATA/arr.1.wav"
        FRESH="$DATA/arr.n.wav" timed $keep arr_all 1 "$BUILD/pdmdec" "${opts[@]}" --bus-word 64le --threads "$THREADS" "$array" "$DATA/arr.n.wav"
        FRESH="$DATA/arr.4.wav" timed $keep arr_four 1 "$BUILD/pdmdec" "${opts[@]}" --bus-word 64le --select 0,21,42,63 --threads 1 "$array" "$DATA/arr.4.wav"
        # From a pipe, as capture hardware streams: one thread (the
        # default), and the channels shared among threads.
        FRESH="$DATA/arr.p1.wav" timed $keep arr_pipe_one 1 "sh -c 'cat $array | $BUILD/pdmdec ${opts[*]} --bus-word 64le --threads 1 - $DATA/arr.p1.wav'"
        FRESH="$DATA/arr.pn.wav" timed $keep arr_pipe_all 1 "sh -c 'cat $array | $BUILD/pdmdec ${opts[*]} --bus-word 64le --threads $THREADS - $DATA/arr.pn.wav'"
    done
    pipe_one_s=$(median arr_pipe_one) pipe_all_s=$(median arr_pipe_all)
    mono_s=$(median arr_mono) one_s=$(median arr_one) all_s=$(median arr_all) four_s=$(median arr_four)
    mono_mib=$(peak_mib "$BUILD/pdmdec" "${opts[@]}" --input-format raw-lsb --threads 1 "$array" "$DATA/arr.mono.wav")
    one_mib=$(peak_mib "$BUILD/pdmdec" "${opts[@]}" --bus-word 64le --threads 1 "$array" "$DATA/arr.1.wav")
    all_mib=$(peak_mib "$BUILD/pdmdec" "${opts[@]}" --bus-word 64le --threads "$THREADS" "$array" "$DATA/arr.n.wav")
    four_mib=$(peak_mib "$BUILD/pdmdec" "${opts[@]}" --bus-word 64le --select 0,21,42,63 --threads 1 "$array" "$DATA/arr.4.wav")
    same=identical
    cmp -s "$DATA/arr.1.wav" "$DATA/arr.n.wav" || { same=DIFFERENT; status=1; }
    pipe_same=identical
    # A WAV written to from a pipe input carries a JUNK chunk a file's lacks:
    # the pipe's outputs are compared with each other.
    cmp -s "$DATA/arr.p1.wav" "$DATA/arr.pn.wav" || { pipe_same=DIFFERENT; status=1; }
    pipe_mib=$(peak_mib sh -c "cat $array | $BUILD/pdmdec ${opts[*]} --bus-word 64le - $DATA/arr.pn.wav")
    row "pdmdec raw mono to WAV, 1 thread" "$mb" "$mono_s" "$mono_mib" "the same bytes as one channel"
    row "pdmdec 64 mics to WAV, 1 thread" "$mb" "$one_s" "$one_mib" "--bus-word 64le"
    row "pdmdec 64 mics to WAV, $THREADS threads" "$mb" "$all_s" "$all_mib" "outputs $same"
    row "pdmdec 4 of 64 mics to WAV, 1 thread" "$mb" "$four_s" "$four_mib" "--select 0,21,42,63"
    row "cat | pdmdec 64 mics, 1 thread" "$mb" "$pipe_one_s" "" "from a pipe"
    row "cat | pdmdec 64 mics, $THREADS threads" "$mb" "$pipe_all_s" "$pipe_mib" "channels shared; peak: default (1 thread); outputs $pipe_same"
    echo "  64 microphones, 1 thread: $(ratio "$mono_s" "$one_s")x the bits a second of mono (target 0.8x);" \
         "all threads: $(ratio "$one_s" "$all_s")x one thread (target 3x), $all_mib MiB (target < 128);" \
         "4 of 64: $(ratio "$one_s" "$four_s")x all 64 (target 4x);" \
         "from a pipe, $THREADS threads: $(ratio "$pipe_one_s" "$pipe_all_s")x one thread (the default)"
    echo "  load average at the end of the array rounds: $(cut -d' ' -f1-3 /proc/loadavg)"
    rm -f "$DATA"/arr.*.wav
fi

# The thread-count curve: LF text of CURVE_MB sizes, decoded with the default
# thread count, one thread, two threads (where a second thread starts to pay:
# the default's threshold) and all threads, and all threads reading through
# a map of the file (PDMDEC_READ=map) against copies (PDMDEC_READ=copy, the
# default). Interleaved rounds as above; a round runs the small inputs
# several times so that each timing covers some tens of milliseconds.
# CURVE_MB="" (set, but empty) skips the curve.
CURVE_MB=${CURVE_MB-1 4 16 64 256 1024}
if [ -n "$CURVE_MB" ]; then
    echo
    echo "Thread-count curve, LF text (medians of $RUNS interleaved rounds; ms a run)"
    printf '%8s | %9s %9s %9s %9s | %9s %9s | %10s %10s %10s %10s\n' MB default "1 thread" "2 thr" "$THREADS thr" \
        "copy $THREADS" "map $THREADS" "default/1" "2/1" "default/all" "map/copy"
    for size in $CURVE_MB; do
        in=$(input lf "$size")
        mb=$(mb_of "$in")
        batch=$(awk -v m="$mb" 'BEGIN { n = int(64 / m); print n < 1 ? 1 : n }')
        out="$DATA/curve.txt"
        for ((round = 0; round <= RUNS; ++round)); do
            keep=$((round > 0 ? 1 : 0))
            FRESH="$out" timed $keep c_def "$batch" "$BUILD/pdmdec" -q "$in" "$out"
            FRESH="$out" timed $keep c_one "$batch" "$BUILD/pdmdec" -q --threads 1 "$in" "$out"
            FRESH="$out" timed $keep c_two "$batch" "$BUILD/pdmdec" -q --threads 2 "$in" "$out"
            FRESH="$out" timed $keep c_all "$batch" "$BUILD/pdmdec" -q --threads "$THREADS" "$in" "$out"
            FRESH="$out" timed $keep c_copy "$batch" env PDMDEC_READ=copy "$BUILD/pdmdec" -q --threads "$THREADS" "$in" "$out"
            FRESH="$out" timed $keep c_map "$batch" env PDMDEC_READ=map "$BUILD/pdmdec" -q --threads "$THREADS" "$in" "$out"
        done
        awk -v mb="$mb" -v d="$(median c_def)" -v o="$(median c_one)" -v t="$(median c_two)" -v a="$(median c_all)" \
            -v c="$(median c_copy)" -v m="$(median c_map)" 'BEGIN {
            printf "%8.1f | %9.2f %9.2f %9.2f %9.2f | %9.2f %9.2f | %9.2fx %9.2fx %9.2fx %9.2fx\n",
                mb, d * 1e3, o * 1e3, t * 1e3, a * 1e3, c * 1e3, m * 1e3, d / o, t / o, d / a, m / c }'
        for key in c_def c_one c_two c_all c_copy c_map; do times[$key]=""; done
        rm -f "$out"
    done
    big=$(input lf "${CURVE_MB##* }")
    echo "  peak memory, ${CURVE_MB##* } MB, all threads: copy $(PDMDEC_READ=copy peak_mib "$BUILD/pdmdec" -q \
        --threads "$THREADS" "$big" /dev/null) MiB, map $(PDMDEC_READ=map peak_mib "$BUILD/pdmdec" -q --threads \
        "$THREADS" "$big" /dev/null) MiB (mapped pages count as resident while a segment is read)"
fi

# Captures: a simulator's VCD (a one-bit change a line), a CSV export (a row
# per change, of the clock and the data line alone and of 64 channels) and a
# sigrok session of two microphones on one data line, each against `cat` of
# the same file; bits/s counts the bits decoded on both channels. The session
# is a zip whose chunks compress well: its MB/s is also given for the
# samples it holds (a byte a sample, 8 a clock period). Targets: 800 MB/s
# for the VCD, 300 for the CSVs.
if [ "$CAPTURE_MB" -gt 0 ]; then
    cap="$DATA/capture-$CAPTURE_MB"
    [ -s "$cap.sr" ] && [ -s "$cap.wide.csv" ] || python3 bench/make_captures.py "$cap" "$CAPTURE_MB"
    opts=(--clock clk --data dat --edge both)
    declare -A target=([vcd]=800 [csv]=300 [wide.csv]=300)
    for ((round = 0; round <= RUNS; ++round)); do
        keep=$((round > 0 ? 1 : 0))
        for f in vcd csv wide.csv sr; do
            timed $keep "cap_cat_$f" 1 cat "$cap.$f"
            timed $keep "cap_dec_$f" 1 "$BUILD/pdmdec" -q "${opts[@]}" "$cap.$f" /dev/null
        done
    done
    for f in vcd csv wide.csv sr; do
        bits=$("$BUILD/pdmdec" "${opts[@]}" "$cap.$f" /dev/null 2>&1 | sed -n 's/.*capture: \([0-9]*\) bits on each channel.*/\1/p')
        mib=$(peak_mib "$BUILD/pdmdec" -q "${opts[@]}" "$cap.$f" /dev/null)
        cat_s=$(median "cap_cat_$f") dec_s=$(median "cap_dec_$f")
        mb=$(mb_of "$cap.$f")
        row "cat $f > /dev/null" "$mb" "$cat_s" "-" ""
        row "pdmdec $f, --edge both" "$mb" "$dec_s" "$mib" \
            "$(awk -v b="$bits" -v s="$dec_s" 'BEGIN { printf "%.1f Mbit/s decoded", 2 * b / s / 1e6 }')"
        extra=""
        [ "$f" = sr ] && extra=", $(awk -v b="$bits" -v s="$dec_s" \
            'BEGIN { printf "%.0f MB/s of the samples it holds", 8 * b / s / 1e6 }')"
        [ -n "${target[$f]:-}" ] && extra+=", $(awk -v mb="$mb" -v s="$dec_s" 'BEGIN { printf "%.0f", mb / s }') MB/s (target ${target[$f]})"
        echo "  $f: $(ratio "$cat_s" "$dec_s")x the speed of cat$extra"
    done
fi

# Start-up: `pdmdec --version` and one 384-bit block of text decoded,
# against a program that does nothing but links libstdc++ (built with the
# same flags); the output once to /dev/null and once to a new file (removed
# before each run, as above). A round is 30 runs of each.
tiny="$DATA/tiny.txt"
awk 'BEGIN { for (i = 0; i < 384; ++i) print i % 3 == 0 }' > "$tiny"
for ((round = 0; round <= RUNS; ++round)); do
    keep=$((round > 0 ? 1 : 0))
    timed $keep empty 30 "$BUILD/bench/empty_program"
    timed $keep version 30 "$BUILD/pdmdec" --version
    timed $keep null 30 "$BUILD/pdmdec" "$tiny" /dev/null
    FRESH="$DATA/tiny.out.txt" timed $keep file 30 "$BUILD/pdmdec" "$tiny" "$DATA/tiny.out.txt"
done
awk -v e="$(median empty)" -v v="$(median version)" -v n="$(median null)" -v f="$(median file)" 'BEGIN {
    printf "start-up: empty C++ program %.2f ms; pdmdec --version %.2f ms (%.2fx);", e * 1000, v * 1000, v / e
    printf " on 384 bits of text to /dev/null %.2f ms (%.2fx),", n * 1000, n / e
    printf " to a new file %.2f ms (%.2fx); target 1.3x\n", f * 1000, f / e }'
echo "  load average after the start-up rounds: $(cut -d' ' -f1-3 /proc/loadavg)"

# A live pipe: how soon a batch written into standard input comes out
# decoded (target: median under 1 ms), and the peak memory of pipe input.
python3 bench/live_latency.py "$BUILD/pdmdec"
echo "  pipe input, peak memory: $(peak_mib sh -c "head -c 20000000 /dev/zero | $BUILD/pdmdec -q --input-format raw-lsb - /dev/null") MiB (target < 8)"

# The firmware library on Cortex-M under qemu: instructions per PDM bit at
# D = 64 and 128 (counted by qemu -icount through SysTick), and its flash
# and RAM from arm-none-eabi-size. FIRMWARE=0 leaves it out.
if [ "${FIRMWARE:-1}" = 1 ] && command -v arm-none-eabi-gcc >/dev/null && command -v qemu-system-arm >/dev/null; then
    echo "firmware library (tools/firmware-check.sh --measure; goal on Cortex-M4: 2.5 instructions per bit at D=64):"
    bash tools/firmware-check.sh --measure "$BUILD" | sed 's/^/  /'
fi

if [ "${MICRO:-0}" = 1 ]; then
    cmake --build "$BUILD" --target pdmdec_bench >/dev/null
    "$BUILD/bench/pdmdec_bench"
fi
exit $status
