#!/usr/bin/env python3
"""Where the time of a post to the document store goes: the moments of a
batch run into the store (pouchdb-server on loopback, as the delivery tests
start it), taken from the system calls of the run and of the store.

    python3 bench/store_window.py [--korvane build/korvane] [--vs other/korvane]
                                  [--documents 90] [--repeat 2]

Runs the batch of `tests/delivery/store_exactly_once_test.py`'s example
project over `--documents` invoices under `perf trace` (root, or a
perf_event_paranoid that allows it), `--repeat` times; with `--vs`, the two
programs alternately, so that both see the same load. For each document:

- `ours before the post`: from the moment the record `nosql-posting.txt`
  has its name to the request's send;
- `store`: from the send to the store's write of its answer;
- `wake-up`: from that write to the program's read of the answer (the
  kernel's time to run the program again);
- `ours after the answer`: from that read to the rename of the record into
  `nosql-posted-not-marked.txt`;
- `kill window`: from the send to that rename, the moment in which a kill
  leaves a document in the store that the next run posts again;
- `record window`: from the record's name to its rename, in which the kill
  test counts a kill as "in flight";
- `cycle`: from one document's output lines to the next one's.

Each is printed as median, 90th percentile and mean in milliseconds, beside
the load average; on a shared machine compare only figures of one call.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(SOURCE / "tests" / "delivery"))
from document_store_test import run_with_store  # noqa: E402
from store_exactly_once_test import set_up  # noqa: E402

CALLS = "sendto,recvfrom,writev,write,rename,fsync,fdatasync,openat,unlink"
LINE = re.compile(r"\s*([\d.]+) \(\s*[\d.]*(?: ms)?\): ([\w.\-]+)/(\d+)\s+(\.\.\. \[continued\]: )?(\w+)\((.*)$")


def events(trace):
    """(start in ms, command, call, arguments) of every call in a perf trace."""
    found = []
    for line in trace.read_text(errors="replace").splitlines():
        m = LINE.match(line)
        if m and not m.group(4):
            found.append((float(m.group(1)), m.group(2), m.group(5), m.group(6)))
    return found


def phases(trace, program_name):
    """The moments of each document of the traced run."""
    all_events = events(trace)
    ours = [e for e in all_events if e[1] == program_name[:15]]
    answers = [e[0] for e in all_events if e[1] == "node" and e[2] in ("writev", "write") and "fd: 1," not in e[3]]
    documents = []
    i = 0
    while i < len(ours):
        # A document's record starts as a new file made with O_EXCL; its
        # output lines end it.
        if ours[i][2] == "openat" and "CREAT|EXCL" in ours[i][3]:
            j = i + 1
            while j < len(ours) and not (ours[j][2] == "write" and "fd: 1," in ours[j][3]):
                j += 1
            if j == len(ours):
                break
            calls = ours[i + 1:j]
            renames = [t for t, _, name, _ in calls if name == "rename"]
            sends = [t for t, _, name, _ in calls if name == "sendto"]
            reads = [t for t, _, name, _ in calls if name == "recvfrom"]
            if len(renames) >= 2 and sends and reads:
                answer = [t for t in answers if sends[0] < t < reads[0]]
                documents.append({"named": renames[0], "sent": sends[0], "read": reads[0], "renamed": renames[1],
                                  "answered": answer[-1] if answer else None, "output": ours[j][0]})
            i = j
        i += 1
    return documents


def figures(documents):
    rows = {
        "ours before the post": [d["sent"] - d["named"] for d in documents],
        "store": [d["answered"] - d["sent"] for d in documents if d["answered"]],
        "wake-up": [d["read"] - d["answered"] for d in documents if d["answered"]],
        "ours after the answer": [d["renamed"] - d["read"] for d in documents],
        "kill window": [d["renamed"] - d["sent"] for d in documents],
        "record window": [d["renamed"] - d["named"] for d in documents],
        "cycle": [b["output"] - a["output"] for a, b in zip(documents, documents[1:])],
    }
    return rows


def show(name, rows, load):
    print(f"{name} (load average {load}):")
    for what, values in rows.items():
        if not values:
            print(f"  {what:24s} -")
            continue
        values = sorted(values)
        print(f"  {what:24s} median {statistics.median(values):7.2f}  p90 {values[int(len(values) * 0.9)]:7.2f}  "
              f"mean {statistics.mean(values):7.2f} ms")


def inner(program, documents):
    """One batch run beside a store of its own, traced by the caller."""
    def body(tmp, base, failures):
        data = tmp / "run"
        set_up(data, SOURCE, base, "bench", documents)
        done = subprocess.run([str(program), "-proj=invoices", "-noui", "-start"], cwd=data, capture_output=True)
        if done.returncode != 0:
            failures.append(f"{program}: status {done.returncode}\n{done.stdout.decode()[-2000:]}")

    return run_with_store(SOURCE, "korvane_store_window_", body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvane", default=str(SOURCE / "build" / "korvane"))
    parser.add_argument("--vs")
    parser.add_argument("--documents", type=int, default=90)
    parser.add_argument("--repeat", type=int, default=2)
    parser.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.inner:
        return inner(Path(args.korvane), args.documents)
    if shutil.which("perf") is None:
        print("perf is missing (Debian's linux-perf)")
        return 1
    programs = [Path(args.korvane).resolve()] + ([Path(args.vs).resolve()] if args.vs else [])
    with tempfile.TemporaryDirectory(prefix="korvane_store_window_") as tmp:
        for run in range(args.repeat):
            for n, program in enumerate(programs):
                # A copy under a name of its own, to tell its calls from the
                # others' in the trace of the run, the store's included.
                named = Path(tmp) / f"korvane-bench{n}"
                shutil.copy2(program, named)
                trace = Path(tmp) / "trace.txt"
                load = os.getloadavg()[0]
                done = subprocess.run(["perf", "trace", "-o", str(trace), "-e", CALLS, "--", sys.executable,
                                       __file__, "--inner", "--korvane", str(named), "--documents",
                                       str(args.documents)], capture_output=True)
                if done.returncode != 0:
                    print(done.stdout.decode()[-2000:], done.stderr.decode()[-2000:])
                    return 1
                show(f"{program} (run {run + 1})", figures(phases(trace, named.name)), f"{load:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
