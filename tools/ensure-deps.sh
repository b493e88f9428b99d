#!/usr/bin/env bash
# Makes sure what the build needs is there. On Debian (dpkg and apt-get), by
# package: installs the missing ones when run as root, otherwise prints the
# install line and stops. Elsewhere (macOS, other Linux distributions), it
# looks for the tools and pkg-config modules themselves and prints what is
# missing. Extra Debian package names may be given as arguments; elsewhere
# they are left to the caller.
set -euo pipefail

# flac, sox and ffmpeg (ffprobe) check the audio files the program writes;
# pybind11, numpy, pytest, venv, pip, setuptools and wheel build, test and
# install the Python package, soundfile reads audio for its report and
# matplotlib draws it; time (/usr/bin/time)
# measures pdmcmp's peak memory in its test; dask and distributed run
# python3 -m pdmdec.batch on a cluster in its test.
packages=(cmake ninja-build g++ pkg-config libgtest-dev libbenchmark-dev libcli11-dev libsndfile1-dev libsoxr-dev flac sox ffmpeg
          pybind11-dev python3-dev python3-numpy python3-pytest python3-venv python3-pip python3-setuptools
          python3-wheel python3-soundfile python3-matplotlib python3-dask python3-distributed time "$@")
# alsa-utils: aplay plays a streamed WAV into ALSA's file plugin in its test.
packages+=(alsa-utils)
# verilator builds the example decimator (examples/verilator) in its test.
packages+=(verilator)
# help2man writes the manual pages from --help and man (man-db) renders them
# in their test; dpkg-dev and file let CPack find the Debian package's
# dependencies, lintian checks it (tools/check-deb.sh).
packages+=(help2man man-db dpkg-dev file lintian)
# libzip reads sigrok sessions; iverilog and sigrok-cli make the captures of
# the real-tool test (tests/capture_tools).
packages+=(libzip-dev iverilog sigrok-cli)
# The generated Verilog: Icarus Verilog and Verilator simulate it
# (tools/gateware-check.sh); yosys, nextpnr-ice40 and icestorm's timing
# tools place and route it (docs/hardware.md).
packages+=(yosys nextpnr-ice40 fpga-icestorm)
# The firmware library's cross build (newlib for the test program's memcpy)
# and the Cortex-M machines that run it (tools/firmware-check.sh).
packages+=(gcc-arm-none-eabi libnewlib-arm-none-eabi qemu-system-arm)

if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
    missing=()
    for tool in cmake ninja pkg-config; do
        command -v "$tool" >/dev/null || missing+=("$tool")
    done
    command -v "${CXX:-c++}" >/dev/null || missing+=("a C++20 compiler (${CXX:-c++})")
    if command -v pkg-config >/dev/null; then
        pkg-config --exists sndfile || missing+=("libsndfile (pkg-config module sndfile)")
    fi
    # Header-only or found by CMake alone: look where a package manager puts them.
    found_header() {
        local dir
        for dir in /usr/include /usr/local/include /opt/homebrew/include /opt/local/include ${CPATH:+${CPATH//:/ }}; do
            [ -e "$dir/$1" ] && return 0
        done
        return 1
    }
    found_header CLI/CLI.hpp || missing+=("CLI11 (CLI/CLI.hpp)")
    found_header gtest/gtest.h || missing+=("GoogleTest (gtest/gtest.h)")
    if [ ${#missing[@]} -ne 0 ]; then
        echo "missing (install them with your package manager):" >&2
        printf '  %s\n' "${missing[@]}" >&2
        exit 1
    fi
    exit 0
fi

missing=()
for p in "${packages[@]}"; do
    # A package whose triggers are still to run (another dpkg at work, such
    # as man-db's after a package with manual pages) is installed all the same.
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -Eq "install ok (installed|triggers-(pending|awaited))"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
else
    echo "missing packages; install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
