"""Levels and tone analysis of a PDM capture or of decoded audio.

    python3 -m pdmdec.report capture.txt                 # PDM text, as pdmdec reads it
    python3 -m pdmdec.report capture.bin --input-format raw-lsb --channels 2 --json
    python3 -m pdmdec.report decoded.wav --plot report.png    # or .flac, .rf64
    python3 -m pdmdec.report samples.txt --input-format samples --rate 24k

Per channel: the peak and RMS level in dBFS, the DC offset, the clipped
samples and, when the signal is a tone, its frequency, SNR, THD, SINAD and
ENOB. Full scale is the chain's (2^30) for PDM input and for sample text,
the format's for audio files. Levels are relative to the full-scale peak: a
full-scale sine has a peak of 0 dBFS and an RMS level of -3.01 dBFS.

WAV, RF64 and FLAC files are read through soundfile (libsndfile), as are
other formats libsndfile knows when --input-format audio says so. The
measures are taken in blocks, in memory that does not grow with the input:
running sums for the levels, Welch's averaged spectrum for the tones (see
report_analysis). Only PDM text is decoded whole first (its samples take
about a sixty-fourth of the text's size). The peak and the tone measures
leave out the first samples, while the filters settle.

The tone analysis follows the usual definitions (IEEE 1241, AES17) on the
Kaiser-windowed power spectrum (beta 20, side lobes below -190 dB). The
tone is the strongest component; its power is the sum over its main lobe,
and so for each harmonic 2f, 3f, ... below the band edge (half the sample
rate unless --band says less). Noise is every other bin up to the band
edge, DC excluded, with the bins under the lobes filled in at the noise's
mean level. SNR = tone / noise, THD = harmonics / tone, SINAD = tone /
(noise + harmonics), ENOB = log2(full-scale range / (sqrt(12) x rms of
noise and distortion)), which for a full-scale tone is (SINAD - 1.76) / 6.02.

Exit status: 0 with the report; 2, with one line on standard error, when
the command line, the input or the plot's file is wrong or the input holds
no samples; nothing is written then.
"""

import argparse
import json
import math
import os
import sys

from . import report_plot
from ._pdmdec import decimation_for_rate
from .report_analysis import LOBE_BINS, SETTLE_SAMPLES, Analyser, analyse, dbfs  # noqa: F401 (the API)
from .report_inputs import CHAIN_FULL_SCALE, InputError, one_line, open_input

PROGRAM = "pdmdec.report"


class ReportError(Exception):
    """A one-line reason to stop with status 2."""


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


def shown_name(name):
    """A file name fit for one line: control characters escaped, long names shortened."""
    text = "".join(ch if ch.isprintable() else ch.encode("unicode_escape").decode("ascii") for ch in name)
    return text if len(text) <= 200 else text[:200] + f"... ({len(name)} characters)"


# ---------------------------------------------------------------------------
# Command line

def parse_hz(text):
    t = text.strip().lower().removesuffix("hz")
    scale = {"k": 1e3, "m": 1e6}.get(t[-1:], 1.0)
    try:
        value = float(t[:-1] if scale != 1.0 else t) * scale
    except ValueError:
        value = math.nan
    if not value > 0 or not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"not a positive frequency: {shown_name(text)}")
    return value


def positive_number(text):
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not value > 0 or not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"not a positive number: {shown_name(text)}")
    return value


class Parser(argparse.ArgumentParser):
    def error(self, message):
        raise ReportError(message)


def parser():
    p = Parser(prog="python3 -m pdmdec.report", description=__doc__.split("\n\n")[0])
    p.add_argument("input", help="PDM capture (text, raw-lsb, raw-msb), decoded audio, or sample text")
    p.add_argument("--input-format", choices=["text", "raw-lsb", "raw-msb", "audio", "wav", "samples"],
                   help="default: audio for WAV, RF64 and FLAC files (by their first bytes or name), "
                        "otherwise PDM text; wav is a synonym of audio")
    p.add_argument("--channels", type=int, default=1, help="PDM input: channels in the stream (default 1)")
    p.add_argument("--interleave", choices=["bit", "byte"], default="bit")
    p.add_argument("--decimation", type=int,
                   help="PDM input: bits per sample (default 128; with --rate, the one pdmdec takes for that rate)")
    p.add_argument("--chain", choices=["default", "flat"],
                   help="PDM input: the decimation chain, as pdmdec's --chain (default: flat with --rate and no "
                        "--decimation, else default)")
    p.add_argument("--pdm-clock", type=parse_hz, default=3.072e6, help="PDM input: one channel's clock (3.072M)")
    p.add_argument("--rate", type=parse_hz,
                   help="sample text: the sample rate; PDM input: the rate wanted, which chooses --decimation as "
                        "pdmdec's --rate does (the analysis runs at the chain's rate, pdm clock / decimation)")
    p.add_argument("--full-scale", type=positive_number, default=CHAIN_FULL_SCALE,
                   help="sample text: full scale (2^30)")
    p.add_argument("--band", type=parse_hz, help="upper edge of the tone analysis (default half the rate)")
    p.add_argument("--json", action="store_true", help="print the report as JSON")
    p.add_argument("--plot", metavar="FILE.png",
                   help="draw the waveform and each channel's spectrum into an image (.png, .svg, .pdf, ...)")
    return p


def measure(args):
    """The report of the command line's input, with the notes its reading gave."""
    decimation, chain = args.decimation, args.chain
    if chain is None:
        chain = "flat" if args.rate is not None and decimation is None else "default"
    if decimation is None:
        decimation = 128 if args.rate is None else decimation_for_rate(args.pdm_clock, args.rate, chain)
    source = open_input(args.input, args.input_format, channels=args.channels, interleave=args.interleave,
                        decimation=decimation, pdm_clock=args.pdm_clock, rate=args.rate,
                        full_scale=args.full_scale, chain=chain)
    analyser = Analyser(source.rate, source.full_scale, source.clip_limits, args.band,
                        keep_plot_data=bool(args.plot))
    for block in source.blocks:
        analyser.add(block)
    report = analyser.finish()
    if report["frames"] == 0:
        if source.notes:
            why = f" ({source.notes[0]})"
        elif source.kind == "text":
            why = "; a packed capture needs --input-format raw-lsb or raw-msb"
        elif source.kind == "audio":
            why = " (an audio file whose header gives no samples)"
        else:
            why = ""
        raise ReportError(f"{shown_name(args.input)}: no samples: the input decodes to nothing{why}")
    return report, source.notes


def write_file(path, data):
    try:
        with open(path, "wb") as f:
            f.write(data)
    except OSError as e:
        try:
            os.remove(path)
        except OSError:
            pass
        raise ReportError(f"--plot {shown_name(path)}: {e.strerror or one_line(e)}") from None


def write_stdout(text):
    try:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()
    except OSError as e:
        # What stays in the buffer goes nowhere at exit, instead of a second error.
        try:
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        except (OSError, ValueError):
            pass
        raise ReportError(f"standard output: {e.strerror or one_line(e)}") from None


def input_problem(name, error):
    error_string = getattr(error, "error_string", None)  # soundfile's errors carry libsndfile's words
    if isinstance(error, OSError) and error.strerror:
        reason = error.strerror
    else:
        reason = error_string or one_line(error)
    if reason.startswith(name + " "):  # the module's messages name the file already
        return shown_name(reason)
    return f"{shown_name(name)}: {reason}"


def main(argv=None):
    try:
        args = parser().parse_args(argv)
        if args.plot is not None:
            problem = report_plot.check_target(args.plot)
            if problem:
                raise ReportError(shown_name(problem))
        try:
            report, notes = measure(args)
        except (InputError, OSError, ValueError, RuntimeError, MemoryError) as e:
            raise ReportError(input_problem(args.input, e)) from None
        for note in notes:
            print(f"{PROGRAM}: note: {shown_name(args.input)}: {shown_name(note)}", file=sys.stderr)
        if args.plot:
            image_format = os.path.splitext(args.plot)[1].lower().lstrip(".")
            write_file(args.plot, report_plot.render(report, shown_name(args.input), image_format))
        report.pop("plot", None)
        write_stdout(json.dumps(json_safe(report), indent=2) if args.json else format_table(report))
    except ReportError as e:
        print(f"{PROGRAM}: {e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
