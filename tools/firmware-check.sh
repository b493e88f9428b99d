#!/bin/bash
# The firmware library on three Cortex-M cores under qemu, against pdmdec.
#
#   tools/firmware-check.sh [BUILD]        (BUILD: the host build with pdmgen and pdmdec; default build)
#   tools/firmware-check.sh --measure [BUILD]   also D = 128, and the library's sizes (bench/run.sh)
#
# For each core it cross-builds firmware/target/check.c with the library,
# runs it under qemu-system-arm with semihosting on pdmgen stimuli (one and
# two microphones, both bit orders, each CIC form: the table by 32 alone and
# with integrators by 2, the table by 8 with integrators by 3, bit by bit),
# and compares every sample with `pdmdec --arithmetic fixed` given the same
# options. The cores: Cortex-M4 (mps2-an386), Cortex-M0+ code (ARMv6-M, as
# built for a Cortex-M0+, run by mps2-an385's Cortex-M3: the same
# instructions, so the same count) and Cortex-M33 (mps2-an505).
#
# Instructions are counted by qemu itself: with -icount shift=0 every
# instruction advances the machine's clock by one step, and the SysTick
# counter (on the processor's clock) is read around each decode call. The
# firmware also times a loop of a known 2^21 instructions, which gives the
# ticks per instruction (1/40 on the mps2 boards), so the count does not
# hang on the board's clock. The decode calls are 512 bytes each, a DMA
# half-buffer; the count covers the whole chain and the calls.
#
# The last lines, one per core:
#   CORE: N samples identical, X.XX instructions per PDM bit at D=64
set -euo pipefail

measure=0
if [ "${1:-}" = "--measure" ]; then
    measure=1
    shift
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
for tool in arm-none-eabi-gcc arm-none-eabi-size qemu-system-arm python3; do
    command -v "$tool" >/dev/null || { echo "firmware-check: $tool is missing (tools/ensure-deps.sh installs it)" >&2; exit 2; }
done
for program in pdmgen pdmdec; do
    [ -x "$build/$program" ] || { echo "firmware-check: $build/$program is missing: build the project first" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# core, -mcpu, qemu machine, linker script
cores=("cortex-m4 cortex-m4 mps2-an386 mps2"
       "cortex-m0plus cortex-m0plus mps2-an385 mps2"
       "cortex-m33 cortex-m33 mps2-an505 an505")

# name, pdmgen signals and options, piece (0: random sizes), D mics msb invert highpass W B A saturate O rounding F
runs=("d64 sine,f=1k,level=-3dBFS|--duration 0.1s --format raw-lsb|512|64 1 0 0 1 25 18 48 0 24 2 8"
      "d128-stereo sine,f=1k,level=-3dBFS sine,f=300,level=-9dBFS|--duration 0.05s --format raw-msb --invert|0|128 2 1 1 1 32 24 63 0 24 0 16"
      "d48-stereo sine,f=2k,level=-2dBFS sine,f=5k,level=-6dBFS|--duration 0.02s --format raw-lsb|0|48 2 0 0 0 25 18 30 1 20 2 12"
      "d18 sine,f=440,level=-2dBFS|--duration 0.02s --format raw-msb|0|18 1 1 0 1 16 10 20 1 12 1 3")
if [ "$measure" = 1 ]; then
    runs+=("d128 sine,f=1k,level=-3dBFS|--duration 0.1s --format raw-lsb|512|128 1 0 0 1 25 18 48 0 24 2 8"
           "d64-two sine,f=1k,level=-3dBFS sine,f=300,level=-9dBFS|--duration 0.1s --format raw-lsb|512|64 2 0 0 1 25 18 48 0 24 2 8")
fi

# The pdmdec options that match a run's numbers.
pdmdec_options() {
    local d=$1 mics=$2 msb=$3 invert=$4 highpass=$5 w=$6 b=$7 a=$8 sat=$9 o=${10} rounding=${11} f=${12}
    local rules=(truncate half-up half-even) overflow=(wrap saturate) formats=(raw-lsb raw-msb) hp=(off on)
    echo "--input-format ${formats[$msb]} --channels $mics --decimation $d --arithmetic fixed --cic-bits $w" \
        "--coeff-bits $b --acc-bits $a --acc-overflow ${overflow[$sat]} --output-bits $o" \
        "--rounding ${rules[$rounding]} --dc-fraction-bits $f --highpass ${hp[$highpass]}" \
        "$([ "$invert" = 1 ] && echo --invert)"
}

# Stimuli and pdmdec's samples, once for every core.
for run in "${runs[@]}"; do
    IFS='|' read -r head generate piece numbers <<<"$run"
    name=${head%% *}
    signals=${head#* }
    # shellcheck disable=SC2086
    "$build/pdmgen" $signals $generate --seed 41 -q -o "$work/$name.bin"
    # shellcheck disable=SC2086,SC2046
    "$build/pdmdec" $(pdmdec_options $numbers) "$work/$name.bin" "$work/$name.txt" 2>/dev/null
done

flags=(-std=c99 -mthumb -O2 -Wall -Wextra -Wpedantic -Wconversion -Werror -ffunction-sections -fdata-sections
       -I"$root/firmware" -I"$root/firmware/target")
summary=()
for core in "${cores[@]}"; do
    read -r label cpu machine script <<<"$core"
    elf="$work/check-$label.elf"
    arm-none-eabi-gcc "${flags[@]}" -mcpu="$cpu" "$root"/firmware/*.c "$root/firmware/target/boot.c" \
        "$root/firmware/target/check.c" -nostartfiles --specs=nano.specs --specs=nosys.specs -Wl,--gc-sections \
        -L"$root/firmware/target" -T "$root/firmware/target/$script.ld" -o "$elf"
    identical=0
    for run in "${runs[@]}"; do
        IFS='|' read -r head generate piece numbers <<<"$run"
        name=${head%% *}
        args="check,arg=$name.bin,arg=$name-$label.out,arg=$piece,arg=${numbers// /,arg=}"
        report=$(cd "$work" && timeout 300 qemu-system-arm -M "$machine" -display none -monitor none -serial none \
            -icount shift=0,align=off,sleep=off -semihosting-config "enable=on,target=native,arg=$args" -kernel "$elf" 2>&1) || {
            echo "firmware-check: $label: the $name run failed: $report" >&2
            exit 1
        }
        result=$(python3 - "$work/$name.txt" "$work/$name-$label.out" "$numbers" "$report" <<'EOF'
import struct, sys
expected_file, got_file, numbers, report = sys.argv[1:]
d, mics, output_bits = (int(x) for x in numbers.split()[0:2] + [numbers.split()[9]])
expected = [int(v) for line in open(expected_file) if not line.startswith('#') for v in line.split()]
data = open(got_file, 'rb').read()
got = struct.unpack('<%di' % (len(data) // 4), data)
unit = 1 << (31 - output_bits)
for i, e in enumerate(expected):
    if i >= len(got) or got[i] * unit != e:
        print('MISMATCH sample %d, microphone %d: pdmdec %d, firmware %s' % (
            i // mics, i % mics, e, got[i] * unit if i < len(got) else 'none'))
        sys.exit(0)
fields = dict(zip(report.split()[0::2], (int(x) for x in report.split()[1::2])))
instructions = fields['ticks'] * fields['calibration_instructions'] / fields['calibration_ticks']
bits = fields['bytes'] * 8 / mics
print('%d %.2f' % (len(expected), instructions / bits))
EOF
        )
        case "$result" in MISMATCH*)
            echo "firmware-check: $label, $name: $result" >&2
            exit 1 ;;
        esac
        read -r count per_bit <<<"$result"
        identical=$((identical + count))
        [ "$name" = d64 ] && at64=$per_bit
        [ "$measure" = 1 ] && [ "$name" = d128 ] && echo "$label: $per_bit instructions per PDM bit at D=128"
        [ "$measure" = 1 ] && [ "$name" = d64-two ] && echo "$label: $per_bit instructions per PDM clock at D=64 for two microphones on one line (both decoded)"
    done
    summary+=("$label: $identical samples identical, $at64 instructions per PDM bit at D=64")
    if [ "$measure" = 1 ]; then
        objects=()
        for source in "$root"/firmware/*.c; do
            object="$work/$label-$(basename "$source" .c).o"
            arm-none-eabi-gcc "${flags[@]}" -mcpu="$cpu" -fstack-usage -c "$source" -o "$object"
            objects+=("$object")
        done
        tables=$(arm-none-eabi-size "$work/$label-pdmfw_tables.o" | awk 'NR == 2 { print $1 + $2 }')
        all=$(arm-none-eabi-size -t "${objects[@]}" | awk 'END { print $1 + $2 }')
        stack=$(cat "$work/$label"-*.su | awk '{ print $(NF-1) }' | sort -n | tail -2 | paste -sd+ | bc)
        echo "$label: flash $((all - tables)) bytes of code and $tables of tables; RAM $(grep -o 'instance [0-9]*' <<<"$report" | cut -d' ' -f2) bytes of state for one or two microphones; stack about $stack bytes"
    fi
done
# The example firmware: pdmgen's headers, a DMA buffer's halves, the
# samples compared on the target.
"$root/examples/firmware/run.sh" "$build" >"$work/example.log" 2>&1 || {
    cat "$work/example.log" >&2
    echo "firmware-check: examples/firmware failed" >&2
    exit 1
}
printf '%s\n' "${summary[@]}"
