#!/usr/bin/env python3
"""Runs the example project's job (scripts/example-job.sh) on a copy of
examples/ and checks what it loaded against the invoices as a real XML parser
reads them.

    example_job_test.py <korvane binary> <source folder>
"""
import json
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

NS = {"inv": "urn:example:invoice"}


def expected_rows(xml_folder):
    """(main, lines, notes) rows of the shipped invoices, keyed as the
    project keys them: lines and notes by invoice number and position."""
    main, lines, notes = set(), set(), set()
    for path in sorted(xml_folder.glob("*.xml")):
        root = ET.parse(path).getroot()
        number = root.findtext("inv:Number", namespaces=NS)
        main.add((number, root.findtext("inv:IssueDate", namespaces=NS)))
        for i, line in enumerate(root.findall("inv:Lines/inv:Line", NS), 1):
            lines.add((number, i, line.findtext("inv:Sku", namespaces=NS), int(line.findtext("inv:Quantity", namespaces=NS))))
        for i, note in enumerate(root.findall("inv:Notes/inv:Note", NS), 1):
            notes.add((number, i, note.text))
    return main, lines, notes


def main():
    korvane, source = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    failures = []
    with tempfile.TemporaryDirectory(prefix="korvane-example-") as tmp:
        folder = Path(tmp) / "examples"
        folder.mkdir()
        for part in ("projects", "xml"):
            shutil.copytree(source / "examples" / part, folder / part)
        run = subprocess.run([str(source / "scripts" / "example-job.sh"), str(korvane), str(folder)],
                             capture_output=True, text=True, timeout=120)
        out = run.stdout
        if run.returncode != 0:
            failures.append(f"exit status {run.returncode}\n{out}\n{run.stderr}")
        if "[ERROR]" in out or "[WARNING]" in out:
            failures.append("errors or warnings printed:\n" + out)

        main_rows, line_rows, note_rows = expected_rows(folder / "xml")
        db = sqlite3.connect(folder / "out" / "invoices.db")
        got = {
            "main": set(db.execute("SELECT number, issued FROM main")),
            "lines": set(db.execute("SELECT number, item_number, sku, qty FROM lines")),
            "notes": set(db.execute("SELECT number, item_number, text FROM notes")),
        }
        for table, expected in (("main", main_rows), ("lines", line_rows), ("notes", note_rows)):
            if got[table] != expected:
                failures.append(f"{table}: stored {sorted(got[table])}, the invoices hold {sorted(expected)}")
            if f"\n{table} ({len(expected)} rows):\n" not in out:
                failures.append(f"the rows of {table} are not printed with their count")
        marks = list(db.execute("SELECT parsing_status FROM xml_files"))
        if marks != [("success",)] * len(list((folder / "xml").glob("*.xml"))):
            failures.append(f"processed marks: {marks}")
        if "Rows loaded, table by table:" not in out:
            failures.append("no heading of the loaded rows")

        # The one-shot JSON of each invoice is written too, and its lines carry
        # the invoice's number.
        for path in sorted((folder / "xml").glob("*.xml")):
            written = folder / "out" / (path.stem + ".json")
            if not written.exists() or not (folder / "out" / (path.stem + ".sql")).exists():
                failures.append(f"no JSON or SQL file for {path.name}")
                continue
            document = json.loads(written.read_text(encoding="utf-8"))
            if any(line.get("number") != document["number"] for line in document["lines"]):
                failures.append(f"{written.name}: a line without its invoice's number")

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
