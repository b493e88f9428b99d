"""The chain's magnitude response and alias rejection, measured through the
decoder itself.

    python3 -m pdmdec.response --decimation 16,32,64,128 --plot response.png
    python3 -m pdmdec.response --pdm-clock 2.048M --decimation 64 --json

For each decimation D and each input frequency f (10 Hz to the clock's
sixteenth, log-spaced), a sine of amplitude 1/2 is made into bits by a
first-order sigma-delta modulator (bit n is floor(S_n) - floor(S_n-1), S the
running sum of (1 + x) / 2, which needs no loop), decoded, and the output's
component at f, or where f folds to when f is above half the output rate,
is found by least squares on the samples after the filters settle. The gain
is that amplitude over the input's; above half the output rate it is the
level of the alias. The alias rejection is the smallest loss of an input
above half the rate whose alias lands in the band (up to 20 kHz, or 0.45 of
the rate), among the sweep's points and the inputs k * rate +- band edge. The modulator's noise, far above the audio band, is
rejected by the same filters, so the fit reads gains down to about -120 dB.
"""

import argparse
import json
import math
import sys

import numpy as np

import pdmdec

from .report_analysis import SETTLE_SAMPLES

AMPLITUDE = 0.5
ANALYSED_SAMPLES = 8192


def sigma_delta_bits(freq, clock, count, amplitude=AMPLITUDE, phase=0.3):
    """Bits of a first-order modulator for a sine, as uint8 0/1."""
    n = np.arange(count, dtype=np.float64)
    x = amplitude * np.sin(2 * np.pi * freq / clock * n + phase)
    running = np.cumsum((1.0 + x) * 0.5) + 0.5
    levels = np.floor(running)
    return np.diff(levels, prepend=0.0).astype(np.uint8)


def folded(freq, rate):
    """Where a frequency lands after sampling at `rate`."""
    f = math.fmod(freq, rate)
    return rate - f if f > rate / 2 else f


def gain_at(decimation, clock, freq, highpass=True):
    """The chain's gain for a sine at `freq`, as the ratio of amplitudes at
    the output frequency it lands on."""
    rate = clock / decimation
    frames = SETTLE_SAMPLES + ANALYSED_SAMPLES
    bits = sigma_delta_bits(freq, clock, frames * decimation)
    out = pdmdec.Decoder(input_format="bits", decimation=decimation, highpass=highpass).feed(bits)[:, 0]
    y = out[SETTLE_SAMPLES:].astype(np.float64) / 2.0**30
    f_out = folded(freq, rate)
    k = np.arange(SETTLE_SAMPLES, SETTLE_SAMPLES + y.size)
    basis = [np.ones(y.size)]
    if 0 < f_out < rate / 2:
        basis += [np.cos(2 * np.pi * f_out / rate * k), np.sin(2 * np.pi * f_out / rate * k)]
        coef, *_ = np.linalg.lstsq(np.column_stack(basis), y, rcond=None)
        amplitude = math.hypot(coef[1], coef[2])
    else:  # lands on DC or on half the rate: one term
        basis.append(np.cos(np.pi * k) if f_out else np.ones(y.size))
        amplitude = abs(float(np.mean(y * basis[-1]))) if f_out else abs(float(np.mean(y)))
    return amplitude / AMPLITUDE


def frequencies(clock, points):
    return np.geomspace(10.0, clock / 16, points)


def measure(decimations, clock, points=60, highpass=True):
    """{decimation: [(input Hz, gain dB), ...]} and the summary of each."""
    result = {}
    for d in decimations:
        rate = clock / d
        rows = [(float(f), 20 * math.log10(max(gain_at(d, clock, f, highpass), 1e-12)))
                for f in frequencies(clock, points)]
        edge = min(20000.0, 0.45 * rate)
        # The inputs whose aliases land on the band edge, where the filters
        # reject least, besides the sweep's own points above half the rate.
        images = [k * rate + s * edge for k in range(1, 5) for s in (-1, 1) if k * rate + s * edge < clock / 2]
        aliases = [g for f, g in rows if f > rate / 2 and folded(f, rate) <= edge]
        aliases += [20 * math.log10(max(gain_at(d, clock, f, highpass), 1e-12)) for f in images]
        result[d] = {
            "rate_hz": rate,
            "response": rows,
            "gain_at_band_edge_db": 20 * math.log10(gain_at(d, clock, edge, highpass)),
            "band_edge_hz": edge,
            "alias_rejection_db": -max(aliases),
        }
    return result


def plot(result, clock, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (passband, aliases) = plt.subplots(2, 1, figsize=(10, 9), constrained_layout=True)
    fig.suptitle(f"the chain's response at a PDM clock of {clock / 1e6:g} MHz (measured)")
    for d, r in sorted(result.items()):
        f, g = np.array(r["response"]).T
        below = f <= r["rate_hz"] / 2
        label = f"D = {d} ({r['rate_hz'] / 1e3:g} kHz)"
        passband.semilogx(f[below], g[below], marker=".", label=label)
        aliases.semilogx(f, g, marker=".", label=label + f", aliases {-r['alias_rejection_db']:.1f} dB")
        aliases.axvline(r["rate_hz"] / 2, linestyle=":", linewidth=0.8, color=passband.lines[-1].get_color())
    passband.set_title("magnitude response, 10 Hz to half the output rate")
    passband.set_ylim(-6, 1)
    passband.set_ylabel("gain (dB)")
    aliases.set_title("every input frequency: above half the output rate (dotted) the level of its alias")
    aliases.set_ylim(-140, 5)
    aliases.set_ylabel("gain at the output frequency (dB)")
    for ax in (passband, aliases):
        ax.set_xlabel("input frequency (Hz)")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(loc="lower left", fontsize=8)
    fig.savefig(path, dpi=100)
    plt.close(fig)


def main(argv=None):
    from . import report_plot
    from .report import parse_hz

    p = argparse.ArgumentParser(prog="python3 -m pdmdec.response", description=__doc__.split("\n\n")[0])
    p.add_argument("--decimation", default="16,32,64,128", help="decimations, comma-separated (16,32,64,128)")
    p.add_argument("--pdm-clock", type=parse_hz, default=3.072e6, help="the PDM clock (3.072M)")
    p.add_argument("--points", type=int, default=60, help="input frequencies, log-spaced (60)")
    p.add_argument("--highpass", choices=["on", "off"], default="on")
    p.add_argument("--json", action="store_true")
    p.add_argument("--plot", metavar="FILE.png")
    args = p.parse_args(argv)
    try:
        decimations = [int(d) for d in args.decimation.split(",")]
        if args.points < 2:
            raise ValueError("--points: at least 2")
        if args.plot:
            problem = report_plot.check_target(args.plot)
            if problem:
                raise ValueError(problem)
        result = measure(decimations, args.pdm_clock, args.points, args.highpass == "on")
    except ValueError as e:
        print(f"pdmdec.response: {e}", file=sys.stderr)
        return 2
    if args.plot:
        plot(result, args.pdm_clock, args.plot)
    if args.json:
        print(json.dumps({str(d): r for d, r in result.items()}, indent=2))
    else:
        print("   D    rate Hz  band edge Hz  gain there dB  alias rejection dB")
        for d, r in sorted(result.items()):
            print(f"{d:4d} {r['rate_hz']:10.0f} {r['band_edge_hz']:13.0f} {r['gain_at_band_edge_db']:14.2f} "
                  f"{r['alias_rejection_db']:19.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
