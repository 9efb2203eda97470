#!/usr/bin/env python3
"""A batch whose target database cannot be reached does not start: status 5,
and no source row is marked, however often it is run.

    unreachable_target_test.py <korvane binary>

Two set-ups, each run twice: a SQLite source with a PostgreSQL target on a
closed port, and a PostgreSQL source (the server of scripts/with-postgres.sh)
with a SQLite target file that does not exist. The source table is read back
with sqlite3 and psql. Without the server the test is skipped (exit status 77).
"""
import os
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import make_orders  # noqa: E402
from batch import Postgres  # noqa: E402

SOURCE_TABLE = ("CREATE TABLE xml_files (id integer PRIMARY KEY, xml_path varchar(200), "
                "parsing_status varchar(20), processed_date varchar(20))")
DATABASE = "korvane_unreachable_target"


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return str(s.getsockname()[1])


def sqlite_source(data, orders):
    source = os.path.join(data, "source.db")
    db = sqlite3.connect(source)
    db.execute(SOURCE_TABLE)
    db.executemany("INSERT INTO xml_files (id, xml_path) VALUES (?, ?)",
                   [(i + 1, o.file) for i, o in enumerate(orders)])
    db.commit()
    db.close()
    settings = {**Postgres().settings(), "db-port": make_orders.quoted(closed_port()),
                "sqlite-db-path": make_orders.quoted(source),
                "source-database": '"SQLite"', "target-database": '"PostgreSQL"'}

    def marked():
        db = sqlite3.connect(source)
        rows = db.execute("SELECT count(*) FROM xml_files WHERE parsing_status IS NOT NULL").fetchone()[0]
        db.close()
        return rows
    return settings, marked


def postgres_source(data, orders):
    pg = Postgres()
    pg.args[pg.args.index("-d") + 1] = DATABASE
    pg.run("DROP TABLE IF EXISTS xml_files", SOURCE_TABLE,
           "INSERT INTO xml_files (id, xml_path) VALUES " +
           ", ".join(f"({i + 1}, '{o.file}')" for i, o in enumerate(orders)))
    settings = {**pg.settings(), "db-name": make_orders.quoted(DATABASE),
                "sqlite-db-path": make_orders.quoted(os.path.join(data, "missing", "target.db")),
                "source-database": '"PostgreSQL"', "target-database": '"SQLite"'}
    return settings, lambda: int(pg.rows("SELECT count(*) FROM xml_files WHERE parsing_status IS NOT NULL")[0])


def main():
    korvane = os.path.abspath(sys.argv[1])
    if "KORVANE_PG_PORT" not in os.environ:
        print("SKIP: no PostgreSQL server (run under scripts/with-postgres.sh)")
        return 77
    Postgres().run(f"DROP DATABASE IF EXISTS {DATABASE}", f"CREATE DATABASE {DATABASE}")
    failures = []
    for name, setup in (("postgresql target on a closed port", sqlite_source),
                        ("sqlite target file missing", postgres_source)):
        data = tempfile.mkdtemp(prefix="korvane-unreachable-")
        try:
            orders = make_orders.write_orders(data, 3, seed=5)
            settings, marked = setup(data, orders)
            settings["root-xml-folder"] = make_orders.quoted(os.path.join(data, "xml"))
            make_orders.write_project(data, settings)
            for attempt in (1, 2):
                proc = subprocess.run([korvane, "-proj=orders", "-noui", "-start"], cwd=data, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, text=True, errors="replace", timeout=120)
                said = "[ERROR] Target database not connected: the batch run did not start" in proc.stdout
                if proc.returncode != 5 or marked() != 0 or not said:
                    failures.append(f"{name}, run {attempt}: status {proc.returncode}, {marked()} rows marked\n"
                                    f"{proc.stdout[-2000:]}")
        finally:
            shutil.rmtree(data, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
