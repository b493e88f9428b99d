#!/usr/bin/env python3
"""The microphone table measured: for each PDM clock and output rate, what
`pdmdec --rate RATE` (no --decimation) gives, through the programs.

    tools/rate-table.py --build build                 # the whole table, markdown
    tools/rate-table.py --build build --clock 3.072M --rate 48000 --json

Per cell, from a fourth-order modulator's tones (pdmgen --order 4, -6 dBFS):
- the decimation pdmdec chose (its note);
- the gain at the top of the band (20 kHz, or 0.45 of the rate) relative to
  1 kHz, each tone's level a least-squares fit of a sine and a cosine after
  the filters and the resampler settle;
- the alias rejection: the loss of the inputs whose images land on the band
  edge, the chain rate less the edge (folded by the decimation) and the
  output rate less the edge (folded by the resampler), where each lands;
- the SNR of a 997 Hz tone in the band, from pdmdec.report (Kaiser-windowed
  spectrum, harmonics apart), 20 Hz and up.
"""

import argparse
import json
import math
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

CLOCKS = [1024000, 1536000, 2048000, 2400000, 2822400, 3072000]
RATES = [8000, 16000, 24000, 32000, 44100, 48000]
LEVEL_DBFS = -6.0
SECONDS = 0.3
SETTLE_SECONDS = 0.05


def hz(text):
    scale = {"k": 1e3, "M": 1e6}.get(text[-1:], 1)
    return int(round(float(text.rstrip("kM")) * scale))


def run(args, **kw):
    r = subprocess.run(args, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        raise SystemExit(f"{' '.join(args)}: status {r.returncode}: {r.stderr.strip()}")
    return r


class Programs:
    def __init__(self, build, workdir):
        self.pdmgen = os.path.join(build, "pdmgen")
        self.pdmdec = os.path.join(build, "pdmdec")
        self.python_dir = os.path.join(build, "python")
        self.dir = workdir

    def bits(self, clock, freq):
        path = os.path.join(self.dir, f"tone-{clock}-{freq:.0f}.bin")
        if not os.path.exists(path):
            run([self.pdmgen, f"sine,f={freq:.3f},level={LEVEL_DBFS}dBFS", "--order", "4", "--pdm-clock",
                 str(clock), "--duration", f"{SECONDS}s", "--format", "raw-lsb", "-q", "-o", path])
        return path

    def decode(self, clock, rate, freq, fmt="raw"):
        """The samples at `rate` for a tone at `freq`, and pdmdec's notes."""
        out = os.path.join(self.dir, f"out.{fmt}")
        r = run([self.pdmdec, "--input-format", "raw-lsb", "--pdm-clock", str(clock), "--rate", str(rate),
                 "--output-format", fmt, "--sample-format", "f32", self.bits(clock, freq), out])
        return out, r.stderr

    def level_db(self, clock, rate, freq, lands_at):
        """The level, relative to the input's, of what lands at `lands_at` Hz."""
        out, _ = self.decode(clock, rate, freq)
        y = np.fromfile(out, dtype="<f4").astype(np.float64)[int(SETTLE_SECONDS * rate):]
        k = np.arange(y.size)
        w = 2 * np.pi * lands_at / rate * k
        basis = np.column_stack([np.ones(y.size), np.cos(w), np.sin(w)])
        coef, *_ = np.linalg.lstsq(basis, y, rcond=None)
        return 20 * math.log10(max(math.hypot(coef[1], coef[2]), 1e-15)) - LEVEL_DBFS

    def snr_db(self, clock, rate, edge):
        out, _ = self.decode(clock, rate, 997.0, "wav")
        env = dict(os.environ, PYTHONPATH=self.python_dir)
        r = run([sys.executable, "-m", "pdmdec.report", out, "--band", str(edge), "--json"], env=env)
        return json.loads(r.stdout)["channels"][0]["tone"]["snr_db"]


def folded(freq, rate):
    f = math.fmod(freq, rate)
    return rate - f if f > rate / 2 else f


def cell(p, clock, rate):
    edge = min(20000.0, 0.45 * rate)
    _, notes = p.decode(clock, rate, 1000.0)
    m = re.search(r"chose --decimation (\d+): (\d+) Hz decoded", notes)
    if not m:
        raise SystemExit(f"no decimation note from pdmdec: {notes}")
    d, chain_rate = int(m.group(1)), clock / int(m.group(1))
    reference = p.level_db(clock, rate, 1000.0, 1000.0)
    images = [chain_rate - edge, rate - edge]
    aliases = [p.level_db(clock, rate, f, folded(folded(f, chain_rate), rate)) - reference
               for f in images if rate / 2 < f < clock / 2]
    return {
        "clock_hz": clock,
        "rate_hz": rate,
        "decimation": d,
        "chain_rate_hz": chain_rate,
        "band_edge_hz": edge,
        "gain_at_band_edge_db": p.level_db(clock, rate, edge, edge) - reference,
        "alias_rejection_db": -max(aliases),
        "snr_db": p.snr_db(clock, rate, edge),
    }


def markdown(cells, rates):
    lines = ["| PDM clock | " + " | ".join(f"{r / 1000:g} kHz" for r in rates) + " |",
             "|---|" + "---|" * len(rates)]
    for clock in sorted({c["clock_hz"] for c in cells}):
        row = []
        for r in rates:
            c = next(c for c in cells if c["clock_hz"] == clock and c["rate_hz"] == r)
            text = (f"{c['decimation']}: {c['gain_at_band_edge_db']:+.2f} dB, {c['alias_rejection_db']:.0f} dB, "
                    f"SNR {c['snr_db']:.0f} dB")
            row.append(f"**{text}**" if c["gain_at_band_edge_db"] < -0.5 else text)
        lines.append(f"| {clock / 1e6:g} MHz | " + " | ".join(row) + " |")
    return "\n".join(lines)


def main():
    a = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    a.add_argument("--build", default="build", help="the build directory holding pdmgen, pdmdec and python/")
    a.add_argument("--clock", type=hz, action="append", help="PDM clocks (default: the table's six)")
    a.add_argument("--rate", type=hz, action="append", help="output rates (default: 8k to 48k)")
    a.add_argument("--json", action="store_true")
    args = a.parse_args()
    clocks, rates = args.clock or CLOCKS, args.rate or RATES
    with tempfile.TemporaryDirectory() as tmp:
        p = Programs(args.build, tmp)
        cells = [cell(p, c, r) for c in clocks for r in rates]
    print(json.dumps(cells, indent=2) if args.json else markdown(cells, rates))


if __name__ == "__main__":
    main()
