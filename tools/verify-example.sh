#!/usr/bin/env bash
# The worked example of docs/verifying.md, "Verifying your own decimator", run end to end:
# a stimulus and its expected output, a design under test that matches, one
# that is off by a few LSB at one sample, and the comparer's verdicts.
#
#   tools/verify-example.sh [BUILD_DIR [WORK_DIR]]
set -euo pipefail
bin="$(cd "${1:-build}" && pwd)"
work="${2:-$bin/verify-example}"
mkdir -p "$work"
cd "$work"

expect_status() {  # STATUS COMMAND...
    local want="$1" got=0
    shift
    "$@" || got=$?
    if [ "$got" -ne "$want" ]; then
        echo "verify-example: '$*' ended with $got, not $want" >&2
        exit 1
    fi
}

# 1. The stimulus for the design (packed bytes, as a DMA buffer holds them)
#    and the samples it must give.
"$bin/pdmgen" sine,f=1k,level=-6dBFS --duration 0.1s --format raw-lsb -o stimulus.bin --expect expected.txt

# 2. The design under test; here pdmdec stands in for it.
"$bin/pdmdec" --input-format raw-lsb stimulus.bin mine.txt
expect_status 0 "$bin/pdmcmp" expected.txt mine.txt

# 3. A design that is 3 LSB off at sample 1234 (line 1235): found, and
#    accepted with a tolerance of 3 LSB.
awk 'NR == 1235 { $0 = $0 + 3 } { print }' mine.txt > off.txt
expect_status 1 "$bin/pdmcmp" --rate 24k expected.txt off.txt | tee report.txt
grep -q "the first at sample 1234" report.txt
expect_status 0 "$bin/pdmcmp" --tolerance 3 expected.txt off.txt
expect_status 1 "$bin/pdmcmp" --json expected.txt off.txt > report.json
grep -q '"first_difference":1234' report.json

# 4. Finding the stage: the reference's every stage, one row per sample, and
#    a design whose CIC is right but whose half-band is off at sample 1234.
"$bin/pdmdec" --input-format raw-lsb --tap cic stimulus.bin expected_cic.txt
"$bin/pdmdec" --input-format raw-lsb --tap all stimulus.bin stages.txt
cut -f3 stages.txt > expected_halfband.txt
cp expected_cic.txt mine_cic.txt
awk 'NR == 1236 { $0 = $0 + 0.5 } { print }' expected_halfband.txt > mine_halfband.txt
expect_status 0 "$bin/pdmcmp" expected_cic.txt mine_cic.txt
expect_status 1 "$bin/pdmcmp" expected_halfband.txt mine_halfband.txt | tee report.txt
grep -q "the first at sample 1234" report.txt
echo "verify-example: all verdicts as expected"
