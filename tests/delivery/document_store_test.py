#!/usr/bin/env python3
"""The batch run into a real CouchDB-compatible document store on loopback
(pouchdb-server, installed by scripts/setup.sh), with Basic credentials.

    document_store_test.py <korvane binary> <source folder>

A batch of generated invoices goes from a SQLite source table to the store;
every stored document (less _id and _rev) must equal the one-shot JSON of the
same file, each file stored once. Then wrong credentials: the store answers
401, the run prints the reason and stores nothing; and no store at the URL:
the run prints why the request failed.

Exits 77 (skipped) only when the machine has no Node.js at all.
"""
import base64
import json
import os
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

SKIP = 77
ADMIN, PASSWORD = "admin", "s3cr:t;{pw}"
GUID = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(method, url, body=None, auth=True):
    headers = {"Content-Type": "application/json"}
    if auth:
        headers["Authorization"] = "Basic " + base64.b64encode(f"{ADMIN}:{PASSWORD}".encode()).decode()
    data = None if body is None else json.dumps(body).encode()
    with urllib.request.urlopen(urllib.request.Request(url, data=data, method=method, headers=headers), timeout=10) as r:
        return json.loads(r.read() or b"null")


def start_store(program, folder):
    """Starts the store in memory on a free loopback port, its output going to
    folder/server.out, and waits until it answers. Returns the process, the
    base URL (None when the store did not start) and the output file."""
    port = free_port()
    base = f"http://127.0.0.1:{port}"
    log = open(folder / "server.out", "w")
    server = subprocess.Popen([str(program), "--host", "127.0.0.1", "--port", str(port), "--in-memory"],
                              cwd=folder, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    deadline = time.monotonic() + 60
    while True:
        try:
            request("GET", base + "/", auth=False)
            return server, base, log
        except (urllib.error.URLError, ConnectionError):
            if time.monotonic() > deadline or server.poll() is not None:
                return server, None, log
            time.sleep(0.1)


def stop_store(server, log):
    os.killpg(server.pid, signal.SIGTERM)
    server.wait(timeout=10)
    log.close()


def invoice_xml(n):
    """An invoice in the shape of the example project's, with 1 to 4 lines
    and 0 to 2 notes, and text that needs JSON escaping."""
    lines = "".join(
        f"""
    <inv:Line no="{i}">
      <inv:Sku>SKU-{(n * 7 + i) % 11}</inv:Sku>
      <inv:Description>Item {i} of "order" {n} &#8211; Grüße \\ tab</inv:Description>
      <inv:Quantity unit="pc">{i + n % 5}</inv:Quantity>
      <inv:Price currency="EUR">{n}.{i}5</inv:Price>
    </inv:Line>"""
        for i in range(1, 2 + n % 4))
    notes = "".join(f"\n    <inv:Note>Note {i} for {n}</inv:Note>" for i in range(1, 1 + n % 3))
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<inv:Invoice xmlns:inv="urn:example:invoice">
  <inv:Number>2027-{n:03d}</inv:Number>
  <inv:IssueDate>2027-01-{1 + n % 28:02d}</inv:IssueDate>
  <inv:Customer id="C-{n}">
    <inv:Name>Customer {n}</inv:Name>
  </inv:Customer>
  <inv:Lines>{lines}
  </inv:Lines>
  <inv:Total currency="EUR">{n * 10}.50</inv:Total>
  <inv:Notes>{notes}
  </inv:Notes>
</inv:Invoice>
"""


def set_config(config, **values):
    text = config.read_text(encoding="utf-8")
    for key, value in values.items():
        key = key.replace("_", "-")
        text, count = re.subn(rf"(?m)^{re.escape(key)}: .*$", lambda _: f"{key}: {value}", text)
        assert count == 1, key
    config.write_text(text, encoding="utf-8")


def quoted(text):
    return '"' + text.replace("^", "^^").replace('"', '^"') + '"'


def run_with_store(source, prefix, body):
    """Runs `body(tmp, base, failures)` beside the store, started in memory in
    a new temporary folder `tmp` and given the test's admin, then prints the
    failures `body` listed. Returns the test's exit status: SKIP without
    Node.js, 1 when the store is missing or does not start or a failure was
    listed, else 0."""
    if shutil.which("node") is None:
        print("SKIP: no Node.js on this machine")
        return SKIP
    server_program = source / ".tools" / "pouchdb-server" / "node_modules" / ".bin" / "pouchdb-server"
    if not server_program.exists():
        print(f"FAIL: {server_program} is missing: run scripts/setup.sh")
        return 1

    failures = []
    with tempfile.TemporaryDirectory(prefix=prefix) as tmp:
        tmp = Path(tmp)
        server, base, log = start_store(server_program, tmp)
        try:
            if base is None:
                print("FAIL: the store did not start:", (tmp / "server.out").read_text())
                return 1
            request("PUT", f"{base}/_config/admins/{ADMIN}", PASSWORD, auth=False)
            body(tmp, base, failures)
        finally:
            stop_store(server, log)

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


def main():
    korvane, source = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()

    def body(tmp, base, failures):
        request("PUT", f"{base}/main")
        request("PUT", f"{base}/main/_security",
                {"admins": {"names": [ADMIN]}, "members": {"names": [ADMIN]}})

        data = tmp / "data"
        shutil.copytree(source / "examples" / "projects" / "invoices", data / "projects" / "invoices")
        config = data / "projects" / "invoices" / "config.txt"
        set_config(config, target_database='"NoSQL"', sqlite_db_path='"batch.db"',
                   nosql_url=quoted(base + "/"), no_sql_login=quoted(ADMIN), no_sql_pass=quoted(PASSWORD))
        (data / "xml").mkdir()
        count = 24
        for n in range(1, count + 1):
            (data / "xml" / f"invoice-{n:03d}.xml").write_text(invoice_xml(n), encoding="utf-8")
        db = sqlite3.connect(data / "batch.db")
        db.execute("CREATE TABLE xml_files (id INTEGER PRIMARY KEY, xml_path varchar(255), "
                   "parsing_status varchar(20), processed_date varchar(20))")
        db.executemany("INSERT INTO xml_files (id, xml_path) VALUES (?, ?)",
                       [(n, f"invoice-{n:03d}.xml") for n in range(1, count + 1)])
        db.commit()

        run = subprocess.run([str(korvane), "-proj=invoices", "-noui", "-start"], cwd=data,
                             capture_output=True, text=True, timeout=120)
        errors = [l for l in run.stdout.splitlines()
                  if l.startswith("[ERROR]") and l != "[ERROR] No files for processing"]
        if run.returncode != 0 or errors:
            failures.append(f"batch run: status {run.returncode}, errors {errors}")
        if PASSWORD in run.stdout:
            failures.append("the store password was printed")

        stored = request("GET", f"{base}/main/_all_docs?include_docs=true")["rows"]
        by_number = {}
        for row in stored:
            doc = {k: v for k, v in row["doc"].items() if k not in ("_id", "_rev")}
            by_number.setdefault(doc.get("number"), []).append(doc)

        out = tmp / "json"
        out.mkdir()
        for n in range(1, count + 1):
            xml = data / "xml" / f"invoice-{n:03d}.xml"
            subprocess.run([str(korvane), "-proj=invoices", "-noui", f"-input={xml}", "-format=json",
                            f"-output={out}"], cwd=data, capture_output=True, check=True, timeout=60)
            expected = json.loads((out / f"invoice-{n:03d}.json").read_text(encoding="utf-8"))
            docs = by_number.get(expected["number"], [])
            if len(docs) != 1:
                failures.append(f"{xml.name}: stored {len(docs)} times")
                continue
            doc = docs[0]
            # The template's id is a fresh GUID on every parse.
            if not (GUID.match(str(doc.pop("id", ""))) and GUID.match(str(expected.pop("id", "")))):
                failures.append(f"{xml.name}: no GUID id")
            if doc != expected:
                failures.append(f"{xml.name}: stored {json.dumps(doc, ensure_ascii=False)}\n"
                                f"  one-shot JSON {json.dumps(expected, ensure_ascii=False)}")
        if len(stored) != count:
            failures.append(f"{len(stored)} documents stored for {count} files")
        marks = db.execute("SELECT count(*) FROM xml_files WHERE parsing_status = 'success'").fetchone()[0]
        if marks != count:
            failures.append(f"{marks} of {count} rows marked")

        # Wrong credentials: the store refuses, the run prints why, and
        # nothing is stored.
        set_config(config, no_sql_pass=quoted("wrong"))
        db.execute("INSERT INTO xml_files (id, xml_path) VALUES (?, ?)", (count + 1, "invoice-001.xml"))
        db.commit()
        run = subprocess.run([str(korvane), "-proj=invoices", "-noui", "-start"], cwd=data,
                             capture_output=True, text=True, timeout=120)
        refused = f"[ERROR] NoSQL response: 401 url: {base}/main"
        if refused not in run.stdout.splitlines():
            failures.append("wrong credentials: no refusal line in\n" + run.stdout)
        if request("GET", f"{base}/main")["doc_count"] != count:
            failures.append("wrong credentials: a document was stored")

        # No store at the URL: the run prints the reason of the failed
        # request, with the URL's password masked.
        closed = f"http://{ADMIN}:hidden@127.0.0.1:{free_port()}/"
        set_config(config, nosql_url=quoted(closed))
        db.execute("INSERT INTO xml_files (id, xml_path) VALUES (?, ?)", (count + 2, "invoice-002.xml"))
        db.commit()
        run = subprocess.run([str(korvane), "-proj=invoices", "-noui", "-start"], cwd=data,
                             capture_output=True, text=True, timeout=120)
        failed = [l for l in run.stdout.splitlines() if l.startswith("[ERROR] HTTP request failed: ")]
        if len(failed) != 1 or not failed[0].endswith(f" url: {closed.replace(':hidden@', ':***@')}main"):
            failures.append("no store: no single line with the reason in\n" + run.stdout)
        if "hidden" in run.stdout:
            failures.append("no store: the URL's password was printed")

    return run_with_store(source, "korvane_store_", body)


if __name__ == "__main__":
    sys.exit(main())
