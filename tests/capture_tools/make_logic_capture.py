"""Packed logic-analyser samples of a PDM clock and data lines, as a logic
analyser sampling at RATE would record them: one byte a sample, bit 0 the
clock, bit 1 + l data line l. The bits come from a raw-lsb file, channels
interleaved (data line first, then edge). Every clock edge and data change
is moved by up to JITTER of a clock period at random.

usage: make_logic_capture.py BITS LINES BOTH RATE CLOCK JITTER SEED OUT [glitch=K] [dead=L]
"""
import random
import sys


def main():
    bits_path, lines, both, rate, clock, jitter, seed, out = sys.argv[1:9]
    lines, both, rate, clock = int(lines), int(both) != 0, float(rate), float(clock)
    jitter, rng = float(jitter), random.Random(int(seed))
    extra = dict(a.split("=") for a in sys.argv[9:])
    data = open(bits_path, "rb").read()
    bits = [(b >> i) & 1 for b in data for i in range(8)]
    per_line = 2 if both else 1
    periods = len(bits) // (lines * per_line)
    period = 1.0 / clock

    def at(t):  # the sample index of time t, with jitter
        return int(round((t + rng.uniform(-jitter, jitter) * period) * rate))

    total = at(periods * period + period) + 2
    samples = bytearray(total)
    # Each line's value over time, as a list of (sample, value) changes.
    changes = {0: []}
    for l in range(lines):
        changes[1 + l] = []
    for k in range(periods):
        t = k * period
        changes[0].append((at(t + period / 2), 1))
        changes[0].append((at(t + period), 0))
        for l in range(lines):
            base = (k * lines + l) * per_line
            first = bits[base]
            second = bits[base + 1] if both else first
            changes[1 + l].append((at(t + period / 4), first))
            changes[1 + l].append((at(t + 3 * period / 4), second))
    for line, seq in changes.items():
        if "dead" in extra and line == 1 + int(extra["dead"]):
            continue
        value, last = 0, 0
        for s, v in sorted(seq):
            for i in range(last, min(s, total)):
                samples[i] |= value << line
            value, last = v, min(s, total)
        for i in range(last, total):
            samples[i] |= value << line
    if "glitch" in extra:
        # A pulse of two samples early in the low half of period K.
        s = int(round((int(extra["glitch"]) * period + 3 * period / 16) * rate))
        samples[s] |= 1
        samples[s + 1] |= 1
    open(out, "wb").write(bytes(samples))


main()
