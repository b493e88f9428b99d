"""The batch's reports without a cluster: what one file's decode is called
(decoded, empty, failed), and how the reports read as text."""

import os
import subprocess
from pathlib import Path

import pytest

from pdmdec import batch

BUILD = Path(os.environ.get("PDMDEC_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
PROGRAM = BUILD / "pdmdec"
needs_program = pytest.mark.skipif(not PROGRAM.exists(), reason="the pdmdec program is not built")


@needs_program
@pytest.mark.parametrize(
    "content, options, result",
    [
        ("", [], "empty"),  # no bytes at all
        ("", ["-q"], "empty"),  # the note silenced: the size still tells
        ("1 0 1\n", [], "empty"),  # fewer bits than a block
        ("0\n" * 384, [], "decoded"),  # one block: three samples
        ("0\n" * 384, ["--channels", "99"], "failed"),
    ],
)
def test_a_file_that_decodes_to_nothing_is_empty_not_decoded(tmp_path, content, options, result):
    source = tmp_path / "in.txt"
    source.write_text(content)
    out = tmp_path / "out" / "in.wav"
    report = batch.decode_one(str(source), str(out), str(PROGRAM), options, "run")
    assert report["result"] == result, report
    # Empty or not, a decoded file's output is in place (a WAV of no
    # samples is a WAV), so a second run skips it.
    assert out.exists() == (result != "failed")
    if result == "empty":
        assert out.stat().st_size == 44
        assert batch.decode_one(str(source), str(out), str(PROGRAM), options, "run")["result"] == "skipped"
    assert not list(out.parent.glob(".*")), "a temporary file was left"


def test_each_file_is_one_line_with_its_notes_indented_under_it():
    reports = [
        {"input": "a.txt", "output": "a.wav", "result": "decoded", "bytes": 14444, "seconds": 0.1, "notes": ""},
        {"input": "b.txt", "output": "b.wav", "result": "decoded", "bytes": 14444, "seconds": 0.2,
         "notes": "pdmdec: note: the last 3 bits make no complete block of 384 bits and were dropped\n"
                  "pdmdec: note: 2 of 1200 samples clipped"},
        {"input": "c.txt", "output": "c.wav", "result": "empty", "bytes": 44, "seconds": 0.1,
         "notes": "pdmdec: note: nothing was decoded"},
        {"input": "d.txt", "output": "d.wav", "result": "skipped", "reason": "up to date"},
        {"input": "e.txt", "output": "e.wav", "result": "failed", "status": 255,
         "reason": "\n e.txt read problem\n Permission denied"},
    ]
    text = "\n".join(batch.describe(r) for r in reports)
    assert text.splitlines() == [
        "decoded a.txt -> a.wav (14444 bytes, 0.1 s)",
        "decoded b.txt -> b.wav (14444 bytes, 0.2 s)",
        "    pdmdec: note: the last 3 bits make no complete block of 384 bits and were dropped",
        "    pdmdec: note: 2 of 1200 samples clipped",
        "empty c.txt -> c.wav (no samples, 44 bytes, 0.1 s)",
        "    pdmdec: note: nothing was decoded",
        "skipped d.txt: d.wav is up to date",
        "failed e.txt: e.txt read problem",
        "    Permission denied",
    ]
    assert batch.summary(reports) == "5 files: 2 decoded, 1 empty, 1 skipped, 1 failed"
    assert batch.summary(reports[:1]) == "1 file: 1 decoded, 0 empty, 0 skipped, 0 failed"
