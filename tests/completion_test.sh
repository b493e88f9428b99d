#!/usr/bin/env bash
# Asks the bash completion of pdmdec, pdmgen and pdmcmp for a few prefixes,
# as bash does on Tab, and checks what it offers.
# Usage: completion_test.sh PROGRAM_DIR COMPLETION_SCRIPT WORK_DIR
set -euo pipefail
programs=$(cd "$1" && pwd)
# shellcheck source=/dev/null
source "$2"
rm -rf "$3" && mkdir -p "$3" && cd "$3"
touch capture.txt capture.bin other.wav

# What the function registered for the command offers for the command line
# WORDS, the last being the word under the cursor; sorted, on one line.
offers() {
    local function
    function=$(complete -p "$1" | sed -E 's/.*-F ([^ ]+).*/\1/')
    COMP_WORDS=("$programs/$1" "${@:2}")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' '
}

failed=0
check() {  # EXPECTED WORDS...
    local got
    got=$(offers "${@:2}")
    if [ "$got" != "$1" ]; then
        echo "completing '${*:2}': got '$got', expected '$1'"
        failed=1
    fi
}

# Options by prefix, long and short.
check "--input-format --interleave --invert" pdmdec --in
check "--chain --channels" pdmdec --ch
check "default flat" pdmdec --chain ""
check "-q" pdmdec -q
check "--tolerance" pdmcmp --tol
check "--expect --expect-format" pdmgen --exp
# The fixed values of an option, also after "=".
check "flac raw text wav" pdmdec --output-format ""
check "s16 s24 s32" pdmdec --sample-format s
check "wav" pdmdec --output-format = w
check "raw-lsb raw-msb" pdmdec --input-format r
check "c-array c-array-msb" pdmgen --format c
check "2 4" pdmgen --order ""
check "off on" pdmgen --highpass ""
check "off on" pdmdec --highpass ""
# File names where a file goes, nothing where a number or a signal goes.
check "capture.bin capture.txt" pdmdec cap
check "capture.bin capture.txt" pdmdec capture.txt cap
check "capture.bin capture.txt" pdmcmp --tolerance 2 cap
check "capture.bin capture.txt" pdmgen -o cap
check "other.wav" pdmgen sine --expect o
check "" pdmdec --channels ""
check "" pdmgen sin
exit $failed
