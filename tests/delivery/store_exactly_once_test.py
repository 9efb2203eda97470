#!/usr/bin/env python3
"""The batch run into a real document store (pouchdb-server on loopback)
when the processed mark fails after a post, and when the run is killed.

    store_exactly_once_test.py <korvane binary> <source folder> [--kills 20] [--seed 23]

1. A mark that fails after the store took the document: the source table
   refuses every mark (a SQLite trigger) for the first run and two restarts,
   then takes them on a third restart. The store must hold the document
   once, and the row must end marked "success".
2. `kill -9` at seeded random moments of a batch (after a random number of
   posts plus a random few milliseconds), --kills times, then a run to the
   end: every document stored at least once, and an extra copy only for a
   kill that left the record of a post whose answer had not come (the post
   may have been in flight: the one moment in which a kill can still post a
   document twice). The count of extra copies is printed beside the number
   of such kills. How many kills fall there depends on the store's time to
   answer, which grows with the machine's load (`bench/store_window.py`
   shows it as nine tenths of the window): with the run's posts on one kept
   connection, 0 to 2 of 20 on a fairly quiet 8-core machine, 2 to 10 at
   load averages of 13 to 30, so a bound of 2 is not asserted.

Exits 77 (skipped) only when the machine has no Node.js at all.
"""
import argparse
import os
import random
import select
import shutil
import signal
import sqlite3
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from document_store_test import (ADMIN, PASSWORD, invoice_xml, quoted, request, run_with_store,  # noqa: E402
                                 set_config)

POSTED = b"[SUCCESS] Data was sended to NoSQL"
RECORD = "nosql-posted-not-marked.txt"


def run_batch(korvane, data, kill_after=None, extra_s=0.0):
    """Runs the batch; with `kill_after`, sends SIGKILL once that many posts
    were answered and `extra_s` later. Returns (killed, output)."""
    proc = subprocess.Popen([str(korvane), "-proj=invoices", "-noui", "-start"], cwd=data,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    output = b""
    killed = False
    deadline = time.monotonic() + 60
    try:
        while True:
            ready, _, _ = select.select([proc.stdout], [], [], 0.05)
            if ready:
                chunk = os.read(proc.stdout.fileno(), 65536)
                if not chunk:
                    break
                output += chunk
            if kill_after is not None and not killed and output.count(POSTED) >= kill_after:
                if extra_s:
                    time.sleep(extra_s)
                if proc.poll() is None:
                    proc.send_signal(signal.SIGKILL)
                    killed = True
            if time.monotonic() > deadline:
                raise RuntimeError("the batch run took more than 60 s:\n" + output.decode(errors="replace")[-2000:])
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()
    return killed, output.decode("utf-8", errors="replace")


def set_up(data, source, base, name, count):
    """The example project posting to the store's database `<name>_main` (the
    project appends the sub-section's name to the URL), and a SQLite source
    table of `count` invoices. Returns the source database's path."""
    if (data / "projects").exists():
        shutil.rmtree(data)
    shutil.copytree(source / "examples" / "projects" / "invoices", data / "projects" / "invoices")
    set_config(data / "projects" / "invoices" / "config.txt", target_database='"NoSQL"',
               sqlite_db_path='"batch.db"', nosql_url=quoted(f"{base}/{name}_"), no_sql_login=quoted(ADMIN),
               no_sql_pass=quoted(PASSWORD))
    (data / "xml").mkdir(parents=True)
    for n in range(1, count + 1):
        (data / "xml" / f"invoice-{n:03d}.xml").write_text(invoice_xml(n), encoding="utf-8")
    path = data / "batch.db"
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE xml_files (id INTEGER PRIMARY KEY, xml_path varchar(255), "
               "parsing_status varchar(20), processed_date varchar(20))")
    db.executemany("INSERT INTO xml_files (id, xml_path) VALUES (?, ?)",
                   [(n, f"invoice-{n:03d}.xml") for n in range(1, count + 1)])
    db.commit()
    db.close()
    request("PUT", f"{base}/{name}_main")
    return path


def query(path, sql, *params):
    db = sqlite3.connect(path, timeout=30)
    try:
        rows = db.execute(sql, params).fetchall()
        db.commit()
        return rows
    finally:
        db.close()


def stored_numbers(base, name):
    rows = request("GET", f"{base}/{name}_main/_all_docs?include_docs=true")["rows"]
    return [row["doc"].get("number") for row in rows]


def failed_mark(korvane, source, base, data, failures):
    db = set_up(data, source, base, "marks", 1)
    query(db, "CREATE TABLE mark_switch (refuse integer)")
    query(db, "INSERT INTO mark_switch VALUES (1)")
    query(db, "CREATE TRIGGER refuse_mark BEFORE UPDATE ON xml_files WHEN (SELECT refuse FROM mark_switch) = 1 "
              "BEGIN SELECT RAISE(ABORT, 'marks refused by the test'); END")
    record = data / "projects" / "invoices" / RECORD
    # The first run posts and cannot mark; two restarts cannot mark either;
    # the third restart can.
    for run, refuse in enumerate([1, 1, 1, 0]):
        query(db, "UPDATE mark_switch SET refuse = ?", refuse)
        _, output = run_batch(korvane, data)
        numbers = stored_numbers(base, "marks")
        marks = query(db, "SELECT parsing_status FROM xml_files")
        if len(numbers) != 1:
            failures.append(f"failed mark, run {run + 1}: the store holds {len(numbers)} copies\n{output}")
        if refuse:
            if marks != [(None,)]:
                failures.append(f"failed mark, run {run + 1}: the row is marked {marks}")
            if "marks refused by the test" not in output:
                failures.append(f"failed mark, run {run + 1}: the refused mark is not reported\n{output}")
            if not record.exists():
                failures.append(f"failed mark, run {run + 1}: no record of the posted document")
            if run > 0 and output.count(POSTED.decode()) != 0:
                failures.append(f"failed mark, run {run + 1}: posted again\n{output}")
        else:
            if marks != [("success",)]:
                failures.append(f"failed mark, last run: the row is marked {marks}\n{output}")
            if record.exists():
                failures.append("failed mark, last run: the record stays after the mark")
    print(f"failed mark: {len(stored_numbers(base, 'marks'))} copy in the store after 3 restarts")


def kills(korvane, source, base, data, kill_count, seed, failures):
    rng = random.Random(seed)
    count = 90
    db = set_up(data, source, base, "kills", count)
    posting = data / "projects" / "invoices" / "nosql-posting.txt"
    done_kills = 0
    in_flight = 0  # kills that left a post without its answer recorded
    while done_kills < kill_count:
        killed, output = run_batch(korvane, data, kill_after=rng.randint(1, 3), extra_s=rng.uniform(0, 0.03))
        if not killed:
            break  # the batch reached its end first
        done_kills += 1
        in_flight += posting.exists()
    _, output = run_batch(korvane, data)
    numbers = stored_numbers(base, "kills")
    expected = {f"2027-{n:03d}" for n in range(1, count + 1)}
    missing = expected - set(numbers)
    extra = len(numbers) - len(set(numbers))
    unmarked = query(db, "SELECT count(*) FROM xml_files WHERE parsing_status IS NOT 'success'")[0][0]
    print(f"kill -9: {done_kills} kills (seed {seed}), {len(numbers)} documents stored for {count} rows, "
          f"{extra} extra copies; {in_flight} kills fell while a post had no recorded answer")
    if done_kills < kill_count:
        failures.append(f"kill -9: only {done_kills} of {kill_count} kills happened before the batch ended")
    if missing:
        failures.append(f"kill -9: {len(missing)} documents missing, e.g. {sorted(missing)[:3]}\n{output[-2000:]}")
    if set(numbers) - expected:
        failures.append(f"kill -9: unexpected documents {sorted(set(numbers) - expected)[:3]}")
    if extra > in_flight:
        failures.append(f"kill -9: {extra} extra copies, though only {in_flight} kills fell while a post was unanswered")
    if unmarked:
        failures.append(f"kill -9: {unmarked} rows not marked success\n{output[-2000:]}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("korvane")
    parser.add_argument("source")
    parser.add_argument("--kills", type=int, default=20)
    parser.add_argument("--seed", type=int, default=23)
    args = parser.parse_args()
    korvane, source = Path(args.korvane).resolve(), Path(args.source).resolve()

    def body(tmp, base, failures):
        failed_mark(korvane, source, base, tmp / "marks", failures)
        kills(korvane, source, base, tmp / "kills", args.kills, args.seed, failures)

    return run_with_store(source, "korvane_store_once_", body)


if __name__ == "__main__":
    sys.exit(main())
