#!/usr/bin/env bash
# Builds the Debian package with CPack, checks it with lintian (no errors),
# installs it with dpkg, decodes a sample with the installed programs, reads
# `man pdmdec`, and removes the package again. Run as root on Debian; leaves
# the package behind in build-deb/.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/ensure-deps.sh
build=build-deb
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DPDMDEC_DEBIAN=ON \
    -DPDMDEC_BUILD_TESTS=OFF -DPDMDEC_BUILD_BENCH=OFF -DPDMDEC_BUILD_EXAMPLES=OFF -DPDMDEC_BUILD_PYTHON=OFF >/dev/null
cmake --build "$build"
rm -f "$build"/pdmdec_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/pdmdec_*.deb)
echo "package: $deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
# The completion works only where bash-completion loads it.
dpkg-deb --field "$deb" Recommends | grep -qw bash-completion

lintian --fail-on error "$deb"

if dpkg-query -W -f='${Status}' pdmdec 2>/dev/null | grep -q "install ok installed"; then
    echo "a pdmdec package is installed already; this check installs and removes its own" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'dpkg --purge pdmdec >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
dpkg -i "$deb"

# The installed programs, from a directory with nothing of the build in it.
cd "$work"
version=$(sed -nE 's/^project\(pdmdec VERSION ([0-9.]+).*/\1/p' "$OLDPWD/CMakeLists.txt")
/usr/bin/pdmdec --version | grep -q "^pdmdec $version"
/usr/bin/pdmdec --version | grep -q "MIT licence"
/usr/bin/pdmgen sine,f=1k --duration 0.05s -o tone.txt --expect expected.txt
/usr/bin/pdmdec tone.txt decoded.txt
/usr/bin/pdmcmp expected.txt decoded.txt
/usr/bin/pdmdec --output-format flac --sample-format s16 tone.txt decoded.flac
/usr/bin/pdmdec --rate 16000 --output-format wav tone.txt resampled.wav
MANWIDTH=80 man pdmdec | grep -q "pdmdec - decode PDM"
[ "$(pkg-config --modversion pdmdec)" = "$version" ]
bash -c 'source /usr/share/bash-completion/completions/pdmdec && complete -p pdmdec pdmgen pdmcmp' >/dev/null

dpkg --purge pdmdec
if [ -e /usr/bin/pdmdec ] || [ -e /usr/share/man/man1/pdmdec.1.gz ]; then
    echo "files left behind after dpkg --purge" >&2
    exit 1
fi
echo "Debian package: built, lintian clean of errors, installed, used and removed"
