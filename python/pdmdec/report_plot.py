"""The report's picture: the signal's start, the envelope of the whole, and
one spectrum panel per channel, drawn with matplotlib (Agg)."""

import io
import math
import os

import numpy as np

LOW_EDGE_HZ = 20.0


def image_types():
    """The file name endings matplotlib can write, with what each is."""
    import matplotlib

    matplotlib.use("Agg")
    from matplotlib.backend_bases import FigureCanvasBase

    return FigureCanvasBase.get_supported_filetypes()


def check_target(path):
    """Why the plot cannot go to `path`, or None: checked before anything
    is read or written."""
    try:
        types = image_types()
    except ImportError:
        return "--plot needs matplotlib (Debian: python3-matplotlib)"
    suffix = os.path.splitext(path)[1].lower().lstrip(".")
    if suffix not in types:
        return f"--plot {path}: name an image file ending in one of ." + ", .".join(sorted(types))
    folder = os.path.dirname(path) or "."
    if not os.path.isdir(folder):
        return f"--plot {path}: no folder {folder}"
    if os.path.isdir(path):
        return f"--plot {path}: a directory"
    if not os.access(folder, os.W_OK) or (os.path.exists(path) and not os.access(path, os.W_OK)):
        return f"--plot {path}: not writable"
    return None


def power_db(power, full_scale):
    """Power relative to a full-scale sine's, A^2/2 at A = full scale."""
    return 10.0 * np.log10(np.maximum(power, 1e-300) / (full_scale**2 / 2.0))


def render(report, title, image_format):
    """The picture as bytes of `image_format`."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    rate, full = report["sample_rate_hz"], report["full_scale"]
    data = report["plot"]
    channels = len(report["channels"])
    fig, axes = plt.subplots(2 + channels, 1, figsize=(10, 5 + 3.2 * channels), constrained_layout=True,
                             squeeze=False)
    axes = axes[:, 0]
    fig.suptitle(title)
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]

    def colour(c):
        return colours[c % len(colours)]

    # The start: about five periods of the first channel's tone, or 10 ms.
    start = data["start"]
    tone = report["channels"][0]["tone"]
    span = 5.0 / tone["frequency_hz"] if tone else 0.01
    first = max(1, min(start.shape[0], int(span * rate)))
    t_ms = np.arange(first) / rate * 1e3
    for c in range(channels):
        axes[0].plot(t_ms, start[:first, c] / full, color=colour(c), label=f"channel {c}",
                     marker="." if first < 200 else None)
    axes[0].set_xlabel("time (ms)")
    axes[0].set_ylabel("fraction of full scale")
    axes[0].set_title(f"start of the signal ({first} samples)")

    # The whole signal as its minimum and maximum over stretches.
    at, lows, highs = data["envelope"]
    t_s = at / rate
    for c in range(channels):
        axes[1].fill_between(t_s, lows[:, c] / full, highs[:, c] / full, color=colour(c), alpha=0.5, linewidth=0,
                             step="post", label=f"channel {c}")
    axes[1].axhline(1.0, color="red", linewidth=0.8, linestyle="--")
    axes[1].axhline(-1.0, color="red", linewidth=0.8, linestyle="--", label="full scale")
    axes[1].set_xlabel("time (s)")
    axes[1].set_ylabel("fraction of full scale")
    axes[1].set_title("envelope of the whole signal (minimum and maximum per stretch)")
    axes[1].legend(loc="upper right", fontsize=8)

    for c, ch in enumerate(report["channels"]):
        draw_spectrum(axes[2 + c], c, ch["tone"], data["channels"][c], full, colour(c))
    for ax in axes:
        ax.grid(True, which="both", alpha=0.3)
    if channels > 1:
        axes[0].legend(loc="upper right", fontsize=8)
    out = io.BytesIO()
    fig.savefig(out, format=image_format, dpi=100)
    plt.close(fig)
    return out.getvalue()


def draw_spectrum(ax, c, tone, spectrum, full, colour):
    """Power in each bin, the tone and its harmonics marked at the power of
    their whole lobe (which is what the table's levels are), and the noise
    floor as the mean power in one bin."""
    ax.set_title(f"channel {c}: spectrum", fontsize=10)
    ax.set_xlabel("frequency (Hz)")
    ax.set_ylabel("dB of a full-scale sine")
    if spectrum is None:
        ax.text(0.5, 0.5, "too few samples for a spectrum", transform=ax.transAxes, ha="center")
        return
    bin_hz, edge = spectrum["bin_hz"], spectrum["band_hz"]
    power = spectrum["power"]
    freqs = np.arange(power.size) * bin_hz
    low = max(LOW_EDGE_HZ, spectrum["first_bin"] * bin_hz)
    shown = (freqs >= low) & (freqs <= edge)
    if not shown.any():
        ax.text(0.5, 0.5, "no bins between 20 Hz and the band edge", transform=ax.transAxes, ha="center")
        return
    levels = power_db(power, full)
    ax.semilogx(freqs[shown], levels[shown], color=colour, linewidth=0.7, label="power per bin")
    ax.set_xlim(low, edge)
    if not tone:
        ax.legend(loc="upper left", fontsize=8)
        return
    level = tone["amplitude_dbfs"]
    ax.plot(tone["frequency_hz"], level, "o", color="black", markersize=5)
    ax.annotate(f"{tone['frequency_hz']:.1f} Hz, {level:.2f} dBFS", (tone["frequency_hz"], level),
                textcoords="offset points", xytext=(6, 4), fontsize=8)
    for hm in tone["harmonics"]:
        y = level + hm["level_dbc"]
        if not math.isfinite(y):
            continue
        ax.plot(hm["frequency_hz"], y, "v", color="black", markersize=5)
        if hm["order"] <= 5:  # the rest crowd together; their levels are in --json
            ax.annotate(f"H{hm['order']} {hm['level_dbc']:.1f} dBc", (hm["frequency_hz"], y),
                        textcoords="offset points", xytext=(5, 3), fontsize=7)
    floor = tone["noise_per_bin_dbfs"]
    if math.isfinite(floor):
        ax.axhline(floor, color="grey", linestyle="--", linewidth=0.8,
                   label=f"noise floor {floor:.1f} dB per {bin_hz:.3g} Hz bin "
                         f"({floor - 10 * math.log10(bin_hz):.1f} dB per Hz)")
    ax.set_title(f"channel {c}: SNR {tone['snr_db']:.1f} dB, THD {tone['thd_db']:.1f} dB, "
                 f"SINAD {tone['sinad_db']:.1f} dB, ENOB {tone['enob_bits']:.2f} "
                 f"(markers: a component's whole power)", fontsize=9)
    bottom = min(floor if math.isfinite(floor) else level - 200, float(levels[shown].min())) - 10
    ax.set_ylim(bottom=max(bottom, level - 250), top=max(level, 0.0) + 40)
    ax.legend(loc="upper left", fontsize=8)
