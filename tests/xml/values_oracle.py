#!/usr/bin/env python3
"""Checks the values of converted documents against Python's XML parser.

Usage: values_oracle.py <korvane binary> [documents, default 1000] [first seed, default 1]

Writes random documents for a small project (a repeated Item holding a
repeated Part, their children optional and in random order, values that
begin with letters of any script, digits, symbols, blanks or line breaks and
hold entities, character references and apostrophes), has the program
convert them all in one batch run (the source table in SQLite, each document
posted as JSON to a small HTTP server here), and compares each JSON document
with what xml.etree reads from the same file: every value in its own
instance, after the blank and quote rules of the value clean-up; a child
that is missing, empty or white space alone gives null. Exit status 0 when
every document agrees, 1 with the first differences otherwise.
"""
import http.server
import json
import os
import random
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLE = os.path.join(ROOT, "examples", "projects", "invoices")

TEMPLATE = """#[
    doc: #[
        main: #[
            title: none
            items: [
                item: [
                    a: none
                    b: none
                    c: none
                    parts: [
                        part: [
                            x: none
                            y: none
                        ]
                    ]
                ]
            ]
        ]
    ]
]
"""

RULES = {
    "tags-matching-rules.vel": """doc: #[
    title: ["Doc Title"]
    a: ["Doc Items Item A"]
    b: ["Doc Items Item B"]
    c: ["Doc Items Item C"]
    x: ["Doc Items Item Parts Part X"]
    y: ["Doc Items Item Parts Part Y"]
]
""",
    "grow-rules.vel": 'doc: [\n    item: ["Item"]\n    part: ["Part"]\n]\n',
    "injection-rules.vel": "doc: [\n    inject-tag-to-every-children: []\n    enumerate-nodes: []\n"
                           "    change-value-for-this-tag: []\n    injection-tag-and-recipients: []\n]\n",
    "tags-casting-rules.vel": "doc: [\n    integer-list: [[to-integer to-float] []]\n"
                              "    float-list: [[to-float] []]\n    bool-list: [[reduce to-word] []]\n]\n",
    "complex-extract-rules.vel": "doc: []\n",
    "node-move-rules.vel": "doc: []\n",
    "db-uniq-keys-constraints-rules.vel": "doc: []\n",
}

# Beginnings of values: letters of several scripts, digits, symbols, blanks,
# line breaks, references and quotes, as they are written in the document.
HEADS = [
    "\u00d6lm\u00fchle", "\u00e9cole", "\u0401\u043b\u043a\u0430", "\u6771\u4eac", "Zo\u00eb", "\u0416\u0438\u0432",
    "\u03b1\u03b2", "\u0639\u0631\u0628\u064a", "Plain", "x", "42", "0.5", ".5 kg", "/usr/share", "[1]",
    "\u20ac 12,50", "&amp; Sons", "*", "(p)", "-7", "#h", "%", "?", "!", "~", " ", "   ", "\n  ", "\n", "\t",
    "&lt;b&gt;", "&apos;", "&quot;", "&#233;t\u00e9", "&#x4E2D;", "&#x1F600;", "&#65;", "'", '"', "O'Brien",
    "&amp;lt;",
]
PIECES = [
    "word", "\u0436", "\u00df", "\u6f22", " ", "  ", "\n", "\n    ", "\t", "'", '"', "&amp;", "&lt;", "&gt;",
    "&apos;", "&quot;", "&#233;", "&#xE9;", "&#x1F600;", "&#1025;", "&amp;amp;", "&amp;#233;", "1", ",", ";",
    "=", "/", ">", "$", "\u00a0",
]


def value_text(rng):
    """A value as the document writes it (never a reference to white space)."""
    kind = rng.random()
    if kind < 0.05:
        return rng.choice(["", " ", "\n    ", " \t\n "])  # no value at all
    if kind < 0.12:
        inner = rng.choice(["x", "a b", "it's", "", "&amp;", "\u00e9"])
        quote = rng.choice(["'", '"', "&apos;", "&quot;"])
        return rng.choice(["", " ", "\n  "]) + quote + inner + quote + rng.choice(["", " ", "\n"])
    text = rng.choice(HEADS)
    for _ in range(rng.randint(0, 5)):
        text += rng.choice(PIECES)
    if text.strip(" \t\n") == "":
        text += "z"
    return text


def element(rng, name, indent):
    pad = rng.choice(["", "\n" + indent])
    if rng.random() < 0.04:
        return pad + "<%s/>" % name
    return pad + "<%s>%s</%s>" % (name, value_text(rng), name)


def children(rng, names, indent, make=None):
    """Each name at most once, some missing, in random order; `make` writes
    the children that are no values (by name)."""
    chosen = [n for n in names if rng.random() < 0.7]
    rng.shuffle(chosen)
    parts = [make[n]() if make and n in make else element(rng, n, indent) for n in chosen]
    if rng.random() < 0.1:
        parts.insert(rng.randint(0, len(parts)), "<Other>%s</Other>" % value_text(rng))
    return "".join(parts)


def document(rng):
    def part():
        return "\n      <Part>" + children(rng, ["X", "Y"], "        ") + "\n      </Part>"

    def parts():
        return "\n    <Parts>" + "".join(part() for _ in range(rng.randint(0, 3))) + "\n    </Parts>"

    def item():
        attrs = ' id="%d"' % rng.randint(1, 9) if rng.random() < 0.2 else ""
        return "\n  <Item%s>" % attrs + children(rng, ["A", "B", "C", "Parts"], "    ", {"Parts": parts}) + \
            "\n  </Item>"

    head = '<?xml version="1.0" encoding="UTF-8"?>\n' if rng.random() < 0.5 else ""
    title = value_text(rng)
    title = "<Title>%s</Title>" % (title if title.strip(" \t\n") else "t")
    items = "".join(item() for _ in range(rng.randint(0, 5)))
    # The title comes first: a top-level value read after the items would be
    # looked for from inside the last of them.
    return head + "<Doc>\n" + title + "\n<Items>%s\n</Items>\n</Doc>\n" % items


def cleaned(text):
    """The value as the clean-up leaves it; None for no value."""
    if text is None or text.strip(" \t\n\r") == "":
        return None
    text = text.strip(" \t\n\r\v\f")
    if len(text) >= 2 and text[0] == "'" and text[-1] == "'":
        text = '"' + text[1:-1] + '"'
    text = re.sub(" +", " ", text).strip(" ")
    if len(text) >= 3 and text[0] == '"' and text[-1] == '"' and '"' not in text[1:-1]:
        text = text[1:-1]
    return text


def expected(path):
    root = ET.parse(path).getroot()

    def value(parent, name):
        found = parent.find(name)
        return cleaned(found.text if found is not None else None)

    items = []
    for item in root.find("Items").findall("Item"):
        parts = []
        holder = item.find("Parts")
        for part in holder.findall("Part") if holder is not None else []:
            parts.append({"x": value(part, "X"), "y": value(part, "Y")})
        items.append({"a": value(item, "A"), "b": value(item, "B"), "c": value(item, "C"), "parts": parts})
    return {"title": value(root, "Title"), "items": items}


def converted(body):
    doc = json.loads(body)
    items = [{"a": i.get("a"), "b": i.get("b"), "c": i.get("c"),
              "parts": [{"x": p.get("x"), "y": p.get("y")} for p in i.get("parts", [])]}
             for i in doc.get("items", [])]
    return {"title": doc.get("title"), "items": items}


# The settings that differ from the example project's.
SETTINGS = {
    "root-xml-folder": '"xml"',
    "connect-to-db-at-project-opening": "true",
    "target-database": '"NoSQL"',
    "sqlite-driver-name": '"SQLite3"',
    "sqlite-db-path": '"batch.db"',
    "append-subsection-name-to-nosql-url": "false",
}


def write_project(project, settings, template, rules, ignores):
    """A project folder from the shipped example's config.txt (each of
    `settings` replacing its key's line) and job.txt, with the data template
    `template`, the rule files `rules` (file name to text) and the ignore
    lists `ignores` (section to text)."""
    for sub in ("rules", "templates", "ignores"):
        os.makedirs(os.path.join(project, sub))
    with open(os.path.join(EXAMPLE, "config.txt")) as f:
        config = f.read()
    for key, value in settings.items():
        config, n = re.subn(r"(?m)^%s: .*$" % re.escape(key), "%s: %s" % (key, value), config)
        assert n == 1, key
    with open(os.path.join(project, "config.txt"), "w") as f:
        f.write(config)
    shutil.copy(os.path.join(EXAMPLE, "job.txt"), os.path.join(project, "job.txt"))
    with open(os.path.join(project, "templates", "data-templates.vel"), "w") as f:
        f.write(template)
    for name, text in rules.items():
        with open(os.path.join(project, "rules", name), "w") as f:
            f.write(text)
    for section, text in ignores.items():
        with open(os.path.join(project, "ignores", section + ".txt"), "w") as f:
            f.write(text)


def make_project(data, url):
    write_project(os.path.join(data, "projects", "oracle"), dict(SETTINGS, **{"nosql-url": '"%s"' % url}), TEMPLATE,
                  RULES, {"doc": '["Doc" "Items" "Item" "Other"]\n["Doc" "Items" "Item" "Parts" "Part" "Other"]\n'})
    os.makedirs(os.path.join(data, "xml"))


def make_source(data, seeds):
    with sqlite3.connect(os.path.join(data, "batch.db")) as db:
        # The marks of a thousand rows commit one by one: in write-ahead
        # mode they need no journal file each, which is all this test's
        # waiting on a busy disk.
        db.execute("PRAGMA journal_mode=WAL")
        db.execute("CREATE TABLE xml_files (id INTEGER, xml_path varchar(200), parsing_status varchar(20), "
                   "processed_date varchar(20), forced_processing INTEGER, filling_percent_stat INTEGER)")
        db.executemany("INSERT INTO xml_files (id, xml_path) VALUES (?, ?)",
                       [(seed, "doc-%d.xml" % seed) for seed in seeds])
    for seed in seeds:
        with open(os.path.join(data, "xml", "doc-%d.xml" % seed), "w", encoding="utf-8", newline="\n") as f:
            f.write(document(random.Random(seed)))


class Store(http.server.BaseHTTPRequestHandler):
    """Keeps the body of every POST, in the order they come."""
    bodies = []

    def do_POST(self):
        Store.bodies.append(self.rfile.read(int(self.headers.get("Content-Length", 0))))
        self.send_response(201)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def check(korvane, count, first, expected, converted, options=()):
    """Converts `count` documents from seed `first` in one batch run and
    compares each posted JSON document (`converted`) with the parser's reading
    of its file (`expected`); prints the first differences. True when all
    agree."""
    seeds = list(range(first, first + count))
    data = tempfile.mkdtemp(prefix="korvane_oracle_")
    server = http.server.HTTPServer(("127.0.0.1", 0), Store)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        make_project(data, "http://127.0.0.1:%d/docs" % server.server_address[1])
        make_source(data, seeds)
        run = subprocess.run([korvane, "-proj=oracle", "-noui", "-start"] + list(options), cwd=data,
                             capture_output=True, timeout=600)
        reports = []
        if run.returncode != 0 or len(Store.bodies) != count:
            reports.append("the batch run ended with status %d after %d of %d documents\n%s" % (
                run.returncode, len(Store.bodies), count, run.stdout.decode(errors="replace")[-3000:]))
        for seed, body in zip(seeds, Store.bodies):
            path = os.path.join(data, "xml", "doc-%d.xml" % seed)
            want, got = expected(path), converted(body)
            if want != got:
                with open(path, encoding="utf-8") as f:
                    reports.append("seed %d\ndocument:\n%s\nparser:    %s\nconverted: %s\n" % (
                        seed, f.read(), json.dumps(want, ensure_ascii=False), json.dumps(got, ensure_ascii=False)))
    finally:
        server.shutdown()
        shutil.rmtree(data, ignore_errors=True)
    for report in reports[:3]:
        print(report)
    print("%d of %d documents differ" % (len(reports), count))
    return not reports


def main_of(usage, default_count, template, rules, settings, make_document, expected, converted, options=()):
    """The main of an oracle that writes its own project (`template`, `rules`,
    the `settings` that differ from this one's) and documents
    (`make_document`): the arguments as this one takes them, its exit status."""
    global TEMPLATE, RULES, document
    if len(sys.argv) < 2:
        sys.exit(usage)
    count = int(sys.argv[2]) if len(sys.argv) > 2 else default_count
    first = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    TEMPLATE, RULES, document = template, rules, make_document
    SETTINGS.update(settings)
    return 0 if check(os.path.abspath(sys.argv[1]), count, first, expected, converted, options) else 1


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    first = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    return 0 if check(os.path.abspath(sys.argv[1]), count, first, expected, converted) else 1


if __name__ == "__main__":
    sys.exit(main())
