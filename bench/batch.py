#!/usr/bin/env python3
"""Measures the batch run against PostgreSQL's XMLTABLE and \\copy of the same rows.

    bench/batch.py [--korvane build/korvane] [--orders 2000] [--repeat 3] [--keep DIR]

It needs a PostgreSQL server; without KORVANE_PG_PORT in the environment it
runs itself again under scripts/with-postgres.sh, which starts a throw-away
one. In a scratch folder it writes --orders orders with
bench/make_orders.py (one XML file each; rows in three tables: the order,
its lines, its payment) and the project `orders`, lists the files in a
PostgreSQL source table `xml_files`, and times

    korvane -proj=orders -noui -start

into three targets, each run starting from empty target tables and an
unprocessed source table:

- PostgreSQL: the source table and the target tables in one database;
- SQLite: the PostgreSQL source table, the target tables in a SQLite file;
- SQLite, one file: source and target tables in one SQLite file.

After every run it checks that each order's rows are there exactly once and
every source row is marked success. In the same run it loads the same rows
into PostgreSQL two more ways, side by side:

- XMLTABLE: the server reads the same files itself (pg_read_binary_file),
  one INSERT ... SELECT ... XMLTABLE statement per table and one UPDATE for
  the marks, in one transaction of one psql session (the rows are checked
  like Korvane's);
- \\copy: psql's \\copy of the final rows as CSV, one session for the three
  tables;

and prints, after the load average, cores and commit it starts in
(bench/conditions.py), per target, documents/s, rows/s, and the ratios of
Korvane's time to the XMLTABLE time and to the \\copy time. Times are wall times of the
whole process (start, project opening, every document's reading, output and
mark; for XMLTABLE and \\copy, psql's start and connection too), the
shortest of --repeat runs.
"""
import argparse
import csv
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
import make_orders  # noqa: E402

COLUMN_TYPES = {"qty": "integer", "item_number": "integer"}


def table_ddl(name, columns, text_type):
    return f"CREATE TABLE {name} (" + ", ".join(f"{c} {COLUMN_TYPES.get(c, text_type)}" for c in columns) + ")"


class Postgres:
    def __init__(self):
        self.env = dict(os.environ, PGPASSWORD=os.environ.get("KORVANE_PG_PASS", ""))
        self.args = ["psql", "-h", os.environ.get("KORVANE_PG_SERVER", "127.0.0.1"), "-p",
                     os.environ["KORVANE_PG_PORT"], "-U", os.environ.get("KORVANE_PG_USER", "postgres"),
                     "-d", os.environ.get("KORVANE_PG_DB", "korvane_test"), "-X", "-q", "-v", "ON_ERROR_STOP=1"]

    def run(self, *commands, cwd=None):
        cmd = list(self.args)
        for c in commands:
            cmd += ["-c", c]
        return subprocess.run(cmd, env=self.env, cwd=cwd, check=True, capture_output=True, text=True).stdout

    def rows(self, query):
        out = subprocess.run(self.args + ["-A", "-t", "-F", "|", "-c", query], env=self.env, check=True,
                             capture_output=True, text=True).stdout
        return [line for line in out.splitlines() if line]

    def settings(self):
        return {"db-driver": make_orders.quoted(os.environ.get("KORVANE_PG_DRIVER", "PostgreSQL Unicode")),
                "db-server": make_orders.quoted(os.environ.get("KORVANE_PG_SERVER", "127.0.0.1")),
                "db-port": make_orders.quoted(os.environ["KORVANE_PG_PORT"]),
                "db-name": make_orders.quoted(os.environ.get("KORVANE_PG_DB", "korvane_test")),
                "db-user": make_orders.quoted(os.environ.get("KORVANE_PG_USER", "postgres")),
                "db-pass": make_orders.quoted(os.environ.get("KORVANE_PG_PASS", ""))}


def expected_rows(orders):
    """Table to the sorted rows that the orders give, as texts."""
    out = {t: [] for t in make_orders.TABLES}
    for o in orders:
        for table, rows in o.rows().items():
            out[table].extend(rows)
    return {t: sorted(rows) for t, rows in out.items()}


def compare(where, table, got, expected):
    if got != expected:
        extra = sorted(set(got) - set(expected))[:3]
        missing = sorted(set(expected) - set(got))[:3]
        sys.exit(f"{where} table {table}: {len(got)} rows, {len(expected)} expected; "
                 f"unexpected {extra}, missing {missing}")


def check_pg(pg, expected):
    for table, columns in make_orders.TABLES.items():
        got = sorted(tuple(r.split("|")) for r in pg.rows(f"SELECT {', '.join(columns)} FROM {table}"))
        compare("PostgreSQL", table, got, expected[table])


def check_sqlite(path, expected):
    db = sqlite3.connect(path)
    for table, columns in make_orders.TABLES.items():
        got = sorted(tuple("" if v is None else str(v) for v in r)
                     for r in db.execute(f"SELECT {', '.join(columns)} FROM {table}"))
        compare("SQLite", table, got, expected[table])
    db.close()


def run_korvane(korvane, data):
    start = time.perf_counter()
    proc = subprocess.run([korvane, "-proj=orders", "-noui", "-start"], cwd=data, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors="replace")
    seconds = time.perf_counter() - start
    if proc.returncode != 0 or "[ERROR] No files for processing" not in proc.stdout:
        sys.exit(f"korvane failed (status {proc.returncode}):\n{proc.stdout[-3000:]}")
    return seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--korvane", default=os.path.join(ROOT, "build", "korvane"))
    parser.add_argument("--orders", type=int, default=2000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--keep", help="work in this folder and keep it")
    args = parser.parse_args()

    if not os.environ.get("KORVANE_PG_PORT"):
        os.execvp(os.path.join(ROOT, "scripts", "with-postgres.sh"),
                  [os.path.join(ROOT, "scripts", "with-postgres.sh"), sys.executable, *sys.argv])

    print(conditions.header(), flush=True)
    korvane = os.path.abspath(args.korvane)
    data = args.keep or tempfile.mkdtemp(prefix="korvane-batch-")
    os.makedirs(data, exist_ok=True)
    try:
        orders = make_orders.write_orders(data, args.orders)
        expected = expected_rows(orders)
        total_rows = sum(len(rows) for rows in expected.values())
        xml_folder = os.path.join(data, "xml")
        sqlite_file = os.path.join(data, "target.db")
        pg = Postgres()
        pg.run("DROP TABLE IF EXISTS xml_files",
               "CREATE TABLE xml_files (id serial PRIMARY KEY, xml_path varchar(200), "
               "parsing_status varchar(20), processed_date varchar(20))")
        values = ", ".join(f"('{o.file}')" for o in orders)
        pg.run(f"INSERT INTO xml_files (xml_path) VALUES {values}")

        def reset_pg_target():
            pg.run(*[f"DROP TABLE IF EXISTS {t}" for t in make_orders.TABLES],
                   *[table_ddl(t, c, "varchar(100)") for t, c in make_orders.TABLES.items()],
                   "DROP TABLE IF EXISTS korvane_loaded_rows",
                   "UPDATE xml_files SET parsing_status = NULL, processed_date = NULL")

        def reset_sqlite(with_source):
            if os.path.exists(sqlite_file):
                os.remove(sqlite_file)
            db = sqlite3.connect(sqlite_file)
            for t, c in make_orders.TABLES.items():
                db.execute(table_ddl(t, c, "varchar(100)"))
            if with_source:
                db.execute("CREATE TABLE xml_files (id INTEGER PRIMARY KEY, xml_path varchar(200), "
                           "parsing_status varchar(20), processed_date varchar(20))")
                db.executemany("INSERT INTO xml_files (xml_path) VALUES (?)", [(o.file,) for o in orders])
            db.commit()
            db.close()
            pg.run("UPDATE xml_files SET parsing_status = NULL, processed_date = NULL")

        def marks_pg():
            return pg.rows("SELECT parsing_status, COUNT(*) FROM xml_files GROUP BY 1")

        def marks_sqlite():
            db = sqlite3.connect(sqlite_file)
            rows = [f"{s}|{n}" for s, n in db.execute("SELECT parsing_status, COUNT(*) FROM xml_files GROUP BY 1")]
            db.close()
            return rows

        common = {"root-xml-folder": make_orders.quoted(xml_folder),
                  "sqlite-db-path": make_orders.quoted(sqlite_file), **pg.settings()}
        targets = [
            ("PostgreSQL", {"source-database": '"PostgreSQL"', "target-database": '"PostgreSQL"'},
             reset_pg_target, lambda: check_pg(pg, expected), marks_pg),
            ("SQLite", {"source-database": '"PostgreSQL"', "target-database": '"SQLite"'},
             lambda: reset_sqlite(False), lambda: check_sqlite(sqlite_file, expected), marks_pg),
            ("SQLite, one file", {"source-database": '"SQLite"', "target-database": '"SQLite"'},
             lambda: reset_sqlite(True), lambda: check_sqlite(sqlite_file, expected), marks_sqlite),
        ]
        results = []
        for name, settings, reset, check, marks in targets:
            make_orders.write_project(data, {**common, **settings})
            best = None
            for _ in range(args.repeat):
                reset()
                seconds = run_korvane(korvane, data)
                check()
                if marks() != [f"success|{len(orders)}"]:
                    sys.exit(f"{name}: source rows not all marked success: {marks()}")
                best = seconds if best is None else min(best, seconds)
            results.append((name, best))

        # The same rows through XMLTABLE: the server reads the files.
        os.chmod(data, 0o755)
        for folder, _, files in os.walk(xml_folder):
            os.chmod(folder, 0o755)
        root = xml_folder.replace("'", "''") + "/"
        document = f"xmlparse(document convert_from(pg_read_binary_file('{root}' || f.xml_path), 'UTF8'))"
        xmltable = [
            f"INSERT INTO xt_orders (number, issued, customer, city, total) SELECT x.* FROM xml_files f, "
            f"XMLTABLE('/Order' PASSING {document} COLUMNS number text PATH 'Number', issued text PATH 'Issued', "
            f"customer text PATH 'Customer/Name', city text PATH 'Customer/City', total text PATH 'Total') x",
            f"INSERT INTO xt_lines (item_number, number, sku, qty, price) SELECT x.* FROM xml_files f, "
            f"XMLTABLE('/Order/Lines/Line' PASSING {document} COLUMNS item_number FOR ORDINALITY, "
            f"number text PATH '../../Number', sku text PATH 'Sku', qty integer PATH 'Qty', price text PATH 'Price') x",
            f"INSERT INTO xt_payments (number, method, amount) SELECT x.* FROM xml_files f, "
            f"XMLTABLE('/Order/Payment' PASSING {document} COLUMNS number text PATH '../Number', "
            f"method text PATH 'Method', amount text PATH 'Amount') x",
            "UPDATE xml_files SET parsing_status = 'success', processed_date = to_char(now(), 'YYYY-MM-DD HH24:MI')",
        ]
        xmltable_best = None
        for _ in range(args.repeat):
            pg.run(*[f"DROP TABLE IF EXISTS xt_{t}" for t in make_orders.TABLES],
                   *[table_ddl("xt_" + t, c, "varchar(100)") for t, c in make_orders.TABLES.items()],
                   "UPDATE xml_files SET parsing_status = NULL, processed_date = NULL")
            start = time.perf_counter()
            pg.run("BEGIN", *xmltable, "COMMIT")
            seconds = time.perf_counter() - start
            xmltable_best = seconds if xmltable_best is None else min(xmltable_best, seconds)
            for table, columns in make_orders.TABLES.items():
                got = sorted(tuple(r.split("|")) for r in pg.rows(f"SELECT {', '.join(columns)} FROM xt_{table}"))
                compare("XMLTABLE", table, got, expected[table])

        # The same rows with \copy, into PostgreSQL tables of their own.
        for table, rows in expected.items():
            with open(os.path.join(data, f"{table}.csv"), "w", newline="", encoding="utf-8") as f:
                csv.writer(f).writerows(rows)
        copy_best = None
        for _ in range(args.repeat):
            pg.run(*[f"DROP TABLE IF EXISTS copy_{t}" for t in make_orders.TABLES],
                   *[table_ddl("copy_" + t, c, "varchar(100)") for t, c in make_orders.TABLES.items()])
            start = time.perf_counter()
            pg.run(*[f"\\copy copy_{t} FROM '{t}.csv' CSV" for t in make_orders.TABLES], cwd=data)
            seconds = time.perf_counter() - start
            copy_best = seconds if copy_best is None else min(copy_best, seconds)
        copy_rate = total_rows / copy_best

        print(f"{len(orders)} documents, {total_rows} rows; {os.cpu_count()} cores, "
              f"load average {os.getloadavg()[0]:.1f}; shortest of {args.repeat} runs")
        print(f"XMLTABLE in PostgreSQL (files read by the server, marks included): {xmltable_best:.3f} s, "
              f"{len(orders) / xmltable_best:,.0f} documents/s")
        print(f"\\copy into PostgreSQL: {copy_best:.3f} s, {copy_rate:,.0f} rows/s")
        print("| target | seconds | documents/s | rows/s | time / XMLTABLE time | time / \\copy time |")
        print("|---|---|---|---|---|---|")
        for name, seconds in results:
            rate = total_rows / seconds
            print(f"| {name} | {seconds:.3f} | {len(orders) / seconds:,.0f} | {rate:,.0f} "
                  f"| {seconds / xmltable_best:.2f} | {seconds / copy_best:.2f} |")
    finally:
        if not args.keep:
            shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    main()
