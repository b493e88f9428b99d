"""The report: its measures against signals whose answers are known in
closed form, whole and in blocks, a generated tone against an independent
sine fit, audio files through soundfile, memory that does not grow with the
input, and the command line's table, JSON and plot. Hostile inputs are rows
of tests/contract_cases.txt."""

import json
import math
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import pdmdec

from pdmdec import report, report_analysis

BUILD = Path(os.environ.get("PDMDEC_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
PDMGEN = BUILD / "pdmgen"
PDMDEC = BUILD / "pdmdec"


def sine(freq, amplitude, rate, n, phase=0.3):
    return amplitude * np.sin(2 * np.pi * freq * np.arange(n) / rate + phase)


def test_levels_dc_and_clipping_of_known_signals():
    rate, n = 48000, 48000
    x = sine(1000, 0.5, rate, n, phase=0.0) + 0.01  # whole periods, one sample on each peak
    ch = report.analyse(x, rate, 1.0)["channels"][0]
    assert ch["peak_dbfs"] == pytest.approx(20 * math.log10(0.51), abs=1e-3)
    assert ch["rms_dbfs"] == pytest.approx(10 * math.log10(0.5**2 / 2 + 0.01**2), abs=1e-3)
    assert ch["dc_offset"] == pytest.approx(0.01, abs=1e-9)
    assert ch["clipped"] == 0

    # The peak leaves out the first quarter (at most 2048 samples), where the
    # filters settle; clipping counts everywhere.
    y = np.zeros(1000)
    y[[5, 500, 600]] = 1.0
    y[[7, 700]] = -1.2
    y[100] = 3.0
    ch = report.analyse(y, rate, 1.0)["channels"][0]
    assert ch["clipped"] == 6
    assert ch["peak_dbfs"] == pytest.approx(20 * math.log10(1.2))
    assert report.analyse(np.zeros(100), rate, 1.0)["channels"][0]["peak_dbfs"] == -math.inf


@pytest.mark.parametrize("freq", [997.3, 1000.0, 5123.4])
def test_tone_measures_of_a_sine_with_a_harmonic_and_white_noise(freq):
    rate, n, amplitude, second, sigma = 48000, 1 << 16, 0.25, 0.25e-3, 1e-5
    rng = np.random.default_rng(5)
    x = sine(freq, amplitude, rate, n) + sine(2 * freq, second, rate, n, 1.1) + rng.normal(0, sigma, n)
    t = report.analyse(x, rate, 1.0)["channels"][0]["tone"]
    signal_power, harmonic_power, noise_power = amplitude**2 / 2, second**2 / 2, sigma**2
    assert t["frequency_hz"] == pytest.approx(freq, abs=0.01)
    assert t["amplitude_dbfs"] == pytest.approx(20 * math.log10(amplitude), abs=0.01)
    assert t["thd_db"] == pytest.approx(20 * math.log10(second / amplitude), abs=0.05)
    assert t["harmonics"][0]["order"] == 2
    assert t["snr_db"] == pytest.approx(10 * math.log10(signal_power / noise_power), abs=0.1)
    assert t["sinad_db"] == pytest.approx(10 * math.log10(signal_power / (noise_power + harmonic_power)), abs=0.1)
    nad_rms = math.sqrt(noise_power + harmonic_power)
    assert t["enob_bits"] == pytest.approx(math.log2(2.0 / (math.sqrt(12) * nad_rms)), abs=0.02)


def test_harmonics_stop_at_the_band_edge():
    rate, n = 48000, 1 << 15
    t = report.analyse(sine(7000, 0.5, rate, n), rate, 1.0)["channels"][0]["tone"]
    assert [h["order"] for h in t["harmonics"]] == [2, 3]  # 14 kHz, 21 kHz; 28 kHz is beyond 24 kHz
    t = report.analyse(sine(7000, 0.5, rate, n), rate, 1.0, band=20000)["channels"][0]["tone"]
    assert [h["order"] for h in t["harmonics"]] == [2]


def test_noise_is_not_a_tone():
    x = np.random.default_rng(1).normal(0, 0.1, 20000)
    assert report.analyse(x, 48000, 1.0)["channels"][0]["tone"] is None


@pytest.mark.skipif(not PDMGEN.exists(), reason="pdmgen is not built")
def test_generated_tone_against_an_independent_sine_fit(tmp_path):
    capture = tmp_path / "tone.txt"
    subprocess.run([str(PDMGEN), "sine,f=1k,level=-6dBFS", "--duration", "0.5s", "-o", str(capture)], check=True)
    samples = pdmdec.decode(capture)[:, 0].astype(np.float64)
    rep = report.analyse(samples, 24000.0, report.CHAIN_FULL_SCALE)
    t = rep["channels"][0]["tone"]
    assert t["frequency_hz"] == pytest.approx(1000.0, abs=0.01)
    assert t["amplitude_dbfs"] == pytest.approx(-6.02, abs=0.1)  # the generator's level, through the chain

    # Least squares on the same stretch: a cos + b sin + c at 1 kHz; what the
    # fit leaves is noise and distortion.
    seg = samples[t["skipped_samples"]:] / report.CHAIN_FULL_SCALE
    k = np.arange(seg.size) + t["skipped_samples"]
    basis = np.column_stack([np.cos(2 * np.pi * 1000 * k / 24000), np.sin(2 * np.pi * 1000 * k / 24000),
                             np.ones(seg.size)])
    coef, *_ = np.linalg.lstsq(basis, seg, rcond=None)
    residual = seg - basis @ coef
    sinad_fit = 10 * math.log10((coef[0] ** 2 + coef[1] ** 2) / 2 / np.mean(residual**2))
    assert t["sinad_db"] == pytest.approx(sinad_fit, abs=1.0)
    assert t["sinad_db"] > 60


def test_a_long_signal_is_measured_by_averaged_segments_whatever_the_blocks():
    # Ten segments' worth: Welch's average must give the closed-form answers,
    # and the same report for any split into blocks.
    rate, n, amplitude, second, sigma = 48000, 11 * report_analysis.SEGMENT_SAMPLES // 4 * 4, 0.25, 0.25e-3, 1e-5
    rng = np.random.default_rng(9)
    x = np.column_stack([sine(997.3, amplitude, rate, n) + sine(2 * 997.3, second, rate, n, 1.1) +
                         rng.normal(0, sigma, n), np.zeros(n)])
    whole = report.analyse(x, rate, 1.0)
    t = whole["channels"][0]["tone"]
    assert t["segments"] > 30 and t["segment_samples"] == report_analysis.SEGMENT_SAMPLES
    assert t["frequency_hz"] == pytest.approx(997.3, abs=0.01)
    assert t["amplitude_dbfs"] == pytest.approx(20 * math.log10(amplitude), abs=0.01)
    assert t["thd_db"] == pytest.approx(20 * math.log10(second / amplitude), abs=0.05)
    assert t["snr_db"] == pytest.approx(10 * math.log10(amplitude**2 / 2 / sigma**2), abs=0.1)
    assert t["noise_per_bin_dbfs"] == pytest.approx(10 * math.log10(2 * sigma**2 / (report_analysis.SEGMENT_SAMPLES / 2)),
                                                    abs=0.1)
    assert whole["channels"][1]["tone"] is None
    for size in (1000, 65536 + 17):
        analyser = report_analysis.Analyser(rate, 1.0)
        for at in range(0, n, size):
            analyser.add(x[at : at + size])
        split = analyser.finish()
        assert split["frames"] == n
        for got, want in zip(split["channels"], whole["channels"]):
            assert got["peak_dbfs"] == want["peak_dbfs"] and got["clipped"] == want["clipped"]
            assert got["rms_dbfs"] == pytest.approx(want["rms_dbfs"], abs=1e-9)
        assert split["channels"][0]["tone"]["sinad_db"] == t["sinad_db"]


@pytest.mark.parametrize("blocks", [[7000], [1, 2, 3, 4000, 2990], [4001, 2999], [3] * 2333 + [1]])
def test_the_envelope_holds_each_stretchs_extremes(blocks):
    x = np.random.default_rng(3).normal(size=(sum(blocks), 2))
    envelope = report_analysis.Envelope(2)
    at = 0
    for size in blocks:
        envelope.add(x[at : at + size])
        at += size
    starts, lows, highs = envelope.stretches()
    size = envelope.size
    assert report_analysis.ENVELOPE_BUCKETS <= len(starts) <= 2 * report_analysis.ENVELOPE_BUCKETS + 1
    for i, start in enumerate(starts):  # a naive min and max over each stretch
        part = x[start : start + size] if i + 1 < len(starts) else x[start:]
        np.testing.assert_array_equal(lows[i], part.min(axis=0))
        np.testing.assert_array_equal(highs[i], part.max(axis=0))


AUDIO_FILES = [  # container, sample type, full scale and largest value of the format
    ("WAV", "PCM_16", 2**15, 2**15 - 1),
    ("WAV", "PCM_24", 2**23, 2**23 - 1),
    ("RF64", "PCM_32", 2**31, 2**31 - 1),
    ("FLAC", "PCM_24", 2**23, 2**23 - 1),
    ("WAV", "FLOAT", 1, None),
]


@pytest.mark.parametrize("container, subtype, full, top", AUDIO_FILES)
def test_audio_files_are_read_at_their_full_scale(tmp_path, container, subtype, full, top):
    soundfile = pytest.importorskip("soundfile")
    if top is None:
        samples = np.array([[0.0, -1.5], [0.75, 0.125], [-0.25, 1.0]] * 40)
    else:
        samples = np.array([[0, -full], [top, 1], [-5, 12345]] * 40)
    path = tmp_path / ("x." + container.lower())
    # Integers go in as libsndfile takes them, left-justified in 32 bits.
    data = samples if top is None else (samples.astype(np.int64) << (32 - int(math.log2(full)) - 1)).astype(np.int32)
    soundfile.write(path, data, 44100, subtype=subtype, format=container)
    source = report.open_input(str(path), None)
    assert (source.rate, source.full_scale) == (44100, full)
    np.testing.assert_array_equal(np.concatenate(list(source.blocks)), samples)
    rep = report.analyse(samples, source.rate, source.full_scale, source.clip_limits)
    assert [ch["clipped"] for ch in rep["channels"]] == ([0, 0] if top is None else [40, 40])


def test_memory_does_not_grow_with_the_input(tmp_path):
    # 24 MB of float64 samples if read whole, and twice that for one
    # transform of them; the report gets 40 MB of address space beyond what
    # its imports take.
    soundfile = pytest.importorskip("soundfile")
    path = tmp_path / "long.wav"
    with soundfile.SoundFile(path, "w", 8000, 1, "PCM_16") as f:
        for k in range(6):
            f.write(np.sin(np.arange(k * 500_000, (k + 1) * 500_000) * 0.3) * 0.5)
    child = f"""
import resource, sys
from pdmdec import report
with open("/proc/self/status") as status:
    size = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize"))
resource.setrlimit(resource.RLIMIT_AS, (size + (40 << 20), size + (40 << 20)))
sys.exit(report.main([{str(path)!r}, "--json"]))
"""
    run = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    rep = json.loads(run.stdout)
    assert rep["frames"] == 3_000_000
    assert rep["channels"][0]["tone"]["frequency_hz"] == pytest.approx(0.3 * 8000 / (2 * math.pi), abs=0.01)


@pytest.mark.skipif(not (PDMGEN.exists() and PDMDEC.exists()), reason="pdmgen or pdmdec is not built")
def test_command_line_table_json_and_plot(tmp_path, capsys):
    capture = tmp_path / "tone.bin"
    subprocess.run([str(PDMGEN), "--format", "raw-lsb", "sine,f=1k,level=-6dBFS", "sine,f=3k,level=-20dBFS",
                    "--duration", "0.25s", "-o", str(capture)], check=True)
    assert report.main([str(capture), "--input-format", "raw-lsb", "--channels", "2", "--json"]) == 0
    rep = json.loads(capsys.readouterr().out)
    assert rep["sample_rate_hz"] == 24000 and rep["frames"] == 6000
    tones = [ch["tone"] for ch in rep["channels"]]
    assert [round(t["frequency_hz"]) for t in tones] == [1000, 3000]
    assert [round(t["amplitude_dbfs"]) for t in tones] == [-6, -20]
    # --rate chooses the chain and decimation as pdmdec's does (48 kHz at
    # 3.072 MHz: the flat chain at 64, no resampling; the default chain's
    # rule gives 24, a 128 kHz chain); a --decimation given wins.
    for args, chain_rate in ((["--rate", "48k"], 48000), (["--rate", "48k", "--chain", "default"], 128000),
                             (["--rate", "48k", "--decimation", "64"], 48000)):
        assert report.main([str(capture), "--input-format", "raw-lsb", "--channels", "2", "--json"] + args) == 0
        assert json.loads(capsys.readouterr().out)["sample_rate_hz"] == chain_rate, args

    # pdmdec's own WAV of the same capture: the same levels at the format's scale.
    wav = tmp_path / "tone.wav"
    subprocess.run([str(PDMDEC), "--input-format", "raw-lsb", "--channels", "2", "--output-format", "wav",
                    str(capture), str(wav)], check=True)
    assert report.main([str(wav)]) == 0
    table = capsys.readouterr().out
    assert "6000 frames at 24000 Hz" in table
    assert "1000.00" in table and "3000.00" in table

    pytest.importorskip("matplotlib")
    png = tmp_path / "report.png"
    assert report.main([str(capture), "--input-format", "raw-lsb", "--channels", "2", "--plot", str(png)]) == 0
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n" and png.stat().st_size > 20000


def test_names_the_command_line_cannot_carry_are_refused(tmp_path, capsys):
    # Rows of the table of hostile cases cover what a shell can pass.
    (tmp_path / "s.txt").write_text("1\n2\n")
    assert report.main([str(tmp_path / "s.txt") + "\0x", "--input-format", "samples", "--rate", "24k"]) == 2
    assert capsys.readouterr().err.endswith(": a file name with a NUL byte\n")
    assert report.main([str(tmp_path / "s\x1b[2J.txt")]) == 2
    err = capsys.readouterr().err
    assert "\\x1b[2J" in err and "\x1b" not in err and err.count("\n") == 1


RESPONSE_POINTS = [  # decimation, input Hz, high-pass, gain in dB and how close, from independent sources
    (64, 1000, True, 0.0, 0.05),  # the passband: a run of clear bits settles at full scale
    (64, 20000, True, -3.54, 0.05),  # |sinc|^5 of the CIC by 32 times the half-band's taps, at 3.072 MHz
    (32, 20000, True, -0.77, 0.05),
    (128, 10, True, 20 * math.log10(10 / math.hypot(10, 59.22)), 0.1),  # one pole at the 59.22 Hz corner
    (64, 20, True, 20 * math.log10(20 / math.hypot(20, 59.22)), 0.1),  # the same corner in Hz at any D
    (64, 20, False, 0.0, 0.05),
    (64, 26000, True, -19.0, 1.0),  # lands on 22 kHz, 19 dB down (measured with pdmgen tones)
]


@pytest.mark.parametrize("decimation, freq, highpass, gain_db, within", RESPONSE_POINTS)
def test_the_measured_response_of_the_chain(decimation, freq, highpass, gain_db, within):
    from pdmdec import response

    got = 20 * math.log10(response.gain_at(decimation, 3.072e6, freq, highpass))
    assert got == pytest.approx(gain_db, abs=within)


def test_the_response_command_line(tmp_path, capsys):
    from pdmdec import response

    assert response.main(["--decimation", "16", "--points", "3", "--json"]) == 0
    r = json.loads(capsys.readouterr().out)["16"]
    assert r["rate_hz"] == 192000 and r["band_edge_hz"] == 20000
    # 3 dB down at 0.398 of the rate (76 kHz): little droop by 20 kHz.
    assert -0.5 < r["gain_at_band_edge_db"] < 0
    # The worst alias is 172 kHz landing on 20 kHz: past the half-band's
    # transition, far below the 19 dB of D = 64's 26 kHz.
    assert r["alias_rejection_db"] > 40
    assert response.main(["--decimation", "64", "--plot", str(tmp_path / "none" / "r.png")]) == 2
    assert "no folder" in capsys.readouterr().err
