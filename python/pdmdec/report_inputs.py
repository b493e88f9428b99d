"""What the report reads, as blocks of frames x channels float64 samples:
audio files through soundfile (libsndfile, as pdmcmp reads them), packed
PDM bytes through a streaming Decoder, PDM text through decode(), and
sample text a block of lines at a time."""

import itertools
import math
import os
import re
import warnings

import numpy as np

import pdmdec

CHAIN_FULL_SCALE = 2.0**30
BLOCK_FRAMES = 1 << 16
RAW_BLOCK_BYTES = 1 << 20

# The first bytes of the containers read as audio without being told, and
# the names that say audio when the bytes do not (a file cut short).
AUDIO_MAGIC = (b"RIFF", b"RF64", b"BW64", b"fLaC")
AUDIO_SUFFIXES = (".wav", ".rf64", ".flac")
INTEGER_BITS = {"PCM_S8": 8, "PCM_U8": 8, "PCM_16": 16, "PCM_24": 24, "PCM_32": 32}


class InputError(Exception):
    """What the report cannot read, in one line."""


class Input:
    def __init__(self, rate, full_scale, clip_limits, blocks, kind="text"):
        self.kind = kind  # "audio", "samples", "text" or the packed format
        self.rate = rate
        self.full_scale = full_scale
        self.clip_limits = clip_limits
        self.blocks = blocks  # a generator of frames x channels float64 arrays
        self.notes = []  # what the reading had to say, for the caller to show


def guess_format(path):
    """"audio" when the file starts as a WAV, RF64 or FLAC file does or is
    named so, otherwise "text" (PDM text, as pdmdec reads it)."""
    first = b""
    if os.path.isfile(path):  # a FIFO or a device is not opened twice
        try:
            with open(path, "rb") as f:
                first = f.read(4)
        except OSError:
            pass  # the reader says why, in its own words
    if first in AUDIO_MAGIC or path.lower().endswith(AUDIO_SUFFIXES):
        return "audio"
    return "text"


def read_audio(path):
    import soundfile

    try:
        f = soundfile.SoundFile(path)
    except soundfile.LibsndfileError as e:
        raise InputError(f"not audio that can be read: {e.error_string}") from None
    bits = INTEGER_BITS.get(f.subtype)
    if bits:
        # libsndfile scales integers to +-1.0; back to the format's integers.
        full, clip = 2.0 ** (bits - 1), (-(2.0 ** (bits - 1)), 2.0 ** (bits - 1) - 1)
    elif f.subtype in ("FLOAT", "DOUBLE"):
        full, clip = 1.0, (-math.inf, math.inf)
    else:
        full, clip = 1.0, (-1.0, 1.0)

    def blocks():
        with f:
            for block in f.blocks(BLOCK_FRAMES, dtype="float64", always_2d=True):
                yield block * full if bits else block

    source = Input(float(f.samplerate), full, clip, blocks(), kind="audio")
    source.notes = cut_short_notes(f.extra_info)
    return source


def cut_short_notes(log):
    """libsndfile's log of opening a WAV says "data : 36000 (should be 9956)"
    when the header promises more than the file holds: a capture cut short."""
    found = re.search(r"^data\s*:\s*(\d+)\s*\(should be (\d+)\)", log, re.MULTILINE)
    if not found or int(found.group(1)) <= int(found.group(2)):
        return []
    return [f"the header gives {found.group(1)} bytes of samples, the file holds {found.group(2)}: "
            "the file was cut short, and what it holds is measured"]


def read_raw_pdm(path, input_format, channels, interleave, decimation, chain):
    decoder = pdmdec.Decoder(channels=channels, input_format=input_format, interleave=interleave,
                             decimation=decimation, chain=chain)
    stream = open(path, "rb")

    def blocks():
        with stream:
            while chunk := stream.read(RAW_BLOCK_BYTES):
                frames = decoder.feed(chunk)
                if frames.size:
                    yield frames.astype(np.float64)

    return blocks()


def read_text_pdm(path, channels, interleave, decimation, chain, notes):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        samples = pdmdec.decode(path, input_format="text", channels=channels, interleave=interleave,
                                decimation=decimation, chain=chain)
    # No samples is the report's own error, said in its words.
    notes.extend(str(w.message) for w in caught if not issubclass(w.category, pdmdec.EmptyInputWarning))

    def blocks():
        for at in range(0, samples.shape[0], BLOCK_FRAMES):
            yield samples[at : at + BLOCK_FRAMES].astype(np.float64)

    return blocks()


def read_sample_text(path):
    stream = open(path, "r", encoding="ascii", errors="strict")

    def blocks():
        columns = None
        with stream:
            for first_line in itertools.count(1, BLOCK_FRAMES):
                lines = list(itertools.islice(stream, BLOCK_FRAMES))
                if not lines:
                    return
                try:
                    block = np.loadtxt(lines, dtype=np.float64, ndmin=2)
                except ValueError as e:
                    raise InputError(f"not sample text near line {first_line}: {one_line(e)}") from None
                if block.shape[0] == 0:
                    continue
                if columns is not None and block.shape[1] != columns:
                    raise InputError(f"{block.shape[1]} columns after {columns}, near line {first_line}")
                columns = block.shape[1]
                if not np.isfinite(block).all():
                    raise InputError(f"a sample that is not a finite number near line {first_line}")
                yield block

    return blocks()


def one_line(error):
    return " ".join(str(error).split())


def open_input(path, input_format, channels=1, interleave="bit", decimation=128, pdm_clock=3.072e6, rate=None,
               full_scale=CHAIN_FULL_SCALE, chain="default"):
    """The Input for the command line's choices; InputError, OSError or
    ValueError when it cannot be read."""
    if "\0" in path:
        raise InputError("a file name with a NUL byte")
    if os.path.isdir(path):
        raise InputError("a directory, not a file")
    fmt = input_format or guess_format(path)
    if fmt in ("audio", "wav"):
        if not os.path.exists(path):
            open(path, "rb").close()  # the system's own words for what is wrong
        return read_audio(path)
    if fmt == "samples":
        if rate is None:
            raise InputError("sample text needs --rate")
        return Input(rate, full_scale, (-full_scale, full_scale), read_sample_text(path), kind="samples")
    chain_rate = pdm_clock / decimation
    clip = (-CHAIN_FULL_SCALE, CHAIN_FULL_SCALE)
    if fmt == "text":
        notes = []
        source = Input(chain_rate, CHAIN_FULL_SCALE, clip, read_text_pdm(path, channels, interleave, decimation,
                                                                         chain, notes))
        source.notes = notes
        return source
    return Input(chain_rate, CHAIN_FULL_SCALE, clip, read_raw_pdm(path, fmt, channels, interleave, decimation, chain),
                 kind=fmt)
