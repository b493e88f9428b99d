"""Decodes every capture of a directory tree on a Dask cluster.

    python3 -m pdmdec.batch DIR_IN DIR_OUT [options] [-- pdmdec options]
    python3 -m pdmdec.batch captures/ decoded/ --ext wav -- --bus-word 32le --pdm-clock 2.4M --decimation 50
    python3 -m pdmdec.batch captures/ decoded/ --scheduler tcp://10.0.0.5:8786 -- --input-format raw-lsb

Every file under DIR_IN (or those matching --glob) becomes DIR_OUT/<the same
relative path> with its ending replaced by --ext, decoded by the pdmdec
program with the options after "--": the bytes are those of the command line
`pdmdec OPTIONS IN OUT`. Decodes run as tasks of a dask.distributed cluster:
a LocalCluster on this machine by default, or the cluster whose scheduler
--scheduler names (every worker must see DIR_IN and DIR_OUT at the same
paths, on a shared file system, and have pdmdec on its PATH or at --pdmdec).

An output that exists and is at least as new as its input is complete and is
skipped. Each output is written under a temporary name beside its final one
(.NAME.pdmdec-RUN-TASK.part.EXT) and renamed when pdmdec has finished with
status 0, so a worker killed mid-file leaves nothing under the final name;
the cluster then runs the file again on another worker. The temporary files
of this run are removed at its end.

Inputs whose outputs would be one file (in/a.txt and in/a.bin both to
out/a.wav) fail before any decode, with a sentence that names them: one
would overwrite the other.

A line per file says what was done (decoded, empty, skipped, failed and
why), with pdmdec's notes indented under it, and a last line counts each; or
--json prints the reports as a list (and the count on standard error). A
capture that decodes to no samples (an empty file, or fewer bits than one
block; pdmdec's note "nothing was decoded") is "empty", not "decoded": its
output is written all the same (a WAV of no samples) and the run does not
fail for it, but it is counted apart. With pdmdec's -q among the options
the note is silenced, and only an input of no bytes is known to be empty.
The exit status is 0 when no file failed, 1 when one did, 2 and one line
for a wrong command line. Dask's own log lines are left out (warnings and
errors of a cluster starting and stopping, which a successful run does not
need) unless --verbose.
"""

import argparse
import json
import logging
import os
import shutil
import subprocess
import sys
import time
import uuid
import warnings
from pathlib import Path


def outputs_for(dir_in, dir_out, pattern, ext):
    """(input, output) paths for every regular, non-hidden file under dir_in
    whose name matches pattern, in a stable order."""
    pairs = []
    for path in sorted(Path(dir_in).rglob(pattern)):
        rel = path.relative_to(dir_in)
        if not path.is_file() or any(part.startswith(".") for part in rel.parts):
            continue
        pairs.append((str(path), str(Path(dir_out) / rel.with_suffix("." + ext))))
    return pairs


def split_collisions(pairs):
    """The pairs whose output no other pair shares, and a failed report for
    each of the others: decoded one after another they would overwrite each
    other, and the survivor would then stand as up to date for both."""
    sharing = {}
    for i, o in pairs:
        sharing.setdefault(os.path.normcase(os.path.abspath(o)), []).append(i)
    alone, failed = [], []
    for i, o in pairs:
        inputs = sharing[os.path.normcase(os.path.abspath(o))]
        if len(inputs) == 1:
            alone.append((i, o))
        else:
            others = ", ".join(x for x in inputs if x != i)
            failed.append({"input": i, "output": o, "result": "failed",
                           "reason": f"{o} would also be the output of {others}; "
                                     f"rename one of them, or decode them in runs with different --ext"})
    return alone, failed


def up_to_date(in_path, out_path):
    """An output under its final name is complete (only a finished decode is
    renamed there); it stands when it is at least as new as its input."""
    try:
        return os.stat(out_path).st_mtime_ns >= os.stat(in_path).st_mtime_ns
    except FileNotFoundError:
        return False


def temporary_name(out_path, run_id):
    """Beside the final name, hidden, ending as the final name does so that
    pdmdec chooses the same format from it."""
    out = Path(out_path)
    return str(out.with_name(f".{out.name}.pdmdec-{run_id}-{uuid.uuid4().hex[:12]}.part{out.suffix}"))


def decode_one(in_path, out_path, pdmdec, options, run_id):
    """Runs on a worker: decodes one file, renames it into place, and says
    what happened as a dict."""
    start = time.monotonic()
    if up_to_date(in_path, out_path):
        return {"input": in_path, "output": out_path, "result": "skipped", "reason": "up to date"}
    Path(out_path).parent.mkdir(parents=True, exist_ok=True)
    temporary = temporary_name(out_path, run_id)
    try:
        run = subprocess.run([pdmdec, *options, in_path, temporary], capture_output=True, text=True)
        if run.returncode != 0:
            return {"input": in_path, "output": out_path, "result": "failed", "status": run.returncode,
                    "reason": run.stderr.strip()}
        os.replace(temporary, out_path)
    finally:
        if os.path.exists(temporary):
            os.remove(temporary)
    notes = run.stderr.strip()
    empty = os.path.getsize(in_path) == 0 or any(
        line.endswith("note: nothing was decoded") for line in notes.splitlines())
    return {"input": in_path, "output": out_path, "result": "empty" if empty else "decoded",
            "bytes": os.path.getsize(out_path), "seconds": round(time.monotonic() - start, 3), "notes": notes}


def remove_temporaries(dir_out, run_id):
    """This run's temporary files that a killed worker left behind."""
    for path in Path(dir_out).rglob(f".*.pdmdec-{run_id}-*.part*"):
        try:
            path.unlink()
        except FileNotFoundError:
            pass


def run_batch(dir_in, dir_out, options, pdmdec, pattern="*", ext="wav", client=None, report=None):
    """Decodes the tree on the client's cluster; returns the reports, in the
    order of the inputs. `report`, when given, is called with each one as it
    arrives."""
    from distributed import as_completed

    run_id = uuid.uuid4().hex[:8]
    pairs, results = split_collisions(outputs_for(dir_in, dir_out, pattern, ext))
    if report:
        for r in results:
            report(r)
    if not pairs:
        return results
    futures = {client.submit(decode_one, i, o, pdmdec, list(options), run_id, pure=False): len(results) + k
               for k, (i, o) in enumerate(pairs)}
    pairs = [(r["input"], r["output"]) for r in results] + pairs
    results += [None] * len(futures)
    try:
        for future in as_completed(futures):
            k = futures[future]
            try:
                results[k] = future.result()
            except Exception as error:  # the task itself failed, on every worker it was given to
                results[k] = {"input": pairs[k][0], "output": pairs[k][1], "result": "failed",
                              "reason": f"{type(error).__name__}: {error}"}
            if report:
                report(results[k])
    finally:
        remove_temporaries(dir_out, run_id)
    return results


RESULTS = ("decoded", "empty", "skipped", "failed")


def describe(r):
    """A report as text: one line for the file, then each line of pdmdec's
    notes (or of a failure's reason beyond its first) indented under it."""
    if r["result"] in ("decoded", "empty"):
        what = "no samples, " if r["result"] == "empty" else ""
        first = f"{r['result']} {r['input']} -> {r['output']} ({what}{r['bytes']} bytes, {r['seconds']} s)"
        more = r.get("notes") or ""
    elif r["result"] == "skipped":
        first, more = f"skipped {r['input']}: {r['output']} is {r['reason']}", ""
    else:
        # pdmdec's failures start with an empty line: "\n IN read problem\n reason".
        reason = [line.strip() for line in r["reason"].splitlines() if line.strip()] or ["failed"]
        first, more = f"failed {r['input']}: {reason[0]}", "\n".join(reason[1:])
    return "\n".join([first] + ["    " + line.strip() for line in more.splitlines() if line.strip()])


def summary(results):
    """The last line: how many files, and how many of each result."""
    counts = {name: sum(r["result"] == name for r in results) for name in RESULTS}
    files = f"{len(results)} file" + ("" if len(results) == 1 else "s")
    return files + ": " + ", ".join(f"{n} {name}" for name, n in counts.items())


def quiet_dask(verbose):
    """Dask's loggers, in this process and in the LocalCluster's worker
    processes (which read DASK_LOGGING__* when they import distributed):
    their warnings and errors of a cluster starting and stopping (a worker
    the scheduler had already let go, a port in use) are no news of the
    files, so only --verbose shows them."""
    level = "info" if verbose else "critical"
    for name in ("distributed", "bokeh", "tornado"):
        os.environ["DASK_LOGGING__" + name.upper()] = level
    if not verbose:
        for name in ("distributed", "bokeh", "tornado"):
            logging.getLogger(name).setLevel(logging.CRITICAL)


class Parser(argparse.ArgumentParser):
    """A wrong command line: status 2 and one line, as the programs say it."""

    def error(self, message):
        sys.stderr.write(f"{self.prog}: {message}\n")
        sys.exit(2)


def positive_count(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f"not a whole number of 1 or more: {text!r}")
    return value


def output_ending(text):
    """An ending for the outputs' names: letters, digits, _ and -, perhaps
    in parts joined by dots (wav, txt, pcm.txt); never a path."""
    parts = text.split(".")
    if not text or not all(part and all(c.isalnum() or c in "_-" for c in part) for part in parts):
        raise argparse.ArgumentTypeError(
            f"{text!r} is not a file name ending: give letters, digits, _ or - (wav, flac, txt)")
    return text


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    options = []
    if "--" in argv:
        at = argv.index("--")
        argv, options = argv[:at], argv[at + 1 :]
    p = Parser(prog="python3 -m pdmdec.batch",
               description="Decodes every capture under DIR_IN into DIR_OUT on a Dask cluster; "
                           "pdmdec's options follow --.")
    p.add_argument("dir_in", metavar="DIR_IN")
    p.add_argument("dir_out", metavar="DIR_OUT")
    p.add_argument("--glob", default="*", help="the inputs' names, as a shell pattern (default: every file)")
    p.add_argument("--ext", default="wav", type=output_ending,
                   help="the outputs' ending, which chooses their format (default wav)")
    p.add_argument("--scheduler", help="a running cluster's scheduler address (default: a LocalCluster here)")
    p.add_argument("--workers", type=positive_count, help="LocalCluster: worker processes (default: one per core)")
    p.add_argument("--threads-per-worker", type=positive_count, default=1,
                   help="LocalCluster: decodes at once per worker (default 1; pdmdec uses its own threads)")
    p.add_argument("--pdmdec", default=os.environ.get("PDMDEC", "pdmdec"),
                   help="the pdmdec program: a path, or a name each worker finds on its PATH "
                        "(default: $PDMDEC, else pdmdec)")
    p.add_argument("--json", action="store_true", help="the reports as one JSON list")
    p.add_argument("--verbose", action="store_true", help="let Dask's own log lines through")
    args = p.parse_args(argv)
    # A path is the same for every worker; a bare name is looked up by each.
    pdmdec = os.path.abspath(args.pdmdec) if os.sep in args.pdmdec else args.pdmdec
    if not args.scheduler and not shutil.which(pdmdec):
        p.error(f"{args.pdmdec} is not a program here: give --pdmdec PATH")
    if not Path(args.dir_in).is_dir():
        p.error(f"{args.dir_in} is not a directory")

    quiet_dask(args.verbose)
    from distributed import Client, LocalCluster

    if not args.verbose:
        # "Port 8787 is already in use": the dashboard moves; nobody asked for it.
        warnings.filterwarnings("ignore", module="distributed")
    # A cluster only when a file is left to decode.
    client = cluster = None
    if split_collisions(outputs_for(args.dir_in, args.dir_out, args.glob, args.ext))[0]:
        if args.scheduler:
            client = Client(args.scheduler)
        else:
            cluster = LocalCluster(n_workers=args.workers, threads_per_worker=args.threads_per_worker,
                                   processes=True, dashboard_address=None)
            client = Client(cluster)
    try:
        report = None if args.json else lambda r: print(describe(r), flush=True)
        results = run_batch(args.dir_in, args.dir_out, options, pdmdec, args.glob, args.ext, client, report)
    finally:
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()
    if args.json:
        print(json.dumps(results, indent=1))
        print(summary(results), file=sys.stderr)
    else:
        print(summary(results))
    return 1 if any(r["result"] == "failed" for r in results) else 0


if __name__ == "__main__":
    sys.exit(main())
