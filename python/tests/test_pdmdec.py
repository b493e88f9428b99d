"""The Python package: every input form against the pdmdec program's output,
any split of a stream against one call, and clear errors for wrong input."""

import os
import subprocess
import threading
import warnings
from pathlib import Path

import numpy as np
import pytest

import pdmdec

BUILD = Path(os.environ.get("PDMDEC_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
PROGRAM = BUILD / "pdmdec"
needs_program = pytest.mark.skipif(not PROGRAM.exists(), reason="the pdmdec program is not built")


def random_bits(count, seed):
    """Runs of random length, so both steady and busy stretches occur."""
    rng = np.random.default_rng(seed)
    runs = rng.integers(1, 2000, size=count // 10 + 2)
    values = np.arange(runs.size) % 2
    return np.repeat(values, runs)[:count].astype(np.uint8)


def program_lines(tmp_path, args, data, suffix):
    """What pdmdec writes for `data` (bytes), as a (lines, columns) int64 array."""
    src = tmp_path / ("in" + suffix)
    src.write_bytes(data)
    out = tmp_path / "out.txt"
    subprocess.run([str(PROGRAM), *args, str(src), str(out)], check=True)
    return np.loadtxt(out, dtype=np.int64, ndmin=2)


@pytest.fixture(scope="module")
def bits():
    return random_bits(384 * 50 + 100, seed=1)


@needs_program
def test_every_input_form_matches_the_program(tmp_path, bits):
    text = "".join("%d\n" % b for b in bits).encode()
    expected = program_lines(tmp_path, [], text, ".txt")
    assert expected.shape == (150, 1)

    packed = np.packbits(bits, bitorder="little")
    words = np.frombuffer(packed[: packed.size // 4 * 4].tobytes(), dtype="<u4").astype(np.uint32)
    text_file = tmp_path / "bits.txt"
    text_file.write_bytes(text)
    raw_file = tmp_path / "bits.bin"
    raw_file.write_bytes(np.packbits(bits, bitorder="big").tobytes())
    forms = {
        "text file": pdmdec.decode(text_file),
        "text file as str": pdmdec.decode(str(text_file)),
        "raw-msb file": pdmdec.decode(raw_file, input_format="raw-msb"),
        "bytes": pdmdec.decode(packed.tobytes()),
        "bytearray": pdmdec.decode(bytearray(packed.tobytes())),
        "memoryview": pdmdec.decode(memoryview(packed.tobytes())),
        "uint8 packed": pdmdec.decode(packed),
        "raw-msb bytes": pdmdec.decode(np.packbits(bits, bitorder="big").tobytes(), input_format="raw-msb"),
        "bool bits": pdmdec.decode(bits.astype(bool)),
        "uint8 bits": pdmdec.decode(bits, input_format="bits"),
        "uint32 words": pdmdec.decode(words),
    }
    for name, samples in forms.items():
        assert samples.dtype == np.float32 and samples.shape == (150, 1), name
        np.testing.assert_array_equal(pdmdec.to_int32(samples), expected, err_msg=name)


@needs_program
@pytest.mark.parametrize("interleave", ["bit", "byte"])
def test_channels_and_options_match_the_program(tmp_path, interleave):
    data = np.packbits(random_bits(384 * 3 * 20, seed=2), bitorder="little").tobytes()
    args = ["--input-format", "raw-lsb", "--channels", "3", "--interleave", interleave]
    expected = program_lines(tmp_path, args, data, ".bin")
    got = pdmdec.decode(data, channels=3, interleave=interleave)
    assert got.shape == expected.shape == (60, 3)
    np.testing.assert_array_equal(pdmdec.to_int32(got), expected)


def test_options_reach_the_chain(bits):
    base = pdmdec.decode(bits.astype(bool))
    np.testing.assert_array_equal(pdmdec.decode(bits.astype(bool), invert=True), -base)
    assert pdmdec.decode(bits.astype(bool), decimation=64).shape == (300, 1)
    assert not np.array_equal(pdmdec.decode(bits.astype(bool), highpass=False), base)
    louder = pdmdec.decode(bits.astype(bool), gain_db=6.0)
    np.testing.assert_allclose(louder, base * 10 ** (6 / 20), rtol=1e-6, atol=1)


@needs_program
def test_the_flat_chain_gives_the_programs_samples_and_stages(tmp_path):
    data = np.packbits(random_bits(48 * 3 * 40, seed=40), bitorder="little").tobytes()
    args = ["--input-format", "raw-lsb", "--chain", "flat", "--decimation", "48"]
    expected = program_lines(tmp_path, args, data, ".bin")
    path = tmp_path / "flat.bin"
    path.write_bytes(data)
    for got in (pdmdec.decode(data, chain="flat", decimation=48),
                pdmdec.decode(str(path), input_format="raw-lsb", chain="flat", decimation=48),
                pdmdec.Decoder(chain="flat", decimation=48).feed(data)):
        assert got.shape == expected.shape == (120, 1)
        np.testing.assert_array_equal(pdmdec.to_int32(got), expected)
    dec = pdmdec.Decoder(chain="flat", decimation=48, taps=True)
    frames = dec.feed(data)
    taps = dec.taps()
    assert taps["cic"].shape == (120, 1, 4) and taps["halfband1"].shape == (120, 1, 2)
    assert taps["halfband2"].shape == taps["compensator"].shape == taps["dc"].shape == (120, 1)
    assert "halfband" not in taps
    np.testing.assert_array_equal(taps["dc"], frames)
    _, file_taps = pdmdec.decode(str(path), input_format="raw-lsb", chain="flat", decimation=48, taps=True)
    for key, value in taps.items():
        np.testing.assert_array_equal(file_taps[key], value, err_msg=key)
    with pytest.raises(ValueError, match="multiple of 4"):
        pdmdec.decode(data, chain="flat", decimation=18)
    with pytest.raises(ValueError, match="chain must be 'default' or 'flat'"):
        pdmdec.Decoder(chain="smooth")


@pytest.mark.parametrize("form", ["bits", "raw-lsb", "raw-msb", "words"])
def test_any_split_gives_one_call(bits, form):
    if form == "bits":
        data = bits
    elif form == "words":
        packed = np.packbits(bits, bitorder="little")
        data = np.frombuffer(packed[: packed.size // 4 * 4].tobytes(), dtype="<u4").copy()
    else:
        data = np.packbits(bits, bitorder="little" if form == "raw-lsb" else "big")
    whole = pdmdec.Decoder(channels=2, input_format=form).feed(data)
    assert whole.shape[0] > 0
    rng = np.random.default_rng(3)
    for sizes in ([1], [3, 5, 7], [13, 1000], list(rng.integers(0, 300, 50))):
        dec = pdmdec.Decoder(channels=2, input_format=form)
        parts, at, k = [], 0, 0
        while at < data.size:
            n = int(sizes[k % len(sizes)])
            parts.append(dec.feed(data[at : at + n]))
            at, k = at + n, k + 1
        np.testing.assert_array_equal(np.concatenate(parts), whole, err_msg=str(sizes[:4]))


def test_reset_starts_afresh(bits):
    dec = pdmdec.Decoder(input_format="bits")
    dec.feed(bits[:1001])
    dec.reset()
    np.testing.assert_array_equal(dec.feed(bits), pdmdec.decode(bits, input_format="bits"))


def test_empty_and_short_input_give_no_frames(tmp_path):
    # The empty array comes with a warning of its own category, which says
    # whether the input was empty or only short of one block.
    (tmp_path / "empty.txt").write_text("")
    (tmp_path / "short.txt").write_text("1 0 1\n")
    cases = [(b"", "the input is empty"), (np.zeros(0, dtype=bool), "the input is empty"),
             (b"\x00" * 47, r"the input holds no whole block \(3 x 128 bits"),
             (str(tmp_path / "empty.txt"), "the input is empty"),
             (tmp_path / "short.txt", "the input holds no whole block")]
    for data, why in cases:
        with pytest.warns(pdmdec.EmptyInputWarning, match="nothing was decoded: " + why):
            got = pdmdec.decode(data)
        assert got.shape == (0, 1) and got.dtype == np.float32
    # A UserWarning, so the usual filters reach it; ignored, it is silent.
    assert issubclass(pdmdec.EmptyInputWarning, UserWarning)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        warnings.simplefilter("ignore", pdmdec.EmptyInputWarning)
        assert pdmdec.decode(b"").shape == (0, 1)
        # 48 bytes are one block: no warning.
        assert pdmdec.decode(b"\x00" * 48).shape == (3, 1)
    assert pdmdec.Decoder(channels=4).feed(b"").shape == (0, 4)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: pdmdec.decode(12), TypeError, "not int"),
        (lambda: pdmdec.decode([0, 1, 1]), TypeError, "not list"),
        (lambda: pdmdec.decode(np.zeros(400, dtype=np.float64)), TypeError, "format"),
        (lambda: pdmdec.decode(np.zeros(400, dtype=np.int64), input_format="bits"), TypeError, "bool or uint8"),
        (lambda: pdmdec.decode(np.zeros(400, dtype=np.uint8), input_format="words"), TypeError, "uint32"),
        (lambda: pdmdec.decode(np.zeros((48, 8), dtype=np.uint8)), ValueError, "1-D"),
        (lambda: pdmdec.decode(np.zeros(800, dtype=np.uint8)[::2]), ValueError, "contiguous"),
        (lambda: pdmdec.decode(np.array([0, 1, 2], dtype=np.uint8), input_format="bits"), ValueError,
         "element 2 is 2"),
        (lambda: pdmdec.decode(b"", channels=0), ValueError, "channels"),
        (lambda: pdmdec.decode(b"", channels=65), ValueError, "channels"),
        (lambda: pdmdec.decode(b"", decimation=17), ValueError, "decimation"),
        (lambda: pdmdec.decode(b"", gain_db=float("nan")), ValueError, "gain"),
        (lambda: pdmdec.decode(b"", input_format="text"), ValueError, "path"),
        (lambda: pdmdec.decode(b"", input_format="wav"), ValueError, "input_format"),
        (lambda: pdmdec.decode(b"", interleave="word"), ValueError, "interleave"),
        # 192 kHz decoded, resampled to 10^12 Hz: a ratio past the resampler's bound.
        (lambda: pdmdec.decode(b"\x55" * 4800, rate=1e12), ValueError, "ratio of 5.21e\\+06"),
        (lambda: pdmdec.decode("/nonexistent/capture.txt"), FileNotFoundError, "capture.txt"),
        (lambda: pdmdec.decode("/", input_format="raw-lsb"), OSError, "/"),
        (lambda: pdmdec.to_int32(np.zeros(3)), TypeError, "float32"),
        (lambda: pdmdec.to_int32([1.0]), TypeError, "float32"),
    ],
)
def test_wrong_input_raises_a_clear_error(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_a_file_decodes_on_threads_as_on_one(tmp_path):
    # 2.5 MB of raw bytes make several of the parallel decode's segments.
    data = np.random.default_rng(7).integers(0, 256, 2_500_000, dtype=np.uint8).tobytes()
    path = tmp_path / "long.bin"
    path.write_bytes(data)
    one = pdmdec.decode(path, input_format="raw-lsb", channels=2, threads=1)
    assert one.shape == (8 * 2_500_000 // 2 // 384 * 3, 2)  # whole blocks of 384 bits a channel
    np.testing.assert_array_equal(pdmdec.decode(path, input_format="raw-lsb", channels=2, threads=3), one)
    np.testing.assert_array_equal(pdmdec.decode(data, channels=2), one)


@needs_program
def test_text_that_stops_early_warns_with_the_programs_note(tmp_path):
    bits = random_bits(384 * 2, seed=8)
    text = "".join("%d\n" % b for b in bits) + "1,\n0\n"
    path = tmp_path / "comma.txt"
    path.write_text(text)
    run = subprocess.run([str(PROGRAM), str(path), str(tmp_path / "out.txt")], capture_output=True, text=True,
                         check=True)
    note = run.stderr.splitlines()[0]
    assert note.startswith("pdmdec: note: the input stops at line 769, byte 1537,")
    with pytest.warns(UserWarning) as caught:
        got = pdmdec.decode(path)
    assert [str(w.message) for w in caught] == [note[len("pdmdec: note: "):]]
    assert caught[0].filename == __file__  # points at the caller
    np.testing.assert_array_equal(got, pdmdec.decode(np.append(bits, 1).astype(bool)))


def test_files_that_cannot_be_decoded_raise_as_open_does(tmp_path):
    with pytest.raises(IsADirectoryError):
        pdmdec.decode(tmp_path)
    with pytest.raises(IsADirectoryError):
        pdmdec.decode(tmp_path, input_format="raw-lsb", threads=4)
    (tmp_path / "a").write_text("1\n" * 400)
    with pytest.raises(ValueError, match="null byte"):
        pdmdec.decode(str(tmp_path / "a") + "\0.txt")
    with pytest.raises(ValueError, match="threads"):
        pdmdec.decode(tmp_path / "a", threads=-1)


def test_to_int32_truncates_and_clamps():
    x = np.array([[0.0, 1.9], [-1.9, 2147483520.0], [2147483648.0, 3e9], [-2147483648.0, -3e9]], dtype=np.float32)
    expected = np.array([[0, 1], [-1, 2147483520], [2**31 - 1, 2**31 - 1], [-(2**31), -(2**31)]], dtype=np.int32)
    got = pdmdec.to_int32(x)
    assert got.dtype == np.int32
    np.testing.assert_array_equal(got, expected)
    np.testing.assert_array_equal(pdmdec.to_int32(x[:, 1]), expected[:, 1])  # a strided view


def test_decoders_in_threads_agree(bits):
    data = np.packbits(bits, bitorder="little").tobytes() * 4
    expected = pdmdec.decode(data)
    results = [None] * 4

    def work(i):
        results[i] = pdmdec.decode(data)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in results:
        np.testing.assert_array_equal(r, expected)


def test_a_decoder_in_use_by_another_thread_refuses_every_call():
    # feed() runs with the GIL released; any call on the same decoder from
    # another thread meanwhile is refused, never run against arrays that
    # are being resized.
    data = np.random.default_rng(5).integers(0, 256, 8 << 20, dtype=np.uint8)
    dec = pdmdec.Decoder(channels=2, taps=True)
    calls = {"feed": lambda: dec.feed(data[:64]), "reset": dec.reset, "taps": dec.taps}
    refused = set()

    def feed_all():
        try:
            dec.feed(data)
        except RuntimeError:  # this thread came second
            pass

    for _ in range(50):
        worker = threading.Thread(target=feed_all)
        worker.start()
        while worker.is_alive():
            for name, call in calls.items():
                try:
                    call()
                except RuntimeError:
                    refused.add(name)
        worker.join()
        if refused == set(calls):
            break
    assert refused == set(calls)


@needs_program
@pytest.mark.parametrize("count, frames", [(54 * 40 + 20, 120), (270, 15)])
def test_blocks_that_end_inside_a_byte_match_the_program(tmp_path, count, frames):
    # Decimation 18: a block is 54 bits, so frames complete inside a byte and
    # the text's last bits after a whole word still make a block: 270 bits
    # are five blocks (15 frames), the last ending 14 bits after the 8th
    # whole word.
    bits = random_bits(count, seed=4)
    text = "".join("%d\n" % b for b in bits).encode()
    expected = program_lines(tmp_path, ["--decimation", "18"], text, ".txt")
    assert expected.shape == (frames, 1)
    text_file = tmp_path / "d18.txt"
    text_file.write_bytes(text)
    np.testing.assert_array_equal(pdmdec.to_int32(pdmdec.decode(text_file, decimation=18)), expected)
    np.testing.assert_array_equal(pdmdec.to_int32(pdmdec.decode(bits, input_format="bits", decimation=18)),
                                  expected)
    # Each block's frames come out with the feed that completes it.
    dec = pdmdec.Decoder(input_format="bits", decimation=18)
    assert dec.feed(bits[:53]).shape[0] == 0
    assert dec.feed(bits[53:54]).shape[0] == 3


def naive_cic_pairs(bits):
    """The CIC's comb outputs per 64 bits, stepped bit by bit in 32-bit
    arithmetic: a clear bit +1, a set bit -1."""
    mask = (1 << 32) - 1
    acc = [0] * 5
    delay = [0] * 5
    out = []
    for n, b in enumerate(bits):
        x = mask if b else 1
        acc[4] = (acc[4] + acc[3]) & mask
        acc[3] = (acc[3] + acc[2]) & mask
        acc[2] = (acc[2] + acc[1]) & mask
        acc[1] = (acc[1] + acc[0]) & mask
        acc[0] = (acc[0] + x) & mask
        if n % 64 == 63:
            v = acc[4]
            for i in range(5):
                v, delay[i] = (v - delay[i]) & mask, v
            out.append(v - (1 << 32) if v >= 1 << 31 else v)
    return np.array(out, dtype=np.int64).reshape(-1, 2)


def test_stage_taps_follow_the_chain_and_any_split(bits):
    data = bits[: 384 * 12]
    dec = pdmdec.Decoder(input_format="bits", taps=True)
    frames = dec.feed(data)
    taps = dec.taps()
    assert taps["cic"].shape == (36, 1, 2) and taps["cic"].dtype == np.int32
    np.testing.assert_array_equal(taps["cic"][:, 0, :], naive_cic_pairs(data))
    np.testing.assert_array_equal(taps["dc"], frames)  # the DC blocker's output is the chain's, at 0 dB
    # The DC blocker over the half-band values: w = w * 63/64 + x, y = w - w_prev, in double, rounded to float.
    w = np.float32(0)
    for x, y in zip(taps["halfband"][:, 0], taps["dc"][:, 0]):
        prev, w = w, np.float32(float(w) * 0.984375 + float(x))
        assert np.float32(float(w) - float(prev)) == y

    split = pdmdec.Decoder(input_format="bits", taps=True)
    parts = {"cic": [], "halfband": [], "dc": []}
    for at in range(0, data.size, 1000):
        split.feed(data[at : at + 1000])
        for key, value in split.taps().items():
            parts[key].append(value)
    for key, value in taps.items():
        np.testing.assert_array_equal(np.concatenate(parts[key]), value, err_msg=key)
    # One feed longer than the module's packing chunk keeps every chunk's values.
    long = random_bits(384 * 100, seed=6)
    dec = pdmdec.Decoder(input_format="bits", taps=True)
    np.testing.assert_array_equal(dec.taps()["dc"], np.zeros((0, 1), np.float32))
    np.testing.assert_array_equal(dec.feed(long), dec.taps()["dc"])
    with pytest.raises(ValueError, match="taps=True"):
        pdmdec.Decoder().taps()


def test_a_file_in_the_wrong_input_format_names_the_right_one(tmp_path):
    packed = tmp_path / "stereo.bin"
    packed.write_bytes(bytes((i * 37 + 0x8E) & 0xFF for i in range(4096)))
    with pytest.raises(ValueError, match="does not look like text.*input_format='raw-lsb'"):
        pdmdec.decode(packed)
    text = tmp_path / "bits.txt"
    text.write_text("0\n1\n" * 2048)
    with pytest.raises(ValueError, match="looks like text.*input_format='text'"):
        pdmdec.decode(text, input_format="raw-msb")
    # Read as what they are, both decode: 3 frames from every whole block of 384 bits.
    assert pdmdec.decode(packed, input_format="raw-lsb").shape == (4096 * 8 // 384 * 3, 1)
    assert pdmdec.decode(text).shape == (4096 // 384 * 3, 1)


def _bus_words(mics, word_bits, big_endian):
    """One word a clock, bit k for microphone k, stored in the byte order
    given: built from the microphones' bits by the layout's definition."""
    words = np.zeros(mics.shape[1], dtype=np.uint64)
    for k in range(mics.shape[0]):
        words |= mics[k].astype(np.uint64) << np.uint64(k)
    dtype = {8: "u1", 16: "u2", 32: "u4", 64: "u8"}[word_bits]
    return words.astype(("<" if not big_endian else ">") + dtype).tobytes()


@pytest.mark.parametrize("word_bits,big_endian,count", [(8, False, 8), (16, True, 12), (32, False, 32),
                                                        (64, True, 64)])
def test_bus_words_and_select_give_each_microphone_alone(word_bits, big_endian, count):
    rng = np.random.default_rng(word_bits + count)
    mics = rng.integers(0, 2, size=(count, 2 * 384)).astype(np.uint8)
    data = _bus_words(mics, word_bits, big_endian)
    order = "be" if big_endian else "le"
    word = "8" if word_bits == 8 else f"{word_bits}{order}"
    full = pdmdec.decode(data, bus_word=word, channels=count)
    assert full.shape == (6, count)
    for k in range(count):
        assert np.array_equal(full[:, k], pdmdec.decode(mics[k].astype(bool))[:, 0]), k
    chosen = [count - 1, 0, count // 2]
    assert np.array_equal(pdmdec.decode(data, bus_word=word, channels=count, select=chosen), full[:, chosen])
    # The same through a Decoder fed in pieces.
    dec = pdmdec.Decoder(count, bus_word=word, select=chosen)
    pieces = [dec.feed(data[i : i + 1000]) for i in range(0, len(data), 1000)]
    assert np.array_equal(np.concatenate(pieces), full[:, chosen])


@pytest.mark.parametrize("kwargs,message", [
    ({"bus_word": "24le"}, "bus_word must be"),
    ({"bus_word": "16le", "channels": 17}, "at most 16"),
    ({"channels": 4, "select": [4]}, "channel 4"),
    ({"channels": 4, "select": [1, 1]}, "twice"),
    ({"channels": 4, "select": []}, "no channel"),
])
def test_wrong_layouts_raise_a_clear_error(kwargs, message):
    with pytest.raises(ValueError, match=message):
        pdmdec.Decoder(**kwargs)


def test_taps_of_one_long_feed_are_the_stages_of_its_frames():
    # 60,000 bytes of two bit-interleaved channels: 240,000 bits a channel,
    # many of the engine's internal steps in one feed.
    data = np.random.default_rng(11).integers(0, 256, 60_000, dtype=np.uint8)
    dec = pdmdec.Decoder(channels=2, taps=True)
    frames = dec.feed(data)
    taps = dec.taps()
    assert frames.shape == (240_000 // 384 * 3, 2)
    np.testing.assert_array_equal(taps["dc"], frames)  # the DC blocker's output is the chain's, at 0 dB
    bits = np.unpackbits(data, bitorder="little")
    for ch in range(2):
        np.testing.assert_array_equal(taps["cic"][:, ch, :], naive_cic_pairs(bits[ch::2]), err_msg=ch)
        # The DC blocker over the half-band values, as in the test above.
        w = np.float32(0)
        for i, (x, y) in enumerate(zip(taps["halfband"][:, ch], taps["dc"][:, ch])):
            prev, w = w, np.float32(float(w) * 0.984375 + float(x))
            assert np.float32(float(w) - float(prev)) == y, (ch, i)


@needs_program
@pytest.mark.parametrize("args, kwargs", [
    (["--decimation", "64", "--rate", "16000"], dict(decimation=64, rate=16000)),
    (["--rate", "48000"], dict(rate=48000)),
    (["--highpass", "20"], dict(highpass=20)),
    (["--pdm-clock", "2.048M", "--decimation", "32", "--highpass", "100.5"],
     dict(pdm_clock=2048000, decimation=32, highpass=100.5)),
    (["--highpass", "off"], dict(highpass=False)),
])
def test_clock_rate_and_corner_give_the_programs_samples_in_either_scale(tmp_path, args, kwargs):
    bits = random_bits(384 * 200 + 50, seed=6)
    text = "".join("%d\n" % b for b in bits).encode()
    expected = program_lines(tmp_path, args, text, ".txt")
    path = tmp_path / "in.txt"
    chain = pdmdec.decode(path, **kwargs)
    np.testing.assert_array_equal(pdmdec.to_int32(chain), expected)
    if "rate" not in kwargs:
        packed = np.packbits(bits, bitorder="little")
        block = 3 * kwargs.get("decimation", 128)
        np.testing.assert_array_equal(pdmdec.decode(packed, **kwargs), chain[: len(bits) // 8 * 8 // block * 3])
    # Full scale 1.0 is the chain's 2**30: a power of two, so exactly.
    np.testing.assert_array_equal(pdmdec.decode(path, scale="unit", **kwargs) * np.float32(2**30), chain)


# (clock, rate) -> the decimation, worked out by hand from the rule: the
# largest even D from 16 to 128 with clock / D >= rate whose fifth-order CIC
# (R = D / 2) falls at most 0.5 dB at the band's top f = min(20 kHz, 0.45
# rate): 100 log10 |sin(pi f R / clock) / (R sin(pi f / clock))| >= -0.5; the
# half-band is taken as flat that low in its band; 16 where no D does.
# The flat chain, what a rate alone takes: clock / rate when that is a
# multiple of 4 from 16 to 128, else the largest such D with clock / D >= rate
# and 0.4167 clock / D >= min(20 kHz, 0.45 rate); 16 where none does.
@pytest.mark.parametrize("clock, rate, expected, flat", [
    (3072000, 8000, 128, 128),   # 3600 Hz at R = 64: -0.40 dB; flat: 384 is beyond 128
    (3072000, 48000, 24, 64),    # 20 kHz: R = 13 gives -0.51 dB, R = 12 -0.43 dB; flat: the rate itself
    (3072000, 96000, 24, 32),    # the same 20 kHz top: the higher rate changes nothing
    (3072000, 192000, 16, 16),   # only 16 reaches the rate
    (3072000, 200000, 16, 16),   # none reaches it
    (1024000, 48000, 16, 20),    # D <= 21 reaches it, and even R = 8 is -1.73 dB at 20 kHz; flat: 51.2 kHz
])
def test_a_rate_without_a_decimation_chooses_it_by_the_programs_rule(clock, rate, expected, flat):
    assert pdmdec.decimation_for_rate(clock, rate) == expected
    assert pdmdec.decimation_for_rate(clock, rate, chain="default") == expected
    assert pdmdec.decimation_for_rate(clock, rate, chain="flat") == flat
    bits = random_bits(128 * 40, seed=8).astype(bool)
    samples, got_rate = pdmdec.decode(bits, pdm_clock=clock, rate=rate, return_rate=True)
    assert got_rate == rate
    np.testing.assert_array_equal(samples, pdmdec.decode(bits, pdm_clock=clock, decimation=flat, rate=rate,
                                                          chain="flat"))
    np.testing.assert_array_equal(pdmdec.decode(bits, pdm_clock=clock, rate=rate, chain="default"),
                                  pdmdec.decode(bits, pdm_clock=clock, decimation=expected, rate=rate))
    # Without a rate, 128 as always.
    assert pdmdec.decode(bits, pdm_clock=clock, return_rate=True)[1] == clock / 128


def test_a_corner_in_hz_is_a_corner_per_bit_of_the_clock(bits):
    # 40 Hz at 2.048 MHz and 60 Hz at 3.072 MHz are both 1/51200 of the clock.
    np.testing.assert_array_equal(pdmdec.decode(bits, highpass=40, pdm_clock=2048000),
                                  pdmdec.decode(bits, highpass=60, pdm_clock=3072000))
    assert not np.array_equal(pdmdec.decode(bits, highpass=40), pdmdec.decode(bits, highpass=60))


def test_the_sample_rate_is_told():
    assert pdmdec.Decoder(pdm_clock=2048000, decimation=64).sample_rate == 32000
    data = bytes(384)
    samples, rate = pdmdec.decode(data, return_rate=True)
    assert rate == 24000 and samples.shape == (24, 1)
    samples, rate, taps = pdmdec.decode(data, decimation=64, rate=16000, return_rate=True, taps=True)
    assert rate == 16000 and set(taps) == {"cic", "halfband", "dc"}
    assert pdmdec.decode(data, pdm_clock=1024000, decimation=64, return_rate=True)[1] == 16000


@pytest.mark.parametrize("kwargs", [dict(scale="db"), dict(highpass=-20), dict(highpass=float("nan")),
                                    dict(highpass=5000), dict(pdm_clock=0), dict(rate=0)])
def test_decode_refuses_a_scale_clock_corner_or_rate_it_cannot_give(kwargs):
    with pytest.raises(ValueError):
        pdmdec.decode(bytes(384), **kwargs)


@pytest.mark.parametrize("door", ["text file", "raw file", "bytes"])
def test_decode_gives_the_stages_of_every_frame(tmp_path, bits, door):
    packed = np.packbits(bits, bitorder="little")
    if door == "text file":
        data = tmp_path / "in.txt"
        data.write_bytes("".join("%d\n" % b for b in bits).encode())
    elif door == "raw file":
        data = tmp_path / "in.bin"
        data.write_bytes(packed.tobytes())
    else:
        data = packed.tobytes()
    samples, taps = pdmdec.decode(data, input_format=None if door != "raw file" else "raw-lsb", taps=True,
                                  scale="unit")
    frames = samples.shape[0]
    assert frames == (len(bits) if door == "text file" else len(bits) // 8 * 8) // 384 * 3
    # The taps stay in the chain's scale; the DC blocker's output is the chain's at 0 dB.
    np.testing.assert_array_equal(taps["dc"] * np.float32(2.0**-30), samples)
    np.testing.assert_array_equal(taps["cic"][:, 0, :], naive_cic_pairs(bits[: frames * 128]))
    dec = pdmdec.Decoder(taps=True)
    dec.feed(packed)
    np.testing.assert_array_equal(taps["halfband"], dec.taps()["halfband"][:frames])


def capture_vcd(bits):
    """A test bench's VCD of a clock (1250 ns, 800 kHz) and one data line
    carrying two microphones: bits[k, 0] before the rising edge of period
    k, bits[k, 1] before its falling edge."""
    out = ["$timescale 1ns $end", "$scope module tb $end", "$var wire 1 ! clk $end", '$var wire 1 " dat $end',
           "$upscope $end", "$enddefinitions $end", "#0", "$dumpvars", "0!", '0"', "$end"]
    for k, (first, second) in enumerate(bits):
        t = 1250 * k
        out += ["#%d" % (t + 300), '%d"' % first, "#%d" % (t + 625), "1!",
                "#%d" % (t + 900), '%d"' % second, "#%d" % (t + 1250), "0!"]
    return "\n".join(out) + "\n"


def per_edge_bits(vcd_text):
    """A plain reading of the VCD: at each change of the clock, the data
    line's value from before that time; rising edges give channel 0, the
    falling edge after each, channel 1."""
    values, before, bits = {"!": 0, '"': 0}, {"!": 0, '"': 0}, []
    for line in vcd_text.split("$end\n")[-1].splitlines():
        if line.startswith("#"):
            before = dict(values)
        elif line and line[0] in "01":
            if line[1] == "!" and int(line[0]) != values["!"]:
                bits.append(before['"'])
            values[line[1]] = int(line[0])
    return np.array(bits[: len(bits) // 2 * 2], dtype=bool)


def test_a_jittery_analyser_capture_decodes_at_the_standard_rate(tmp_path):
    # 3.072 MHz sampled at 24 MS/s, each edge moved by up to 0.5 % of a
    # period: 3072000 / 128 = 24000 Hz, not what 1024 periods alone measure.
    rng = np.random.default_rng(5)
    period, rate = 1 / 3.072e6, 24e6
    rows, last = ["Time [s],clk,dat", "0.000000000,0,0"], 0
    for k in range(20000):
        for half in (1, 2):
            t = (k + 0.5 * half) * period + rng.uniform(-0.005, 0.005) * period
            last = max(last + 1, int(np.ceil(t * rate)))
            rows.append("%.9f,%d,%d" % (last / rate, half == 1, k % 3 == 0))
    path = tmp_path / "analyser.csv"
    path.write_text("\n".join(rows) + "\n")
    _, got = pdmdec.decode(path, clock="clk", data="dat", return_rate=True)
    assert got == 24000.0


@needs_program
def test_a_capture_decodes_as_the_program_and_its_edges_say(tmp_path):
    bits = random_bits(128 * 2 * 6, seed=22).reshape(-1, 2)
    vcd = tmp_path / "mics.vcd"
    vcd.write_text(capture_vcd(bits))
    # What a flip-flop on each edge latches, found without the capture reader.
    edge_bits = per_edge_bits(vcd.read_text())
    assert np.array_equal(edge_bits, bits.reshape(-1).astype(bool))
    oracle = pdmdec.decode(edge_bits, channels=2, pdm_clock=800000)
    assert oracle.shape == (6, 2)

    named, rate = pdmdec.decode(vcd, clock="clk", data=["dat"], edge="both", return_rate=True)
    assert rate == 800000 / 128  # 800 kHz measured, a multiple of 128 already
    chosen = pdmdec.decode(str(vcd), data="dat", edge="both")
    given = pdmdec.decode(vcd, input_format="vcd", edge="both", pdm_clock=800000)
    for got in (named, chosen, given):
        assert np.array_equal(got, oracle)
    # A rate chooses the decimation from the measured clock, as the program
    # does, in the flat chain: 16 kHz from 800 kHz is D = 50, no multiple of
    # 4; the band's top, 7200 Hz, wants 0.4167 * 800 kHz / D >= 7200, so
    # D = 44. The default chain's rule: R = 9 falls 0.46 dB there, R = 10
    # 0.57 dB, so D = 18.
    resampled, rate = pdmdec.decode(vcd, clock="clk", data=["dat"], edge="both", rate=16000, return_rate=True)
    assert rate == 16000
    assert np.array_equal(resampled, pdmdec.decode(edge_bits, channels=2, pdm_clock=800000, decimation=44,
                                                   rate=16000, chain="flat"))
    default = pdmdec.decode(vcd, clock="clk", data=["dat"], edge="both", rate=16000, chain="default")
    assert np.array_equal(default, pdmdec.decode(edge_bits, channels=2, pdm_clock=800000, decimation=18,
                                                 rate=16000))
    run = subprocess.run([str(PROGRAM), "--clock", "clk", "--data", "dat", "--edge", "both", str(vcd),
                          str(tmp_path / "out.txt")], check=True, capture_output=True, text=True)
    assert "800000 Hz" in run.stderr
    assert np.array_equal(np.loadtxt(tmp_path / "out.txt", dtype=np.int64, ndmin=2), pdmdec.to_int32(named))

    rising = pdmdec.decode(vcd, clock="clk", data="dat", select=[0], pdm_clock=800000)
    assert np.array_equal(rising, oracle[:, :1])
    with pytest.warns(UserWarning, match="pdm_clock 3072000 differs by"):
        pdmdec.decode(vcd, edge="both", pdm_clock=3072000)
    with pytest.raises(ValueError, match="data=: no line is called mic; the capture has: tb.clk, tb.dat"):
        pdmdec.decode(vcd, data="mic")
    with pytest.raises(ValueError, match="sample_delay= 700 ns reaches past half the clock's period"):
        pdmdec.decode(vcd, clock="clk", data="dat", sample_delay=700e-9)
    with pytest.raises(ValueError, match="apply to captures"):
        pdmdec.decode(tmp_path / "out.txt", clock="clk")
    with pytest.raises(ValueError, match="channels does not apply to a capture"):
        pdmdec.decode(vcd, channels=2)
