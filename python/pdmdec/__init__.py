"""Decode PDM one-bit audio into samples, bit-exact with the pdmdec program.

    import pdmdec
    x = pdmdec.decode(open("capture.bin", "rb").read())   # raw-lsb bytes
    x = pdmdec.decode("capture.txt")                       # a text file, as pdmdec reads it
    x = pdmdec.decode(bits)                                # a numpy bool array, one bit each

    dec = pdmdec.Decoder(channels=2)                       # streaming
    for chunk in chunks:
        frames = dec.feed(chunk)                           # the frames this chunk completed

Samples come as float32 arrays of frames x channels in the chain's scale (a
run of clear bits settles at 2**30); pdmdec.to_int32() gives the integers
the program prints. Over any split of the input, Decoder.feed() gives
exactly what one call gives. Decoder(..., taps=True).taps() gives every
stage's values for the frames of the last feed.
"""

import os
import warnings

import numpy as np

from ._pdmdec import Decoder, to_int32, max_channels, __version__
from ._pdmdec import decode_file as _decode_file
from ._pdmdec import resample as _resample

__all__ = ["decode", "Decoder", "to_int32", "max_channels", "__version__"]


def _default_format(data):
    if isinstance(data, np.ndarray):
        if data.dtype == np.bool_:
            return "bits"
        if data.dtype == np.uint32:
            return "words"
    return "raw-lsb"


def decode(data, input_format=None, channels=None, interleave="bit", decimation=128, gain_db=0.0, invert=False,
           highpass=True, select=None, bus_word=None, threads=0, pdm_clock=3072000, rate=None, scale="chain",
           taps=False, return_rate=False):
    """Decodes a whole PDM input and returns float32 samples, frames x channels.

    data is one of:
      - a path (str or os.PathLike): input_format "text" (the default: one
        integer per bit, odd = 1), "raw-lsb" or "raw-msb";
      - bytes, bytearray, memoryview or a 1-D uint8 numpy array of packed
        bits: input_format "raw-lsb" (the default: earliest bit in bit 0) or
        "raw-msb";
      - a 1-D numpy array of bits, one an element: bool (the default for
        bool arrays) or uint8 0/1 with input_format "bits";
      - a 1-D uint32 numpy array of 32 bits a word, earliest in bit 0
        (input_format "words", the default for uint32 arrays).

    channels (1 to 64) share the stream bit by bit or byte by byte
    (interleave "bit" or "byte"); decimation (even, 16 to 128), gain_db,
    invert and highpass choose the chain as the program's options do. An
    incomplete last frame is dropped. bus_word ("8", "16le" .. "64be") reads
    one word a PDM clock, bit k for microphone k (packed bytes; channels: the
    microphones, by default all the word's bits); select, a list of channel
    numbers, decodes those alone, in that order, as --bus-word and --select do.

    pdm_clock is one channel's bit clock in Hz (as --pdm-clock): the samples
    come at pdm_clock / decimation, or at `rate` Hz when given (the program's
    resampler, as --rate). highpass is True, False (no DC blocker) or the DC
    blocker's corner in Hz (as --highpass HZ). scale "chain" (the default):
    a run of clear bits settles at 2**30, as the program writes; "unit": at
    1.0, the same values divided by 2**30 exactly.

    With taps=True the stages' values of every frame come too, as
    Decoder.taps() gives them: a dict of "cic" (int32, frames x channels x 2),
    "halfband" and "dc" (float32, frames x channels), in the chain's scale at
    pdm_clock / decimation whatever rate and scale say (a file then decodes
    on one thread). With return_rate=True the sample rate comes too. The
    result is then a tuple: samples, the rate (if asked), the taps (if asked).

    A file is decoded as the pdmdec program decodes it, by the same code: a
    regular file on `threads` threads (0: as the program chooses; the
    samples are the same for any number). Text that stops at something not a
    number ends the input there, with a warning (UserWarning) that says
    where, in the words of the program's note. A file that cannot be read
    raises OSError (IsADirectoryError for a directory).
    """
    if isinstance(data, (str, os.PathLike)):
        default = "raw-lsb" if bus_word else "text"
        samples, stop_note, stages = _decode_file(os.fspath(data), input_format or default, channels, interleave,
                                                  decimation, gain_db, invert, highpass, select, bus_word, threads,
                                                  pdm_clock, taps, scale)
        if stop_note is not None:
            warnings.warn(stop_note, stacklevel=2)
    else:
        if input_format == "text":
            raise ValueError("input_format 'text' is for files; pass the path")
        decoder = Decoder(channels, input_format or _default_format(data), interleave, decimation, gain_db, invert,
                          highpass, taps=taps, select=select, bus_word=bus_word, pdm_clock=pdm_clock, scale=scale)
        samples = decoder.feed(data)
        stages = decoder.taps() if taps else None
    sample_rate = pdm_clock / decimation
    if rate is not None:
        samples = _resample(samples, sample_rate, rate)
        sample_rate = rate
    if not (taps or return_rate):
        return samples
    return (samples,) + ((sample_rate,) if return_rate else ()) + ((stages,) if taps else ())
