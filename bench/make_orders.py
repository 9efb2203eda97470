#!/usr/bin/env python3
"""Writes the orders of the batch benchmark and the project that loads them.

Every order is one XML file with a header (number, date, customer, city,
total), two to six order lines (SKU, quantity, price) and one payment
(method, amount). The project `orders` fills the template `order/orders`:
the header goes to the table `orders`, the lines to `lines`, the payments to
`payments`; an injection rule copies the order's number into every line and
payment row and the lines are numbered, so every row names its document.
No table has a unique key: a document loaded twice shows as twice its rows.

    make_orders.py --orders N FOLDER     # FOLDER/xml/*.xml and FOLDER/projects/orders

The same seed and count always give the same files. As a module:
`write_orders(folder, n, seed)` returns the orders written (see `Order`),
`write_project(folder, config)` the project, and `TABLES` the target tables'
columns.
"""
import argparse
import os
import random
from dataclasses import dataclass, field

CITIES = ("Lund", "Graz", "Porto", "Gent", "Turku", "Brno", "Bäckerby", "Тверь")
NAMES = ("North Mill", "Stone Bakery", "Copper Sons", "Amber Linen", "Meadow Farm", "Timber Works",
         "Молоко ООО", "Straße Kaffee")
METHODS = ("card", "transfer", "cash", "invoice")

# Target tables and their columns, in the order the rows carry them.
TABLES = {
    "orders": ("number", "issued", "customer", "city", "total"),
    "lines": ("item_number", "number", "sku", "qty", "price"),
    "payments": ("number", "method", "amount"),
}


@dataclass
class Order:
    file: str
    number: str
    issued: str
    customer: str
    city: str
    total: str
    lines: list = field(default_factory=list)  # (sku, qty, price)
    payment: tuple = ()  # (method, amount)

    def rows(self):
        """The rows this order gives, table by table, as texts."""
        return {
            "orders": [(self.number, self.issued, self.customer, self.city, self.total)],
            "lines": [(str(i + 1), self.number, sku, str(qty), price)
                      for i, (sku, qty, price) in enumerate(self.lines)],
            "payments": [(self.number, *self.payment)],
        }


def xml_escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def make_order(rng, n):
    number = f"ORD-{n:06d}"
    lines = []
    for _ in range(rng.randint(2, 6)):
        lines.append((f"SKU-{rng.randint(1, 9999):04d}", rng.randint(1, 50),
                      f"{rng.randint(1, 999)}.{rng.randint(0, 99):02d}"))
    total_cents = sum(qty * int(price.replace(".", "")) for _, qty, price in lines)
    total = f"{total_cents // 100}.{total_cents % 100:02d}"
    return Order(file=f"order-{n:06d}.xml", number=number,
                 issued=f"2026-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}",
                 customer=rng.choice(NAMES), city=rng.choice(CITIES), total=total, lines=lines,
                 payment=(rng.choice(METHODS), total))


def order_xml(order):
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n<Order>\n',
           f"  <Number>{order.number}</Number>\n  <Issued>{order.issued}</Issued>\n",
           f"  <Customer><Name>{xml_escape(order.customer)}</Name><City>{order.city}</City></Customer>\n",
           f"  <Total>{order.total}</Total>\n  <Lines>\n"]
    for sku, qty, price in order.lines:
        out.append(f"    <Line><Sku>{sku}</Sku><Qty>{qty}</Qty><Price>{price}</Price></Line>\n")
    out.append(f"  </Lines>\n  <Payment><Method>{order.payment[0]}</Method>"
               f"<Amount>{order.payment[1]}</Amount></Payment>\n</Order>\n")
    return "".join(out)


def write_orders(folder, n, seed=1):
    """Writes n orders to FOLDER/xml and returns them."""
    rng = random.Random(seed)
    xml_folder = os.path.join(folder, "xml")
    os.makedirs(xml_folder, exist_ok=True)
    orders = []
    for i in range(1, n + 1):
        order = make_order(rng, i)
        with open(os.path.join(xml_folder, order.file), "w", encoding="utf-8") as f:
            f.write(order_xml(order))
        orders.append(order)
    return orders


PROJECT_FILES = {
    "job.txt": ('job-number: 1\nxml-table-name: "xml_files"\nlimit: 1000\norder_by: {id ASC}\n'
                "select-fields: [id xml_path]\nwhere-condition: [[]]\n"),
    "templates/data-templates.vel": (
        "#[order: #[orders: #[number: none issued: none customer: none city: none total: none\n"
        "    lines: [line: [sku: none qty: none price: none]]\n"
        "    payments: [payment: [method: none amount: none]]]]]\n"),
    "rules/tags-matching-rules.vel": (
        'order: #[number: ["Order Number"] issued: ["Order Issued"] customer: ["Order Customer Name"]\n'
        '    city: ["Order Customer City"] total: ["Order Total"] sku: ["Order Lines Line Sku"]\n'
        '    qty: ["Order Lines Line Qty"] price: ["Order Lines Line Price"]\n'
        '    method: ["Order Payment Method"] amount: ["Order Payment Amount"]]\n'),
    "rules/grow-rules.vel": 'order: [line: ["Line"] payment: ["Payment"]]\n',
    "rules/tags-casting-rules.vel": 'order: [integer-list: [[to-integer to-float] ["qty"]]]\n',
    "rules/injection-rules.vel": ("order: [inject-tag-to-every-children: [number] enumerate-nodes: [line]\n"
                                  "    change-value-for-this-tag: [] injection-tag-and-recipients: []]\n"),
    "rules/complex-extract-rules.vel": "order: []\n",
    "rules/db-uniq-keys-constraints-rules.vel": "order: []\n",
    "rules/node-move-rules.vel": "order: []\n",
    "ignores/order.txt": "",
}

DEFAULT_CONFIG = {
    "root-xml-folder": '""',
    "xml-filling-stat": "false",
    "ignore-namespaces": "true",
    "ignore-tag-attributes": "true",
    "use-same-morphology-for-same-file-name-pattern": "true",
    "skip-schema-version-tag": "true",
    "use-same-morphology-for-all-files-in-folder": "false",
    "delete-data-before-insert": "false",
    "connect-to-db-at-project-opening": "true",
    "source-database": '"SQLite"',
    "target-database": '"SQLite"',
    "bot-chatID": '""',
    "bot-token": '""',
    "telegram-notifications": "none",
    "db-driver": '"PostgreSQL Unicode"',
    "db-server": '"127.0.0.1"',
    "db-port": '"5432"',
    "db-name": '""',
    "db-user": '"postgres"',
    "db-pass": '""',
    "sqlite-driver-name": '"SQLite3"',
    "sqlite-db-path": "none",
    "nosql-url": '""',
    "append-subsection-name-to-nosql-url": "false",
    "no-sql-login": '"root"',
    "no-sql-pass": '""',
}


def quoted(text):
    """A text in the value notation's braces form (no caret escapes needed
    for paths and passwords without braces or carets)."""
    return '"' + text.replace("^", "^^").replace('"', '^"') + '"'


def write_project(folder, config):
    """Writes FOLDER/projects/orders; `config` replaces keys of the settings
    (values already in the value notation, see `quoted`)."""
    project = os.path.join(folder, "projects", "orders")
    for name, text in PROJECT_FILES.items():
        path = os.path.join(project, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    keys = dict(DEFAULT_CONFIG)
    keys.update(config)
    with open(os.path.join(project, "config.txt"), "w", encoding="utf-8") as f:
        f.write("".join(f"{k}: {v}\n" for k, v in keys.items()))
    return project


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--orders", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("folder")
    args = parser.parse_args()
    orders = write_orders(args.folder, args.orders, args.seed)
    write_project(args.folder, {"root-xml-folder": quoted(os.path.join(os.path.abspath(args.folder), "xml"))})
    print(sum(len(rows) for o in orders for rows in o.rows().values()))


if __name__ == "__main__":
    main()
