#!/usr/bin/env python3
"""Generated documents through the SQL output, checked by real databases.

    generated_documents.py <korvane binary> [plain|batch]

Two projects: `shop` (INSERT with upserts and DELETE before insert; key
marks on top-level and nested keys, GUID markers before and after the filled
slots, word, path and paren constants, lines that repeat their key values)
and `crm` (UPDATE mode with a "-" marked column and a word constant). Every
document is converted by the one-shot SQL conversion; each `.sql` file runs on
SQLite and, when KORVANE_PG_PORT names a server (scripts/with-postgres.sh), on
PostgreSQL, where every statement must be accepted. The same documents then
go through the batch run in database mode on both databases, from a source
table whose path and extra columns are `text`. After each road the tables
must hold exactly the rows and values that the generator put into the
documents. The two roads can be run apart ("plain": the `.sql` files;
"batch": the batch run), each over the same generated documents, so that
they run side by side as two tests.
"""

import os
import concurrent.futures
import random
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile

KORVANE = os.path.abspath(sys.argv[1])
ROADS = sys.argv[2:] or ["plain", "batch"]
if not set(ROADS) <= {"plain", "batch"}:
    sys.exit("roads: plain, batch")
SHOP_DOCUMENTS = 40
CRM_DOCUMENTS = 20
WORKERS = 3
GUID = re.compile(r"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")

failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message)


# ---------------------------------------------------------------- projects

SHOP_TEMPLATE = """#[
    shop: #[
        orders: #[
            uid: #guid
            -number: none
            kind: invoice
            route: a/b
            calc: (1 + 2)
            !flag: "yes"
            ~note: none
            customer: none
            +total: none
            batch_label: none
            tail: #guid
            lines: [
                line: [
                    lguid: #guid
                    -ref: none
                    -sku: none
                    ~qty: none
                    +price: none
                    !unit: pc
                ]
            ]
        ]
    ]
]
"""

SHOP_RULES = {
    "tags-matching-rules.vel": """shop: #[
    number: ["Order Number"]
    note: ["Order Note"]
    customer: ["Order Customer"]
    total: ["Order Total"]
    ref: ["Order Lines Line Ref"]
    sku: ["Order Lines Line Sku"]
    qty: ["Order Lines Line Qty"]
    price: ["Order Lines Line Price"]
]
""",
    "grow-rules.vel": 'shop: [\n    line: ["Line"]\n]\n',
    "db-uniq-keys-constraints-rules.vel": "shop: [\n    orders: [number]\n    lines: [ref sku]\n]\n",
}

CRM_TEMPLATE = """#[
    crm: #[
        customer_update: #[
            tag: "update_customers"
            id: none
            status: none
            -created: none
            note: none
            tier: gold
            ~city: none
        ]
    ]
]
"""

CRM_RULES = {
    "tags-matching-rules.vel": """crm: #[
    id: ["Customer Id"]
    status: ["Customer Status"]
    created: ["Customer Created"]
    note: ["Customer Note"]
    city: ["Customer City"]
]
""",
    "grow-rules.vel": "crm: []\n",
    "db-uniq-keys-constraints-rules.vel": "crm: [\n    customers: [id]\n]\n",
}


def config_text(delete_before_insert, database):
    pg = pg_settings()
    lines = [
        'root-xml-folder: "xml"',
        "xml-filling-stat: true",
        "ignore-namespaces: true",
        "ignore-tag-attributes: true",
        "use-same-morphology-for-same-file-name-pattern: false",
        "skip-schema-version-tag: true",
        "use-same-morphology-for-all-files-in-folder: false",
        "delete-data-before-insert: %s" % ("true" if delete_before_insert else "false"),
        "connect-to-db-at-project-opening: %s" % ("true" if database else "false"),
        'source-database: "%s"' % (database or "SQLite"),
        'target-database: "%s"' % (database or "SQLite"),
        'bot-chatID: ""',
        'bot-token: ""',
        "telegram-notifications: none",
        'db-driver: "%s"' % (pg["driver"] if pg else ""),
        'db-server: "%s"' % (pg["server"] if pg else "127.0.0.1"),
        'db-port: "%s"' % (pg["port"] if pg else "5432"),
        'db-name: "%s"' % (pg["batch_db"] if pg else ""),
        'db-user: "%s"' % (pg["user"] if pg else "postgres"),
        'db-pass: "%s"' % (pg["password"] if pg else ""),
        'sqlite-driver-name: "SQLite3"',
        'sqlite-db-path: "batch.db"',
        'nosql-url: ""',
        "append-subsection-name-to-nosql-url: true",
        'no-sql-login: "root"',
        'no-sql-pass: ""',
    ]
    return "\n".join(lines) + "\n"


JOB = """job-number: 1
xml-table-name: "xml_files"
limit: 1000
order_by: {id ASC}
select-fields: [
 id xml_path batch_label
]
where-condition: [
[
]
]
"""


def write_project(data, name, section, template, rules, delete_before_insert, database=None):
    root = os.path.join(data, "projects", name)
    for folder in ("templates", "rules", "ignores"):
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    with open(os.path.join(root, "templates", "data-templates.vel"), "w") as f:
        f.write(template)
    for rule in ("tags-matching-rules.vel", "grow-rules.vel", "db-uniq-keys-constraints-rules.vel",
                 "complex-extract-rules.vel", "node-move-rules.vel", "tags-casting-rules.vel",
                 "injection-rules.vel"):
        with open(os.path.join(root, "rules", rule), "w") as f:
            f.write(rules.get(rule, section + ": []\n"))
    open(os.path.join(root, "ignores", section + ".txt"), "w").close()
    with open(os.path.join(root, "config.txt"), "w") as f:
        f.write(config_text(delete_before_insert, database))
    with open(os.path.join(root, "job.txt"), "w") as f:
        f.write(JOB)


# ---------------------------------------------------------------- documents

# Characters that SQL text must carry through: statement and comment
# separators, placeholders, backslashes, letters beyond ASCII.
WORDS = ["Müller", "Café", "naïve", "a;b", "x -- y", "50%", "ÆØÅ", "why?", "$1", "back\\slash", "東京",
         "/* c */", "ending."]


def text_value(rng):
    return "v " + " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 4)))


def xml_escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def shop_document(rng, n):
    number = "N-%05d" % n
    note = text_value(rng) if rng.random() < 0.5 else None
    customer = text_value(rng)
    total = "%d.%02d" % (rng.randint(0, 999), rng.randint(0, 99))
    lines = []
    for i in range(rng.randint(1, 5)):
        lines.append({"sku": "S%d" % rng.randint(1, 4), "qty": str(rng.randint(1, 50)),
                      "price": "%d.5" % rng.randint(1, 90)})
    if rng.random() < 0.3:
        lines.append(dict(lines[0]))  # the same line again
    parts = ["<Order>", "<Number>%s</Number>" % number, "<Customer>%s</Customer>" % xml_escape(customer),
             "<Total>%s</Total>" % total, "<Lines>"]
    for line in lines:
        parts.append("<Line><Ref>%s</Ref><Sku>%s</Sku><Qty>%s</Qty><Price>%s</Price></Line>"
                     % (number, line["sku"], line["qty"], line["price"]))
    parts.append("</Lines>")
    if note is not None:
        parts.append("<Note>%s</Note>" % xml_escape(note))
    parts.append("</Order>")
    # What an upsert of the lines one by one leaves: the last line of each key.
    last = {}
    for line in lines:
        last[line["sku"]] = line
    order = {"number": number, "note": note, "customer": customer, "total": total}
    expected_lines = [{"ref": number, **line} for line in last.values()]
    return "\n".join(parts) + "\n", order, expected_lines


def crm_document(rng, n):
    customer = {"id": "C%04d" % n, "status": rng.choice(["open", "closed", "on hold"]),
                "created": "2024-%02d-%02d" % (rng.randint(1, 12), rng.randint(1, 28)),
                "note": text_value(rng) if rng.random() < 0.5 else None,
                "city": text_value(rng) if rng.random() < 0.5 else None}
    parts = ["<Customer>", "<Id>%s</Id>" % customer["id"], "<Status>%s</Status>" % customer["status"],
             "<Created>%s</Created>" % customer["created"]]
    if customer["note"] is not None:
        parts.append("<Note>%s</Note>" % xml_escape(customer["note"]))
    if customer["city"] is not None:
        parts.append("<City>%s</City>" % xml_escape(customer["city"]))
    parts.append("</Customer>")
    return "\n".join(parts) + "\n", customer


# ---------------------------------------------------------------- databases

SCHEMA = [
    "CREATE TABLE orders (uid text, number text PRIMARY KEY, kind text, route text, calc text, flag text, "
    "note text, customer text, total text, batch_label text, tail text)",
    "CREATE TABLE lines (lguid text, ref text, sku text, qty text, price text, unit text, UNIQUE (ref, sku))",
    "CREATE TABLE customers (id text PRIMARY KEY, status text, created text, note text, tier text, city text)",
    "CREATE TABLE xml_files (id integer, xml_path text, batch_label text, parsing_status varchar(20), "
    "processed_date varchar(20), forced_processing integer, filling_percent_stat integer)",
]


def initial_customers(customers):
    return ["INSERT INTO customers (id, status, created, note, tier, city) VALUES ('%s', 'new', 'orig', 'old', "
            "NULL, 'oldcity')" % c["id"] for c in customers]


_pg = None


def pg_settings():
    global _pg
    if _pg is None and os.environ.get("KORVANE_PG_PORT"):
        suffix = "%d_%d" % (os.getpid(), random.randint(0, 1 << 30))
        _pg = {"driver": os.environ.get("KORVANE_PG_DRIVER", "PostgreSQL Unicode"),
               "server": os.environ.get("KORVANE_PG_SERVER", "127.0.0.1"),
               "port": os.environ["KORVANE_PG_PORT"],
               "user": os.environ.get("KORVANE_PG_USER", "postgres"),
               "password": os.environ.get("KORVANE_PG_PASS", ""),
               "admin_db": os.environ.get("KORVANE_PG_DB", "korvane_test"),
               "plain_db": "gen_plain_" + suffix, "batch_db": "gen_batch_" + suffix}
    return _pg


def psql(database, sql=None, file=None):
    """Runs a text or a list of texts, each its own command (stopping at the
    first error), or a file (going on past errors, each reported with its
    file and line) through psql, in one session."""
    pg = pg_settings()
    env = dict(os.environ, PGPASSWORD=pg["password"])
    command = ["psql", "-X", "-q", "-h", pg["server"], "-p", pg["port"], "-U", pg["user"], "-d", database,
               "-At", "-F", "\x1f", "-R", "\x1e"]
    if file:
        command += ["-f", file]
    else:
        command += ["-v", "ON_ERROR_STOP=1"]
        for text in [sql] if isinstance(sql, str) else sql:
            command += ["-c", text]
    return subprocess.run(command, env=env, capture_output=True, text=True)


class Sqlite:
    def __init__(self, path):
        self.db = sqlite3.connect(path)
        # Write-ahead mode, kept by the file for the program's connection too:
        # this test checks values, not how durable each commit is, and the
        # journal's syncs on every commit were most of its time.
        self.db.execute("PRAGMA journal_mode=WAL")

    def execute_script(self, text):
        self.db.executescript(text)
        self.db.commit()

    def rows(self, query):
        return [tuple(r) for r in self.db.execute(query).fetchall()]

    def rows_of(self, queries):
        return [self.rows(query) for query in queries]


class Postgres:
    def __init__(self, database):
        self.database = database

    def execute_script(self, text):
        result = psql(self.database, sql=text)
        if result.returncode:
            raise RuntimeError(result.stderr)

    def run_files(self, paths, folder):
        """Every file in one session: the refused statements, by file."""
        master = os.path.join(folder, "all.psql")
        with open(master, "w") as f:
            for path in paths:
                f.write("\\i '%s'\n" % path)
        return [line for line in psql(self.database, file=master).stderr.splitlines() if line.strip()]

    def rows(self, query):
        return self.rows_of([query])[0]

    def rows_of(self, queries):
        """The rows of several queries, asked in one session. psql ends the
        last record of each answer with a line break; a marker row of its own
        follows each query's."""
        marker = "\x02end\n"
        texts = []
        for query in queries:
            texts += [query, "SELECT '%s'" % marker[:-1]]
        result = psql(self.database, sql=texts)
        if result.returncode:
            raise RuntimeError(result.stderr)
        answers = []
        for answer in result.stdout.split(marker)[:-1]:
            answer = answer[:-1] if answer.endswith("\n") else answer
            answers.append([tuple(None if v == "" else v for v in record.split("\x1f"))
                            for record in answer.split("\x1e")] if answer else [])
        return answers


# ---------------------------------------------------------------- checks

def check_tables(where, db, shop, crm, batch):
    """The tables hold exactly what the documents carry."""
    orders, lines, customers = db.rows_of([
        "SELECT number, note, customer, total, kind, route, calc, flag, uid, tail, batch_label "
        "FROM orders ORDER BY number",
        "SELECT ref, sku, qty, price, unit, lguid FROM lines ORDER BY ref, sku",
        "SELECT id, status, created, note, tier, city FROM customers ORDER BY id"])
    expected_orders = sorted(
        (o["number"], o["note"], o["customer"], o["total"], "invoice", "a/b", "(1 + 2)", "yes")
        for o, _ in shop)
    got = [r[:8] for r in orders]
    if got != expected_orders:
        diff = [(e, g) for e, g in zip(expected_orders, got) if e != g][:3]
        fail("%s: orders differ (%d rows, %d expected); first differences %r" % (where, len(got),
                                                                                  len(expected_orders), diff))
    for r in orders:
        if not (r[8] and GUID.match(r[8]) and r[8] == r[9]):
            fail("%s: order %s has GUIDs %r and %r" % (where, r[0], r[8], r[9]))
            break
        label = r[10]
        if label != ("label " + r[0] if batch else None):
            fail("%s: order %s has batch_label %r" % (where, r[0], label))
            break

    expected_lines = sorted((l["ref"], l["sku"], l["qty"], l["price"], "pc") for _, ls in shop for l in ls)
    if [r[:5] for r in lines] != expected_lines:
        diff = [(e, g) for e, g in zip(expected_lines, [r[:5] for r in lines]) if e != g][:3]
        fail("%s: lines differ (%d rows, %d expected); first differences %r" % (where, len(lines),
                                                                                 len(expected_lines), diff))
    if any(not (r[5] and GUID.match(r[5])) for r in lines):
        fail("%s: a line without its GUID" % where)

    expected_customers = sorted(
        (c["id"], c["status"], "orig", c["note"] if c["note"] is not None else "old", "gold",
         c["city"] if c["city"] is not None else "oldcity") for c in crm)
    if customers != expected_customers:
        diff = [(e, g) for e, g in zip(expected_customers, customers) if e != g][:3]
        fail("%s: customers differ; first differences %r" % (where, diff))


def run_korvane(data, args):
    return subprocess.run([KORVANE] + args, cwd=data, capture_output=True, text=True, timeout=120)


def one_shot(data, project, names, output):
    """Converts every document to its .sql file in `output`, several at a
    time, each worker in a data folder of its own; returns the files in
    document order."""
    workers = []
    for w in range(WORKERS):
        folder = os.path.join(os.path.dirname(data), "worker%d" % w)
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(os.path.join(data, "projects"), os.path.join(folder, "projects"))
        os.makedirs(os.path.join(folder, "logs"))
        workers.append(folder)

    def convert(w):
        for name in names[w::WORKERS]:
            path = os.path.join(data, "xml", name)
            result = run_korvane(workers[w], ["-proj=" + project, "-noui", "-input=" + path,
                                              "-output=" + output, "-format=sql"])
            if result.returncode:
                fail("%s: conversion failed: %s" % (name, result.stdout[-500:]))
            for line in result.stdout.splitlines():
                if line.startswith("[ERROR]") or line.startswith("[FATALITY"):
                    fail("%s: %s" % (name, line))

    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        list(pool.map(convert, range(WORKERS)))
    files = []
    for name in names:
        sql = os.path.join(output, name[:-4] + ".sql")
        if not os.path.exists(sql):
            fail("%s: no SQL file" % name)
            continue
        with open(sql, encoding="utf-8") as f:
            text = f.read()
        if "#guid" in text or re.search(r"\bguid\b", text):
            fail("%s: a GUID marker reached the SQL text" % name)
        files.append(sql)
    return files


def main():
    rng = random.Random(15)
    work = tempfile.mkdtemp(prefix="korvane_gen_")
    pg = pg_settings()
    try:
        data = os.path.join(work, "data")
        os.makedirs(os.path.join(data, "xml"))
        os.makedirs(os.path.join(data, "logs"))
        shop, crm, names = [], [], {"shop": [], "crm": []}
        for n in range(SHOP_DOCUMENTS):
            text, order, lines = shop_document(rng, n)
            name = "order-%05d.xml" % n
            with open(os.path.join(data, "xml", name), "w", encoding="utf-8") as f:
                f.write(text)
            shop.append((order, lines))
            names["shop"].append(name)
        for n in range(CRM_DOCUMENTS):
            text, customer = crm_document(rng, n)
            name = "customer-%04d.xml" % n
            with open(os.path.join(data, "xml", name), "w", encoding="utf-8") as f:
                f.write(text)
            crm.append(customer)
            names["crm"].append(name)

        if not pg:
            print("SKIP: PostgreSQL (KORVANE_PG_PORT is not set)")
        databases = [pg[road + "_db"] for road in ROADS] if pg else []
        if databases:
            result = psql(pg["admin_db"], sql=["CREATE DATABASE " + d for d in databases])
            if result.returncode:
                raise RuntimeError(result.stderr)
        if "plain" in ROADS:
            # ---- plain text: the .sql files on both databases
            write_project(data, "shop", "shop", SHOP_TEMPLATE, SHOP_RULES, True)
            write_project(data, "crm", "crm", CRM_TEMPLATE, CRM_RULES, False)
            output = os.path.join(work, "sql")
            os.makedirs(output)
            sql_files = one_shot(data, "shop", names["shop"], output) + one_shot(data, "crm", names["crm"], output)
            # The first documents once more: DELETE before insert and the upserts
            # leave the same rows.
            sql_files += sql_files[:5]

            targets = [("SQLite", Sqlite(os.path.join(work, "plain.db")))]
            if pg:
                targets.append(("PostgreSQL", Postgres(pg["plain_db"])))
            for where, db in targets:
                db.execute_script(";\n".join(SCHEMA + initial_customers(crm)) + ";")
                if where == "SQLite":
                    for sql in sql_files:
                        try:
                            with open(sql, encoding="utf-8") as f:
                                db.execute_script(f.read())
                        except sqlite3.Error as e:
                            fail("%s: %s refused: %s" % (where, os.path.basename(sql), e))
                else:
                    for refused in db.run_files(sql_files, work)[:10]:
                        fail("%s: %s" % (where, refused))
                check_tables(where + " plain text", db, shop, crm, batch=False)

        if "batch" in ROADS:
            # ---- database mode: the batch run over a source table of text columns
            batch_targets = [("SQLite", None)] + ([("PostgreSQL", Postgres(pg["batch_db"]))] if pg else [])
            for where, db in batch_targets:
                if where == "SQLite":
                    path = os.path.join(data, "batch.db")
                    if os.path.exists(path):
                        os.remove(path)
                    db = Sqlite(path)
                write_project(data, "shop", "shop", SHOP_TEMPLATE, SHOP_RULES, True, where)
                write_project(data, "crm", "crm", CRM_TEMPLATE, CRM_RULES, False, where)
                db.execute_script(";\n".join(SCHEMA + initial_customers(crm)) + ";")
                for project in ("shop", "crm"):
                    listed = names[project] + (names[project][:3] if project == "shop" else [])
                    labels = ["label " + shop[int(name[6:11])][0]["number"] if project == "shop" else ""
                              for name in listed]
                    values = ", ".join("(%d, '%s', '%s')" % (i + 1, name, label)
                                       for i, (name, label) in enumerate(zip(listed, labels)))
                    db.execute_script("DELETE FROM xml_files;\nINSERT INTO xml_files (id, xml_path, batch_label) VALUES "
                                      + values + ";")
                    result = run_korvane(data, ["-proj=" + project, "-noui", "-start"])
                    for line in result.stdout.splitlines():
                        if (line.startswith("[ERROR]") and line != "[ERROR] No files for processing") or \
                                line.startswith("[FATALITY") or "deferred" in line:
                            fail("%s batch %s: %s" % (where, project, line))
                            break
                    statuses = db.rows("SELECT parsing_status, count(*) FROM xml_files GROUP BY parsing_status")
                    if statuses != [("success", len(listed))] and statuses != [("success", str(len(listed)))]:
                        fail("%s batch %s: source rows marked %r" % (where, project, statuses))
                check_tables(where + " database mode", db, shop, crm, batch=True)
    finally:
        if pg:
            psql(pg["admin_db"], sql=["DROP DATABASE IF EXISTS " + d + " WITH (FORCE)"
                                      for d in (pg["plain_db"], pg["batch_db"])])
        shutil.rmtree(work, ignore_errors=True)

    if failures:
        print("%d failures" % len(failures))
        return 1
    print("OK: %d shop and %d crm documents (%s)" % (SHOP_DOCUMENTS, CRM_DOCUMENTS, ", ".join(ROADS)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
