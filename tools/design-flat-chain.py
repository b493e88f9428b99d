#!/usr/bin/env python3
"""Designs the flat chain's filters and writes their tables.

    tools/design-flat-chain.py                  # check the targets, print a summary
    tools/design-flat-chain.py --write filters/flat_coefficients

The flat chain decimates by D = 4R (R from 4 to 32): a sixth-order CIC by R,
a half-band by 2 (`halfband1`, at four times the output rate), a sharper
half-band by 2 (`halfband2`, at twice the output rate), then a short
symmetric FIR at the output rate (`compensator`) that undoes the droop of
the three before it. Each half-band need only stop what would fold onto the
band that stays: the first, what lands within 0.4167 of the output rate
once halved twice; the second, from 0.5833 of the output rate up. The
compensator is fitted per R (the CIC's droop depends a little on R) by
least squares on the product of the other stages' responses, then refined
towards equal ripple.

The targets checked here, with every coefficient rounded to single
precision as the chain stores it and the CIC's own response included:
  - from 0 to 0.4167 of the output rate the response stays within
    +-0.05 dB of its value at DC (the program's measure is relative to 1 kHz);
  - every input from 0.5833 of the output rate up to half the PDM clock
    whose image lands at or below 0.4167 of the output rate is at least
    100 dB down there, relative to its own level.

scipy is needed to run this at development time only; the build and the
tests use the tables it wrote, stored as exact single-precision values.
"""

import argparse
import math
import struct
import sys

import numpy as np
from scipy import signal

CIC_ORDER = 6
RATIOS = range(4, 33)  # R; D = 4R from 16 to 128
PASS = 0.4167  # of the output rate
STOP = 0.5833
TARGET_RIPPLE_DB = 0.05
TARGET_ALIAS_DB = 100.0


def to_float32(x):
    return np.float32(x).astype(np.float64)


def halfband(k, edge):
    """A half-band of 4k - 1 taps whose passband reaches `edge` cycles per
    input sample: the odd-length trick, a one-band type II filter g of 2k
    taps on twice the band, spread over the even taps with the centre 1/2."""
    g = signal.remez(2 * k, [0.0, 2.0 * edge], [1.0], fs=1.0, maxiter=200)
    h = np.zeros(4 * k - 1)
    h[0::2] = g / 2.0
    h[2 * k - 1] = 0.5
    return to_float32(h)


def response(h, f, rate):
    """|H| of taps h at frequencies f (Hz) for a sample rate `rate`."""
    _, v = signal.freqz(h, 1.0, worN=2.0 * np.pi * np.atleast_1d(np.asarray(f, dtype=float)) / rate)
    return np.abs(v)


def cic_response(r, f, clock):
    x = np.asarray(f) / clock
    num = np.sin(np.pi * x * r)
    den = r * np.sin(np.pi * x)
    out = np.ones_like(x)
    nz = np.abs(den) > 1e-300
    out[nz] = np.abs(num[nz] / den[nz])
    return out**CIC_ORDER


def fixed_response(r, hb1, hb2, f):
    """The CIC and the two half-bands, output rate 1, clock 4R."""
    clock = 4.0 * r
    return cic_response(r, f, clock) * response(hb1, f, 4.0) * response(hb2, f, 2.0)


def compensator(r, hb1, hb2, taps):
    """Symmetric taps at the output rate (1) making fixed_response flat on
    [0, PASS] relative to DC: weighted least squares on the cosine series,
    reweighted a few times towards equal ripple, normalised to gain 1 at DC."""
    k = (taps - 1) // 2
    f = np.linspace(0.0, PASS, 800)
    want = fixed_response(r, hb1, hb2, np.array([0.0]))[0] / fixed_response(r, hb1, hb2, f)
    basis = np.column_stack([np.ones_like(f)] + [2.0 * np.cos(2.0 * np.pi * f * j) for j in range(1, k + 1)])
    weight = np.ones_like(f)
    for _ in range(30):
        c, *_ = np.linalg.lstsq(basis * weight[:, None], want * weight, rcond=None)
        err = np.abs(basis @ c - want)
        weight = weight * (1.0 + err / err.max())
        weight /= weight.mean()
    h = np.concatenate([c[:0:-1], c])
    return to_float32(h / h.sum())


def check(r, hb1, hb2, eq):
    """The two targets for R: (ripple dB, least alias rejection dB, where)."""
    fo = 1.0
    f = np.linspace(1e-6, PASS, 4000)
    total = fixed_response(r, hb1, hb2, f) * response(eq, f, 1.0)
    dc = fixed_response(r, hb1, hb2, np.array([0.0]))[0] * response(eq, np.array([0.0]), 1.0)[0]
    db = 20.0 * np.log10(total / dc)
    ripple = max(abs(db.max()), abs(db.min()))
    # Inputs from STOP to half the clock (2R) whose image lands at or below PASS.
    clock = 4.0 * r
    fin = np.arange(STOP, clock / 2.0, 1.0 / 4000.0)
    image = np.abs(fin - np.round(fin / fo) * fo)
    lands = image <= PASS
    fin = fin[lands]
    level = fixed_response(r, hb1, hb2, fin) * response(eq, fin, 1.0) / dc
    worst = np.argmax(level)
    return ripple, -20.0 * math.log10(level[worst]), fin[worst]


def design():
    # Half-band 1 runs at 4 (output rate 1): it passes [0, PASS] and stops
    # [2 - PASS, 2]: edge PASS / 4 cycles per input sample.
    hb1 = hb2 = None
    for k in range(2, 12):
        hb1 = halfband(k, PASS / 4.0)
        f = np.linspace(2.0 - PASS, 2.0, 500)
        if 20.0 * np.log10(response(hb1, f, 4.0).max()) < -112.0:
            break
    # Half-band 2 runs at 2: passes [0, PASS], stops [STOP, 1].
    for k in range(10, 40):
        hb2 = halfband(k, PASS / 2.0)
        f = np.linspace(STOP, 1.0, 2000)
        if 20.0 * np.log10(response(hb2, f, 2.0).max()) < -106.0:
            break
    eqs = {}
    for r in RATIOS:
        for taps in (3, 5, 7, 9):
            eq = compensator(r, hb1, hb2, taps)
            ripple, alias, where = check(r, hb1, hb2, eq)
            if ripple < 0.02:
                break
        eqs[r] = (eq, ripple, alias, where)
    return hb1, hb2, eqs


def group_delay_bits(r, hb1, hb2, eq):
    """Where output j is centred, in bits before bit jD (D = 4R), from each
    stage's window: the CIC's v[m] is centred on bit mR - 2R - 3 (its
    coefficients span 6(R - 1) + 1 bits ending at bit mR + R - 6); a
    half-band's output i on input 2i - (N - 1)/2 - 1; the compensator's
    output j on input j - (N - 1)/2."""
    m1, m2, me = (len(hb1) - 1) // 2, (len(hb2) - 1) // 2, (len(eq) - 1) // 2
    # Output j = 0 traced back: input index of each stage's centre.
    y2 = -me
    y1 = 2 * y2 - m2 - 1
    c = 2 * y1 - m1 - 1
    return -(c * r - 2 * r - 3)


def hexfloat(x):
    bits = struct.unpack("<I", struct.pack("<f", x))[0]
    return f"0x{bits:08X}u"


def write_tables(stem, hb1, hb2, eqs):
    """Writes stem.hpp (the sizes) and stem.cpp (the taps' bit patterns)."""
    def outer(h):
        c = (len(h) - 1) // 2
        return [h[c - 1 - 2 * j] for j in range((c + 1) // 2)]  # centre outwards, the non-zero ones

    k = (len(next(iter(eqs.values()))[0]) - 1) // 2
    name = stem.split("/")[-1]
    hpp = [
        "// The flat chain's coefficients, written by tools/design-flat-chain.py;",
        "// do not edit by hand.",
        "#pragma once",
        "",
        "#include <array>",
        "#include <cstdint>",
        "",
        "namespace pdm {",
        "",
        f"constexpr int flat_halfband1_taps = {len(hb1)};",
        f"constexpr int flat_halfband2_taps = {len(hb2)};",
        f"constexpr int flat_compensator_taps = {2 * k + 1};",
        f"constexpr int flat_min_ratio = {min(eqs)};",
        f"constexpr int flat_max_ratio = {max(eqs)};",
        "",
        "// Single-precision bit patterns. A half-band's non-zero outer taps, centre",
        "// outwards: h[M - 1], h[M - 3], ... (= h[M + 1], h[M + 3], ...); its centre is 1/2.",
        "extern const std::array<uint32_t, (flat_halfband1_taps + 1) / 4> flat_halfband1_bits;",
        "extern const std::array<uint32_t, (flat_halfband2_taps + 1) / 4> flat_halfband2_bits;",
        "// The compensator for each R from flat_min_ratio: its centre tap, then the",
        "// taps 1, 2, ... away from it.",
        "extern const std::array<std::array<uint32_t, (flat_compensator_taps + 1) / 2>,",
        "                        flat_max_ratio - flat_min_ratio + 1>",
        "    flat_compensator_bits;",
        "",
        "}  // namespace pdm",
        "",
    ]
    cpp = [
        "// Written by tools/design-flat-chain.py; do not edit by hand. Each tap is",
        "// given by its exact single-precision bit pattern, its value in the comment.",
        f'#include "filters/{name}.hpp"',
        "",
        "namespace pdm {",
        "",
        "const std::array<uint32_t, (flat_halfband1_taps + 1) / 4> flat_halfband1_bits = {",
    ]
    cpp += [f"    {hexfloat(x)},  // {x:.9g}" for x in outer(hb1)]
    cpp += ["};", "", "const std::array<uint32_t, (flat_halfband2_taps + 1) / 4> flat_halfband2_bits = {"]
    cpp += [f"    {hexfloat(x)},  // {x:.9g}" for x in outer(hb2)]
    cpp += ["};", "",
            "const std::array<std::array<uint32_t, (flat_compensator_taps + 1) / 2>, flat_max_ratio - flat_min_ratio + 1>",
            "    flat_compensator_bits = {{"]
    for r, (eq, *_rest) in eqs.items():
        c = (len(eq) - 1) // 2
        row = ", ".join(hexfloat(eq[c + j]) for j in range(c + 1))
        vals = ", ".join(f"{eq[c + j]:.9g}" for j in range(c + 1))
        cpp.append(f"        {{{row}}},  // R = {r}: {vals}")
    cpp += ["    }};", "", "}  // namespace pdm", ""]
    with open(stem + ".hpp", "w") as out:
        out.write("\n".join(hpp))
    with open(stem + ".cpp", "w") as out:
        out.write("\n".join(cpp))


def markdown_tables(hb1, hb2, eqs):
    """The tables docs/chain.md gives, from the designed taps."""
    def outer(h):
        c = (len(h) - 1) // 2
        return [h[c - 1 - 2 * j] for j in range((c + 1) // 2)]

    def c99(x):
        mantissa, exponent = float(np.float32(x)).hex().split("p")
        return mantissa.rstrip("0").rstrip(".") + "p" + exponent

    lines = []
    for name, h in (("b", hb1), ("w", hb2)):
        lines += ["", f"| k | {name}_k (float bits) | {name}_k exactly | {name}_k in decimal |", "|---|---|---|---|"]
        lines += [f"| {k} | {hexfloat(x)[:-1]} | {c99(x)} | {float(np.float32(x)):.9g} |"
                  for k, x in enumerate(outer(h))]
    k = (len(next(iter(eqs.values()))[0]) - 1) // 2
    lines += ["", "| D | " + " | ".join(f"e_{j}" for j in range(k + 1)) + " |", "|---" * (k + 2) + "|"]
    for r, (eq, *_rest) in eqs.items():
        c = (len(eq) - 1) // 2
        lines.append(f"| {4 * r} | " + " | ".join(hexfloat(eq[c + j])[:-1] for j in range(k + 1)) + " |")
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--markdown", action="store_true", help="print the tables of docs/chain.md")
    ap.add_argument("--write", metavar="STEM", help="write STEM.hpp and STEM.cpp (filters/flat_coefficients)")
    args = ap.parse_args()
    hb1, hb2, eqs = design()
    print(f"half-band 1: {len(hb1)} taps; half-band 2: {len(hb2)} taps")
    ok = True
    for r, (eq, ripple, alias, where) in eqs.items():
        good = ripple <= TARGET_RIPPLE_DB and alias >= TARGET_ALIAS_DB
        ok &= good
        print(f"D {4 * r:3d}: compensator {len(eq)} taps, ripple +-{ripple:.4f} dB, "
              f"least alias rejection {alias:.1f} dB (input at {where:.4f} of the output rate), "
              f"delay {group_delay_bits(r, hb1, hb2, eq):.1f} bits{'' if good else '  MISSES'}")
    if args.write:
        write_tables(args.write, hb1, hb2, eqs)
    if args.markdown:
        print(markdown_tables(hb1, hb2, eqs))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
