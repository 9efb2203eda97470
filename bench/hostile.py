#!/usr/bin/env python3
"""Times Korvane on hostile inputs: documents of unusual shapes (unclosed
elements, many attributes, many distinct unknown chains, processing
instructions, one huge text node, one element with a million attributes,
millions of tiny elements), and long values against the acceptor functions
that search.

Usage: hostile.py [--korvane build/korvane] [--repeat N] [--keep DIR]
                  [--only SHAPE ...] [--text-mb N] [--no-acceptors]

Each shape is converted to JSON and to SQL; the table gives the CPU time
(user + system) and the peak resident set of each beside its goal: the 1 MB
shapes within 1 s and 100 MB, the large ones within 2.5 times the file (5
times for the tiny elements) plus the fixed amount the program takes on a
document of one element (the `start-up` line).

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


def run(cmd, cwd, cpu=False):
    """Wall seconds (CPU seconds with `cpu`) and peak resident set (bytes) of one run."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(cmd)} failed with status {os.waitstatus_to_exitcode(status)}")
    if cpu:
        seconds = usage.ru_utime + usage.ru_stime
    return seconds, usage.ru_maxrss * 1024


def best(korvane, data, doc, repeat):
    out = os.path.join(data, "out")
    os.makedirs(out, exist_ok=True)
    runs = [run([korvane, "-proj=h", "-noui", "-su", "-input=" + doc, "-format=json", "-output=" + out], data)
            for _ in range(repeat)]
    return min(r[0] for r in runs), max(r[1] for r in runs)


# Rows: every <I> grows a row of its own with its <V>.
ROW_FILES = {"templates": "doc: #[main: #[items: [i: [v: none]]]]\n",
             "tags-matching-rules.vel": 'doc: #[v: ["Doc I V"]]\n',
             "grow-rules.vel": 'doc: [i: ["I"]]\n'}


def project(data, extract, attributes=False, rows=False):
    folder = os.path.join(data, "projects", "h")
    shutil.rmtree(folder, ignore_errors=True)
    for sub in ("rules", "templates", "ignores"):
        os.makedirs(os.path.join(folder, sub))
    with open(os.path.join(HERE, "project", "config.txt")) as f:
        config = f.read()
    if attributes:
        config = config.replace("ignore-tag-attributes: true", "ignore-tag-attributes: false")
    with open(os.path.join(folder, "config.txt"), "w") as f:
        f.write(config)
    shutil.copy(os.path.join(HERE, "project", "job.txt"), os.path.join(folder, "job.txt"))
    with open(os.path.join(folder, "templates", "data-templates.vel"), "w") as f:
        f.write(ROW_FILES["templates"] if rows else TEMPLATES)
    for name in RULES:
        with open(os.path.join(folder, "rules", name), "w") as f:
            if rows:
                f.write(ROW_FILES.get(name, ""))
            else:
                f.write(MATCHING if name == "tags-matching-rules.vel" else "")
    if extract:
        with open(os.path.join(folder, "rules", "complex-extract-rules.vel"), "w") as f:
            f.write("doc: [v: [r: [" + extract + "]]]\n")
    open(os.path.join(folder, "ignores", "doc.txt"), "w").close()


def write_repeated(path, head, piece, count, tail):
    """Writes head, piece(i) for i below count, tail; returns the size in bytes."""
    with open(path, "w") as f:
        f.write(head)
        batch = []
        for i in range(count):
            batch.append(piece(i))
            if len(batch) == 65536:
                f.write("".join(batch))
                batch = []
        f.write("".join(batch))
        f.write(tail)
    return os.path.getsize(path)


def write_text_node(path, mb):
    with open(path, "w") as f:
        f.write("<Doc><V>")
        chunk = "Lorem ipsum dolor sit amet " * 38836  # about 1 MiB
        for _ in range(mb):
            f.write(chunk)
        f.write("</V></Doc>")
    return os.path.getsize(path)


# Every document has one value that fills the template's Slot, so that it is
# a document (one that fills no Slot is refused with status 2 before its
# output) and each shape measures the whole conversion.
HEAD = '<?xml version="1.0"?>\n<Doc><V>v</V>'
# name -> (writer(path, args) -> size, attributes read, goal: "1MB" or a
# multiple of the file)
SHAPES = {
    "unclosed": (lambda p, a: write_repeated(p, HEAD, lambda i: "<e%d>" % (i % 7), 300000, ""), False, "1MB",
                 "300,000 unclosed unknown tags"),
    "attributes": (lambda p, a: write_repeated(p, HEAD, lambda i: '<E a%d="%d" b="x" c="y" d="z" e="w" f="v"/>'
                                               % (i % 9, i) if i % 6 == 0 else "", 120000, "</Doc>"), True, "1MB",
                   "120,000 attributes"),
    "chains": (lambda p, a: write_repeated(p, HEAD, lambda i: "<x%d>v</x%d>" % (i, i), 70000, "</Doc>"), False, "1MB",
               "70,000 distinct unknown chains"),
    "instructions": (lambda p, a: write_repeated(p, HEAD, lambda i: "<?p %d?>" % (i % 10), 150000, "</Doc>"), False,
                     "1MB", "150,000 processing instructions"),
    "text": (lambda p, a: write_text_node(p, a.text_mb), False, 2.5, "one text node of --text-mb MiB"),
    "wide": (lambda p, a: write_repeated(p, "<Doc><V ", lambda i: 'a%d="1" ' % i, 1000000, ">v</V></Doc>"), True, 2.5,
             "one element with 1,000,000 attributes"),
    "tiny": (lambda p, a: write_repeated(p, HEAD, lambda i: "<I><V>1</V></I>", 2000000, "</Doc>"), False, 5.0,
             "2,000,000 <I><V>1</V></I>"),
    "tiny-rows": (lambda p, a: write_repeated(p, HEAD, lambda i: "<I><V>1</V></I>", 2000000, "</Doc>"), "rows", 5.0,
                  "2,000,000 <I><V>1</V></I>, a row each"),
}


def shapes_table(korvane, data, args):
    out = os.path.join(data, "out")
    os.makedirs(out, exist_ok=True)
    project(data, None)
    small = os.path.join(data, "small.xml")
    with open(small, "w") as f:
        f.write("<Doc><V>v</V></Doc>")
    fixed = max(run([korvane, "-proj=h", "-noui", "-input=" + small, "-format=" + fmt, "-output=" + out], data,
                    True)[1] for fmt in ("json", "sql") for _ in range(args.repeat))
    print("start-up (a document of one element): peak %.0f MB" % (fixed / MiB))
    print()
    print("| input | MB | format | CPU s | peak MB | goal |")
    print("|---|---|---|---|---|---|")
    for name in args.only or SHAPES:
        write, attributes, goal, label = SHAPES[name]
        doc = os.path.join(data, name + ".xml")
        size = write(doc, args)
        project(data, None, attributes is True, attributes == "rows")
        for fmt in ("json", "sql"):
            runs = [run([korvane, "-proj=h", "-noui", "-input=" + doc, "-format=" + fmt, "-output=" + out], data, True)
                    for _ in range(args.repeat)]
            cpu, peak = min(r[0] for r in runs), max(r[1] for r in runs)
            if goal == "1MB":
                target = "1 s, 100 MB: %s" % ("met" if cpu <= 1 and peak <= 100 * MiB else "NOT met")
            else:
                allowed = goal * size + fixed
                target = "%.1fx + %.0f MB = %.0f MB: %s (%.2fx)" % (goal, fixed / MiB, allowed / MiB,
                                                                  "met" if peak <= allowed else "NOT met",
                                                                  (peak - fixed) / size)
            print("| %s | %.1f | %s | %.2f | %.0f | %s |" % (label, size / MiB, fmt, cpu, peak / MiB, target),
                  flush=True)
        os.remove(doc)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvane", default=os.path.join(ROOT, "build", "korvane"))
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--keep")
    parser.add_argument("--only", nargs="*", choices=sorted(SHAPES), help="the shapes to run (all by default)")
    parser.add_argument("--text-mb", type=int, default=200, help="size of the one text node in MiB")
    parser.add_argument("--no-acceptors", action="store_true", help="only the shapes")
    args = parser.parse_args()
    korvane = os.path.abspath(args.korvane)
    data = args.keep or tempfile.mkdtemp(prefix="korvane-hostile-")
    os.makedirs(data, exist_ok=True)
    try:
        shapes_table(korvane, data, args)
        print()
        if args.no_acceptors:
            return
        print("| input | korvane s | peak MB |")
        print("|---|---|---|")
        project(data, None)
        # Elements opened and never closed: every value has a new, longer chain
        # that no rule matches (recorded, then bounded; "-su" is not given here).
        unclosed = os.path.join(data, "unclosed.xml")
        with open(unclosed, "w") as f:
            f.write(HEAD)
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
