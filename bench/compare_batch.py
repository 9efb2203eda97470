#!/usr/bin/env python3
"""Runs the same batch with two builds of the program and compares what each left.

    bench/compare_batch.py OLD_KORVANE NEW_KORVANE [--orders 120] [--keep DIR]

It needs a PostgreSQL server; without KORVANE_PG_PORT in the environment it
runs itself again under scripts/with-postgres.sh. With bench/make_orders.py's
orders (and the fill percentage asked for) it runs

    korvane -proj=orders -noui -start

with each program into three targets, from empty target tables and an
unprocessed source table each time:

- PostgreSQL: the source table and the target tables in one database;
- SQLite: a PostgreSQL source table, the target tables in a SQLite file (the
  marks go through the target's `korvane_loaded_rows`);
- SQLite, one file: source and target tables in one SQLite file.

The job reads the source table in pages of 50 rows whose `forced_processing`
is set (every mark clears it), and its last row names an empty file, so every
run also makes a "failure" mark and ends on it. For each run it keeps the exit status, the
printed lines, every target table, the source table with its marks and what
`korvane_loaded_rows` holds, dates and GUIDs masked, and prints the
differences between the two programs (none: exit status 0).
"""
import argparse
import difflib
import os
import re
import sqlite3
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import batch  # noqa: E402
import make_orders  # noqa: E402

SOURCE_DDL = ("CREATE TABLE xml_files (id {id} PRIMARY KEY, xml_path varchar(200), parsing_status varchar(20), "
              "processed_date varchar(20), filling_percent_stat integer, forced_processing integer)")
# The job selects the rows whose `forced_processing` is set, so that every
# mark also clears it.
JOB = ('job-number: 1\nxml-table-name: "xml_files"\nlimit: 50\norder_by: {id ASC}\n'
       'select-fields: [id xml_path]\nwhere-condition: [[forced_processing: "NOT NULL"]]\n')
MASKS = [
    (re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d(:\d\d(\.\d+)?)?"), "<date>"),
    (re.compile(r"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}"), "<guid>"),
    (re.compile(r"/tmp/[^\s\"']*compare-(old|new)-[^/\s]*"), "<data>"),
    (re.compile(r"\b\d+:\d\d:\d\d\.\d+\b"), "<time>"),
    (re.compile(r"\b\d+(\.\d+)? ?(ms|s|seconds)\b"), "<time>"),
]


def masked(text):
    for pattern, replacement in MASKS:
        text = pattern.sub(replacement, text)
    return text


def dump_pg(pg, tables):
    lines = []
    for table, order in tables:
        exists = pg.rows(f"SELECT to_regclass('{table}') IS NOT NULL")
        if exists != ["t"]:
            continue
        lines.append(f"-- {table}")
        lines += sorted(pg.rows(f"SELECT * FROM {table} ORDER BY {order}"))
    return lines


def dump_sqlite(path, tables):
    db = sqlite3.connect(path)
    lines = []
    for table, order in tables:
        if not db.execute("SELECT 1 FROM sqlite_master WHERE name = ?", (table,)).fetchall():
            continue
        lines.append(f"-- {table}")
        lines += sorted("|".join("" if v is None else str(v) for v in row)
                        for row in db.execute(f"SELECT * FROM {table} ORDER BY {order}"))
    db.close()
    return lines


TARGET_TABLES = [(t, ", ".join(c)) for t, c in make_orders.TABLES.items()] + [
    ("korvane_loaded_rows", "source_table, row_id")]
SOURCE_TABLES = [("xml_files", "id")]


def run_all(korvane, data, orders, pg):
    """What one program leaves in the three targets, as lines of text."""
    xml_folder = os.path.join(data, "xml")
    sqlite_file = os.path.join(data, "target.db")
    paths = [o.file for o in orders] + ["empty.xml"]
    open(os.path.join(xml_folder, "empty.xml"), "w").close()
    values = ", ".join(f"('{p}', 1)" for p in paths)

    def reset_pg(with_target):
        pg.run("DROP TABLE IF EXISTS xml_files", "DROP TABLE IF EXISTS korvane_loaded_rows",
               SOURCE_DDL.format(id="serial"), f"INSERT INTO xml_files (xml_path, forced_processing) VALUES {values}",
               *[f"DROP TABLE IF EXISTS {t}" for t in make_orders.TABLES],
               *([batch.table_ddl(t, c, "varchar(100)") for t, c in make_orders.TABLES.items()] if with_target else []))

    def reset_sqlite(with_source):
        if os.path.exists(sqlite_file):
            os.remove(sqlite_file)
        db = sqlite3.connect(sqlite_file)
        for t, c in make_orders.TABLES.items():
            db.execute(batch.table_ddl(t, c, "varchar(100)"))
        if with_source:
            db.execute(SOURCE_DDL.format(id="INTEGER"))
            db.executemany("INSERT INTO xml_files (xml_path, forced_processing) VALUES (?, 1)", [(p,) for p in paths])
        db.commit()
        db.close()

    common = {"root-xml-folder": make_orders.quoted(xml_folder), "xml-filling-stat": "true",
              "sqlite-db-path": make_orders.quoted(sqlite_file), **pg.settings()}
    targets = [
        ("PostgreSQL", {"source-database": '"PostgreSQL"', "target-database": '"PostgreSQL"'},
         lambda: reset_pg(True), lambda: dump_pg(pg, TARGET_TABLES + SOURCE_TABLES)),
        ("SQLite", {"source-database": '"PostgreSQL"', "target-database": '"SQLite"'},
         lambda: (reset_pg(False), reset_sqlite(False)),
         lambda: dump_sqlite(sqlite_file, TARGET_TABLES) + dump_pg(pg, SOURCE_TABLES)),
        ("SQLite, one file", {"source-database": '"SQLite"', "target-database": '"SQLite"'},
         lambda: reset_sqlite(True), lambda: dump_sqlite(sqlite_file, TARGET_TABLES + SOURCE_TABLES)),
    ]
    lines = []
    for name, settings, reset, dump in targets:
        project = make_orders.write_project(data, {**common, **settings})
        with open(os.path.join(project, "job.txt"), "w", encoding="utf-8") as f:
            f.write(JOB)
        reset()
        proc = subprocess.run([korvane, "-proj=orders", "-noui", "-start"], cwd=data, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, errors="replace")
        lines += [f"== {name}: status {proc.returncode}", *proc.stdout.splitlines(), "-- tables", *dump()]
    return [masked(line) for line in lines]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--orders", type=int, default=120)
    parser.add_argument("--keep", help="keep the two runs' texts in this folder")
    args = parser.parse_args()
    if not os.environ.get("KORVANE_PG_PORT"):
        script = os.path.join(ROOT, "scripts", "with-postgres.sh")
        os.execvp(script, [script, sys.executable, *sys.argv])

    pg = batch.Postgres()
    results = {}
    for which, korvane in (("old", args.old), ("new", args.new)):
        data = tempfile.mkdtemp(prefix=f"compare-{which}-")
        orders = make_orders.write_orders(data, args.orders)
        results[which] = run_all(os.path.abspath(korvane), data, orders, pg)
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            with open(os.path.join(args.keep, which + ".txt"), "w", encoding="utf-8") as f:
                f.write("\n".join(results[which]) + "\n")
    diff = list(difflib.unified_diff(results["old"], results["new"], "old", "new", lineterm=""))
    print("\n".join(diff) if diff else f"The same: {len(results['new'])} lines of output and tables, masked.")
    return 1 if diff else 0


if __name__ == "__main__":
    sys.exit(main())
