"""The report's readers against mutated inputs: a few hundred files cut,
overwritten and spliced from a tiny corpus (a WAV, an RF64, a FLAC, PDM
text, packed PDM bytes, sample text), each with a fixed seed. Whatever the
bytes, the report either reads the file (status 0, a report on standard
output, notes of one line each) or refuses it (status 2, one line on
standard error and nothing on standard output): never a traceback, never a
warning of Python's, never a hang."""

import faulthandler
import io
import random
import sys
import warnings
import wave

import numpy as np
import pytest

from pdmdec import report

SEED = 20261215
ROUNDS = 60  # mutations of each corpus file
CASE_SECONDS = 30  # far beyond a case's few milliseconds: only a hang reaches it


def wav_bytes(channels=2, frames=600, rate=48000):
    t = np.arange(frames) / rate
    tone = (12000 * np.sin(2 * np.pi * 1000 * t)).astype("<i2")
    buffer = io.BytesIO()
    with wave.open(buffer, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(np.repeat(tone, channels).tobytes())
    return buffer.getvalue()


def soundfile_bytes(container, subtype):
    import soundfile

    t = np.arange(500) / 24000
    buffer = io.BytesIO()
    soundfile.write(buffer, 0.5 * np.sin(2 * np.pi * 700 * t), 24000, format=container, subtype=subtype)
    return buffer.getvalue()


def corpus():
    """Name, bytes and the options the report is run with."""
    bits = np.random.default_rng(3).integers(0, 2, 4096)
    return [
        ("wav", wav_bytes(), []),
        ("rf64", soundfile_bytes("RF64", "PCM_24"), []),
        ("flac", soundfile_bytes("FLAC", "PCM_16"), []),
        ("pdm text", "".join(f"{b}\n" for b in bits).encode(), []),
        ("packed pdm", np.packbits(bits, bitorder="little").tobytes(),
         ["--input-format", "raw-lsb", "--channels", "2", "--decimation", "32"]),
        ("sample text", "".join(f"{v} {-v}\n" for v in range(-300, 300, 7)).encode(),
         ["--input-format", "samples", "--rate", "8k"]),
    ]


# Values that trip a reader when a length, a count or a rate takes them.
EXTREMES = [0, 1, 2, 0x7FFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF]
# Text that ends a number, or is no number at all.
TEXT_PIECES = [b"-", b"+", b"x", b"\0", b"nan", b"inf", b"1e999", b"\xff", b"\r", b" ", b"\n\n", b",", b"0x1",
               b"9" * 40]


def mutate(data, rng):
    kind = rng.randrange(5)
    out = bytearray(data)
    # Headers sit in the first bytes: most changes land there.
    near = lambda: rng.randrange(min(len(out), 96)) if out and rng.random() < 0.7 else rng.randrange(len(out) or 1)
    if kind == 0:  # cut short
        return bytes(out[: rng.randrange(len(out) + 1)])
    if kind == 1 and out:  # bytes overwritten
        for _ in range(rng.randint(1, 8)):
            out[near()] = rng.randrange(256)
    elif kind == 2 and len(out) >= 8:  # a 16- or 32-bit field set to an extreme
        at = near() & ~1
        size = rng.choice([2, 4])
        at = min(at, len(out) - size)
        value = rng.choice(EXTREMES) & ((1 << (8 * size)) - 1)
        out[at : at + size] = value.to_bytes(size, "little")
    elif kind == 3:  # text pasted in
        at = rng.randrange(len(out) + 1)
        out[at:at] = rng.choice(TEXT_PIECES)
    else:  # a stretch repeated or dropped
        a = rng.randrange(len(out) + 1)
        b = min(len(out), a + rng.randint(1, 64))
        out[a:a] = out[a:b] if rng.random() < 0.5 else b""
        if rng.random() < 0.5:
            del out[a:b]
    return bytes(out)


def test_mutated_inputs_are_read_or_refused_in_one_line(tmp_path, capsys):
    rng = random.Random(SEED)
    cases = [(name, data, options) for name, data, options in corpus()]
    cases += [(f"{name}, mutation {k}", mutate(data, rng), options)
              for name, data, options in corpus() for k in range(ROUNDS)]
    read = refused = 0
    path = tmp_path / "input"
    for name, data, options in cases:
        path.write_bytes(data)
        faulthandler.dump_traceback_later(CASE_SECONDS, exit=True, file=sys.__stderr__)
        try:
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always")
                status = report.main([str(path), "--json"] + options)
        except BaseException as e:  # noqa: BLE001: what escapes main() is a traceback
            pytest.fail(f"{name}: {type(e).__name__}: {e}; input {data[:80]!r}")
        finally:
            faulthandler.cancel_dump_traceback_later()
        out, err = capsys.readouterr()
        detail = f"{name}: status {status}, stderr {err!r}, input {data[:80]!r}"
        assert [str(w.message) for w in caught] == [], detail
        lines = err.splitlines()
        if status == 0:
            read += 1
            assert out.startswith("{"), detail
            assert all(line.startswith("pdmdec.report: note: ") for line in lines), detail
        else:
            refused += 1
            assert status == 2, detail
            assert out == "", detail
            assert len(lines) == 1 and err.endswith("\n") and lines[0].startswith("pdmdec.report: "), detail
    # The corpus itself reads, and the mutations reach both outcomes.
    assert read > len(corpus()) and refused > 0
