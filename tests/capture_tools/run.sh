#!/usr/bin/env bash
# Captures made by the tools users have, from bits whose decode is known:
# Icarus Verilog runs a test bench that plays pdmgen's bits onto a clock and
# data lines and dumps a VCD; sigrok-cli turns packed logic samples (a
# logic analyser's view of the same bits, oversampled, with edge jitter)
# into a .sr session and its CSV export. Each capture must decode exactly as
# the bits given raw, and the faults put into a capture must be found.
# usage: run.sh PDMDEC PDMGEN SOURCE_DIR
set -euo pipefail
pdmdec="$1" pdmgen="$2" here="$3/capture_tools"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The bits of `channels` channels, 1536 a channel, interleaved, raw-lsb;
# the reference decode of them.
make_bits() {
    local channels="$1" signals=()
    for ((c = 0; c < channels; c++)); do signals+=("sine,f=$((500 + 250 * c))"); done
    "$pdmgen" --channels "$channels" --duration 1536bits --format raw-lsb -o bits.bin "${signals[@]}"
    "$pdmdec" -q --input-format raw-lsb --channels "$channels" bits.bin reference.txt
}

# Icarus Verilog: 1 to 4 data lines of a vector, rising or both edges.
iverilog -o bench "$here/pdm_bench.v"
for case in "1 0" "1 1" "3 0" "4 1"; do
    read -r lines both <<<"$case"
    per_line=$((both ? 2 : 1))
    channels=$((lines * per_line))
    make_bits "$channels"
    "$pdmgen" --channels "$channels" --duration 1536bits --format text -o bits.mem \
        $(for ((c = 0; c < channels; c++)); do echo "sine,f=$((500 + 250 * c))"; done)
    vvp -n bench +n=1536 +lines="$lines" +both="$both" >/dev/null
    data=$(for ((l = 0; l < lines; l++)); do printf '%sdat[%d]' "$([ $l -gt 0 ] && echo ,)" "$l"; done)
    edge=$([ "$both" = 1 ] && echo both || echo rising)
    "$pdmdec" -q --clock tb.clk --data "$data" --edge "$edge" bench.vcd decoded.txt
    cmp -s decoded.txt reference.txt || fail "iverilog VCD, $lines line(s), edge $edge"
    # The vector by its name (dat[3:0]): all of its bits, dat[0] first.
    if [ "$lines" = 4 ]; then
        "$pdmdec" -q --clock tb.clk --data dat --edge "$edge" bench.vcd decoded.txt
        cmp -s decoded.txt reference.txt || fail "iverilog VCD named as a vector, edge $edge"
    fi
    gzip -c bench.vcd > bench.vcd.gz
    "$pdmdec" -q --clock tb.clk --data "$data" --edge "$edge" bench.vcd.gz decoded.txt
    cmp -s decoded.txt reference.txt || fail "iverilog VCD through gzip, $lines line(s), edge $edge"
done

# sigrok-cli: oversampled captures at 24, 25 and 100 MHz with jitter, as a
# session and as its CSV export; rising, falling and both edges.
for case in "24000000 1 0 rising" "25000000 2 1 both" "100000000 4 1 both" "24000000 1 0 falling"; do
    read -r rate lines both edge <<<"$case"
    per_line=$((both ? 2 : 1))
    channels=$((lines * per_line))
    make_bits "$channels"
    names="0=clk"
    for ((l = 0; l < lines; l++)); do names+=",$((l + 1))=dat$l"; done
    data=$(for ((l = 0; l < lines; l++)); do printf '%sdat%d' "$([ $l -gt 0 ] && echo ,)" "$l"; done)
    python3 "$here/make_logic_capture.py" bits.bin "$lines" "$both" "$rate" 3072000 0.03 "$rate" samples.bin
    if [ "$edge" = falling ]; then
        # The falling edge samples: a capture of the inverted clock.
        python3 - <<'PY'
data = bytearray(open("samples.bin", "rb").read())
for i in range(len(data)):
    data[i] ^= 1
open("samples.bin", "wb").write(bytes(data))
PY
    fi
    sigrok-cli -I "binary:numchannels=$((lines + 1)):samplerate=$rate" -i samples.bin -C "$names" -o capture.sr
    sigrok-cli -i capture.sr -O csv > capture.csv
    for file in capture.sr capture.csv; do
        "$pdmdec" -q --clock clk --data "$data" --edge "$edge" "$file" decoded.txt
        cmp -s decoded.txt reference.txt || fail "sigrok $file at $rate Hz, $lines line(s), edge $edge"
    done
done

# sigrok-cli's own probe names: without -C the probes of raw samples are
# called 0, 1, ..., and a number names the probe of that name. A 3.072 MHz
# clock at 25 MS/s writes a 24000 Hz WAV (decimation 128).
make_bits 1
python3 "$here/make_logic_capture.py" bits.bin 1 0 25000000 3072000 0 7 samples.bin
sigrok-cli -I binary:numchannels=2:samplerate=25000000 -i samples.bin -o numbered.sr
"$pdmdec" -q --clock 0 --data 1 numbered.sr decoded.txt
cmp -s decoded.txt reference.txt || fail "numbered probes named as the session names them"
"$pdmdec" -q --clock 0 --data 1 numbered.sr numbered.wav
[ "$(python3 -c 'import sys, struct; print(struct.unpack_from("<I", open(sys.argv[1], "rb").read(), 24)[0])' \
    numbered.wav)" = 24000 ] || fail "a 3.072 MHz clock at 25 MS/s: not a 24000 Hz WAV"
if "$pdmdec" -q --clock 1 --data 2 numbered.sr out.txt 2>err.txt; then fail "--data 2 of probes 0 and 1 decoded"; fi
grep -q -- "--data: no line is called 2; the capture has: 0, 1" err.txt || fail "probe 2 of 0 and 1: $(cat err.txt)"

# Without :samplerate= sigrok-cli writes a session of no sample rate: its
# samples are timed by --pdm-clock, and without one it is refused with the
# way to convert it again.
sigrok-cli -I binary:numchannels=2 -i samples.bin -o norate.sr
"$pdmdec" -q --pdm-clock 3.072M --clock 0 --data 1 norate.sr decoded.txt
cmp -s decoded.txt reference.txt || fail "a session without a sample rate, timed by --pdm-clock"
if "$pdmdec" -q --clock 0 --data 1 norate.sr out.txt 2>err.txt; then fail "a session without a rate decoded"; fi
grep -q -- "--pdm-clock, or convert it again with -I binary:samplerate=HZ" err.txt || fail "no rate: $(cat err.txt)"

# Faults put in where they are known: a clock glitch in period 700 and a
# dead second microphone.
make_bits 2
python3 "$here/make_logic_capture.py" bits.bin 2 0 24000000 3072000 0.02 5 samples.bin glitch=700 dead=1
sigrok-cli -I binary:numchannels=3:samplerate=24000000 -i samples.bin -C 0=clk,1=left,2=right -o faults.sr
"$pdmdec" --clock clk --data left,right faults.sr decoded.txt 2>notes.txt
grep -q "capture: 1 clock glitch .* at 0.0002279[0-9]* s (bit 700)" notes.txt || fail "the glitch: $(cat notes.txt)"
grep -q "capture: data line right never changes: all zeros" notes.txt || fail "the dead line: $(cat notes.txt)"

# Malformed files: a clear error, never a crash.
head -c 300 capture.sr > truncated.sr
if "$pdmdec" truncated.sr out.txt 2>err.txt; then fail "a truncated session decoded"; fi
grep -q "not a readable sigrok session" err.txt || fail "truncated session: $(cat err.txt)"

if [ "$failures" -ne 0 ]; then
    echo "$failures failed" >&2
    exit 1
fi
echo "capture tools: all captures decode as their bits"
