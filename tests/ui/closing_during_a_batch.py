#!/usr/bin/env python3
"""Closes the main window while its batch run goes, and the process ends.

    closing_during_a_batch.py <korvane binary>

Runs on a display (tests/ui/with_display.py). `korvane -proj=orders -start`
opens the window and starts the batch run over 500 order files, source and
target tables in one SQLite file. Once the first documents are stored, the
window is closed as a window manager closes it (WM_DELETE_WINDOW, sent
through the display server), while the test holds the database locked until
the window has gone, so that the run cannot reach its end before the close
is taken, however loaded the machine. The process must end by itself, and every
source row must be either marked "success" with its order in the target
exactly once, or untouched with nothing of its order there; some rows must be
left untouched (the run ended at the close, not at its end).
"""
import ctypes
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

DOCUMENTS = 500
DRIVER = "SQLite3"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def make_project(root, db_file):
    project = os.path.join(root, "projects", "orders")
    write(os.path.join(project, "config.txt"),
          'source-database: "SQLite"\ntarget-database: "SQLite"\n'
          f'sqlite-driver-name: "{DRIVER}"\nsqlite-db-path: "{db_file}"\n'
          'connect-to-db-at-project-opening: true\n'
          f'root-xml-folder: "{os.path.join(root, "xml")}"\ntelegram-notifications: none\n')
    write(os.path.join(project, "job.txt"),
          'job-number: 1 xml-table-name: "xml_files" limit: 50 order_by: {id ASC} '
          'select-fields: [id xml_path] where-condition: [[]]')
    write(os.path.join(project, "templates", "data-templates.vel"),
          "#[order: #[orders: #[number: none customer: none]]]")
    write(os.path.join(project, "rules", "tags-matching-rules.vel"),
          'order: #[number: ["Order Number"] customer: ["Order Customer"]]')
    for name in ("grow-rules", "tags-casting-rules", "complex-extract-rules", "db-uniq-keys-constraints-rules",
                 "injection-rules", "node-move-rules"):
        write(os.path.join(project, "rules", name + ".vel"), "order: []")
    write(os.path.join(project, "ignores", "order.txt"), "")
    for i in range(1, DOCUMENTS + 1):
        write(os.path.join(root, "xml", f"d{i}.xml"),
              f"<Order><Number>N-{i}</Number><Customer>C-{i}</Customer></Order>")
    db = sqlite3.connect(db_file)
    db.execute("CREATE TABLE xml_files (id INTEGER, xml_path varchar(200), parsing_status varchar(20), "
               "processed_date varchar(20), filling_percent_stat INTEGER)")
    db.execute("CREATE TABLE orders (number varchar(20), customer varchar(20))")
    db.executemany("INSERT INTO xml_files (id, xml_path) VALUES (?, ?)",
                   [(i, f"d{i}.xml") for i in range(1, DOCUMENTS + 1)])
    db.commit()
    db.close()


def marked_count(db_file):
    try:
        db = sqlite3.connect(db_file, timeout=5)
        try:
            return db.execute("SELECT COUNT(*) FROM xml_files WHERE parsing_status = 'success'").fetchone()[0]
        finally:
            db.close()
    except sqlite3.OperationalError:
        return 0


def shown_windows(title):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                           capture_output=True, text=True)
    return [int(w) for w in found.stdout.split()]


def close_window(title):
    """Sends WM_DELETE_WINDOW to the shown windows of that title."""
    ids = shown_windows(title)
    if not ids:
        return False

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    protocols = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
    delete = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    for window in ids:
        event = Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = protocols
        event.xclient.format = 32
        event.xclient.data[0] = delete
        event.xclient.data[1] = 0  # CurrentTime
        x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x.XFlush(display)
    x.XCloseDisplay(display)
    return True


def main():
    binary = os.path.abspath(sys.argv[1])
    root = tempfile.mkdtemp(prefix="korvane-closing-")
    failures = []
    process = None
    try:
        db_file = os.path.join(root, "batch.db")
        make_project(root, db_file)
        log = open(os.path.join(root, "out.txt"), "w")
        process = subprocess.Popen([binary, "-proj=orders", "-start"], cwd=root, stdout=log,
                                   stderr=subprocess.STDOUT)
        # Failure guards only: on a loaded machine the first documents may
        # take a while.
        deadline = time.monotonic() + 60
        while marked_count(db_file) == 0 and process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        # The run stores its documents a page at a time: with the database
        # locked, it goes no further than the page it is on until the window
        # has taken the close (and hidden itself).
        lock = sqlite3.connect(db_file, timeout=60, isolation_level=None)
        lock.execute("BEGIN EXCLUSIVE")
        if process.poll() is not None:
            lock.execute("COMMIT")
            failures.append(f"the process ended before the window was closed (status {process.returncode})")
        elif not close_window("Korvane"):
            lock.execute("COMMIT")
            failures.append("no window titled Korvane")
        else:
            deadline = time.monotonic() + 60
            while shown_windows("Korvane") and process.poll() is None and time.monotonic() < deadline:
                time.sleep(0.02)
            lock.execute("COMMIT")
            try:
                status = process.wait(timeout=60)
                if status != 0:
                    failures.append(f"the process ended with status {status}")
            except subprocess.TimeoutExpired:
                failures.append("the process went on after its window was closed")

        lock.close()
        db = sqlite3.connect(db_file)
        marked = [r[0] for r in db.execute("SELECT id FROM xml_files WHERE parsing_status = 'success' ORDER BY id")]
        untouched = db.execute("SELECT COUNT(*) FROM xml_files WHERE parsing_status IS NULL "
                               "AND processed_date IS NULL").fetchone()[0]
        stored = sorted(db.execute("SELECT number, customer FROM orders").fetchall())
        db.close()
        if len(marked) + untouched != DOCUMENTS:
            failures.append(f"{DOCUMENTS - len(marked) - untouched} rows are neither marked nor untouched")
        expected = sorted((f"N-{i}", f"C-{i}") for i in marked)
        if stored != expected:
            failures.append(f"the target holds {len(stored)} orders, not those of the {len(marked)} marked rows")
        if untouched == 0:
            failures.append("every row was processed: the run was not ended by the close")
        print(f"{len(marked)} documents stored and marked, {untouched} untouched")
    finally:
        if process and process.poll() is None:
            process.kill()
            process.wait()
        if failures:
            with open(os.path.join(root, "out.txt")) as f:
                print("".join(f.readlines()[-30:]))
        shutil.rmtree(root, ignore_errors=True)
    for failure in failures:
        print("FAILED:", failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
