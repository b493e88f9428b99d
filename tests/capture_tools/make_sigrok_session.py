"""A small sigrok session, s.sr, for the contract cases: a clock on probe 1
and data on probe 2, one byte a sample, 40000 samples at 1 MHz; and the
damage a case asks for.

usage: make_sigrok_session.py KIND [CAPTUREFILE [SAMPLERATE]]
KIND: good; crc (a byte of the stored samples flipped); deflate (16 bytes
of the compressed samples scrambled); missing (no logic-1-1); ppmd (the
metadata marked as compressed with PPMd, a method libzip does not read).
"""
import sys
import zipfile

kind = sys.argv[1]
capture = sys.argv[2] if len(sys.argv) > 2 else "logic-1"
rate = sys.argv[3] if len(sys.argv) > 3 else "1 MHz"
meta = (f"[device 1]\ncapturefile={capture}\ntotal probes=2\nsamplerate={rate}\n"
        "probe1=clk\nprobe2=dat\nunitsize=1\n")
samples = bytes((i // 2) % 2 | (i // 7) % 2 * 2 for i in range(40000))
with zipfile.ZipFile("s.sr", "w") as z:
    z.writestr("version", "2")
    z.writestr("metadata", meta)
    if kind != "missing":
        z.writestr(f"{capture}-1", samples, zipfile.ZIP_DEFLATED if kind == "deflate" else zipfile.ZIP_STORED)
if kind in ("crc", "deflate"):
    data = bytearray(open("s.sr", "rb").read())
    info = zipfile.ZipFile("s.sr").getinfo(f"{capture}-1")
    at = info.header_offset + 30 + len(info.filename) + info.compress_size // 2
    for k in range(1 if kind == "crc" else 16):
        data[at + k] ^= 0x5A
    open("s.sr", "wb").write(bytes(data))
if kind == "ppmd":
    # The method field of the local header (at 8) and of the central one (at 10).
    data = bytearray(open("s.sr", "rb").read())
    info = zipfile.ZipFile("s.sr").getinfo("metadata")
    data[info.header_offset + 8] = 98
    central = data.index(b"PK\x01\x02")
    while data[central + 46:central + 46 + 8] != b"metadata":
        central = data.index(b"PK\x01\x02", central + 4)
    data[central + 10] = 98
    open("s.sr", "wb").write(bytes(data))
