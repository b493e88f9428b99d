#!/usr/bin/env python3
"""Latency of a live pipe: how long after a batch of PDM bytes is written
into pdmdec's standard input its samples come out of its standard output.

    bench/live_latency.py PDMDEC [BATCHES]

Writes BATCHES batches of 3072 raw bytes (24,576 bits: whole blocks of
the chain at every decimation), one every 5 ms, as capture hardware hands
them over, and times each from the write until all of its samples have
been read back. Prints the median, the 90th percentile and the worst, in
ms. The samples a batch gives are counted first, from a decode of ten
batches through a file.
"""
import os
import random
import select
import statistics
import subprocess
import sys
import tempfile
import time

BATCH = 3072
ARGS = ["--input-format", "raw-lsb", "--output-format", "raw", "-q"]


def bytes_per_batch(pdmdec, batch):
    with tempfile.TemporaryDirectory() as d:
        src, out = os.path.join(d, "in.bin"), os.path.join(d, "out.raw")
        with open(src, "wb") as f:
            f.write(batch * 10)
        subprocess.run([pdmdec, *ARGS, src, out], check=True)
        size = os.path.getsize(out)
    if size % 10:
        sys.exit(f"ten batches gave {size} bytes, not a whole number a batch")
    return size // 10


def main():
    pdmdec = sys.argv[1]
    batches = int(sys.argv[2]) if len(sys.argv) > 2 else 400
    batch = random.Random(7).randbytes(BATCH)
    each = bytes_per_batch(pdmdec, batch)
    p = subprocess.Popen([pdmdec, *ARGS, "-", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    out = p.stdout.fileno()
    waits = []
    received = 0
    for k in range(batches):
        start = time.perf_counter()
        os.write(p.stdin.fileno(), batch)
        while received < (k + 1) * each:
            ready, _, _ = select.select([out], [], [], 5.0)
            if not ready:
                sys.exit(f"batch {k}: no samples within 5 s")
            got = os.read(out, 1 << 20)
            if not got:
                sys.exit(f"batch {k}: pdmdec ended early")
            received += len(got)
        waits.append((time.perf_counter() - start) * 1e3)
        time.sleep(0.005)
    p.stdin.close()
    p.stdout.read()
    p.wait()
    waits.sort()
    print(f"live pipe, {batches} batches of {BATCH} bytes: median {statistics.median(waits):.3f} ms, "
          f"90th percentile {waits[int(0.9 * len(waits))]:.3f} ms, worst {waits[-1]:.3f} ms")


if __name__ == "__main__":
    main()
