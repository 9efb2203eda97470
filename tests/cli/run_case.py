#!/usr/bin/env python3
"""Runs one command-line golden case of Korvane.

Usage: run_case.py <korvane binary> <case folder>

The working folder, a fresh temporary folder, starts as a copy of base/
(beside this script) changed by the case's renamed, removed and overrides/
entries, in that order; or, in the older layout, as a copy of the case's own
data/ alone.

The case folder holds:
  args             one argument per line (a final line feed ends the last one);
                   $DATA stands for the working folder here too
  renamed          optional: lines "<path> <new path>", each a file or folder
                   of the base moved to a new relative path
  removed          optional: relative paths, one per line, each a file or
                   folder of the base that the case goes without
  overrides/       optional: copied over the base after the two entries above
  data/            optional, the older layout: copied into the working folder
                   instead of the base; a case with data/ has none of the
                   three entries above
  fifos            optional: relative paths, one per line, made as named pipes
                   (with no writer) in the working folder before the run
  links            optional: lines "<relative path> <target>", each made as a
                   symbolic link to the target before the run
  expected_stdout  the whole standard output, byte for byte; the text $DATA
                   stands for the working folder (without its final "/"), and
                   every printed parsing time is compared as "$TIME"
  expected_status  optional: the exit status (default 0)
  expected_files/  optional: every file in it must exist at the same relative
                   path in the working folder after the run, byte for byte
  absent_files     optional: relative paths, one per line, that must not exist
                   in the working folder after the run (nor any file whose
                   name begins with "." in their folders: no temporary file)
  file_size_limit  optional: a size in bytes; the program runs with its
                   files held to it (RLIMIT_FSIZE)
  sqlite_setup/    optional: every <name>.sql in it is run (Python's sqlite3)
                   into the SQLite database <name> of the working folder
                   before the program starts
  sqlite_check/    optional: for every <name>.sql in it, each non-empty line
                   is a query run on the database <name> after the run; the
                   queries and their rows (values joined by "|", NULL as
                   NULL) must equal <name>.expected beside it
  http_status      optional: an HTTP status; a server on a loopback port
                   answers every request with it while the program runs, and
                   $HTTP (its "http://127.0.0.1:<port>") stands for it in the
                   files of data/, in args and in expected_stdout
  expected_http_requests
                   optional: how many requests that server must have had

The program runs with the temporary folder as its working directory (its data
folder). Exit status 0 when everything matches, 1 with a report otherwise.
"""
import difflib
import http.server
import os
import re
import resource
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading

BASE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "base")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def show_diff(label, expected, actual):
    exp = expected.decode("utf-8", "replace").splitlines(keepends=True)
    act = actual.decode("utf-8", "replace").splitlines(keepends=True)
    sys.stdout.writelines(difflib.unified_diff(exp, act, "expected " + label, "actual " + label))
    sys.stdout.write("\n")


def sql_files(folder):
    """(database name, path) for every <name>.sql in the folder."""
    if not os.path.isdir(folder):
        return []
    return [(name[:-len(".sql")], os.path.join(folder, name))
            for name in sorted(os.listdir(folder)) if name.endswith(".sql")]


def query_report(database, queries_path):
    """The queries of the file and their rows, as the .expected files hold them."""
    lines = []
    with sqlite3.connect(database) as db:
        for query in read_bytes(queries_path).decode("utf-8").splitlines():
            if not query.strip():
                continue
            lines.append("-- " + query)
            for row in db.execute(query):
                lines.append("|".join("NULL" if v is None else str(v) for v in row))
    return ("\n".join(lines) + "\n").encode()


class AnsweringServer:
    """A loopback HTTP server answering every request with one status."""

    def __init__(self, status):
        self.requests = 0
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                if length:
                    self.rfile.read(length)
                outer.requests += 1
                body = b'{"error":"answered by the test"}'
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            do_GET = do_POST = do_PUT = answer

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def replace_in_files(folder, placeholder, text):
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            content = read_bytes(path)
            if placeholder in content:
                with open(path, "wb") as f:
                    f.write(content.replace(placeholder, text))


def path_lines(path):
    """The non-empty lines of an optional file, or none."""
    if not os.path.exists(path):
        return []
    return [line for line in read_bytes(path).decode("utf-8").splitlines() if line.strip()]


def inside(folder, rel):
    """The path rel within folder; refuses a path that leaves it."""
    path = os.path.normpath(os.path.join(folder, rel))
    if os.path.isabs(rel) or not path.startswith(os.path.join(folder, "")):
        raise ValueError("path outside the working folder: " + rel)
    return path


def fill_working_folder(case, work):
    """Copies the case's files into the empty working folder: its own data/
    when it has one, otherwise the shared base with the case's renames,
    removals and overrides applied in that order."""
    data = os.path.join(case, "data")
    overrides = os.path.join(case, "overrides")
    if os.path.isdir(data):
        if any(os.path.exists(os.path.join(case, name)) for name in ("overrides", "removed", "renamed")):
            raise ValueError("a case with data/ takes nothing from the base")
        shutil.copytree(data, work, dirs_exist_ok=True)
        return
    shutil.copytree(BASE, work, dirs_exist_ok=True)
    for line in path_lines(os.path.join(case, "renamed")):
        old, new = line.split(" ", 1)
        os.makedirs(os.path.dirname(inside(work, new)), exist_ok=True)
        os.rename(inside(work, old), inside(work, new))
    for rel in path_lines(os.path.join(case, "removed")):
        path = inside(work, rel)
        if os.path.isdir(path):
            shutil.rmtree(path)
        else:
            os.remove(path)
    if os.path.isdir(overrides):
        shutil.copytree(overrides, work, dirs_exist_ok=True)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    binary = os.path.abspath(sys.argv[1])
    case = os.path.abspath(sys.argv[2])

    args_text = read_bytes(os.path.join(case, "args")).decode("utf-8")
    if args_text.endswith("\n"):
        args_text = args_text[:-1]
    args = args_text.split("\n") if args_text else []

    status_path = os.path.join(case, "expected_status")
    expected_status = int(read_bytes(status_path).strip()) if os.path.exists(status_path) else 0

    work = tempfile.mkdtemp(prefix="korvane_cli_")
    http_path = os.path.join(case, "http_status")
    server = AnsweringServer(int(read_bytes(http_path).strip())) if os.path.exists(http_path) else None
    try:
        fill_working_folder(case, work)
        fifos_path = os.path.join(case, "fifos")
        if os.path.exists(fifos_path):
            for rel in read_bytes(fifos_path).decode("utf-8").splitlines():
                if rel.strip():
                    os.mkfifo(os.path.join(work, rel))
        links_path = os.path.join(case, "links")
        if os.path.exists(links_path):
            for line in read_bytes(links_path).decode("utf-8").splitlines():
                if line.strip():
                    rel, target = line.split(" ", 1)
                    os.symlink(target, os.path.join(work, rel))
        for name, path in sql_files(os.path.join(case, "sqlite_setup")):
            with sqlite3.connect(os.path.join(work, name)) as db:
                db.executescript(read_bytes(path).decode("utf-8"))
        args = [a.replace("$DATA", work) for a in args]
        if server:
            replace_in_files(work, b"$HTTP", server.url.encode())
            args = [a.replace("$HTTP", server.url) for a in args]
        limit_path = os.path.join(case, "file_size_limit")
        limit = int(read_bytes(limit_path).strip()) if os.path.exists(limit_path) else None

        def hold_file_sizes():
            if limit is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        run = subprocess.run([binary] + args, cwd=work, stdout=subprocess.PIPE, timeout=120,
                             preexec_fn=hold_file_sizes)
        actual_stdout = re.sub(rb"Parsing time: [0-9]+:[0-9]{2}:[0-9]{2}\.[0-9]+", b"Parsing time: $TIME", run.stdout)

        failures = []
        expected_stdout = read_bytes(os.path.join(case, "expected_stdout")).replace(b"$DATA", work.encode())
        if server:
            expected_stdout = expected_stdout.replace(b"$HTTP", server.url.encode())
        if actual_stdout != expected_stdout:
            failures.append("standard output differs")
            show_diff("stdout", expected_stdout, actual_stdout)
        if run.returncode != expected_status:
            failures.append("exit status %d, expected %d" % (run.returncode, expected_status))

        expected_files = os.path.join(case, "expected_files")
        for folder, _, files in os.walk(expected_files):
            for name in files:
                want = os.path.join(folder, name)
                rel = os.path.relpath(want, expected_files)
                got = os.path.join(work, rel)
                if not os.path.isfile(got):
                    failures.append("missing file " + rel)
                elif read_bytes(got) != read_bytes(want):
                    failures.append("file differs: " + rel)
                    show_diff(rel, read_bytes(want), read_bytes(got))

        absent_path = os.path.join(case, "absent_files")
        if os.path.exists(absent_path):
            for rel in read_bytes(absent_path).decode("utf-8").splitlines():
                if not rel.strip():
                    continue
                if os.path.lexists(os.path.join(work, rel)):
                    failures.append("file should not exist: " + rel)
                folder = os.path.dirname(os.path.join(work, rel))
                if os.path.isdir(folder):
                    for name in os.listdir(folder):
                        if name.startswith("."):
                            failures.append("stray file: " + os.path.join(os.path.dirname(rel), name))

        for name, path in sql_files(os.path.join(case, "sqlite_check")):
            expected = read_bytes(path[:-len(".sql")] + ".expected")
            actual = query_report(os.path.join(work, name), path)
            if actual != expected:
                failures.append("database differs: " + name)
                show_diff(name, expected, actual)

        requests_path = os.path.join(case, "expected_http_requests")
        if server and os.path.exists(requests_path):
            expected_requests = int(read_bytes(requests_path).strip())
            if server.requests != expected_requests:
                failures.append("%d HTTP requests, expected %d" % (server.requests, expected_requests))

        for failure in failures:
            print("FAIL:", failure)
        return 1 if failures else 0
    finally:
        if server:
            server.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
