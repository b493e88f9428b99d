"""The progress line of pdmdec and pdmgen: on a terminal (a pseudo-terminal here) while a
regular file decodes, at most ten updates a second, erased at the end; never
with -q, from a pipe, or into a pipe unless --progress asks for it.

The decode writes its samples to a pipe that this test drains slowly, so it
lasts about a second on any machine.

Usage: progress_test.py PDMDEC PDMGEN WORK_DIR
"""

import os
import pty
import random
import re
import subprocess
import sys
import threading
import time

pdmdec, pdmgen, work = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(work, exist_ok=True)
capture = os.path.join(work, "capture.bin")
with open(capture, "wb") as f:
    f.write(random.Random(1).randbytes(1_000_000))  # about 560 kB of samples as text
raw = ["--input-format", "raw-lsb"]
failures = []


def drain_slowly(fd, into):
    """Reads fd to its end, 16 KiB every 20 ms."""
    while data := os.read(fd, 16384):
        into.append(data)
        time.sleep(0.02)
    os.close(fd)


def on_terminal(args, stdin_path=None, program=pdmdec):
    """Runs pdmdec with its standard error on a pseudo-terminal and its
    standard output into a slowly drained pipe; returns what the terminal
    got, the samples and the seconds it ran."""
    samples_read, samples_write = os.pipe()
    start = time.monotonic()
    pid, fd = pty.fork()
    if pid == 0:
        os.dup2(samples_write, 1)
        if stdin_path is not None:
            os.dup2(os.open(stdin_path, os.O_RDONLY), 0)
        os.execv("/bin/sh", ["/bin/sh", "-c", 'cat | exec "$0" "$@"' if stdin_path else 'exec "$0" "$@"',
                             program, *args])
    os.close(samples_write)
    samples = []
    drainer = threading.Thread(target=drain_slowly, args=(samples_read, samples))
    drainer.start()
    seen = b""
    while True:
        try:
            data = os.read(fd, 4096)
        except OSError:
            break
        if not data:
            break
        seen += data
    os.waitpid(pid, 0)
    drainer.join()
    return seen.decode(), b"".join(samples), time.monotonic() - start


def check(name, condition, seen):
    if not condition:
        failures.append(f"{name}: {seen!r}")


# A terminal and a regular file: the line, updated in place, then erased.
plain = subprocess.run([pdmdec, *raw, "-q", capture, "-"], check=True, capture_output=True).stdout
seen, samples, seconds = on_terminal([*raw, capture, "-"])
updates = re.findall(r"\rpdmdec: +(\d+)%, [0-9.]+ MB/s", seen)
check("updates on a terminal", len(updates) >= 2, seen)
check("at most ten updates a second", len(updates) <= 10 * seconds + 1, seen)
check("percent never falls", [int(u) for u in updates] == sorted(int(u) for u in updates), seen)
check("erased at the end", "\r\x1b[K" in seen and "%" not in seen[seen.rindex("\r\x1b[K"):], seen)
check("the same samples with and without the line", samples == plain, "")

# Silenced, or an input whose size is not known: nothing.
for name, args, stdin_path in [("-q on a terminal", [*raw, "-q", capture, "-"], None),
                               ("input from a pipe", [*raw, "-", "-"], capture)]:
    seen, samples, _ = on_terminal(args, stdin_path)
    check(name, "MB/s" not in seen and samples == plain, seen)

# Standard error into a pipe: nothing, unless --progress asks; then whole
# lines, the last at 100 %.
for name, extra, wanted in [("a pipe", [], False), ("a pipe with --progress", ["--progress"], True)]:
    r = subprocess.run([pdmdec, *raw, *extra, capture, os.devnull], capture_output=True, text=True)
    check(name, r.returncode == 0 and ("MB/s" in r.stderr) == wanted, r.stderr)
    if wanted:
        lines = [line for line in r.stderr.splitlines() if "MB/s" in line]
        check("--progress ends at 100 %", bool(lines) and lines[-1].startswith("pdmdec: 100%"), r.stderr)
        check("--progress writes no terminal codes", "\r" not in r.stderr and "\x1b" not in r.stderr, r.stderr)

# pdmgen the same, for the bits it makes: about 900 kB as text.
for name, extra, wanted in [("pdmgen on a terminal", [], True), ("pdmgen -q", ["-q"], False)]:
    seen, _, _ = on_terminal(["--duration", "150ms", *extra, "sine", "-o", "-"], program=pdmgen)
    shown = re.findall(r"\rpdmgen: +\d+%, [0-9.]+ MB/s", seen)
    check(name, bool(shown) == wanted and ("\r\x1b[K" in seen) == wanted, seen)

if failures:
    print("\n".join(failures))
    sys.exit(1)
