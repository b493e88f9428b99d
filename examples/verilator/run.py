#!/usr/bin/env python3
"""Builds the example decimator and its test bench with Verilator and runs it
on a pdmgen stimulus: every CIC, half-band and output value must match
pdmdec's fixed-point model. With --fault, the design is built with its DC
blocker rounding ties up instead of to even, and the run must stop at the
first output sample where that rule gives another value, found here from the
half-band's values with the DC blocker's recurrence written out in Python.

    run.py --pdmgen P --pdmdec P --library libpdmdec.so --include DIR --work DIR [--fault]
"""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
# The default fixed-point chain: a 24-bit microphone chain at decimation 128.
WIDTHS = {"R": 64, "W": 25, "B": 18, "A": 48, "O": 24, "ROUNDING": 2, "F": 8}
STIMULUS = ["sine,f=1k,level=-6dBFS"]
DURATION = "0.2s"


def run(command, **kw):
    return subprocess.run(command, check=True, text=True, capture_output=True, **kw).stdout


def round_shift(x, s, half_even):
    q = x >> s  # floor, as Python's shift of a negative int is
    rest = x - (q << s)
    half = 1 << (s - 1)
    return q + 1 if rest > half or (rest == half and (not half_even or q & 1)) else q


def first_tie_difference(halfband, f, bits):
    """The first DC blocker output where ties rounded up and ties to even differ."""
    a = x1 = 0
    limit = (1 << (bits - 1)) - 1
    for n, x in enumerate(halfband):
        a = ((x - x1) << f) + a - (a >> 6)
        x1 = x
        up, even = (max(-limit - 1, min(limit, round_shift(a, f, e))) for e in (False, True))
        if up != even:
            return n
    return None


# What each argument names, and how a build gets it, for the message when it is missing.
NEEDS = {
    "pdmgen": ("the stimulus generator", "cmake --build build --target pdmgen (or tools/demo.sh)"),
    "pdmdec": ("the decoder", "cmake --build build --target pdmdec (or tools/demo.sh)"),
    "library": ("the shared library", "cmake --build build --target pdmdec_shared (or tools/demo.sh)"),
}


def missing_prerequisites(args):
    """What the run needs and does not have, one sentence each, checked before
    Verilator spends its 20 s: the programs, the library, the header, Verilator."""
    missing = []
    for name, (what, builds) in NEEDS.items():
        path = pathlib.Path(getattr(args, name))
        if not path.is_file():
            missing.append(f"{what} {path} is not there: {builds} builds it")
        elif name != "library" and not os.access(path, os.X_OK):
            missing.append(f"{what} {path} cannot be run")
    header = pathlib.Path(args.include) / "pdmdec" / "pdm.h"
    if not header.is_file():
        missing.append(f"--include {args.include} holds no pdmdec/pdm.h: give the source tree's capi folder")
    if shutil.which(args.verilator) is None:
        missing.append(f"{args.verilator} is not on PATH: apt-get install verilator")
    return missing


def main():
    p = argparse.ArgumentParser()
    for name in ("pdmgen", "pdmdec", "library", "include", "work"):
        p.add_argument("--" + name, required=True)
    p.add_argument("--verilator", default="verilator")
    p.add_argument("--fault", action="store_true")
    args = p.parse_args()
    missing = missing_prerequisites(args)
    if missing:
        for line in missing:
            print(f"run.py: {line}", file=sys.stderr)
        return 2
    work = pathlib.Path(args.work)
    work.mkdir(parents=True, exist_ok=True)

    stimulus = work / "stimulus.raw"
    run([args.pdmgen, "-q", "-o", str(stimulus), "--format", "raw-lsb", "--duration", DURATION] + STIMULUS)
    table = run([args.pdmdec, "--print-coefficients", "--coeff-bits", str(WIDTHS["B"])]).split()
    (work / "halfband_coefficients.svh").write_text(
        "localparam int HALFBAND_Q[31] = '{" + ", ".join(table) + "};\n")

    library = pathlib.Path(args.library).resolve()
    command = [args.verilator, "--binary", "-j", "2", "--Mdir", str(work / "obj"), "--top-module", "tb",
               "-Wno-fatal", "-I" + str(work), "-CFLAGS", "-I" + str(pathlib.Path(args.include).resolve()),
               "-LDFLAGS", f"{library} -Wl,-rpath,{library.parent}"]
    command += [f"-G{k}={v}" for k, v in WIDTHS.items()]
    if args.fault:
        command.append("+define+INJECT_FAULT")
    command += [str(HERE / "pdm_decimator.sv"), str(HERE / "tb.sv"), str(HERE / "bench_model.c")]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    sim = subprocess.run([str(work / "obj" / "Vtb"), f"+stimulus={stimulus}"], text=True, capture_output=True)
    print(sim.stdout, end="")
    print(sim.stderr, end="", file=sys.stderr)

    if not args.fault:
        ok = sim.returncode == 0 and re.search(r"^MATCH \d+ CIC", sim.stdout, re.M)
        return 0 if ok else 1
    halfband = [int(float(v)) for v in run([args.pdmdec, "--input-format", "raw-lsb", "--arithmetic", "fixed",
                                            "--tap", "halfband", str(stimulus), "-"]).split()]
    sample = first_tie_difference(halfband, WIDTHS["F"], WIDTHS["O"])
    if sample is None:
        print("the stimulus has no tie that the fault changes", file=sys.stderr)
        return 1
    wanted = f"MISMATCH output sample {sample}:"
    if sim.returncode != 0 and wanted in sim.stdout:
        print(f"the fault was caught where expected: {wanted}")
        return 0
    print(f"expected the run to stop with '{wanted}'", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
