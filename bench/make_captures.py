"""Captures for the bench: two microphones on one data line (both edges) at
a 3.072 MHz clock, of random bits, as a simulator's VCD, a logic analyser's
CSV export (a row per change), the same export of 64 channels (the clock,
that data line and 62 more, as a desktop analyser writes a whole probe set)
and a sigrok session of a logic analyser's samples at 24.576 MHz (8 a
period). The VCD, the CSVs and the session's samples are about MB megabytes
each. The session is written here as sigrok-cli writes one (its metadata,
4 MiB chunks): sigrok-cli itself takes minutes to pack a large one.

usage: make_captures.py PREFIX MB
writes PREFIX.vcd, PREFIX.csv, PREFIX.wide.csv, PREFIX.sr
"""
import random
import sys
import zipfile


def main():
    prefix, megabytes = sys.argv[1], float(sys.argv[2])
    size = int(megabytes * 1e6)
    rng = random.Random(1)
    quarter = 81380  # ps: a quarter of a 3.072 MHz period (rounded)

    with open(prefix + ".vcd", "w") as out:
        out.write("$timescale 1ps $end\n$scope module tb $end\n$var wire 1 ! clk $end\n"
                  "$var wire 1 \" dat $end\n$upscope $end\n$enddefinitions $end\n$dumpvars\n0!\n0\"\n$end\n")
        written, t = 0, 0
        while written < size:
            parts = []
            for _ in range(4096):
                a, b = rng.getrandbits(1), rng.getrandbits(1)
                parts.append(f"#{t + quarter}\n{a}\"\n#{t + 2 * quarter}\n1!\n#{t + 3 * quarter}\n{b}\"\n"
                             f"#{t + 4 * quarter}\n0!\n")
                t += 4 * quarter
            block = "".join(parts)
            out.write(block)
            written += len(block)

    def write_csv(path, header, first_values, periods_per_block, values):
        """A row per change: the data columns take `a` (their rising-edge
        bits) before the rising edge and `b` before the falling one, as
        values() returns them for each period."""
        with open(path, "w") as out:
            out.write(header + "\n0.000000000,0," + first_values + "\n")
            written, t = 0, 0
            while written < size:
                parts = []
                for _ in range(periods_per_block):
                    a, b = values()
                    parts.append(f"{(t + quarter) * 1e-12:.9f},0,{a}\n{(t + 2 * quarter) * 1e-12:.9f},1,{a}\n"
                                 f"{(t + 3 * quarter) * 1e-12:.9f},1,{b}\n{(t + 4 * quarter) * 1e-12:.9f},0,{b}\n")
                    t += 4 * quarter
                block = "".join(parts)
                out.write(block)
                written += len(block)

    write_csv(prefix + ".csv", "Time [s],clk,dat", "0", 4096, lambda: (rng.getrandbits(1), rng.getrandbits(1)))

    # 64 columns: clk, dat and d2 to d63, whose values change with dat's.
    # A byte's eight bits as eight fields, to write a row's 63 quickly.
    fields = [",".join("01"[(v >> k) & 1] for k in range(8)) for v in range(256)]
    wide_rng = random.Random(2)  # its own, so that the session keeps its bits

    def wide_values():
        return tuple(",".join(fields[x] for x in wide_rng.getrandbits(64).to_bytes(8, "little"))[:125]
                     for _ in range(2))

    write_csv(prefix + ".wide.csv", "Time [s],clk,dat," + ",".join(f"d{i}" for i in range(2, 64)),
              ",".join("0" * 63), 1024, wide_values)

    # Bit 0 the clock, bit 1 the data: per period, samples 0-1 low with the
    # rising-edge bit, 2-3 high, 4-5 high with the falling-edge bit, 6-7 low.
    periods = {(a, b): bytes([a << 1, a << 1, 1 | a << 1, 1 | a << 1, 1 | b << 1, 1 | b << 1, b << 1, b << 1])
               for a in (0, 1) for b in (0, 1)}
    keys = list(periods)
    metadata = ("[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\ntotal probes=2\n"
                "samplerate=24.576 MHz\ntotal analog=0\nprobe1=clk\nprobe2=dat\nunitsize=1\n")
    with zipfile.ZipFile(prefix + ".sr", "w", zipfile.ZIP_DEFLATED, compresslevel=1) as session:
        session.writestr("version", "2")
        session.writestr("metadata", metadata)
        written, chunk = 0, 0
        while written < size:
            chunk += 1
            block = b"".join(periods[keys[rng.getrandbits(2)]] for _ in range(4 << 17))
            session.writestr(f"logic-1-{chunk}", block)
            written += len(block)


main()
