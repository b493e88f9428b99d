#!/bin/sh
# Builds the example for a Cortex-M4 and runs it under qemu (mps2-an386):
#   examples/firmware/run.sh [BUILD]   (BUILD: where pdmgen is; default build)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# 0.1 s of a 1 kHz tone at 3.072 MHz; the expected samples of the fixed
# chain at D = 64 with 24-bit output, as the firmware is configured.
"$build/pdmgen" sine,f=1k,level=-6dBFS --duration 0.1s --format c-array --array-name mic_bits \
    -o "$work/mic_bits.h" --expect "$work/mic_expected.h" --decimation 64 --arithmetic fixed --output-bits 24 -q
arm-none-eabi-gcc -std=c99 -mcpu=cortex-m4 -mthumb -O2 -Wall -Wextra -Wpedantic -Wconversion \
    -I"$root/firmware" -I"$root/firmware/target" -I"$work" \
    "$root/examples/firmware/main.c" "$root"/firmware/pdmfw*.c "$root/firmware/target/boot.c" \
    -ffunction-sections -fdata-sections -nostartfiles --specs=nano.specs --specs=nosys.specs -Wl,--gc-sections \
    -L"$root/firmware/target" -T "$root/firmware/target/mps2.ld" -o "$work/example.elf"
arm-none-eabi-size "$work/example.elf"
qemu-system-arm -M mps2-an386 -display none -monitor none -serial none \
    -semihosting-config enable=on,target=native -kernel "$work/example.elf" 2>&1
