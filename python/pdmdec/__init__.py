"""Decode PDM one-bit audio into samples, bit-exact with the pdmdec program.

    import pdmdec
    x = pdmdec.decode(open("capture.bin", "rb").read())   # raw-lsb bytes
    x = pdmdec.decode("capture.txt")                       # a text file, as pdmdec reads it
    x = pdmdec.decode(bits)                                # a numpy bool array, one bit each
    x = pdmdec.decode("sim.vcd", clock="clk", data=["dat"], edge="both")   # a capture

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
from ._pdmdec import decode_capture as _decode_capture
from ._pdmdec import decimation_for_rate
from ._pdmdec import resample as _resample

__all__ = ["decode", "Decoder", "decimation_for_rate", "to_int32", "max_channels", "EmptyInputWarning",
           "__version__"]


class EmptyInputWarning(UserWarning):
    """decode() found no samples in its input: it was empty, or shorter than
    one block (3 x decimation bits a channel). The empty result is returned
    all the same; filter this category to silence it:
    warnings.simplefilter("ignore", pdmdec.EmptyInputWarning)."""


def _size_of(source, path):
    """The input's length (bytes, or an array's elements), or None when it
    is not known without reading it (a pipe)."""
    if path is not None:
        try:
            return os.stat(path).st_size if os.path.isfile(path) else None
        except OSError:
            return None
    try:
        return len(memoryview(source).cast("B")) if not isinstance(source, np.ndarray) else source.size
    except TypeError:
        return None


def _nothing_decoded(source, path, decimation):
    if _size_of(source, path) == 0:
        why = "the input is empty"
    else:
        why = f"the input holds no whole block (3 x {decimation} bits a channel at decimation {decimation})"
    return "nothing was decoded: " + why


def _default_format(data):
    if isinstance(data, np.ndarray):
        if data.dtype == np.bool_:
            return "bits"
        if data.dtype == np.uint32:
            return "words"
    return "raw-lsb"


_CAPTURE_FORMATS = {".vcd": "vcd", ".sr": "sigrok", ".csv": "csv"}


def _capture_format(path, input_format):
    """The capture format a path is read as, or None for bits."""
    if input_format is not None:
        return input_format if input_format in _CAPTURE_FORMATS.values() else None
    for suffix, name in _CAPTURE_FORMATS.items():
        if path.lower().endswith(suffix) and len(path) > len(suffix):
            return name
    return None


def _decode_capture_path(path, fmt, clock, data, edge, sample_delay, csv_rate, channels, interleave, bus_word,
                         select, decimation, gain_db, invert, highpass, pdm_clock, rate, taps, scale, chain):
    for name, value, default in (("channels", channels, None), ("interleave", interleave, "bit"),
                                 ("bus_word", bus_word, None)):
        if value != default:
            raise ValueError(name + " does not apply to a capture: its data lines and edge make its channels")
    if isinstance(data, str):
        data = data.split(",")
    samples, clock_hz, notes, stages = _decode_capture(
        path, fmt, clock, None if data is None else list(data), edge, float(sample_delay or 0), float(csv_rate or 0),
        select, decimation, gain_db, invert, highpass, None if pdm_clock is None else float(pdm_clock),
        0.0 if rate is None else float(rate), taps, scale, chain)
    for note in notes:
        # Which lines were chosen is news only where the user left them out.
        if not note.startswith("the capture's clock is"):
            warnings.warn(note, stacklevel=3)
    return samples, clock_hz, stages


def decode(source, /, input_format=None, channels=None, interleave="bit", decimation=None, gain_db=0.0, invert=False,
           highpass=True, select=None, bus_word=None, threads=0, pdm_clock=None, rate=None, scale="chain",
           taps=False, return_rate=False, clock=None, data=None, edge="rising", sample_delay=None, csv_rate=None,
           chain=None):
    """Decodes a whole PDM input and returns float32 samples, frames x channels.

    source (given by position) is one of:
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
    invert and highpass choose the chain as the program's options do, and
    chain "default" or "flat" as --chain (the flat chain's decimation is a
    multiple of 4, its band flat to 0.4167 of the rate); not given, it is
    "flat" with `rate` and no decimation (as --rate alone), else "default". The
    decimation, when not given, is 128, or with `rate` the one the program
    takes for --rate without --decimation: decimation_for_rate(pdm_clock,
    rate, "flat"), from the capture's clock for a capture. An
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

    A capture path (input_format "vcd", "sigrok" or "csv", or a name ending
    in .vcd, .sr or .csv) is read as the program reads it, by the same
    code: clock= and data= (a name or a list of names) choose the lines as
    --clock and --data do, chosen from how the lines toggle where left out;
    edge "rising", "falling" or "both" (two channels a data line: rising
    edge first), sample_delay (seconds after the edge) and csv_rate (Hz of
    a CSV export's rows) as --edge, --sample-delay and --csv-rate. The
    channels are the data lines times the edges (select picks among them).
    Without pdm_clock the clock measured from the capture is used: a
    standard audio clock within the measurement's doubt, or else the
    measurement rounded to a multiple of the decimation (to whole Hz when
    `rate` is given), as the program takes it; return_rate=True tells the
    rate that gave. A session that states no sample rate is timed by
    pdm_clock. A given pdm_clock more than 1 % away from the measured one,
    a time column left unread for csv_rate, and a capture that stops at
    something it cannot read, give a UserWarning. A capture with no usable
    clock, names that match nothing or a sample_delay past half its period
    raises ValueError, naming the arguments as clock=, data=,
    sample_delay=.

    An input that gives no samples (empty, or shorter than one block) returns
    an empty array with an EmptyInputWarning (a UserWarning), as the
    program's note "nothing was decoded" does.

    A file is decoded as the pdmdec program decodes it, by the same code: a
    regular file on `threads` threads (0: as the program chooses; the
    samples are the same for any number). Text that stops at something not a
    number ends the input there, with a warning (UserWarning) that says
    where, in the words of the program's note. A file that cannot be read
    raises OSError (IsADirectoryError for a directory).
    """
    path = os.fspath(source) if isinstance(source, (str, os.PathLike)) else None
    capture_fmt = _capture_format(path, input_format) if path is not None else None
    if capture_fmt is None and (clock is not None or data is not None or edge != "rising"
                                or sample_delay is not None or csv_rate is not None):
        raise ValueError("clock, data, edge, sample_delay and csv_rate apply to captures: input_format "
                         "'vcd', 'sigrok' or 'csv', or a path ending in .vcd, .sr or .csv")
    if capture_fmt is None and pdm_clock is None:
        pdm_clock = 3072000
    if chain is None:
        # Audio at a rate wants the flat chain, unless its decimation is named (as --rate does).
        chain = "flat" if rate is not None and decimation is None else "default"
    if decimation is None:
        # A capture's clock, when not given, is known once it is measured.
        decimation = 128 if rate is None else 0 if pdm_clock is None else decimation_for_rate(pdm_clock, rate, chain)
    if capture_fmt is not None:
        samples, pdm_clock, stages = _decode_capture_path(
            path, capture_fmt, clock, data, edge, sample_delay, csv_rate, channels, interleave, bus_word, select,
            decimation, gain_db, invert, highpass, pdm_clock, rate, taps, scale, chain)
        if decimation == 0:
            decimation = decimation_for_rate(pdm_clock, rate, chain)
    elif path is not None:
        default = "raw-lsb" if bus_word else "text"
        samples, stop_note, stages = _decode_file(path, input_format or default, channels, interleave,
                                                  decimation, gain_db, invert, highpass, select, bus_word, threads,
                                                  pdm_clock, taps, scale, chain)
        if stop_note is not None:
            warnings.warn(stop_note, stacklevel=2)
    else:
        if input_format == "text":
            raise ValueError("input_format 'text' is for files; pass the path")
        decoder = Decoder(channels, input_format or _default_format(source), interleave, decimation, gain_db, invert,
                          highpass, taps=taps, select=select, bus_word=bus_word, pdm_clock=pdm_clock, scale=scale,
                          chain=chain)
        samples = decoder.feed(source)
        stages = decoder.taps() if taps else None
    if len(samples) == 0:
        warnings.warn(_nothing_decoded(source, path, decimation), EmptyInputWarning, stacklevel=2)
    sample_rate = pdm_clock / decimation
    if rate is not None:
        samples = _resample(samples, sample_rate, rate)
        sample_rate = rate
    if not (taps or return_rate):
        return samples
    return (samples,) + ((sample_rate,) if return_rate else ()) + ((stages,) if taps else ())
