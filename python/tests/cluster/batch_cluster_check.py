"""python3 -m pdmdec.batch on a LocalCluster of two workers, one of which is
killed once while it decodes: every output must still equal, byte for byte,
what the command line writes for its input, with no file left under a final
name or a temporary one; a second run skips everything; an input made newer
is decoded again. Through the command line on a LocalCluster of its own, an
empty capture is counted apart, each file is one line with its notes
indented under it, and a run that succeeds prints nothing of Dask's.

    batch_cluster_check.py PDMDEC
"""

import os
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from distributed import Client, LocalCluster

from pdmdec import batch

OPTIONS = ["--bus-word", "16le", "--channels", "12", "--threads", "1"]


def make_tree(root):
    """Captures of 12 microphones in 16-bit words (random bits decode as
    well as any), in nested folders, large enough that a decode is still
    running when a worker is killed."""
    names = ["a.bin", "b.bin", "sub/c.bin", "sub/d.bin", "sub/deeper/e.bin", "f.bin"]
    for k, name in enumerate(names):
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(random.Random(k).randbytes(6_000_000 + 4096 * k))
    return names


def expected_bytes(pdmdec, in_path, scratch):
    out = scratch / "expected.wav"
    subprocess.run([pdmdec, *OPTIONS, str(in_path), str(out)], check=True, capture_output=True)
    return out.read_bytes()


def main(pdmdec):
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        dir_in, dir_out, scratch = tmp / "in", tmp / "out", tmp / "scratch"
        scratch.mkdir()
        names = make_tree(dir_in)

        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
                Client(cluster) as client:
            pids = client.run(os.getpid)

            # Kill one worker as soon as a decode is under way: a temporary
            # file has appeared.
            killed = []

            def killer():
                deadline = time.monotonic() + 30
                while time.monotonic() < deadline:
                    if any(dir_out.rglob(".*.part*")):
                        victim = next(iter(pids.values()))
                        os.kill(victim, signal.SIGKILL)
                        killed.append(victim)
                        return
                    time.sleep(0.01)

            thread = threading.Thread(target=killer)
            thread.start()
            results = batch.run_batch(str(dir_in), str(dir_out), OPTIONS, pdmdec, "*.bin", "wav", client)
            thread.join()
            assert killed, "no decode was seen under way"
            failed = [r for r in results if r["result"] != "decoded"]
            assert not failed, failed

            for name in names:
                out = (dir_out / name).with_suffix(".wav")
                assert out.read_bytes() == expected_bytes(pdmdec, dir_in / name, scratch), f"{out} differs"
            leftovers = [p for p in dir_out.rglob("*") if p.is_file() and p.suffix != ".wav" or p.name.startswith(".")]
            assert not leftovers, leftovers

            again = batch.run_batch(str(dir_in), str(dir_out), OPTIONS, pdmdec, "*.bin", "wav", client)
            assert all(r["result"] == "skipped" for r in again), again

            newer = dir_in / names[2]
            later = time.time() + 5
            os.utime(newer, (later, later))
            third = batch.run_batch(str(dir_in), str(dir_out), OPTIONS, pdmdec, "*.bin", "wav", client)
            decoded = [r["input"] for r in third if r["result"] == "decoded"]
            assert decoded == [str(newer)], third

            # The command line door, on the same cluster by its address.
            run = subprocess.run([sys.executable, "-m", "pdmdec.batch", str(dir_in), str(tmp / "cli"), "--scheduler",
                                  cluster.scheduler_address, "--glob", "*.bin", "--pdmdec", pdmdec, "--", *OPTIONS],
                                 capture_output=True, text=True, timeout=60)
            assert run.returncode == 0, run.stderr
            assert run.stdout.count("decoded ") == len(names), run.stdout
            for name in names:
                assert (tmp / "cli" / name).with_suffix(".wav").read_bytes() == \
                    (dir_out / name).with_suffix(".wav").read_bytes()
        quiet_local_run(pdmdec, tmp)
    print(f"ok: {len(names)} files, worker {killed[0]} killed mid-run")


def quiet_local_run(pdmdec, tmp):
    dir_in = tmp / "small"
    dir_in.mkdir()
    (dir_in / "tone.txt").write_text("0\n1\n" * 192 * 20)
    (dir_in / "empty.txt").write_text("")
    (dir_in / "short.txt").write_text("1\n0\n")
    run = subprocess.run([sys.executable, "-m", "pdmdec.batch", str(dir_in), str(tmp / "small-out"), "--workers", "2",
                          "--pdmdec", pdmdec], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stderr == "", f"Dask or Python spoke on a run that succeeded:\n{run.stderr}"
    lines = run.stdout.splitlines()
    files = [line for line in lines[:-1] if not line.startswith("    ")]
    assert sorted(line.split(" ")[:2] for line in files) == [
        ["decoded", str(dir_in / "tone.txt")], ["empty", str(dir_in / "empty.txt")],
        ["empty", str(dir_in / "short.txt")]], run.stdout
    assert "    pdmdec: note: nothing was decoded" in lines, run.stdout
    assert lines[-1] == "3 files: 1 decoded, 2 empty, 0 skipped, 0 failed", run.stdout


if __name__ == "__main__":
    main(sys.argv[1])
