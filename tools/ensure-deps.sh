#!/usr/bin/env bash
# Makes sure the Debian packages that the build needs are installed: installs
# the missing ones when run as root, otherwise prints the install line and
# stops. Extra package names may be given as arguments.
set -euo pipefail

# flac, sox and ffmpeg (ffprobe) check the audio files the program writes;
# pybind11, numpy, pytest, venv, pip, setuptools and wheel build, test and
# install the Python package, matplotlib draws its report; time (/usr/bin/time)
# measures pdmcmp's peak memory in its test.
packages=(cmake ninja-build g++ pkg-config libgtest-dev libbenchmark-dev libcli11-dev libsndfile1-dev libsoxr-dev flac sox ffmpeg
          pybind11-dev python3-dev python3-numpy python3-pytest python3-venv python3-pip python3-setuptools
          python3-wheel python3-matplotlib time "$@")

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
else
    echo "missing packages; install them with:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
