#!/usr/bin/env python3
"""Measures the one-shot JSON and SQL conversions against `xmllint --stream --noout`.

    bench/run.py [--korvane build/korvane] [--mb 1 10 100] [--scale-rows 14000]
                 [--repeat 5] [--stat min|median] [--keep DIR]

For every size it writes a document with bench/make_document.py into a
scratch folder, copies bench/project there as the project `bench`, and runs,
one after the other on the same file, the conversion

    korvane -proj=bench -noui -input=<doc> -format=json -output=<folder>

the conversion of the file to SQL (`-format=sql`) and `xmllint --stream
--noout <doc>`, alternately, each --repeat times, taking the shortest wall
time of each (or the median: --stat median; on a machine shared with other
work the shortest time is the steadier figure). It prints first the load
average, the cores and the commit (bench/conditions.py), then the wall time
and CPU time (user + system of the process, from wait4; taken by the same
rule over the runs) of the JSON conversion, its throughput and xmllint's
(MB/s, 1 MB = 1048576 bytes), their wall-time ratio, the peak memory of the
conversion over the file size, the wall and CPU time of the SQL conversion
and its ratio to xmllint's, its peak memory over the file size, and the ratio
time(10x the rows) / time(1x) of the JSON conversion for documents of
--scale-rows and ten times as many rows. Peak memory is the largest resident
set size of the conversion process (from wait4), not counting xmllint.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import conditions  # noqa: E402

MB = 1048576


def run(cmd, cwd):
    """Wall seconds, CPU seconds (user + system) and peak resident set (bytes)
    of one run."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"{' '.join(cmd)} failed with status {code}: {err}")
    return seconds, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024


def make_document(path, mb=None, rows=None):
    size = ["--mb", str(mb)] if mb is not None else ["--rows", str(rows)]
    out = subprocess.run([sys.executable, os.path.join(HERE, "make_document.py"), *size, path],
                         check=True, capture_output=True, text=True)
    return int(out.stdout.strip())


def measure(korvane, data, doc, out, repeat, stat):
    """Wall seconds of the JSON conversion, its CPU seconds, the wall and CPU
    seconds of the SQL conversion and the wall seconds of xmllint (each by
    `stat` over the runs), the largest peak of the JSON conversion and that of
    the SQL conversion."""
    conv, conv_cpu, sql, sql_cpu, lint, peak, sql_peak = [], [], [], [], [], 0, 0
    for _ in range(repeat):
        s, cpu, rss = run([korvane, "-proj=bench", "-noui", f"-input={doc}", "-format=json", f"-output={out}"], data)
        conv.append(s)
        conv_cpu.append(cpu)
        peak = max(peak, rss)
        s, cpu, rss = run([korvane, "-proj=bench", "-noui", f"-input={doc}", "-format=sql", f"-output={out}"], data)
        sql.append(s)
        sql_cpu.append(cpu)
        sql_peak = max(sql_peak, rss)
        s, _, _ = run(["xmllint", "--stream", "--noout", doc], data)
        lint.append(s)
    pick = min if stat == "min" else statistics.median
    return pick(conv), pick(conv_cpu), pick(sql), pick(sql_cpu), pick(lint), peak, sql_peak


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--korvane", default=os.path.join(ROOT, "build", "korvane"))
    p.add_argument("--mb", type=float, nargs="*", default=[1, 10, 100])
    p.add_argument("--scale-rows", type=int, default=14000)
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--stat", choices=("min", "median"), default="min")
    p.add_argument("--keep", help="work in this folder and leave it")
    a = p.parse_args()
    korvane = os.path.abspath(a.korvane)
    if not os.access(korvane, os.X_OK):
        sys.exit(f"no program at {korvane}: build it first (scripts/build.sh)")
    if shutil.which("xmllint") is None:
        sys.exit("xmllint not found (Debian package libxml2-utils, scripts/setup.sh)")

    work = a.keep or tempfile.mkdtemp(prefix="korvane-bench-")
    data = os.path.join(work, "data")
    out = os.path.join(work, "out")
    shutil.rmtree(os.path.join(data, "projects", "bench"), ignore_errors=True)
    os.makedirs(os.path.join(data, "logs"), exist_ok=True)
    os.makedirs(out, exist_ok=True)
    # copy2 keeps the files' times, as a project that has been lying there.
    shutil.copytree(os.path.join(HERE, "project"), os.path.join(data, "projects", "bench"),
                    copy_function=shutil.copy2)

    print(conditions.header())
    print(f"korvane: {korvane}  repeat: {a.repeat} ({a.stat} of the runs)")
    print(f"{'document':>26} {'rows':>8} {'korvane s':>10} {'cpu s':>7} {'MB/s':>7} {'xmllint s':>10} {'MB/s':>7}"
          f" {'ratio':>6} {'peak/file':>9} {'sql s':>7} {'cpu s':>7} {'sql ratio':>9} {'sql peak/file':>13}")

    def line(name, doc, rows):
        size = os.path.getsize(doc)
        conv, conv_cpu, sql, sql_cpu, lint, peak, sql_peak = measure(korvane, data, doc, out, a.repeat, a.stat)
        print(f"{name:>26} {rows:>8} {conv:>10.3f} {conv_cpu:>7.3f} {size / MB / conv:>7.1f} {lint:>10.3f}"
              f" {size / MB / lint:>7.1f} {conv / lint:>6.2f} {peak / size:>9.2f} {sql:>7.3f} {sql_cpu:>7.3f}"
              f" {sql / lint:>9.2f} {sql_peak / size:>13.2f}", flush=True)
        return conv

    try:
        for mb in a.mb:
            doc = os.path.join(work, f"doc-{mb:g}mb.xml")
            rows = make_document(doc, mb=mb)
            line(f"{os.path.getsize(doc) / MB:.1f} MB", doc, rows)
            os.remove(doc)
        one = os.path.join(work, "scale-1x.xml")
        ten = os.path.join(work, "scale-10x.xml")
        make_document(one, rows=a.scale_rows)
        make_document(ten, rows=10 * a.scale_rows)
        t1 = line(f"1x rows ({os.path.getsize(one) / MB:.1f} MB)", one, a.scale_rows)
        t10 = line(f"10x rows ({os.path.getsize(ten) / MB:.1f} MB)", ten, 10 * a.scale_rows)
        print(f"time(10x rows) / time(1x rows): {t10 / t1:.2f}")
    finally:
        if not a.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
