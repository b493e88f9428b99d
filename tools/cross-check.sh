#!/usr/bin/env bash
# Builds pdmdec, its library and its tests for other machines, runs the whole
# test suite there under an emulator, and checks that the program's output on
# a few shared inputs is byte for byte the native build's.
#
#   tools/cross-check.sh [TARGET...]
#
# Targets (default: all of them):
#   x86-64-noavx2  this machine's build, run by qemu-x86_64 as a CPU without AVX2
#   aarch64        64-bit ARM, little-endian (qemu-aarch64)
#   i686           32-bit x86 (qemu-i386)
#   s390x          64-bit IBM Z, big-endian (qemu-s390x)
#   windows        x86-64 Windows, MinGW-w64, run under Wine
#
# Libraries for another architecture are never installed into this system:
# their Debian packages are downloaded with a private apt state and unpacked
# into build-cross/sysroot-<arch>; GoogleTest is built for them from
# Debian's source package. Sysroots, inputs and outputs land in build-cross/, each target's
# build tree in build-cross-<target>/ (beside build/, so that a compiler
# cache sees the same relative paths as in the native build).
#
# Which tests run where: the whole suite runs on s390x, the target that
# differs most from this machine (big-endian, another vector unit, another
# libm). Every other target runs the tests whose results can depend on the
# platform: the chain and its stages, the readers and parsers, the
# containers and sample formats, the threads, the C interface and the
# generator; it leaves out the tests of option parsing, refusals, messages
# and the programs' file handling, which go through the same code paths on
# every POSIX target, and builds neither the Python module nor the examples
# (PDMDEC_CROSS_FULL=all runs the whole suite everywhere).
# Tests labelled `external` (they drive tools of this machine) run only in
# the native build.
#
# PDMDEC_JOBS caps the parallelism; PDMDEC_NATIVE_BUILD names an existing
# native build (with pdmdec and pdmgen) to compare against, instead of
# building one.
set -euo pipefail
cd "$(dirname "$0")/.."

# The slowest first, so that the ones run beside it fill the time.
all_targets=(s390x windows aarch64 i686 x86-64-noavx2)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all_targets[@]}")
jobs="${PDMDEC_JOBS:-$(nproc)}"
out="$PWD/build-cross"
mkdir -p "$out"
tree() { echo "$PWD/build-cross-$1"; }

needs=(qemu-user googletest)
for t in "${targets[@]}"; do
    case "$t" in
        x86-64-noavx2) ;;
        aarch64) needs+=(g++-aarch64-linux-gnu) ;;
        i686) needs+=(g++-i686-linux-gnu) ;;
        s390x) needs+=(g++-s390x-linux-gnu) ;;
        windows) needs+=(g++-mingw-w64-x86-64 wine) ;;
        *) echo "unknown target: $t (known: ${all_targets[*]})" >&2; exit 2 ;;
    esac
done
tools/ensure-deps.sh "${needs[@]}"

# Downloads the Debian packages of `arch` into a sysroot, with an apt state
# of their own so that the host's package lists and dpkg stay untouched.
fetch_sysroot() {
    local arch="$1" sysroot="$2"
    shift 2
    [ "$(cat "$sysroot/.complete" 2>/dev/null)" = "$*" ] && return 0
    rm -rf "$sysroot"
    local apt="$out/apt-$arch"
    mkdir -p "$apt/state/lists/partial" "$apt/cache/archives/partial" "$apt/debs" "$sysroot"
    : > "$apt/status"
    cat > "$apt/apt.conf" <<EOF
APT::Architecture "$arch";
APT::Architectures { "$arch"; };
Dir::State "$apt/state";
Dir::State::status "$apt/status";
Dir::Cache "$apt/cache";
APT::Sandbox::User "root";
EOF
    APT_CONFIG="$apt/apt.conf" apt-get -qq update
    (cd "$apt/debs" && APT_CONFIG="$apt/apt.conf" apt-get -qq download "$@")
    for deb in "$apt/debs"/*.deb; do dpkg-deb -x "$deb" "$sysroot"; done
    echo "$*" > "$sysroot/.complete"
}

# What a Linux target's libsndfile and libsoxr need to link, and the
# header-only CLI11.
sndfile_packages=(libsndfile1 libsndfile1-dev libflac12 libflac-dev libmp3lame0 libmp3lame-dev libmpg123-0
                  libmpg123-dev libogg0 libogg-dev libopus0 libopus-dev libvorbis0a libvorbisenc2 libvorbis-dev
                  libsoxr0 libsoxr-dev libcli11-dev)

# Configures and builds one target into build-cross/<target>; extra cmake
# arguments follow the directory, and those of `target_options` (what the
# target's tests leave out) come last.
target_options=()
build_target() {
    local dir="$1"
    shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPDMDEC_BUILD_BENCH=OFF \
        "$@" "${target_options[@]}" >"$dir.configure.log" 2>&1 ||
        { cat "$dir.configure.log" >&2; return 1; }
    cmake --build "$dir" -j "$jobs"
}

# A Linux cross build: gnu triplet, Debian architecture, qemu name. The
# cross C library comes first on the library path: otherwise the loader
# takes the host's ld.so.cache, which for i686 names the host's multilib
# /lib32/libc.so.6 (libc6-i386, pulled in by libclang-rt-dev), a different
# build from the cross loader's, and thread creation hangs.
build_linux() {
    local target="$1" triplet="$2" arch="$3" qemu="$4"
    local sysroot="$out/sysroot-$arch"
    fetch_sysroot "$arch" "$sysroot" "${sndfile_packages[@]}"
    local multiarch
    multiarch="$(basename "$(dirname "$(find "$sysroot/usr/lib" -name 'libsndfile.so' | head -n 1)")")"
    local libdir="$sysroot/usr/lib/$multiarch"
    PKG_CONFIG_LIBDIR="$libdir/pkgconfig:$sysroot/usr/share/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$sysroot" \
    build_target "$(tree "$target")" -DPDMDEC_GTEST_SOURCE=/usr/src/googletest \
        -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="${triplet%%-*}" \
        -DCMAKE_CXX_COMPILER="$triplet-g++" -DCMAKE_C_COMPILER="$triplet-gcc" \
        -DCMAKE_FIND_ROOT_PATH="$sysroot" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
        -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
        -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
        -DCMAKE_EXE_LINKER_FLAGS="-Wl,-rpath-link,$libdir" \
        -DCMAKE_CROSSCOMPILING_EMULATOR="$qemu;-L;/usr/$triplet;-E;LD_LIBRARY_PATH=/usr/$triplet/lib:$libdir"
}

# The Windows build: MinGW-w64, linked statically so that Wine needs no
# DLLs of it; neither libsndfile nor libsoxr is packaged for Windows, so it
# goes without FLAC output, audio-file input and --rate.
build_windows() {
    local sysroot="$out/sysroot-windows"
    fetch_sysroot amd64 "$sysroot" libcli11-dev
    PKG_CONFIG_LIBDIR="$sysroot/none" \
    build_target "$(tree windows)" -DPDMDEC_GTEST_SOURCE=/usr/src/googletest \
        -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=AMD64 \
        -DCMAKE_CXX_COMPILER=x86_64-w64-mingw32-g++-posix -DCMAKE_C_COMPILER=x86_64-w64-mingw32-gcc-posix \
        -DCMAKE_FIND_ROOT_PATH="$sysroot;/usr/x86_64-w64-mingw32" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
        -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
        -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY -DCMAKE_EXE_LINKER_FLAGS=-static \
        -DPDMDEC_WITH_SNDFILE=OFF -DPDMDEC_WITH_SOXR=OFF -DPDMDEC_INSTALL=OFF \
        -DCMAKE_CROSSCOMPILING_EMULATOR=wine
}

# The shared inputs, made by the native build: a tone as text, the same tone
# with signs, long values and CR LF line ends, and the text read as raw bytes.
if [ -n "${PDMDEC_NATIVE_BUILD:-}" ]; then
    native="$(cd "$PDMDEC_NATIVE_BUILD" && pwd)"
else
    native="$out/native"
    build_target "$native" -DPDMDEC_BUILD_TESTS=OFF >/dev/null
fi
inputs="$out/inputs"
mkdir -p "$inputs"
"$native/pdmgen" sine,f=1k,level=-6dBFS --duration 0.05s --pdm-clock 3.072M -o "$inputs/tone.txt"
awk '{ if (NR % 3 == 0) printf "%s\r\n", ($1 % 2 ? "-123456789012345671" : "+98");
       else if (NR % 3 == 1) printf "%s%s ", ($1 % 2 ? "+" : "-"), $1;
       else print "000" $1 }' "$inputs/tone.txt" > "$inputs/signs.txt"

# Each case: a name, the program, then its arguments, where @IN stands for
# an input above, @OUT for the output file and @KINDS for every kind of
# pdmgen's signals, with a level in dB and frequencies of their own as well.
kinds="sine two-tone sweep silence dc step square noise impulse overload sine,f=997,level=-5.5dBFS"
kinds+=" two-tone,f=440,f2=3520,level=-9dB sweep,f=100,f2=12k,level=-7dBFS"
cases=(
    "text|pdmdec|@IN/tone.txt @OUT"
    "signs|pdmdec|@IN/signs.txt @OUT"
    "raw4|pdmdec|--input-format raw-msb --channels 4 --interleave byte @IN/tone.txt @OUT"
    "raw2|pdmdec|--input-format raw-lsb --channels 2 --pdm-clock 2048000 @IN/tone.txt @OUT"
    # pdmgen: every kind of signal, one a channel, through both modulators.
    # Its sine, exponential and logarithm are its own (the C library's
    # differ in the last bit between machines), so the bits must not.
    "kinds2|pdmgen|@KINDS --order 2 --duration 48000bits --format raw-lsb -o @OUT"
    "kinds4|pdmgen|@KINDS --order 4 --duration 48000bits --format raw-lsb -o @OUT"
    "dc4|pdmgen|dc,level=-0.25 --order 4 --duration 20ms --format raw-lsb -o @OUT"
    "noise2|pdmgen|noise,level=-20dBFS square,f=100 --seed 7 --duration 10ms -o @OUT"
    "wav24|pdmdec|--output-format wav @IN/tone.txt @OUT"
    "wavf32|pdmdec|--output-format wav --sample-format f32 @IN/tone.txt @OUT"
)
# Only where libsndfile was built in.
flac_cases=(
    "flac16|pdmdec|--output-format flac --sample-format s16 @IN/tone.txt @OUT"
)

# Per target: the programs' file name ending, and what goes before an
# absolute path for them (Wine sees this machine's / as drive Z:).
exe=""
drive=""

# Runs the programs of one build (in bin, through `runner`) on every case,
# the outputs into dir.
run_cases() {
    local dir="$1" bin="$2" with_flac="$3"
    shift 3
    local runner=("$@")
    rm -rf "$dir"
    mkdir -p "$dir"
    local list=("${cases[@]}")
    [ "$with_flac" = yes ] && list+=("${flac_cases[@]}")
    local c name program args
    for c in "${list[@]}"; do
        IFS='|' read -r name program args <<< "$c"
        args="${args//@IN/$drive$inputs}"
        args="${args//@OUT/$drive$dir/$name.out}"
        args="${args//@KINDS/$kinds}"
        # shellcheck disable=SC2086  # the arguments are words
        "${runner[@]}" "$bin/$program$exe" $args
    done
    # Standard input to standard output, which must not be touched by any
    # text-mode translation.
    "${runner[@]}" "$bin/pdmdec$exe" - - < "$inputs/tone.txt" > "$dir/stdio.out"
}

run_cases "$out/native-cases" "$native" yes

# libsndfile stamps a float WAV's PEAK chunk with the time of writing; the
# copy compared has those four bytes zeroed.
without_peak_time() {
    local file="$1" copy="$2" at
    cp "$file" "$copy"
    at="$(grep -obUa PEAK "$file" | head -n 1 | cut -d: -f1)"
    [ -n "$at" ] && printf '\0\0\0\0' | dd of="$copy" bs=1 seek=$((at + 12)) conv=notrunc status=none
    return 0
}

# Compares a target's outputs with the native ones.
compare_outputs() {
    local target="$1" dir="$2"
    local f fails=0
    for f in "$dir"/*.out; do
        without_peak_time "$f" "$f.cmp"
        without_peak_time "$out/native-cases/$(basename "$f")" "$f.native.cmp"
        if ! cmp -s "$f.cmp" "$f.native.cmp"; then
            echo "$target: $(basename "$f" .out) differs from the native output" >&2
            fails=1
        fi
    done
    [ "$fails" -eq 0 ] && echo "$target: $(ls "$dir"/*.out | wc -l) outputs identical to the native build"
    return "$fails"
}

# The target that runs the whole suite, and the tests every other target
# leaves out (see the top of this file): whole groups, then the refusals and
# the file handling of groups whose decoding tests stay.
full_suite_target=s390x
same_everywhere='^(Pdmcmp|Units|ClockText)\.|^(VerifyExample|python_tests|report_contract|BashCompletion)$|'
same_everywhere+='^(Pdmgen\.(MistakesGiveStatusTwoAndNoFile|OneFileUnderTwoNamesIsRefused|ExpectedFileNameChoosesTheFormat)|'
same_everywhere+='CliFixedPoint\.MistakesAreRefusedWithAReason|Taps\.OptionsThatDoNotFitAreRefused|'
same_everywhere+='Arrays\.(RefusalsComeFirstAndMakeNoFile|AFailedSplitLeavesNothingHalfWritten)|'
same_everywhere+='AudioTargets\.(SampleRatesAreCheckedBeforeAnyFileIsTouched|WavIntoOutputsThatCannotSeekIsRefusedUpFront)|'
same_everywhere+='AudioOutput\.(WavToAPipeOrSocketOnStandardOutputIsRefused|WriteFailureIsAWriteProblem)|'
same_everywhere+='CliCapture\.NamesAndClockChosenOrRefused|RawOutput\.ChosenByTheRawExtensionUnlessTheFormatIsGiven)$'

# Builds one target, runs its tests and compares its outputs; the last line
# it prints is its result.
check_target() {
    local t="$1" start=$SECONDS result=passed partial=yes
    if [ "$t" = "$full_suite_target" ] || [ "${PDMDEC_CROSS_FULL:-}" = all ]; then partial=no; fi
    # The Python module's tests, the examples' and those of the programs'
    # option and file handling run only in the whole suite; a partial target
    # need not build them.
    [ "$partial" = yes ] &&
        target_options=(-DPDMDEC_BUILD_PYTHON=OFF -DPDMDEC_BUILD_EXAMPLES=OFF -DPDMDEC_TESTS_OF_PROGRAM_HANDLING=OFF)
    case "$t" in
        x86-64-noavx2)
            # This machine's compiler and GoogleTest: every object but the
            # tests' paths is the native build's, from the compiler cache.
            qemu=(qemu-x86_64 -cpu Nehalem)
            build_target "$(tree "$t")" -DPDMDEC_GTEST_SOURCE= -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=x86_64 \
                -DCMAKE_CROSSCOMPILING_EMULATOR="$(IFS=';'; echo "${qemu[*]}")" || result=failed
            ;;
        aarch64) build_linux "$t" aarch64-linux-gnu arm64 qemu-aarch64 || result=failed ;;
        i686) build_linux "$t" i686-linux-gnu i386 qemu-i386 || result=failed ;;
        s390x) build_linux "$t" s390x-linux-gnu s390x qemu-s390x || result=failed ;;
        windows) build_windows || result=failed ;;
    esac
    exe="" drive="" with_flac=yes
    if [ "$t" = windows ]; then
        exe=.exe drive=Z: with_flac=no
        export WINEDEBUG=-all WINEPREFIX="$out/wine-prefix"
    fi
    if [ "$result" = passed ]; then
        local selection=(-LE external)
        [ "$partial" = yes ] && selection+=(-E "$same_everywhere")
        ctest --test-dir "$(tree "$t")" --output-on-failure -j "$jobs" --timeout 600 "${selection[@]}" ||
            result=failed
    fi
    if [ "$result" = passed ]; then
        emulator="$(grep '^CMAKE_CROSSCOMPILING_EMULATOR' "$(tree "$t")/CMakeCache.txt" | cut -d= -f2-)"
        IFS=';' read -r -a runner <<< "$emulator"
        run_cases "$out/cases-$t" "$(tree "$t")" "$with_flac" "${runner[@]}" &&
            compare_outputs "$t" "$out/cases-$t" || result=failed
    fi
    echo "$t: $result in $((SECONDS - start)) s"
}

# The emulated test runs leave cores idle while their slowest tests finish,
# and fetching a sysroot waits on the network: two targets run at once, each
# target's output shown whole when it ends.
at_once=2
summary=()
status=0
declare -A running=()
finish_one() {
    local pid
    wait -n -p pid "${!running[@]}" || true
    local t="${running[$pid]}"
    unset "running[$pid]"
    echo "=== $t"
    cat "$out/$t.log"
    summary+=("$(tail -n 1 "$out/$t.log")")
    [[ "${summary[-1]}" == "$t: passed"* ]] || status=1
}
for t in "${targets[@]}"; do
    while [ ${#running[@]} -ge "$at_once" ]; do finish_one; done
    echo "=== $t started"
    check_target "$t" > "$out/$t.log" 2>&1 &
    running[$!]="$t"
done
while [ ${#running[@]} -gt 0 ]; do finish_one; done
printf '%s\n' "${summary[@]}"
exit "$status"
