#!/usr/bin/env python3
"""Writes firmware/pdmfw_tables.c: the byte tables of the firmware library's CIC.

The fifth-order CIC by B bits is the FIR with the coefficients g of
(1 + z^-1 + ... + z^-(B-1))^5; its output n is sum_k g[k] x[nB + B - 5 - k]
(the chain's integrators lag a textbook CIC by four bits). A step is the B
bits nB .. nB + B - 1; byte j of a step reaches this step's output and the
next four, so entry [j][v][l] is what byte j holding v adds to output n + l,
a clear bit counting +1 and a set bit -1. The tables are plain integer
arithmetic on the definition, independent of the decoder's code.

    python3 tools/firmware-tables.py > firmware/pdmfw_tables.c
"""
import sys


def cic_coefficients(b):
    g = [1]
    for _ in range(5):
        out = [0] * (len(g) + b - 1)
        for i, c in enumerate(g):
            for k in range(b):
                out[i + k] += c
        g = out
    return g


def table(b):
    g = cic_coefficients(b)
    rows = []
    for j in range(b // 8):
        for v in range(256):
            entry = []
            for lag in range(5):
                s = 0
                for i in range(8):
                    k = lag * b + b - 5 - 8 * j - i
                    if 0 <= k < len(g):
                        s += (-1 if (v >> i) & 1 else 1) * g[k]
                entry.append(s)
            rows.append(entry)
    return rows


def bit_reversed(v):
    return int(f"{v:08b}"[::-1], 2)


def deinterleaved(v):
    # Bits 0, 2, 4, 6 (the first microphone's) to bits 0-3, bits 1, 3, 5, 7 to bits 4-7.
    even = sum(((v >> (2 * i)) & 1) << i for i in range(4))
    odd = sum(((v >> (2 * i + 1)) & 1) << i for i in range(4))
    return even | odd << 4


def write_bytes(out, name, values):
    out.write(f"const uint8_t {name}[256] = {{\n")
    for i in range(0, 256, 16):
        out.write("    " + ", ".join(f"0x{x:02x}" for x in values[i:i + 16]) + ",\n")
    out.write("};\n\n")


def main():
    out = sys.stdout
    out.write("/* Written by tools/firmware-tables.py; do not edit. The fifth-order CIC by 8\n"
              " * and by 32 bits as byte tables: entry [j][v][l] is what byte j of a step,\n"
              " * holding v, adds to this step's output (l = 0) and to the next four. */\n"
              "#include \"pdmfw_internal.h\"\n\n")
    for b in (8, 32):
        rows = table(b)
        out.write(f"const int32_t pdmfw_cic{b}[{b // 8}][256][5] = {{\n")
        for j in range(b // 8):
            out.write("    {\n")
            for v in range(256):
                e = rows[j * 256 + v]
                out.write("        {" + ", ".join(str(x) for x in e) + "},\n")
            out.write("    },\n")
        out.write("};\n\n")
    write_bytes(out, "pdmfw_reversed", [bit_reversed(v) for v in range(256)])
    write_bytes(out, "pdmfw_deinterleaved", [deinterleaved(v) for v in range(256)])
    write_bytes(out, "pdmfw_deinterleaved_reversed", [deinterleaved(bit_reversed(v)) for v in range(256)])


main()
