#!/usr/bin/env python3
"""Kills the batch run with SIGKILL at random moments and starts it again.

    batch_kill_test.py <korvane binary> [--orders 300] [--kills 6] [--seed 16]

For each of three set-ups, a source table listing --orders generated order
files (bench/make_orders.py) is processed by `korvane -proj=orders -noui
-start`; the process is killed --kills times, each time once it has written
a random number of documents plus a random few milliseconds, and started
again; then a last run goes to the end. Afterwards every order's rows must be
in the target exactly once (the tables have no unique keys, so a document
loaded twice shows) and every source row marked success:

- sqlite: source and target tables in one SQLite file;
- postgresql: source and target tables in one PostgreSQL database;
- postgresql-sqlite: the source table in PostgreSQL, the target tables in a
  SQLite file (nothing must be left in the table of loaded rows).

The PostgreSQL set-ups need the server that scripts/with-postgres.sh starts
(KORVANE_PG_* variables); without it they are skipped, and when nothing ran
the exit status is 77 (skipped). The seed fixes the documents and the kill
points; a failure prints the seed and the last output.
"""
import argparse
import concurrent.futures
import os
import random
import select
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import make_orders  # noqa: E402
from batch import Postgres  # noqa: E402

SOURCE_DDL = ("CREATE TABLE {table} (id {id_type} PRIMARY KEY, xml_path varchar(200), parsing_status varchar(20), "
              "processed_date varchar(20))")


def ddl(prefix, table, columns):
    types = {"qty": "integer", "item_number": "integer"}
    return f"CREATE TABLE {prefix}{table} (" + ", ".join(f"{c} {types.get(c, 'varchar(100)')}" for c in columns) + ")"


def sqlite_rows(path, query):
    db = sqlite3.connect(path, timeout=30)
    try:
        return [tuple("" if v is None else str(v) for v in row) for row in db.execute(query)]
    finally:
        db.close()


def run_once(korvane, data, kill_after=None, extra_ms=0):
    """Runs the batch; with `kill_after`, kills it with SIGKILL once that many
    documents were written (their output lines seen) and `extra_ms` later.
    Returns (killed, output)."""
    proc = subprocess.Popen([korvane, "-proj=orders", "-noui", "-start"], cwd=data, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    output = b""
    killed = False
    deadline = time.monotonic() + 120
    while True:
        ready, _, _ = select.select([proc.stdout], [], [], 0.05)
        if ready:
            chunk = os.read(proc.stdout.fileno(), 65536)
            if not chunk:
                break
            output += chunk
        if kill_after is not None and not killed and output.count(b"\n---\n") >= kill_after:
            time.sleep(extra_ms / 1000)
            if proc.poll() is None:
                proc.send_signal(signal.SIGKILL)
                killed = True
        if time.monotonic() > deadline:
            proc.kill()
            raise RuntimeError("the batch run took more than 120 s")
    proc.wait()
    text = output.decode("utf-8", errors="replace")
    if not killed and proc.returncode != 0:
        raise RuntimeError(f"korvane ended with status {proc.returncode}:\n{text[-3000:]}")
    return killed, text


def check(name, got, expected):
    if sorted(got) != sorted(expected):
        extra = sorted(set(got) - set(expected))[:3]
        missing = sorted(set(expected) - set(got))[:3]
        dup = len(got) - len(set(got))
        raise AssertionError(f"{name}: {len(got)} rows, {len(expected)} expected ({dup} duplicated); "
                             f"unexpected {extra}, missing {missing}")


def exercise(setup, korvane, orders_count, kills, seed):
    rng = random.Random(f"{seed}-{setup}")
    data = tempfile.mkdtemp(prefix=f"korvane-kill-{setup}-")
    try:
        orders = make_orders.write_orders(data, orders_count, seed)
        target_db = os.path.join(data, "target.db")
        pg = Postgres() if setup != "sqlite" else None
        prefix = f"kill_{setup.replace('-', '_')}_"
        source_table = prefix + "xml_files"
        settings = {"root-xml-folder": make_orders.quoted(os.path.join(data, "xml")),
                    "sqlite-db-path": make_orders.quoted(target_db)}
        files = [o.file for o in orders]

        db = sqlite3.connect(target_db)
        if setup == "sqlite":
            db.execute(SOURCE_DDL.format(table=source_table, id_type="INTEGER"))
            db.executemany(f"INSERT INTO {source_table} (id, xml_path) VALUES (?, ?)",
                           [(i + 1, f) for i, f in enumerate(files)])
        if setup != "postgresql":
            for table, columns in make_orders.TABLES.items():
                db.execute(ddl(prefix, table, columns))
        db.commit()
        db.close()
        if pg:
            settings.update(pg.settings())
            pg.run(f"DROP TABLE IF EXISTS {source_table}", SOURCE_DDL.format(table=source_table, id_type="integer"),
                   f"INSERT INTO {source_table} (id, xml_path) VALUES " +
                   ", ".join(f"({i + 1}, '{f}')" for i, f in enumerate(files)))
            if setup == "postgresql":
                pg.run(*[f"DROP TABLE IF EXISTS {prefix}{t}" for t in make_orders.TABLES],
                       *[ddl(prefix, t, c) for t, c in make_orders.TABLES.items()])
        kinds = {"sqlite": ('"SQLite"', '"SQLite"'), "postgresql": ('"PostgreSQL"', '"PostgreSQL"'),
                 "postgresql-sqlite": ('"PostgreSQL"', '"SQLite"')}[setup]
        settings["source-database"], settings["target-database"] = kinds
        make_orders.write_project(data, settings)
        # The project's tables carry this set-up's prefix.
        project = os.path.join(data, "projects", "orders")
        with open(os.path.join(project, "job.txt"), encoding="utf-8") as f:
            job = f.read().replace('"xml_files"', f'"{source_table}"')
        with open(os.path.join(project, "job.txt"), "w", encoding="utf-8") as f:
            f.write(job)
        path = os.path.join(project, "templates", "data-templates.vel")
        with open(path, encoding="utf-8") as f:
            template = f.read()
        template = template.replace("orders: #[", f"{prefix}orders: #[").replace(
            "lines: [line:", f"{prefix}lines: [line:").replace("payments: [payment:", f"{prefix}payments: [payment:")
        with open(path, "w", encoding="utf-8") as f:
            f.write(template)

        done_kills = 0
        attempts = 0
        last = ""
        while done_kills < kills:
            attempts += 1
            if attempts > kills * 4:
                raise AssertionError(f"only {done_kills} kills in {attempts - 1} runs")
            killed, last = run_once(korvane, data, kill_after=rng.randint(1, 40), extra_ms=rng.uniform(0, 8))
            done_kills += killed
            if not killed:
                break  # the run ended by itself before the kill point
        _, last = run_once(korvane, data)
        if "[ERROR] No files for processing" not in last:
            raise AssertionError(f"the last run did not end on an empty page:\n{last[-3000:]}")

        expected = {t: [] for t in make_orders.TABLES}
        for o in orders:
            for table, rows in o.rows().items():
                expected[table].extend(rows)
        for table, columns in make_orders.TABLES.items():
            query = f"SELECT {', '.join(columns)} FROM {prefix}{table}"
            got = ([tuple(r.split("|")) for r in pg.rows(query)] if setup == "postgresql"
                   else sqlite_rows(target_db, query))
            check(f"{setup}: table {table}", got, expected[table])
        marks_query = f"SELECT parsing_status, COUNT(*) FROM {source_table} GROUP BY parsing_status"
        marks = (pg.rows(marks_query) if pg else ["|".join(r) for r in sqlite_rows(target_db, marks_query)])
        if marks != [f"success|{orders_count}"]:
            raise AssertionError(f"{setup}: marks {marks}")
        if setup == "postgresql-sqlite":
            left = sqlite_rows(target_db, "SELECT COUNT(*) FROM korvane_loaded_rows")
            if left != [("0",)]:
                raise AssertionError(f"{setup}: loaded rows left: {left}")
        if pg:
            pg.run(f"DROP TABLE {source_table}", *[f"DROP TABLE IF EXISTS {prefix}{t}" for t in make_orders.TABLES])
        print(f"{setup}: {orders_count} documents, {done_kills} kills, every document once, every row marked")
        return done_kills
    finally:
        shutil.rmtree(data, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("korvane")
    parser.add_argument("--orders", type=int, default=300)
    parser.add_argument("--kills", type=int, default=6)
    parser.add_argument("--seed", type=int, default=16)
    args = parser.parse_args()
    korvane = os.path.abspath(args.korvane)
    setups = ["sqlite"]
    if os.environ.get("KORVANE_PG_PORT"):
        setups += ["postgresql", "postgresql-sqlite"]
    else:
        print("no PostgreSQL server (KORVANE_PG_PORT is not set): the PostgreSQL set-ups are skipped")
    # The set-ups share nothing (each has its own folder, tables and seeded
    # kill points), so they run side by side.
    with concurrent.futures.ThreadPoolExecutor(len(setups)) as pool:
        runs = {setup: pool.submit(exercise, setup, korvane, args.orders, args.kills, args.seed) for setup in setups}
    failures = []
    for setup, run in runs.items():
        try:
            kills = run.result()
        except (AssertionError, RuntimeError) as e:
            failures.append(f"FAILED (seed {args.seed}) {e}")
            continue
        if kills < args.kills:
            failures.append(f"FAILED (seed {args.seed}) {setup}: only {kills} kills before the documents ran out")
    if failures:
        sys.exit("\n".join(failures))


if __name__ == "__main__":
    main()
