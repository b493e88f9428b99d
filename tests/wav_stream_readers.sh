#!/usr/bin/env bash
# A WAV written into a pipe, read from the pipe by the programs people put
# after one: sox, ffmpeg and aplay (through ALSA's file plugin, which writes
# what it plays to a file). Each must give back every sample of the raw
# output of the same decode, to the last. Usage: wav_stream_readers.sh PDMDEC PDMGEN WORKDIR
set -euo pipefail
pdmdec=$1 pdmgen=$2 work=$3
rm -rf "$work" && mkdir -p "$work" && cd "$work"
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

# A fourth-order modulator's tones, three channels; 0.3 s, 7200 frames.
"$pdmgen" --order 4 --channels 3 --format raw-lsb --duration 0.3s -o in.bin \
    sine,f=1k sine,f=440,level=-20dBFS sine,f=7k,level=-6dBFS

# sox keeps its samples as 32-bit integers, so floats are left to ffmpeg
# and aplay. 24-bit mono has odd data: no pad byte may follow it.
for layout in "1 s24" "2 s16" "3 s32" "2 f32" "1 f32"; do
    set -- $layout
    channels=$1 format=$2
    name="$channels channels $format"
    decode=("$pdmdec" -q --input-format raw-lsb --channels "$channels" --sample-format "$format" in.bin)
    "${decode[@]}" --output-format raw expected.raw
    size=$(stat -c %s expected.raw)
    case $format in s16) ff=s16le ;; s24) ff=s24le ;; s32) ff=s32le ;; f32) ff=f32le ;; esac

    if [ "$format" != f32 ]; then
        "${decode[@]}" --output-format wav - | sox -t wav - -t raw sox.raw 2> sox.err || fail "$name: sox failed: $(cat sox.err)"
        cmp -s expected.raw sox.raw || fail "$name: sox read other samples"
        # ffmpeg's own streamed WAV (the same length fields) draws the same warning.
        grep -v "Premature EOF" sox.err && fail "$name: sox said more than ffmpeg's streams make it say"
    fi

    "${decode[@]}" --output-format wav - | ffmpeg -nostdin -v error -f wav -i - -f "$ff" -y ffmpeg.raw 2> ffmpeg.err ||
        fail "$name: ffmpeg failed: $(cat ffmpeg.err)"
    cmp -s expected.raw ffmpeg.raw || fail "$name: ffmpeg read other samples"

    # The file plugin writes whole periods: the samples, then silence.
    "${decode[@]}" --output-format wav - | aplay -q -D "file:'aplay.raw',raw" - 2> aplay.err ||
        fail "$name: aplay failed: $(cat aplay.err)"
    cmp -s -n "$size" expected.raw aplay.raw || fail "$name: aplay played other samples"
    [ "$(tail -c +"$((size + 1))" aplay.raw | tr -d '\0' | wc -c)" -eq 0 ] || fail "$name: aplay played more than silence after the end"
    rm -f sox.raw ffmpeg.raw aplay.raw
done
[ "$failed" -eq 0 ] && echo "sox, ffmpeg and aplay read every streamed layout to its end"
exit "$failed"
