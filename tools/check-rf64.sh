#!/usr/bin/env bash
# The 4 GiB proof, run by hand (minutes, 4.3 GB of disk; not part of CI):
# decodes 17.2 GB of zero bytes into a float WAV whose data outgrows 4 GiB,
# then checks that libsndfile (sndfile-info) and ffmpeg both read all
# 1,074,999,999 frames back from the RF64 file.
#   tools/check-rf64.sh [DIR]      # default build/rf64-check, removed afterwards
set -euo pipefail
cd "$(dirname "$0")/.."
tools/ensure-deps.sh sndfile-programs bc time
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target pdmdec >/dev/null
dir=${1:-build/rf64-check}
mkdir -p "$dir"
out="$dir/big.wav"
trap 'rm -f "$out"' EXIT

input_bytes=17200000000
frames=$((input_bytes / 48 * 3))    # 48 bytes (384 bits) give 3 samples; an incomplete last block gives none
data_bytes=$((frames * 4))

start=$(date +%s.%N)
head -c "$input_bytes" /dev/zero |
    /usr/bin/time -f "pdmdec: %e s, peak %M KiB" \
        build/pdmdec --input-format raw-lsb --output-format wav --sample-format f32 - "$out"
decoded=$(date +%s.%N)
echo "file: $(stat -c %s "$out") bytes; header: $(head -c 4 "$out")"

fail=0
lib_frames=$(sndfile-info "$out" | awk '/^Frames/ {print $3}')
echo "libsndfile frames: $lib_frames (expected $frames)"
[ "$lib_frames" = "$frames" ] || fail=1

# ffmpeg decodes every sample; the count of bytes it hands out is the proof.
ff_bytes=$(ffmpeg -v error -i "$out" -f f32le - | wc -c)
echo "ffmpeg decoded bytes: $ff_bytes (expected $data_bytes)"
[ "$ff_bytes" = "$data_bytes" ] || fail=1
# The last samples are where a wrapped size would cut off.
if ! cmp <(tail -c 4096 "$out") <(ffmpeg -v error -i "$out" -f f32le - | tail -c 4096); then
    echo "the last samples differ"
    fail=1
fi
finished=$(date +%s.%N)
printf 'decode %.1f s, checks %.1f s\n' "$(echo "$decoded - $start" | bc)" "$(echo "$finished - $decoded" | bc)"
[ "$fail" = 0 ] && echo "RF64 check passed" || { echo "RF64 check FAILED"; exit 1; }
