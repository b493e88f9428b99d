"""Levels and tone analysis of a PDM capture or of decoded audio.

    python3 -m pdmdec.report capture.txt                 # PDM text, as pdmdec reads it
    python3 -m pdmdec.report capture.bin --input-format raw-lsb --channels 2 --json
    python3 -m pdmdec.report decoded.wav --plot report.png
    python3 -m pdmdec.report samples.txt --input-format samples --rate 24k

Per channel: the peak and RMS level in dBFS, the DC offset, the clipped
samples and, when the signal is a tone, its frequency, SNR, THD, SINAD and
ENOB. Full scale is the chain's (2^30) for PDM input and for sample text,
the format's for WAV files. Levels are relative to the full-scale peak: a
full-scale sine has a peak of 0 dBFS and an RMS level of -3.01 dBFS.

The tone analysis follows the usual definitions (IEEE 1241, AES17): the
first samples, while the filters settle, are left out; the rest, less its
mean, goes through a Kaiser window (beta 20, side lobes below -190 dB) and
an FFT. The tone is the strongest component; its power is the sum over its
main lobe, and so for each harmonic 2f, 3f, ... below the band edge (half
the sample rate unless --band says less). Noise is every other bin up to
the band edge, DC excluded, with the bins under the lobes filled in at the
noise's mean level. SNR = tone / noise, THD = harmonics / tone, SINAD = tone
/ (noise + harmonics), ENOB = log2(full-scale range / (sqrt(12) x rms of
noise and distortion)), which for a full-scale tone is (SINAD - 1.76) / 6.02.
"""

import argparse
import json
import math
import struct
import sys

import numpy as np

import pdmdec

CHAIN_FULL_SCALE = 2.0**30
KAISER_BETA = 20.0
LOBE_BINS = 8  # half-width of a component's main lobe with this window, in bins
SETTLE_SAMPLES = 2048  # what the filters need after the start, at most a quarter of the signal


# ---------------------------------------------------------------------------
# Reading

def read_wav(path):
    """Samples (frames x channels, float64), the sample rate, full scale and
    the clip limits of a RIFF or RF64 WAV file: PCM 8/16/24/32-bit or 32/64-bit float."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[:4] not in (b"RIFF", b"RF64") or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    fmt = None
    samples = None
    data_size64 = None
    at = 12
    while at + 8 <= len(data):
        cid, size = data[at : at + 4], struct.unpack_from("<I", data, at + 4)[0]
        body = at + 8
        if cid == b"ds64":
            data_size64 = struct.unpack_from("<Q", data, body + 8)[0]
        elif cid == b"fmt ":
            tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", data, body)
            if tag == 0xFFFE:  # WAVE_FORMAT_EXTENSIBLE: the sub-format's first two bytes
                tag = struct.unpack_from("<H", data, body + 24)[0]
            fmt = (tag, channels, rate, bits)
        elif cid == b"data":
            if size == 0xFFFFFFFF and data_size64 is not None:
                size = data_size64
            samples = data[body : body + size]
            break
        at = body + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError(f"{path}: a WAV file without fmt or data")
    tag, channels, rate, bits = fmt
    width = bits // 8
    usable = len(samples) // (width * channels) * width * channels
    raw = np.frombuffer(samples[:usable], dtype=np.uint8)
    if tag == 3 and bits in (32, 64):
        x = raw.view("<f4" if bits == 32 else "<f8").astype(np.float64)
        return x.reshape(-1, channels), rate, 1.0, (-math.inf, math.inf)
    if tag != 1 or bits not in (8, 16, 24, 32):
        raise ValueError(f"{path}: WAV sample format {tag} with {bits} bits is not supported")
    if bits == 8:
        x = raw.astype(np.float64) - 128
    elif bits == 24:
        b = raw.reshape(-1, 3).astype(np.int32)
        x = ((b[:, 0] | (b[:, 1] << 8) | (b[:, 2] << 16)) << 8 >> 8).astype(np.float64)
    else:
        x = raw.view("<i2" if bits == 16 else "<i4").astype(np.float64)
    full = 2.0 ** (bits - 1)
    return x.reshape(-1, channels), rate, full, (-full, full - 1)


def read_samples_text(path):
    """Sample text as pdmdec writes it: one frame a line, channels in columns."""
    x = np.loadtxt(path, dtype=np.float64, ndmin=2)
    return x


# ---------------------------------------------------------------------------
# Analysis

def dbfs(value, full_scale):
    return 20.0 * math.log10(value / full_scale) if value > 0 else -math.inf


def component_bins(center, nbins):
    lo = max(center - LOBE_BINS, 0)
    hi = min(center + LOBE_BINS, nbins - 1)
    return lo, hi


def tone_analysis(x, rate, full_scale, band=None):
    """The tone measures of one channel's samples, or None when the signal
    is not a tone (its strongest component holds less than half the AC power)."""
    skip = min(SETTLE_SAMPLES, x.size // 4)
    seg = x[skip:]
    n = seg.size
    if n < 64:
        return None
    seg = seg - seg.mean()
    w = np.kaiser(n, KAISER_BETA)
    spectrum = np.fft.rfft(seg * w)
    # One-sided power per bin, so that the sum over a sine's lobe is its power A^2/2.
    power = np.abs(spectrum) ** 2 * 2.0 / (n * np.sum(w * w))
    bin_hz = rate / n
    edge = rate / 2 if band is None else min(band, rate / 2)
    last = min(int(edge / bin_hz), power.size - 1)
    usable = np.zeros(power.size, dtype=bool)
    usable[LOBE_BINS + 1 : last + 1] = True  # DC and its lobe left out
    if not usable.any():
        return None
    total = power[usable].sum()
    if total <= 0:
        return None
    peak = int(np.argmax(np.where(usable, power, 0.0)))
    lo, hi = component_bins(peak, power.size)
    lobe = np.arange(lo, hi + 1)
    tone_power = power[lobe].sum()
    if tone_power < 0.5 * total:
        return None
    freq = float(np.sum(lobe * power[lobe]) / tone_power * bin_hz)

    taken = np.zeros(power.size, dtype=bool)
    taken[: LOBE_BINS + 1] = True
    taken[lo : hi + 1] = True
    harmonics = []
    h = 2
    while h * freq <= edge:
        center = int(round(h * freq / bin_hz))
        hlo, hhi = component_bins(center, power.size)
        hhi = min(hhi, last)
        if hlo <= hhi and not taken[hlo : hhi + 1].any():
            harmonics.append({"order": h, "frequency_hz": h * freq, "power": float(power[hlo : hhi + 1].sum()),
                              "bins": (hlo, hhi)})
            taken[hlo : hhi + 1] = True
        h += 1
    noise_bins = usable & ~taken
    count = int(noise_bins.sum())
    mean_noise = power[noise_bins].mean() if count else 0.0
    # The bins under the lobes hold noise too, at its mean level.
    filled = int((usable & taken).sum())
    noise = float(power[noise_bins].sum() + mean_noise * filled)
    distortion = float(sum(hm["power"] for hm in harmonics))
    nad = noise + distortion

    def ratio_db(a, b):
        return 10.0 * math.log10(a / b) if a > 0 and b > 0 else (math.inf if b <= 0 else -math.inf)

    amplitude = math.sqrt(2.0 * tone_power)
    enob = math.log2(2.0 * full_scale / (math.sqrt(12.0) * math.sqrt(nad))) if nad > 0 else math.inf
    return {
        "frequency_hz": freq,
        "amplitude_dbfs": dbfs(amplitude, full_scale),
        "snr_db": ratio_db(tone_power, noise),
        "thd_db": ratio_db(distortion, tone_power) if distortion > 0 else -math.inf,
        "thd_percent": 100.0 * math.sqrt(distortion / tone_power),
        "sinad_db": ratio_db(tone_power, nad),
        "enob_bits": enob,
        "harmonics": [{"order": hm["order"], "frequency_hz": hm["frequency_hz"],
                       "level_dbc": ratio_db(hm["power"], tone_power)} for hm in harmonics],
        "band_hz": edge,
        "analysed_samples": n,
        "skipped_samples": skip,
    }


def channel_report(x, rate, full_scale, clip_limits, band=None):
    peak = float(np.max(np.abs(x))) if x.size else 0.0
    rms = float(np.sqrt(np.mean(x * x))) if x.size else 0.0
    low, high = clip_limits
    clipped = int(np.count_nonzero((x <= low) | (x >= high)))
    return {
        "samples": int(x.size),
        "peak_dbfs": dbfs(peak, full_scale),
        "rms_dbfs": dbfs(rms, full_scale),
        "dc_offset": float(x.mean() / full_scale) if x.size else 0.0,
        "clipped": clipped,
        "tone": tone_analysis(x, rate, full_scale, band),
    }


def analyse(samples, rate, full_scale, clip_limits=None, band=None):
    """The report of frames x channels samples as a dict (what --json prints)."""
    samples = np.asarray(samples, dtype=np.float64)
    if samples.ndim == 1:
        samples = samples[:, None]
    if clip_limits is None:
        clip_limits = (-full_scale, full_scale)
    return {
        "sample_rate_hz": rate,
        "full_scale": full_scale,
        "frames": int(samples.shape[0]),
        "channels": [channel_report(samples[:, c], rate, full_scale, clip_limits, band)
                     for c in range(samples.shape[1])],
    }


# ---------------------------------------------------------------------------
# Output

def format_table(report):
    head = ["ch", "peak dBFS", "RMS dBFS", "DC %FS", "clipped", "tone Hz", "level dBFS", "SNR dB", "THD dB",
            "SINAD dB", "ENOB"]
    rows = []
    for c, ch in enumerate(report["channels"]):
        t = ch["tone"]
        row = [str(c), f"{ch['peak_dbfs']:.2f}", f"{ch['rms_dbfs']:.2f}", f"{100 * ch['dc_offset']:.4f}",
               str(ch["clipped"])]
        if t:
            row += [f"{t['frequency_hz']:.2f}", f"{t['amplitude_dbfs']:.2f}", f"{t['snr_db']:.1f}",
                    f"{t['thd_db']:.1f}", f"{t['sinad_db']:.1f}", f"{t['enob_bits']:.2f}"]
        else:
            row += ["-"] * 6
        rows.append(row)
    widths = [max(len(r[i]) for r in [head] + rows) for i in range(len(head))]
    lines = [f"{report['frames']} frames at {report['sample_rate_hz']:g} Hz, full scale {report['full_scale']:g}"]
    for r in [head] + rows:
        lines.append("  ".join(v.rjust(wd) for v, wd in zip(r, widths)))
    return "\n".join(lines)


def json_safe(value):
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if isinstance(value, dict):
        return {k: json_safe(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [json_safe(v) for v in value]
    return value


def plot(samples, report, path, title):
    """Waveform (the start, and the whole as an envelope) and spectrum, one
    colour per channel, into a PNG."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    samples = np.asarray(samples, dtype=np.float64)
    if samples.ndim == 1:
        samples = samples[:, None]
    rate, full = report["sample_rate_hz"], report["full_scale"]
    frames, channels = samples.shape
    fig, axes = plt.subplots(3, 1, figsize=(10, 10), constrained_layout=True)
    fig.suptitle(title)
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]

    # The first part: about five periods of the tone, or 10 ms.
    tone = report["channels"][0]["tone"]
    span = 5.0 / tone["frequency_hz"] if tone else 0.01
    first = max(2, min(frames, int(span * rate)))
    t_ms = np.arange(first) / rate * 1e3
    for c in range(channels):
        axes[0].plot(t_ms, samples[:first, c] / full, color=colours[c % len(colours)], label=f"channel {c}",
                     marker="." if first < 200 else None)
    axes[0].set_xlabel("time (ms)")
    axes[0].set_ylabel("amplitude (fraction of full scale)")
    axes[0].set_title(f"start of the signal ({first} samples)")

    # The whole signal as its minimum and maximum over short stretches.
    buckets = min(frames, 2000)
    if buckets > 0:
        edges = np.linspace(0, frames, buckets + 1).astype(int)
        t_s = edges[:-1] / rate
        for c in range(channels):
            x = samples[:, c] / full
            lo = np.minimum.reduceat(x, edges[:-1])
            hi = np.maximum.reduceat(x, edges[:-1])
            axes[1].fill_between(t_s, lo, hi, color=colours[c % len(colours)], alpha=0.5, linewidth=0,
                                 label=f"channel {c}")
    axes[1].axhline(1.0, color="red", linewidth=0.8, linestyle="--")
    axes[1].axhline(-1.0, color="red", linewidth=0.8, linestyle="--", label="full scale")
    axes[1].set_xlabel("time (s)")
    axes[1].set_ylabel("amplitude (fraction of full scale)")
    axes[1].set_title("envelope of the whole signal (minimum and maximum per stretch)")

    # The windowed spectrum, scaled so that a full-scale sine peaks at 0 dBFS.
    for c in range(channels):
        x = samples[:, c]
        skip = min(SETTLE_SAMPLES, x.size // 4)
        seg = x[skip:] - x[skip:].mean()
        if seg.size < 2:
            continue
        w = np.kaiser(seg.size, KAISER_BETA)
        mag = np.abs(np.fft.rfft(seg * w)) * 2.0 / np.sum(w) / full
        freqs = np.fft.rfftfreq(seg.size, 1.0 / rate)
        db = 20 * np.log10(np.maximum(mag, 1e-20))
        axes[2].semilogx(freqs[1:], db[1:], color=colours[c % len(colours)], linewidth=0.7,
                         label=f"channel {c}")
        t = report["channels"][c]["tone"]
        if t:
            axes[2].axvline(t["frequency_hz"], color="black", linewidth=0.6, linestyle=":")
            for hm in t["harmonics"]:
                k = int(round(hm["frequency_hz"] * seg.size / rate))
                axes[2].plot(hm["frequency_hz"], db[max(k - LOBE_BINS, 0) : k + LOBE_BINS + 1].max(), "v",
                             color=colours[c % len(colours)], markersize=6)
                if hm["order"] <= 5:
                    axes[2].annotate(f"H{hm['order']}", (hm["frequency_hz"], db[k]), textcoords="offset points",
                                     xytext=(0, 8), ha="center", fontsize=8)
    floor = -200
    axes[2].set_ylim(bottom=floor, top=10)
    axes[2].set_xlim(left=max(rate / samples.shape[0], 1.0), right=rate / 2)
    axes[2].set_xlabel("frequency (Hz)")
    axes[2].set_ylabel("level (dBFS)")
    lines = []
    for c, ch in enumerate(report["channels"]):
        t = ch["tone"]
        if t:
            lines.append(f"ch {c}: {t['frequency_hz']:.1f} Hz at {t['amplitude_dbfs']:.2f} dBFS, "
                         f"SNR {t['snr_db']:.1f} dB, THD {t['thd_db']:.1f} dB, SINAD {t['sinad_db']:.1f} dB, "
                         f"ENOB {t['enob_bits']:.2f}")
    axes[2].set_title("spectrum (Kaiser window, harmonics marked ▼)" + ("\n" + "\n".join(lines) if lines else ""),
                      fontsize=9)
    for ax in axes:
        ax.grid(True, which="both", alpha=0.3)
        if channels > 1 or ax is axes[1]:
            ax.legend(loc="upper right", fontsize=8)
    fig.savefig(path, dpi=100)
    plt.close(fig)


# ---------------------------------------------------------------------------
# Command line

def parse_hz(text):
    t = text.strip().lower().removesuffix("hz")
    scale = {"k": 1e3, "m": 1e6}.get(t[-1:], 1.0)
    value = float(t[:-1] if scale != 1.0 else t)
    if not value > 0 or not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"not a positive frequency: {text}")
    return value * scale


def load(args):
    """Samples, rate, full scale and clip limits for the command line's input."""
    fmt = args.input_format
    if fmt is None:
        fmt = "wav" if args.input.lower().endswith(".wav") else "text"
    if fmt == "wav":
        return read_wav(args.input)
    if fmt == "samples":
        if args.rate is None:
            raise SystemExit("pdmdec.report: sample text needs --rate")
        full = args.full_scale
        return read_samples_text(args.input), args.rate, full, (-full, full)
    x = pdmdec.decode(args.input, input_format=fmt, channels=args.channels, interleave=args.interleave,
                      decimation=args.decimation)
    rate = args.pdm_clock / args.decimation
    return x.astype(np.float64), rate, CHAIN_FULL_SCALE, (-CHAIN_FULL_SCALE, CHAIN_FULL_SCALE)


def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m pdmdec.report", description=__doc__.split("\n\n")[0])
    p.add_argument("input", help="PDM capture (text, raw-lsb, raw-msb), decoded WAV, or sample text")
    p.add_argument("--input-format", choices=["text", "raw-lsb", "raw-msb", "wav", "samples"],
                   help="default: wav for *.wav, otherwise PDM text")
    p.add_argument("--channels", type=int, default=1, help="PDM input: channels in the stream (default 1)")
    p.add_argument("--interleave", choices=["bit", "byte"], default="bit")
    p.add_argument("--decimation", type=int, default=128, help="PDM input: bits per sample (default 128)")
    p.add_argument("--pdm-clock", type=parse_hz, default=3.072e6, help="PDM input: one channel's clock (3.072M)")
    p.add_argument("--rate", type=parse_hz, help="sample text: the sample rate")
    p.add_argument("--full-scale", type=float, default=CHAIN_FULL_SCALE, help="sample text: full scale (2^30)")
    p.add_argument("--band", type=parse_hz, help="upper edge of the tone analysis (default half the rate)")
    p.add_argument("--json", action="store_true", help="print the report as JSON")
    p.add_argument("--plot", metavar="FILE.png", help="draw waveform and spectrum into a PNG")
    args = p.parse_args(argv)
    try:
        samples, rate, full, clip = load(args)
    except (OSError, ValueError) as e:
        print(f"pdmdec.report: {e}", file=sys.stderr)
        return 1
    report = analyse(samples, rate, full, clip, args.band)
    if args.json:
        print(json.dumps(json_safe(report), indent=2))
    else:
        print(format_table(report))
    if args.plot:
        plot(samples, report, args.plot, args.input)
    return 0


if __name__ == "__main__":
    sys.exit(main())
