"""The report: its measures against signals whose answers are known in
closed form, a generated tone against an independent sine fit, and the
command line's table, JSON and plot."""

import json
import math
import os
import subprocess
import wave
from pathlib import Path

import numpy as np
import pytest

from pdmdec import report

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

    y = np.zeros(1000)
    y[[5, 50, 500]] = 1.0
    y[[7, 70]] = -1.2
    ch = report.analyse(y, rate, 1.0)["channels"][0]
    assert ch["clipped"] == 5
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
    samples = report.pdmdec.decode(capture)[:, 0].astype(np.float64)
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


def write_wav(path, samples, bits, rate=24000):
    width = bits // 8
    ints = np.asarray(samples, dtype=np.int64)
    data = b"".join(int(v).to_bytes(width, "little", signed=True) for v in ints.ravel())
    with wave.open(str(path), "wb") as w:
        w.setnchannels(ints.shape[1])
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(data)


@pytest.mark.parametrize("bits", [16, 24, 32])
def test_wav_files_are_read_at_their_full_scale(tmp_path, bits):
    full = 2 ** (bits - 1)
    samples = np.array([[0, -full], [full - 1, 1], [-5, 12345 % full]])
    path = tmp_path / "x.wav"
    write_wav(path, samples, bits, rate=44100)
    x, rate, fs, clip = report.read_wav(path)
    assert rate == 44100 and fs == full and clip == (-full, full - 1)
    np.testing.assert_array_equal(x, samples)
    assert report.analyse(x, rate, fs, clip)["channels"][0]["clipped"] == 1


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


def test_unreadable_input_is_an_error_not_a_trace(tmp_path, capsys):
    assert report.main([str(tmp_path / "missing.txt")]) == 1
    assert "missing.txt" in capsys.readouterr().err
    bad = tmp_path / "bad.wav"
    bad.write_bytes(b"RIFF\0\0\0\0WAVEjunk")
    assert report.main([str(bad)]) == 1
