#!/usr/bin/env python3
"""Shows that two builds of the program give the same output, byte for byte.

    bench/same_output.py --old PROGRAM --new PROGRAM [--mb 1 10] [--tiny-rows 200000]
                         [--golden] [--batch] [--orders 120] [--instructions] [--keep DIR]

A change that should not change what the program does (a refactoring, a
speed-up) is checked with it: the program before the change (`--old`, e.g. a
build of `main`) and after it (`--new`) are run on the same inputs, each in
a data folder of its own, and everything they leave is compared:

- the one-shot conversion to JSON and to SQL
  (`-proj=bench -noui -input=<doc> -format=json|sql -output=<folder>`) of the
  benchmark documents (bench/make_document.py, `--mb` sizes) with the
  project bench/project, and of a document of `--tiny-rows` rows of one
  value each (`<I><V>1</V></I>`, the row-heavy shape of bench/hostile.py)
  with its project: the exit status, the standard output and error, and
  every file the run wrote or changed in its data folder and output folder;
- with `--golden`, every command-line golden case (tests/cli/cases) run by
  tests/cli/run_case.py with each program: each must pass with both;
- with `--batch`, the batch run of `--orders` orders as bench/compare_batch.py
  runs and compares it (into PostgreSQL, into SQLite beside a PostgreSQL
  source, and into one SQLite file; it starts its own PostgreSQL server
  unless KORVANE_PG_PORT names one);
- with `--instructions`, both programs under `valgrind --tool=callgrind` on
  the one-shot conversions of the 10 MB document: their instruction counts
  and the ratio new / old.

Before the comparison, GUIDs (8-4-4-4-12 upper-case hex digits), the dates
of the run (from yesterday to tomorrow, with their time of day: the
processed marks' dates, for instance; the dates a document holds stay), the
printed parsing time and each side's own folder are masked. It prints one line per comparison and the first differing line of
each difference, and exits 1 when anything differs.
"""
import argparse
import datetime
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import conditions  # noqa: E402
import hostile  # noqa: E402

SIDES = ("old", "new")
GUID = re.compile(rb"\b[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\b")
PARSING_TIME = re.compile(rb"Parsing time: [^\n]*")


def dates_of_the_run():
    """A pattern of the dates the runs can print as "now" (the processed
    marks' dates, the GUIDs' time texts), local and UTC, from yesterday to
    tomorrow, with a time of day after them; the dates a document holds
    are other dates and stay."""
    now = datetime.datetime.now()
    days = {(now + datetime.timedelta(days=d)).date() for d in (-1, 0, 1)}
    days |= {(datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=d)).date() for d in (-1, 0, 1)}
    forms = []
    for day in days:
        forms.append(day.strftime("%Y-%m-%d"))
        forms.append(f"0?{day.day}-{day.strftime('%b')}-{day.year}" if day.day < 10 else day.strftime("%d-%b-%Y"))
    time_of_day = rb"(?:[ T/]\d{1,2}:\d{2}(?::\d{2}(?:\.\d+)?)?)?"
    return re.compile(rb"\b(?:" + "|".join(forms).encode() + rb")" + time_of_day)


DATES = dates_of_the_run()


def mask(data, own_folder):
    data = data.replace(own_folder.encode(), b"$ROOT")
    data = GUID.sub(b"$GUID", data)
    data = DATES.sub(b"$DATE", data)
    return PARSING_TIME.sub(b"Parsing time: $TIME", data)


class Comparison:
    def __init__(self):
        self.failed = 0

    def check(self, name, old, new):
        """`old` and `new`: name -> masked bytes. Prints the outcome."""
        differing = [key for key in sorted(set(old) | set(new)) if old.get(key) != new.get(key)]
        print(f"{'same' if not differing else 'DIFFERENT':>9}  {name} ({len(old)} outputs)", flush=True)
        for key in differing:
            self.failed += 1
            if key not in old or key not in new:
                print(f"           {key}: only in {'new' if key not in old else 'old'}")
                continue
            a = old[key].decode(errors="replace").splitlines()
            b = new[key].decode(errors="replace").splitlines()
            diff = list(difflib.unified_diff(a, b, "old/" + key, "new/" + key, n=0, lineterm=""))
            print(f"           {key}:")
            for line in diff[:8]:
                print(f"             {line[:200]}")


def snapshot(folder, skip=()):
    """Relative path -> (size, mtime_ns) of every file under the folder."""
    found = {}
    for base, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(base, name)
            if path in skip:
                continue
            st = os.stat(path)
            found[os.path.relpath(path, folder)] = (st.st_size, st.st_mtime_ns)
    return found


def run_side(program, cwd, args, root, watched):
    """Runs the program; masked outputs by name: the status, stdout, stderr and
    every file under the watched folders that the run wrote or changed."""
    before = {w: snapshot(w) for w in watched}
    proc = subprocess.run([program, *args], cwd=cwd, capture_output=True)
    outputs = {"status": str(proc.returncode).encode(), "stdout": mask(proc.stdout, root),
               "stderr": mask(proc.stderr, root)}
    for w in watched:
        for rel, stamp in snapshot(w).items():
            if before[w].get(rel) != stamp:
                with open(os.path.join(w, rel), "rb") as f:
                    outputs[os.path.join(os.path.relpath(w, root), rel)] = mask(f.read(), root)
    return outputs


def one_shot(programs, work, docs, comparison):
    for side in SIDES:
        root = os.path.join(work, side)
        data = os.path.join(root, "data")
        os.makedirs(os.path.join(data, "logs"))
        os.makedirs(os.path.join(root, "out"))
        shutil.copytree(os.path.join(HERE, "project"), os.path.join(data, "projects", "bench"),
                        copy_function=shutil.copy2)
        hostile.project(data, None, rows=True)
    for name, doc, project in docs:
        for fmt in ("json", "sql"):
            got = {}
            for side in SIDES:
                root = os.path.join(work, side)
                data, out = os.path.join(root, "data"), os.path.join(root, "out")
                args = [f"-proj={project}", "-noui", f"-input={doc}", f"-format={fmt}", f"-output={out}"]
                got[side] = run_side(programs[side], data, args, root, [data, out])
            comparison.check(f"one-shot {fmt.upper()} of {name}", got["old"], got["new"])


def golden(programs, comparison):
    cases = os.path.join(ROOT, "tests", "cli", "cases")
    for case in sorted(os.listdir(cases)):
        got = {}
        for side in SIDES:
            proc = subprocess.run([sys.executable, os.path.join(ROOT, "tests", "cli", "run_case.py"),
                                   programs[side], os.path.join(cases, case)], capture_output=True)
            got[side] = {"passes": b"yes" if proc.returncode == 0 else b"no"}
        if got["old"] != got["new"] or got["new"]["passes"] != b"yes":
            comparison.failed += 1
            print(f"{'DIFFERENT':>9}  golden case {case}: old {'passes' if got['old']['passes'] == b'yes' else 'fails'},"
                  f" new {'passes' if got['new']['passes'] == b'yes' else 'fails'}")
    print(f"{'checked':>9}  golden cases ({len(os.listdir(cases))}), each passing with both", flush=True)


def batches(programs, orders, comparison):
    """The batch run with both programs, as bench/compare_batch.py runs and
    compares it (three targets, marks and tables)."""
    run = subprocess.run([sys.executable, os.path.join(HERE, "compare_batch.py"), programs["old"], programs["new"],
                          "--orders", str(orders)], capture_output=True, text=True)
    same = run.returncode == 0
    print(f"{'same' if same else 'DIFFERENT':>9}  batch of {orders} orders into PostgreSQL, SQLite beside a"
          f" PostgreSQL source and one SQLite file", flush=True)
    if not same:
        comparison.failed += 1
        for line in (run.stdout + run.stderr).splitlines()[:20]:
            print(f"             {line[:200]}")


def instructions(programs, work, doc):
    counts = {}
    for fmt in ("json", "sql"):
        for side in SIDES:
            root = os.path.join(work, side)
            out_file = os.path.join(work, f"{side}-{fmt}.callgrind")
            subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}", programs[side],
                            "-proj=bench", "-noui", f"-input={doc}", f"-format={fmt}",
                            f"-output={os.path.join(root, 'out')}"],
                           cwd=os.path.join(root, "data"), check=True, capture_output=True)
            with open(out_file) as f:
                total = next(int(line.split()[1]) for line in f if line.startswith(("summary:", "totals:")))
            counts[side, fmt] = total
        old, new = counts["old", fmt], counts["new", fmt]
        print(f"instructions, one-shot {fmt.upper()} of the 10 MB document: old {old / 1e6:,.1f} M,"
              f" new {new / 1e6:,.1f} M, new / old {new / old:.4f}", flush=True)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--old", required=True, help="the program before the change")
    p.add_argument("--new", required=True, help="the program after it")
    p.add_argument("--mb", type=float, nargs="*", default=[1, 10], help="sizes of the benchmark documents")
    p.add_argument("--tiny-rows", type=int, default=200000, help="rows of the row-heavy document (0: none)")
    p.add_argument("--golden", action="store_true", help="run the command-line golden cases with both")
    p.add_argument("--batch", action="store_true", help="compare the batch run (bench/compare_batch.py)")
    p.add_argument("--orders", type=int, default=120, help="orders of the batch")
    p.add_argument("--instructions", action="store_true", help="count instructions of the 10 MB one-shot")
    p.add_argument("--keep", help="work in this folder and leave it")
    a = p.parse_args()
    programs = {"old": os.path.abspath(a.old), "new": os.path.abspath(a.new)}
    for side, program in programs.items():
        if not os.access(program, os.X_OK):
            sys.exit(f"no program at {program} (--{side})")
    if a.instructions and 10 not in a.mb:
        a.mb.append(10)

    print(conditions.header())
    print(f"old: {programs['old']}\nnew: {programs['new']}", flush=True)
    work = a.keep or tempfile.mkdtemp(prefix="korvane-same-")
    os.makedirs(work, exist_ok=True)
    comparison = Comparison()
    try:
        docs = []
        for mb in a.mb:
            doc = os.path.join(work, f"doc-{mb:g}mb.xml")
            subprocess.run([sys.executable, os.path.join(HERE, "make_document.py"), "--mb", str(mb), doc],
                           check=True, capture_output=True)
            docs.append((f"the {mb:g} MB document", doc, "bench"))
        if a.tiny_rows:
            doc = os.path.join(work, "tiny-rows.xml")
            hostile.write_repeated(doc, hostile.HEAD, lambda i: "<I><V>1</V></I>", a.tiny_rows, "</Doc>")
            docs.append((f"{a.tiny_rows} one-value rows", doc, "h"))
        one_shot(programs, work, docs, comparison)
        if a.golden:
            golden(programs, comparison)
        if a.batch:
            batches(programs, a.orders, comparison)
        if a.instructions:
            instructions(programs, work, os.path.join(work, "doc-10mb.xml"))
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)
    print("all the same" if not comparison.failed else f"{comparison.failed} differences")
    sys.exit(1 if comparison.failed else 0)


if __name__ == "__main__":
    main()
