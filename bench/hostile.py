#!/usr/bin/env python3
"""Times Korvane on hostile inputs: a document of unclosed elements, and
long values against the acceptor functions that search.

Usage: hostile.py [--korvane build/korvane] [--repeat N] [--keep DIR]

Each figure is a whole one-shot JSON conversion (`-noui`), the shortest of
--repeat runs, with its peak resident set (from wait4). For the acceptors,
the same document is also converted without the extraction rule: the
difference is the time of the acceptor body on the value.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MiB = 1048576

TEMPLATES = "doc: #[main: #[v: none r: none]]\n"
MATCHING = 'doc: #[v: ["Doc V"]]\n'
RULES = ("tags-matching-rules.vel", "complex-extract-rules.vel", "db-uniq-keys-constraints-rules.vel",
         "grow-rules.vel", "injection-rules.vel", "tags-casting-rules.vel", "node-move-rules.vel")

# (name, value, body); None for no extraction rule.
ACCEPTORS = [
    ("capture (\\d+)[.,](\\d+) on 100,000 digits", "7" * 100000, "capture tag-value {(\\d+)[.,](\\d+)} 1"),
    ("capture (a+)b on 1 MiB of a", "a" * MiB, "capture tag-value {(a+)b} 1"),
    ("match (a|aa)+$ on 1 MiB of a", "a" * MiB, "match tag-value {(a|aa)+$}"),
    ("find a 301-byte needle in 1 MiB of a", "a" * MiB, "find tag-value {" + "a" * 300 + "c}"),
    ("replace a 301-byte needle in 1 MiB of a", "a" * MiB, "length? replace tag-value {" + "a" * 300 + "c} {x}"),
    ("split 1 MiB of aaaaaaaaab on b", "aaaaaaaaab" * (MiB // 10), "length? split tag-value {b}"),
    ("replace \u00c4 in 1 MiB of ab\u00e4c", "ab\u00e4c" * (MiB // 5), "length? replace tag-value {\u00c4} {e}"),
    ("find 256 KiB of aaaaaaaaab in itself", "aaaaaaaaab" * (MiB // 40), "find tag-value tag-value"),
    ("split 1 MiB of - on -", "-" * MiB, "length? split tag-value {-}"),
]


def run(cmd, cwd):
    """Wall seconds and peak resident set (bytes) of one run."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(cmd)} failed with status {os.waitstatus_to_exitcode(status)}")
    return seconds, usage.ru_maxrss * 1024


def best(korvane, data, doc, repeat):
    out = os.path.join(data, "out")
    os.makedirs(out, exist_ok=True)
    runs = [run([korvane, "-proj=h", "-noui", "-su", "-input=" + doc, "-format=json", "-output=" + out], data)
            for _ in range(repeat)]
    return min(r[0] for r in runs), max(r[1] for r in runs)


def project(data, extract):
    folder = os.path.join(data, "projects", "h")
    shutil.rmtree(folder, ignore_errors=True)
    for sub in ("rules", "templates", "ignores"):
        os.makedirs(os.path.join(folder, sub))
    shutil.copy(os.path.join(HERE, "project", "config.txt"), os.path.join(folder, "config.txt"))
    shutil.copy(os.path.join(HERE, "project", "job.txt"), os.path.join(folder, "job.txt"))
    with open(os.path.join(folder, "templates", "data-templates.vel"), "w") as f:
        f.write(TEMPLATES)
    for name in RULES:
        with open(os.path.join(folder, "rules", name), "w") as f:
            f.write(MATCHING if name == "tags-matching-rules.vel" else "")
    if extract:
        with open(os.path.join(folder, "rules", "complex-extract-rules.vel"), "w") as f:
            f.write("doc: [v: [r: [" + extract + "]]]\n")
    open(os.path.join(folder, "ignores", "doc.txt"), "w").close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvane", default=os.path.join(ROOT, "build", "korvane"))
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--keep")
    args = parser.parse_args()
    korvane = os.path.abspath(args.korvane)
    data = args.keep or tempfile.mkdtemp(prefix="korvane-hostile-")
    os.makedirs(data, exist_ok=True)
    try:
        print("| input | korvane s | peak MB |")
        print("|---|---|---|")
        project(data, None)
        # Elements opened and never closed: every value has a new, longer chain
        # that no rule matches (recorded, then bounded; "-su" is not given here).
        unclosed = os.path.join(data, "unclosed.xml")
        with open(unclosed, "w") as f:
            f.write('<?xml version="1.0"?>\n<Doc>')
            size, n = 0, 0
            while size < MiB:
                piece = "<e%d>v" % (n % 7)
                f.write(piece)
                size += len(piece)
                n += 1
        out = os.path.join(data, "out")
        os.makedirs(out, exist_ok=True)
        runs = [run([korvane, "-proj=h", "-noui", "-input=" + unclosed, "-format=json", "-output=" + out], data)
                for _ in range(args.repeat)]
        print("| 1 MiB of unclosed elements | %.2f | %.0f |" % (min(r[0] for r in runs), max(r[1] for r in runs) / MiB))

        print()
        print("| acceptor body on the value | body ms | conversion s | peak MB |")
        print("|---|---|---|---|")
        for name, value, body in ACCEPTORS:
            doc = os.path.join(data, "value.xml")
            with open(doc, "w", encoding="utf-8") as f:
                f.write("<Doc><V>" + value + "</V></Doc>")
            project(data, None)
            base, _ = best(korvane, data, doc, args.repeat)
            project(data, body)
            seconds, peak = best(korvane, data, doc, args.repeat)
            print("| %s | %.0f | %.2f | %.0f |" % (name, max(seconds - base, 0) * 1000, seconds, peak / MiB))
    finally:
        if not args.keep:
            shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    main()
