#!/usr/bin/env bash
# Builds pdmdec and decodes the bundled sample: a 0.1 s, 1 kHz tone at a
# 3.072 MHz PDM clock (307,200 bits), generated into build/sample_tone.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/ensure-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target pdmdec_demo
echo "first samples:"; head -n 8 build/sample_tone.pcm.txt
echo "$(wc -l < build/sample_tone.pcm.txt) samples at 24 kHz"
