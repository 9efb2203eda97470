#!/usr/bin/env python3
"""Tables whose names are no plain identifiers: the example project with its
sub-section named `order` (a keyword of both databases), its lines list named
`x--y` (which, written bare, would end the statement in a comment) and a
source table named `source-files`.

    table_names_test.py <korvane binary> <source folder>

The one-shot SQL file must run in SQLite and, when KORVANE_PG_PORT names a
server (scripts/with-postgres.sh), in PostgreSQL, and store the invoice as a
real XML parser reads it; the batch run must load every invoice into both
tables and mark every source row.
"""
import os
import random
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

NS = {"inv": "urn:example:invoice"}

TABLES = """
CREATE TABLE "order" (id varchar(36), number varchar(20) PRIMARY KEY, issued varchar(10),
                      customer varchar(200), currency varchar(3), total REAL);
CREATE TABLE "x--y" (number varchar(20) NOT NULL, item_number INTEGER NOT NULL, sku varchar(40),
                     description varchar(255), qty INTEGER, price REAL, UNIQUE (number, item_number));
CREATE TABLE notes (number varchar(20) NOT NULL, item_number INTEGER NOT NULL, text varchar(255),
                    UNIQUE (number, item_number));
"""


def invoice_rows(paths):
    """The rows of "order" and "x--y" that the invoices hold."""
    orders, lines = set(), set()
    for path in paths:
        root = ET.parse(path).getroot()
        number = root.findtext("inv:Number", namespaces=NS)
        orders.add((number, root.findtext("inv:IssueDate", namespaces=NS)))
        for i, line in enumerate(root.findall("inv:Lines/inv:Line", NS), 1):
            lines.add((number, i, line.findtext("inv:Sku", namespaces=NS), int(line.findtext("inv:Quantity", namespaces=NS))))
    return orders, lines


QUERIES = ('SELECT number, issued FROM "order"', 'SELECT number, item_number, sku, qty FROM "x--y"')


def renamed_project(folder):
    """The example project with the renamed tables, and deletion before
    insert switched on so that the DELETEs name the tables too."""
    project = folder / "projects" / "invoices"
    edits = {
        project / "templates" / "data-templates.vel": [("main: #[", "order: #["), ("lines: [", "x--y: [")],
        project / "rules" / "db-uniq-keys-constraints-rules.vel": [("main: [", "order: ["), ("lines: [", "x--y: [")],
        project / "config.txt": [("delete-data-before-insert: false", "delete-data-before-insert: true")],
        project / "job.txt": [('xml-table-name: "xml_files"', 'xml-table-name: "source-files"')],
    }
    for path, changes in edits.items():
        text = path.read_text(encoding="utf-8")
        for old, new in changes:
            if old not in text:
                sys.exit(f"{path.name} holds no {old!r}")
            text = text.replace(old, new)
        path.write_text(text, encoding="utf-8")


def postgres_check(sql_path, expected):
    """Failures of running the SQL file in a fresh PostgreSQL database."""
    env = dict(os.environ, PGPASSWORD=os.environ.get("KORVANE_PG_PASS", ""))
    base = ["psql", "-X", "-q", "-h", os.environ.get("KORVANE_PG_SERVER", "127.0.0.1"), "-p",
            os.environ["KORVANE_PG_PORT"], "-U", os.environ.get("KORVANE_PG_USER", "postgres"), "-At",
            "-v", "ON_ERROR_STOP=1"]
    admin = os.environ.get("KORVANE_PG_DB", "korvane_test")
    database = "table_names_%d_%d" % (os.getpid(), random.randint(0, 1 << 30))
    failures = []

    def run(db, *args):
        return subprocess.run(base + ["-d", db] + list(args), env=env, capture_output=True, text=True, timeout=60)

    made = run(admin, "-c", "CREATE DATABASE " + database)
    if made.returncode != 0:
        return ["PostgreSQL: " + made.stderr]
    try:
        for step in (["-c", TABLES], ["-f", str(sql_path)]):
            ran = run(database, *step)
            if ran.returncode != 0:
                failures.append("PostgreSQL refuses " + step[0] + ": " + ran.stderr)
        for query, want in zip(QUERIES, expected):
            got = run(database, "-F", "|", "-c", query)
            rows = {tuple(line.split("|")) for line in got.stdout.splitlines() if line}
            want = {tuple(str(v) for v in row) for row in want}
            if rows != want:
                failures.append(f"PostgreSQL {query}: {sorted(rows)}, the invoice holds {sorted(want)}")
    finally:
        run(admin, "-c", "DROP DATABASE IF EXISTS " + database)
    return failures


def main():
    korvane, source = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    failures = []
    with tempfile.TemporaryDirectory(prefix="korvane_names_") as tmp:
        folder = Path(tmp)
        for part in ("projects", "xml"):
            shutil.copytree(source / "examples" / part, folder / part)
        renamed_project(folder)
        (folder / "out").mkdir()
        invoices = sorted((folder / "xml").glob("*.xml"))

        # The one-shot SQL of the first invoice, in both databases.
        run = subprocess.run([str(korvane), "-proj=invoices", "-noui", "-input=" + str(invoices[0]), "-format=sql",
                              "-output=" + str(folder / "out")], cwd=folder, capture_output=True, text=True,
                             timeout=120)
        sql_path = folder / "out" / (invoices[0].stem + ".sql")
        if run.returncode != 0 or not sql_path.exists():
            failures.append(f"one-shot conversion: status {run.returncode}\n{run.stdout}")
        else:
            sql = sql_path.read_text(encoding="utf-8")
            for statement in ('INSERT INTO "order" ', 'INSERT INTO "x--y" ', 'DELETE FROM "order" WHERE',
                              'DELETE FROM "x--y" WHERE', "INSERT INTO notes "):
                if statement not in sql:
                    failures.append(f"the SQL file has no {statement!r}:\n{sql}")
            expected = invoice_rows(invoices[:1])
            db = sqlite3.connect(":memory:")
            try:
                db.executescript(TABLES)
                db.executescript(sql)
                for query, want in zip(QUERIES, expected):
                    got = set(db.execute(query))
                    if got != want:
                        failures.append(f"SQLite {query}: {sorted(got)}, the invoice holds {sorted(want)}")
            except sqlite3.Error as e:
                failures.append(f"SQLite refuses the SQL file: {e}\n{sql}")
            if os.environ.get("KORVANE_PG_PORT"):
                failures += postgres_check(sql_path, expected)
            else:
                print("PostgreSQL part skipped: no KORVANE_PG_PORT")

        # The batch run over the source table "source-files" into SQLite.
        database = folder / "out" / "invoices.db"
        db = sqlite3.connect(database)
        db.executescript(TABLES + """
            CREATE TABLE "source-files" (id INTEGER PRIMARY KEY, xml_path varchar(255) NOT NULL,
                                         parsing_status varchar(20), processed_date varchar(20));""")
        db.executemany('INSERT INTO "source-files" (id, xml_path) VALUES (?, ?)',
                       [(i, p.name) for i, p in enumerate(invoices, 1)])
        db.commit()
        db.close()
        run = subprocess.run([str(korvane), "-proj=invoices", "-noui", "-start"], cwd=folder, capture_output=True,
                             text=True, timeout=120)
        # The run ends when no unprocessed row is left, which it reports as an error.
        errors = [line for line in run.stdout.splitlines()
                  if line.startswith("[ERROR]") and line != "[ERROR] No files for processing"]
        if run.returncode != 0 or errors:
            failures.append(f"batch run: status {run.returncode}\n{run.stdout}")
        db = sqlite3.connect(database)
        for query, want in zip(QUERIES, invoice_rows(invoices)):
            got = set(db.execute(query))
            if got != want:
                failures.append(f"batch {query}: {sorted(got)}, the invoices hold {sorted(want)}")
        marks = list(db.execute('SELECT parsing_status FROM "source-files" ORDER BY id'))
        if marks != [("success",)] * len(invoices):
            failures.append(f"processed marks: {marks}\n{run.stdout}")

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
