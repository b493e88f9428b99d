#!/usr/bin/env bash
# The generated Verilog against pdmdec, for a grid of configurations: for
# each, pdmgen writes a stimulus, the expected stages (pdmdec's --tap all),
# the design and its test bench; Icarus Verilog and Verilator each run the
# bench; pdmcmp compares every CIC, half-band, DC blocker and output value
# of the dumps with the expected ones. Ends with one line per configuration,
#   NAME: icarus N identical, verilator N identical
# and status 0 when every value of every run is identical.
#
#   tools/gateware-check.sh [BUILD_DIR [WORK_DIR]] [-- NAME...]   (default: every configuration)
# GATEWARE_SIMULATORS="icarus" (or "verilator") runs one simulator only.
set -euo pipefail
bin="$(cd "${1:-build}" && pwd)"
work="${2:-$bin/gateware-check}"
shift $(($# < 2 ? $# : 2))
[ "${1:-}" = "--" ] && shift
only=("$@")
simulators=(${GATEWARE_SIMULATORS:-icarus verilator})
mkdir -p "$work"

# NAME CHANNELS SIGNAL BITS OPTIONS: each a whole number of 3-sample blocks
# (3 * D bits per channel), at least 100 output samples, and narrow enough
# widths that the accumulator wraps or saturates where the name says so (the
# bench prints the overflow flags; the check wants them raised there).
configs=(
  "d128-default        1 sine,f=1k,level=-6dBFS   38400"
  "d64-two-mics        2 sine,f=1k,level=-6dBFS   19200 --decimation 64"
  "d16-two-mics-trunc  2 sine,f=3k,level=-3dBFS    9600 --decimation 16 --rounding truncate"
  "d48-half-up         1 sine,f=1k,level=-3dBFS   14400 --decimation 48 --rounding half-up --cic-bits 20"
  "d128-acc-wraps      1 sine,f=1k,level=-3dBFS   38400 --acc-bits 40"
  "d64-acc-saturates   1 sine,f=1k,level=-3dBFS   19200 --decimation 64 --acc-bits 36 --acc-overflow saturate"
  "d96-dc-saturates    1 square,f=500,level=-2dBFS 28800 --decimation 96 --output-bits 16 --dc-fraction-bits 0 --coeff-bits 12"
  "d32-no-dc-inverted  1 sine,f=1k,level=-6dBFS    9600 --decimation 32 --highpass off --invert"
  "d128-two-mics-sat   2 sine,f=1k,level=-3dBFS   38400 --acc-bits 40 --acc-overflow saturate --cic-bits 32"
)

fail() { echo "gateware-check: $*" >&2; exit 1; }

# The values pdmcmp found identical in one run, or a failure with its report.
compare() {  # CONFIG SIMULATOR CHANNELS
    local total=0 c dump count
    for ((c = 0; c < $3; c++)); do
        dump="$2_c$c.hex"
        "$bin/pdmcmp" --hex-bits 32 --json expected.txt "$dump" > "$2_c$c.json" ||
            { "$bin/pdmcmp" --hex-bits 32 expected.txt "$dump" >&2 || true; fail "$1: $2 differs from pdmdec"; }
        count=$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(sum(c["compared"] for c in r["channels"]))' "$2_c$c.json")
        total=$((total + count))
    done
    echo "$total"
}

run_icarus() {
    iverilog -g2005 -Wall -Wno-timescale -o icarus.vvp tb.v chain.v
    vvp -n icarus.vvp +stimulus=stimulus.txt +dump=icarus_c0.hex +dump1=icarus_c1.hex > icarus.log
}

# Verilator's own run-time library is the same for every configuration:
# with ccache it is compiled once (about 25 of the 30 CPU seconds a build
# takes).
cache=()
if command -v ccache > /dev/null; then
    cache=(-MAKEFLAGS "OBJCACHE=ccache")
    export CCACHE_DIR="${CCACHE_DIR:-$work/ccache}"
fi
run_verilator() {
    verilator --binary --timing -Wno-fatal -Wno-lint -Wno-style --top-module pdm_chain_tb -O1 \
        -CFLAGS -O1 "${cache[@]}" --Mdir verilator tb.v chain.v -o bench > verilator_build.log 2>&1 ||
        { cat verilator_build.log >&2; return 1; }
    verilator/bench +stimulus=stimulus.txt +dump=verilator_c0.hex +dump1=verilator_c1.hex > verilator.log
}

summary=()
for row in "${configs[@]}"; do
    read -r name channels signal bits options <<< "$row"
    if [ ${#only[@]} -gt 0 ] && [[ ! " ${only[*]} " == *" $name "* ]]; then continue; fi
    dir="$work/$name"
    rm -rf "$dir" && mkdir -p "$dir" && cd "$dir"
    # shellcheck disable=SC2086 # the options are words
    "$bin/pdmgen" -q "$signal" --channels "$channels" --duration "${bits}bits" -o stimulus.txt \
        --expect expected.txt --tap all --arithmetic fixed $options --verilog chain.v --testbench tb.v
    line="$name:"
    for sim in "${simulators[@]}"; do
        "run_$sim" || fail "$name: $sim did not run"
        if [[ $name == *wraps* || $name == *saturates* || $name == *-sat ]]; then
            grep -q "overflow flags" "$sim.log" || fail "$name: $sim raised no overflow flag"
        fi
        line+=" $sim $(compare "$name" "$sim" "$channels") identical,"
    done
    summary+=("${line%,}")
    cd "$work"
done
[ ${#summary[@]} -gt 0 ] || fail "no configuration named ${only[*]}"
printf '%s\n' "${summary[@]}"
