#!/usr/bin/env python3
"""Times Korvane on hostile inputs: documents of unusual shapes (unclosed
elements, many attributes, many distinct unknown chains, processing
instructions, one huge text node, one element with a million attributes,
millions of tiny elements), and long values against the acceptor functions
that search.

Usage: hostile.py [--korvane build/korvane] [--repeat N] [--keep DIR]
                  [--only SHAPE ...] [--text-mb N] [--no-acceptors]
                  [--no-batch]

It prints first the load average, the cores and the commit
(bench/conditions.py). Each shape is converted to JSON and to SQL; the table
gives the CPU time (user + system) and the peak resident set of each beside
its goal: the 1 MB shapes within 1 s and 100 MB, the large ones within 2.5
times the file (5 times for the tiny elements) plus the fixed amount the
program takes on a document of one element (the `start-up` line).

The one text node and the element of a million attributes are also loaded
by the batch (`-noui -start`) as the one document of its source table: into
a SQLite file that holds the source table too, and, when KORVANE_PG_PORT
names a PostgreSQL server (run under scripts/with-postgres.sh), into
PostgreSQL with the source table there. Their goal adds the batch's own
start-up amount (the same batch on a document of one element).

Each figure is a whole one-shot JSON conversion (`-noui`), the shortest of
--repeat runs, with its peak resident set (from wait4). For the acceptors,
the same document is also converted without the extraction rule: the
difference is the time of the acceptor body on the value.
"""
import argparse
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import conditions  # noqa: E402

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


def write_project(data, name, settings, templates, rules):
    """Writes the project `name`: the benchmark's config.txt with `settings`
    (key: value text) in place of its own values, its job, the templates,
    every rule file (`rules` by name, the others empty) and an empty ignore
    list of the section `doc`."""
    folder = os.path.join(data, "projects", name)
    shutil.rmtree(folder, ignore_errors=True)
    for sub in ("rules", "templates", "ignores"):
        os.makedirs(os.path.join(folder, sub))
    with open(os.path.join(HERE, "project", "config.txt")) as f:
        config = f.read()
    settings = dict(settings)
    lines = []
    for line in config.splitlines():
        key = line.split(":", 1)[0].strip()
        lines.append("%s: %s" % (key, settings.pop(key)) if key in settings else line)
    with open(os.path.join(folder, "config.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    shutil.copy(os.path.join(HERE, "project", "job.txt"), os.path.join(folder, "job.txt"))
    with open(os.path.join(folder, "templates", "data-templates.vel"), "w") as f:
        f.write(templates)
    for rule in RULES:
        with open(os.path.join(folder, "rules", rule), "w") as f:
            f.write(rules.get(rule, ""))
    open(os.path.join(folder, "ignores", "doc.txt"), "w").close()


def project(data, extract, attributes=False, rows=False):
    settings = {"ignore-tag-attributes": "false"} if attributes else {}
    rules = dict(ROW_FILES) if rows else {"tags-matching-rules.vel": MATCHING}
    if extract:
        rules["complex-extract-rules.vel"] = "doc: [v: [r: [" + extract + "]]]\n"
    write_project(data, "h", settings, ROW_FILES["templates"] if rows else TEMPLATES, rules)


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


BATCH_SHAPES = ("text", "wide")
BATCH_TEMPLATES = "doc: #[texts: #[v: none]]\n"


def quoted(text):
    return '"' + text.replace("^", "^^").replace('"', '^"') + '"'


def psql(*commands):
    args = ["psql", "-h", os.environ.get("KORVANE_PG_SERVER", "127.0.0.1"), "-p", os.environ["KORVANE_PG_PORT"],
            "-U", os.environ.get("KORVANE_PG_USER", "postgres"), "-d", os.environ.get("KORVANE_PG_DB", "korvane_test"),
            "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1"]
    for c in commands:
        args += ["-c", c]
    env = dict(os.environ, PGPASSWORD=os.environ.get("KORVANE_PG_PASS", ""), PGOPTIONS="-c client_min_messages=warning")
    return subprocess.run(args, env=env, check=True, stdout=subprocess.PIPE, text=True).stdout


def batch_project(data, attributes, target):
    """The project `b`: one section `texts` of the value of <V>, the source
    table `xml_files` listing `doc.xml`, in a SQLite file or in PostgreSQL."""
    settings = {"root-xml-folder": quoted(os.path.join(data, "xml")),
                "ignore-tag-attributes": "false" if attributes else "true",
                "connect-to-db-at-project-opening": "true", "sqlite-driver-name": '"SQLite3"'}
    if target == "SQLite":
        settings.update({"source-database": '"SQLite"', "target-database": '"SQLite"',
                         "sqlite-db-path": quoted(os.path.join(data, "batch.db"))})
    else:
        settings.update({"source-database": '"PostgreSQL"', "target-database": '"PostgreSQL"',
                         "db-driver": quoted(os.environ.get("KORVANE_PG_DRIVER", "PostgreSQL Unicode")),
                         "db-server": quoted(os.environ.get("KORVANE_PG_SERVER", "127.0.0.1")),
                         "db-port": quoted(os.environ["KORVANE_PG_PORT"]),
                         "db-name": quoted(os.environ.get("KORVANE_PG_DB", "korvane_test")),
                         "db-user": quoted(os.environ.get("KORVANE_PG_USER", "postgres")),
                         "db-pass": quoted(os.environ.get("KORVANE_PG_PASS", ""))})
    write_project(data, "b", settings, BATCH_TEMPLATES, {"tags-matching-rules.vel": MATCHING})


def reset_batch_tables(data, target):
    if target == "SQLite":
        path = os.path.join(data, "batch.db")
        if os.path.exists(path):
            os.remove(path)
        db = sqlite3.connect(path)
        db.execute("CREATE TABLE texts (v text)")
        db.execute("CREATE TABLE xml_files (id INTEGER PRIMARY KEY, xml_path varchar(200), "
                   "parsing_status varchar(20), processed_date varchar(20))")
        db.execute("INSERT INTO xml_files (xml_path) VALUES ('doc.xml')")
        db.commit()
        db.close()
    else:
        psql("DROP TABLE IF EXISTS texts", "DROP TABLE IF EXISTS xml_files", "DROP TABLE IF EXISTS korvane_loaded_rows",
             "CREATE TABLE texts (v text)",
             "CREATE TABLE xml_files (id serial PRIMARY KEY, xml_path varchar(200), "
             "parsing_status varchar(20), processed_date varchar(20))",
             "INSERT INTO xml_files (xml_path) VALUES ('doc.xml')")


def loaded_length(data, target):
    """Length in bytes of the loaded value and the source row's mark."""
    query = "SELECT (SELECT %s FROM texts), (SELECT parsing_status FROM xml_files)"
    if target == "SQLite":
        # In a process of its own: the value read here would raise the peak of
        # this one, which the next run's child starts with.
        script = ("import sqlite3, sys; db = sqlite3.connect(sys.argv[1]); "
                  "print('%s|%s' % db.execute(sys.argv[2]).fetchone())")
        out = subprocess.run([sys.executable, "-c", script, os.path.join(data, "batch.db"),
                              query % "length(CAST(v AS BLOB))"], check=True, stdout=subprocess.PIPE, text=True)
        length, mark = out.stdout.strip().split("|")
        return int(length), mark
    length, mark = psql(query % "octet_length(v)").strip().split("|")
    return int(length), mark


def batch_table(korvane, data, args):
    targets = ["SQLite"] + (["PostgreSQL"] if os.environ.get("KORVANE_PG_PORT") else [])
    xml = os.path.join(data, "xml")
    os.makedirs(xml, exist_ok=True)
    doc = os.path.join(xml, "doc.xml")
    print("| input | MB | batch target | CPU s | peak MB | goal |")
    print("|---|---|---|---|---|---|")
    for target in targets:
        with open(doc, "w") as f:
            f.write("<Doc><V>v</V></Doc>")
        batch_project(data, False, target)
        fixed = 0
        for _ in range(args.repeat):
            reset_batch_tables(data, target)
            fixed = max(fixed, run([korvane, "-proj=b", "-noui", "-start"], data, True)[1])
        print("| start-up (a document of one element) | | %s | | %.0f | |" % (target, fixed / MiB), flush=True)
        for name in args.only or SHAPES:
            if name not in BATCH_SHAPES:
                continue
            write, attributes, goal, label = SHAPES[name]
            size = write(doc, args)
            expected = 1
            if name == "text":
                # The value is the text between <V> and </V>, its white space at the ends
                # trimmed (read in pieces: the peak of this process would show in the
                # child's, which starts as a copy of it).
                with open(doc, "rb") as f:
                    head = f.read(4096)[len("<Doc><V>"):]
                    f.seek(max(size - 4096, 0))
                    tail = f.read()[:-len("</V></Doc>")]
                expected = (size - len("<Doc><V></V></Doc>") - (len(head) - len(head.lstrip()))
                            - (len(tail) - len(tail.rstrip())))
            batch_project(data, attributes is True, target)
            runs = []
            for _ in range(args.repeat):
                reset_batch_tables(data, target)
                runs.append(run([korvane, "-proj=b", "-noui", "-start"], data, True))
                length, mark = loaded_length(data, target)
                if mark != "success" or length != expected:
                    sys.exit("%s into %s: value of %s bytes loaded (%d expected), source row marked %s"
                             % (name, target, length, expected, mark))
            cpu, peak = min(r[0] for r in runs), max(r[1] for r in runs)
            allowed = goal * size + fixed
            print("| %s | %.1f | %s | %.2f | %.0f | %.1fx + %.0f MB = %.0f MB: %s (%.2fx) |"
                  % (label, size / MiB, target, cpu, peak / MiB, goal, fixed / MiB, allowed / MiB,
                     "met" if peak <= allowed else "NOT met", (peak - fixed) / size), flush=True)
    os.remove(doc)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--korvane", default=os.path.join(ROOT, "build", "korvane"))
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--keep")
    parser.add_argument("--only", nargs="*", choices=sorted(SHAPES), help="the shapes to run (all by default)")
    parser.add_argument("--text-mb", type=int, default=200, help="size of the one text node in MiB")
    parser.add_argument("--no-acceptors", action="store_true", help="only the shapes")
    parser.add_argument("--no-batch", action="store_true", help="no batch rows")
    args = parser.parse_args()
    korvane = os.path.abspath(args.korvane)
    data = args.keep or tempfile.mkdtemp(prefix="korvane-hostile-")
    os.makedirs(data, exist_ok=True)
    print(conditions.header(), flush=True)
    print()
    try:
        shapes_table(korvane, data, args)
        print()
        if not args.no_batch:
            batch_table(korvane, data, args)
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
