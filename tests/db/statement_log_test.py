#!/usr/bin/env python3
"""Reads PostgreSQL's own log of every statement the batch run executed and
finds no value of the documents in any statement's text.

    statement_log_test.py <korvane binary> [--orders 80]

A database of its own gets `log_statement = all`; in it, --orders generated
orders (bench/make_orders.py) are loaded by `korvane -proj=orders -noui
-start`, with values that would change a statement written into its text
(`SKU-'); DROP TABLE orders; --`, a customer with a quote) and a last
document that the target refuses (a NOT NULL column left empty), so that the
run stores the documents of its transactions together and then goes through
the last transaction document by document. Two set-ups: source and target
tables in that database, and the source there with the target tables in a
SQLite file (the marks then go to the source by themselves).

The server's log (KORVANE_PG_LOG, from scripts/with-postgres.sh) must show
the statements that wrote the rows and marks, and the values among their
bound parameters, never in a statement's text; the stored rows must equal the
documents' and every row be marked. Without the server the test is skipped
(exit status 77).
"""
import argparse
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import make_orders  # noqa: E402
from batch import Postgres  # noqa: E402

HOSTILE_SKU = "SKU-'); DROP TABLE orders; --"
QUOTED_CUSTOMER = "O'Hara \"&\" Sons"
DATABASE = "korvane_statement_log"

# One entry of the server's log: "2026-01-01 10:00:00.000 UTC [123] LOG:  text",
# continued by lines that begin with a tab.
ENTRY = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(?:\.\d+)? \S+ \[(\d+)\] (\w+):  (.*)$")


def log_entries(text):
    entries = []
    for line in text.splitlines():
        m = ENTRY.match(line)
        if m:
            entries.append([m.group(2), m.group(3)])
        elif entries and line.startswith("\t"):
            entries[-1][1] += "\n" + line[1:]
    return entries


def statement_texts(entries):
    """The texts of executed statements (not their parameters)."""
    out = []
    for level, message in entries:
        if level != "LOG":
            continue
        m = re.match(r"(?:statement|execute [^:]*): (.*)", message, re.S)
        if m:
            out.append(m.group(1))
    return out


def executions(entries):
    """(statement text, its logged parameters or "") for every executed statement."""
    out = []
    for level, message in entries:
        m = re.match(r"(?:statement|execute [^:]*): (.*)", message, re.S) if level == "LOG" else None
        if m:
            out.append([m.group(1), ""])
        elif level == "DETAIL" and message.startswith("parameters:") and out:
            out[-1][1] = message
    return out


def array_elements(parameters, number):
    """The elements of the array literal bound to $number (of numbers)."""
    m = re.search(r"\$%d = '\{([^}]*)\}'" % number, parameters)
    return len(m.group(1).split(",")) if m else 0


def rows_in_insert(text, parameters, table):
    """The rows that an executed statement wrote into `table`: one per
    placeholder group of a multi-row INSERT; where every column's values are
    bound as one array (alone or as a part of a WITH), one per element of its
    first array."""
    m = re.search(r"INSERT INTO %s \([^)]*\)\s*SELECT .*?FROM unnest\(\$(\d+)" % table, text, re.S)
    if m:
        return array_elements(parameters, int(m.group(1)))
    return text.count("),(") + 1 if text.startswith(f"INSERT INTO {table} ") else 0


def rows_marked(text, parameters):
    """The ids that an executed mark names: its placeholders after the date's
    and the status's, or the elements of the array bound to "= ANY(...)"."""
    m = re.search(r"UPDATE xml_files SET processed_date.*?= ANY\(\$(\d+)\)", text, re.S)
    if m:
        return array_elements(parameters, int(m.group(1)))
    return text.count("$") - 2 if text.startswith("UPDATE xml_files SET processed_date") else 0


def parameter_texts(entries):
    return [message for level, message in entries if level == "DETAIL" and message.startswith("parameters:")]


def run(korvane, data):
    proc = subprocess.run([korvane, "-proj=orders", "-noui", "-start"], cwd=data, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors="replace", timeout=120)
    return proc.returncode, proc.stdout


def ddl(table, columns):
    types = {"qty": "integer", "item_number": "integer", "customer": "varchar(100) NOT NULL"}
    return f"CREATE TABLE {table} (" + ", ".join(f"{c} {types.get(c, 'varchar(100)')}" for c in columns) + ")"


def exercise(setup, korvane, count, log_path):
    data = tempfile.mkdtemp(prefix="korvane-statement-log-")
    try:
        orders = make_orders.write_orders(data, count, seed=26)
        # Values that change a statement if written into its text, and a last
        # document whose customer is empty: the target refuses it.
        orders[0].lines[0] = (HOSTILE_SKU,) + tuple(orders[0].lines[0][1:])
        orders[1].customer = QUOTED_CUSTOMER
        orders[-1].customer = ""
        for order in (orders[0], orders[1], orders[-1]):
            with open(os.path.join(data, "xml", order.file), "w", encoding="utf-8") as f:
                f.write(make_orders.order_xml(order))

        pg = Postgres()
        pg.args[pg.args.index("-d") + 1] = DATABASE
        sqlite_file = os.path.join(data, "target.db")
        pg.run("DROP TABLE IF EXISTS xml_files",
               "CREATE TABLE xml_files (id integer PRIMARY KEY, xml_path varchar(200), parsing_status varchar(20), "
               "processed_date varchar(20))",
               "INSERT INTO xml_files (id, xml_path) VALUES " +
               ", ".join(f"({i + 1}, '{o.file}')" for i, o in enumerate(orders)),
               *[f"DROP TABLE IF EXISTS {t}" for t in make_orders.TABLES])
        if setup == "postgresql":
            pg.run(*[ddl(t, c) for t, c in make_orders.TABLES.items()])
        else:
            db = sqlite3.connect(sqlite_file)
            for t, c in make_orders.TABLES.items():
                db.execute(ddl(t, c))
            db.commit()
            db.close()
        settings = {"root-xml-folder": make_orders.quoted(os.path.join(data, "xml")),
                    "sqlite-db-path": make_orders.quoted(sqlite_file), **pg.settings(),
                    "db-name": make_orders.quoted(DATABASE), "source-database": '"PostgreSQL"',
                    "target-database": '"PostgreSQL"' if setup == "postgresql" else '"SQLite"'}
        make_orders.write_project(data, settings)

        with open(log_path, "rb") as f:
            f.seek(0, os.SEEK_END)
            start = f.tell()
        status, output = run(korvane, data)
        with open(log_path, "rb") as f:
            f.seek(start)
            entries = log_entries(f.read().decode("utf-8", errors="replace"))

        # What was stored: every document but the refused last one, once.
        expected = {t: [] for t in make_orders.TABLES}
        for o in orders[:-1]:
            for table, rows in o.rows().items():
                expected[table].extend(rows)
        for table, columns in make_orders.TABLES.items():
            query = f"SELECT {', '.join(columns)} FROM {table}"
            if setup == "postgresql":
                got = [tuple(r.split("|")) for r in pg.rows(query)]
            else:
                db = sqlite3.connect(sqlite_file)
                got = [tuple("" if v is None else str(v) for v in r) for r in db.execute(query)]
                db.close()
            if sorted(got) != sorted(expected[table]):
                raise AssertionError(f"{setup}: table {table} holds {len(got)} rows, {len(expected[table])} "
                                     f"expected\n{output[-3000:]}")
        marks = pg.rows("SELECT parsing_status, COUNT(*) FROM xml_files GROUP BY 1 ORDER BY 1")
        if status != 7 or marks != ["failure|1", f"success|{count - 1}"]:
            raise AssertionError(f"{setup}: status {status}, marks {marks}\n{output[-3000:]}")

        texts = statement_texts(entries)
        parameters = "\n".join(parameter_texts(entries))
        # The log holds what the run executed: the rows' INSERTs and the marks,
        # with the values among the parameters.
        needed_texts = ["UPDATE xml_files SET processed_date"]
        if setup == "postgresql":
            needed_texts.append("INSERT INTO lines")
        for needed in needed_texts:
            if not any(needed in t for t in texts):
                raise AssertionError(f"{setup}: no logged statement holds {needed!r}: {texts[:20]}")
        # The documents of a transaction are stored together: the rows of a
        # table in statements holding the rows of several documents (on
        # PostgreSQL one, every column's values bound as one array, with the
        # other tables' and the marks in one WITH); the marks in one. A transaction also closes
        # after a second, which a loaded machine may reach before its 50th
        # document, so the check asks for two documents at least.
        marks = max((rows_marked(t, p) for t, p in executions(entries)), default=0)
        if marks < 2:
            raise AssertionError(f"{setup}: no statement marks the rows of several documents (at most {marks})")
        if setup == "postgresql":
            lines = max((rows_in_insert(t, p, "lines") for t, p in executions(entries)), default=0)
            most = sum(len(o.lines) for o in orders[:2])
            if lines < most:
                raise AssertionError(f"{setup}: the lines of a transaction's documents took more statements than "
                                     f"needed (at most {lines} rows in one, {most} expected)")
        values = {HOSTILE_SKU, QUOTED_CUSTOMER, "O''Hara", "DROP TABLE"}
        for o in orders[:-1]:
            for rows in o.rows().values():
                for row in rows:
                    # Every text of a document longer than a placeholder's number.
                    values.update(v for v in row if len(v) >= 4 and not v.isdigit())
        for text in texts:
            found = sorted(v for v in values if v in text)
            if found:
                raise AssertionError(f"{setup}: values {found[:5]} written into a statement's text: {text[:300]}")
        if setup == "postgresql" and ("DROP TABLE orders; --" not in parameters or "O''Hara" not in parameters):
            raise AssertionError(f"{setup}: the values are not among the logged parameters")

        print(f"{setup}: {len(texts)} statements logged, no value of {count} documents in their texts")
    finally:
        shutil.rmtree(data, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("korvane")
    parser.add_argument("--orders", type=int, default=80)
    args = parser.parse_args()
    log_path = os.environ.get("KORVANE_PG_LOG")
    if not os.environ.get("KORVANE_PG_PORT") or not log_path:
        print("no PostgreSQL server with a log (KORVANE_PG_PORT, KORVANE_PG_LOG): skipped")
        sys.exit(77)
    admin = Postgres()
    admin.run(f"DROP DATABASE IF EXISTS {DATABASE}")
    admin.run(f"CREATE DATABASE {DATABASE}")
    admin.run(f"ALTER DATABASE {DATABASE} SET log_statement = 'all'")
    try:
        for setup in ("postgresql", "postgresql-sqlite"):
            exercise(setup, os.path.abspath(args.korvane), args.orders, log_path)
    except AssertionError as e:
        sys.exit(f"FAILED {e}")
    finally:
        admin.run(f"DROP DATABASE IF EXISTS {DATABASE}")


if __name__ == "__main__":
    main()
