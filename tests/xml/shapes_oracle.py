#!/usr/bin/env python3
"""Checks ordinary XML of many shapes against Python's XML parser.

Usage: shapes_oracle.py <korvane binary> [documents, default 1000] [first seed, default 1]

Writes random documents whose project is written from the element names, as
a user writes it from the unknown chains list: two sibling repeated nodes
(Line and Payment) written interleaved or in blocks, and two more (Tax and
Discount) inside each Line, also interleaved or in blocks; Tax holding Note,
so that repeated nodes nest three deep; a total after all of them, and
sometimes a second one right after repeats nested three deep, whose key a
Payment shares (the second total is no payment's);
comments, processing instructions and CDATA sections before the root,
between elements and inside values; a DOCTYPE; attributes on one line or
several, in double quotes or apostrophes, on repeated elements, on elements
that hold text, on self-closing repeated elements and on repeated elements
that hold text, and namespace prefixes.
Attributes are kept and namespaces stripped. The documents go through one
batch run (the source table in SQLite, each document posted as JSON to a
small HTTP server here), and each JSON document is compared with what
xml.etree reads from the same file: every value in its own instance, after
the value clean-up (blanks trimmed and runs of blanks made one, enclosing
quotes removed). Exit status 0 when every document agrees, 1 with the first
differences otherwise.
"""
import json
import os
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import values_oracle as base  # noqa: E402

TEMPLATE = """#[
    doc: #[
        main: #[
            title: none
            version: none
            total: none
            lines: [
                line: [
                    lid: none
                    sku: none
                    price: none
                    currency: none
                    taxes: [
                        tax: [
                            rate: none
                            notes: [
                                note: [
                                    t: none
                                ]
                            ]
                        ]
                    ]
                    discounts: [
                        discount: [
                            pct: none
                        ]
                    ]
                ]
            ]
            payments: [
                payment: [
                    pid: none
                    amount: none
                    total: none
                ]
            ]
            keys: [
                key: [
                    kname: none
                    ktext: none
                ]
            ]
        ]
    ]
]
"""

RULES = dict(base.RULES)
RULES["tags-matching-rules.vel"] = """doc: #[
    title: ["Doc Title"]
    version: ["Doc Doc_version"]
    total: ["Doc Totals Total" "Doc Body Payment Total"]
    lid: ["Doc Body Line Line_id"]
    sku: ["Doc Body Line Sku"]
    price: ["Doc Body Line Price"]
    currency: ["Doc Body Line Price Price_currency"]
    rate: ["Doc Body Line Tax Rate"]
    t: ["Doc Body Line Tax Note T"]
    pct: ["Doc Body Line Discount Pct"]
    pid: ["Doc Body Payment Payment_id"]
    amount: ["Doc Body Payment Amount"]
    kname: ["Doc Keys Key Key_name"]
    ktext: ["Doc Keys Key"]
]
"""
RULES["grow-rules.vel"] = """doc: [
    line: ["Line"]
    tax: ["Tax"]
    note: ["Note"]
    discount: ["Discount"]
    payment: ["Payment"]
    key: ["Key"]
]
"""

MARKUP = ["<!-- a comment -->", "<!-- a > b - c -->", "<?pi some data?>", "<?xml-stylesheet href=\"s.xsl\"?>",
          "<!---->", "\n  <!-- multi\n line -->\n"]
CDATA = ["x < y", "a & b", "&amp; stays", "]]", " <tag> ", "", "line\nbreak", "\u00e9t\u00e9"]
# Attribute values: no white space other than blanks (a parser turns line
# breaks and tabs in them into blanks).
ATTRIBUTE_VALUES = ["1", "A-7", "x y", "it's", 'say "hi"', "&amp;", "&lt;b&gt;", "\u00d6l", "", "  lead",
                    "urn:x", "a=b"]


class Writer:
    def __init__(self, rng, prefix):
        self.rng = rng
        self.prefix = prefix

    def name(self, local):
        return ("ns:" + local) if self.prefix and self.rng.random() < 0.3 else local

    def gap(self):
        """What stands between two elements: white space, markup or nothing."""
        r = self.rng.random()
        if r < 0.15:
            return self.rng.choice(MARKUP)
        return self.rng.choice(["", "\n  ", "\n    ", " "])

    def attributes(self, pairs):
        out = ""
        for key, value in pairs:
            quote = self.rng.choice(['"', "'"])
            if quote in value:
                quote = "'" if quote == '"' else '"'
            out += self.rng.choice([" ", "\n    ", "\t", "\r\n  "]) + "%s=%s%s%s" % (key, quote, value, quote)
        return out

    def text(self):
        """A value: pieces of text with markup and CDATA between them."""
        text = base.value_text(self.rng)
        r = self.rng.random()
        if r < 0.2:
            text += self.rng.choice(MARKUP) + base.value_text(self.rng)
        elif r < 0.35:
            text += "<![CDATA[%s]]>" % self.rng.choice(CDATA) + base.value_text(self.rng)
        elif r < 0.4:
            text = "<![CDATA[%s]]>" % self.rng.choice(CDATA)
        return text

    def element(self, local, attrs=(), text=None):
        name = self.name(local)
        body = self.text() if text is None else text
        return "<%s%s>%s</%s>" % (name, self.attributes(attrs), body, name)

    def mixed(self, makers):
        """Sibling repeated elements: interleaved or in blocks."""
        items = [m for m, count in makers for _ in range(count)]
        if self.rng.random() < 0.5:
            self.rng.shuffle(items)
        return "".join(self.gap() + make() for make in items)


def document(rng):
    w = Writer(rng, rng.random() < 0.5)

    def value(local):
        return w.gap() + w.element(local)

    def note():
        return w.element("Note", (), value("T") + w.gap())

    def tax():
        inner = value("Rate") + "".join(note() for _ in range(rng.randint(0, 2)))
        return w.element("Tax", (), inner + w.gap())

    def discount():
        return w.element("Discount", (), value("Pct") + w.gap())

    def line():
        attrs = [("id", rng.choice(ATTRIBUTE_VALUES))] if rng.random() < 0.8 else []
        price = w.gap() + w.element("Price", [("currency", rng.choice(["EUR", "USD", "it's"]))])
        inner = value("Sku") + price + w.mixed([(tax, rng.randint(0, 3)), (discount, rng.randint(0, 2))])
        return w.element("Line", attrs, inner + w.gap())

    def payment():
        attrs = [("id", rng.choice(ATTRIBUTE_VALUES))]
        total = value("Total") if rng.random() < 0.5 else ""
        return w.element("Payment", attrs, value("Amount") + total + w.gap())

    def key():
        # A grow element with attributes, self-closing or holding a text that
        # the rule of its own name's chain maps.
        attrs = [("name", rng.choice(ATTRIBUTE_VALUES)), ("n", "1")]
        if rng.random() < 0.5:
            return "<%s%s/>" % (w.name("Key"), w.attributes(attrs))
        return w.element("Key", attrs)

    head = ""
    if rng.random() < 0.5:
        head += '<?xml version="1.0" encoding="UTF-8"?>\n'
    if rng.random() < 0.3:
        head += rng.choice(MARKUP)
    if rng.random() < 0.3:
        head += '<!DOCTYPE Doc [\n  <!ENTITY e "x > y">\n  <!-- [ ] -->\n]>\n'
    root_attrs = []
    if w.prefix:
        root_attrs.append(("xmlns:ns", "urn:x"))
    if rng.random() < 0.5:
        root_attrs.append(("version", rng.choice(["2", "it's 3"])))
    title = "<Title>%s</Title>" % w.text()
    body = w.mixed([(line, rng.randint(0, 4)), (payment, rng.randint(0, 3))])
    keys = "<Keys>%s</Keys>" % "".join(w.gap() + key() for _ in range(rng.randint(0, 3)))
    totals = "<Totals>%s</Totals>" % value("Total")
    parts = [title, "<Body>%s</Body>" % body, keys]
    if rng.random() < 0.25:
        # The body ends in repeated nodes three deep and two totals follow at
        # once: the search start is inside the last line, which holds no
        # total, the first Total fills the top-level Slot and the second finds
        # it taken, while a payment without a total still has an empty one.
        deep = "<Line><Sku>deep</Sku><Tax><Rate>1</Rate><Note><T>n</T></Note></Tax></Line>"
        parts[1] = "<Body>%s%s</Body><Totals><Total>first</Total><Total>second</Total></Totals>" % (body, deep)
    elif rng.random() < 0.7:
        parts.append(totals)
    else:
        parts.insert(0, totals)
    root = "Doc" if not w.prefix or rng.random() < 0.5 else "ns:Doc"
    return head + "<%s%s>" % (root, w.attributes(root_attrs)) + "".join(w.gap() + p for p in parts) + \
        w.gap() + "</%s>\n" % root


def local(tag):
    return tag.rsplit("}", 1)[-1]


def children(element, name):
    return [c for c in element if local(c.tag) == name]


def child_text(element, name):
    found = children(element, name)
    return base.cleaned(found[0].text if found else None)


def attribute(element, name):
    """An attribute's value after the clean-up; an empty attribute is a
    value (an empty text), a missing one none."""
    value = element.get(name) if element is not None else None
    if value is None:
        return None
    return base.cleaned(value) or ""


def expected(path):
    root = ET.parse(path).getroot()
    body = children(root, "Body")[0]
    lines, payments = [], []
    for element in body:
        if local(element.tag) == "Line":
            price = children(element, "Price")
            lines.append({
                "lid": attribute(element, "id"),
                "sku": child_text(element, "Sku"),
                "price": child_text(element, "Price"),
                "currency": attribute(price[0], "currency") if price else None,
                "taxes": [{"rate": child_text(tax, "Rate"),
                           "notes": [{"t": child_text(n, "T")} for n in children(tax, "Note")]}
                          for tax in children(element, "Tax")],
                "discounts": [{"pct": child_text(d, "Pct")} for d in children(element, "Discount")],
            })
        elif local(element.tag) == "Payment":
            payments.append({"pid": attribute(element, "id"), "amount": child_text(element, "Amount"),
                             "total": child_text(element, "Total")})
    # The name of a grow element with attributes is a value too: it stays
    # where the element holds no text.
    keys = [{"kname": attribute(k, "name"), "ktext": base.cleaned(k.text) or "Key"}
            for k in children(children(root, "Keys")[0], "Key")]
    totals = children(root, "Totals")
    return {"title": child_text(root, "Title"), "version": attribute(root, "version"),
            "total": child_text(totals[0], "Total") if totals else None,
            "lines": lines, "payments": payments, "keys": keys}


def converted(body):
    doc = json.loads(body)

    def rows(holder, key, fields):
        out = []
        for row in holder.get(key) or []:
            item = {}
            for field in fields:
                if isinstance(field, tuple):
                    item[field[0]] = rows(row, field[0], field[1])
                else:
                    item[field] = row.get(field)
            out.append(item)
        return out

    line_fields = ["lid", "sku", "price", "currency", ("taxes", ["rate", ("notes", ["t"])]), ("discounts", ["pct"])]
    return {"title": doc.get("title"), "version": doc.get("version"), "total": doc.get("total"),
            "lines": rows(doc, "lines", line_fields), "payments": rows(doc, "payments", ["pid", "amount", "total"]),
            "keys": rows(doc, "keys", ["kname", "ktext"])}


def main():
    # Values that the project maps to nothing (the grow elements' names, with
    # attributes kept, and the other attributes) are skipped.
    return base.main_of(__doc__, 1000, TEMPLATE, RULES, {"ignore-tag-attributes": "false", "ignore-namespaces": "true"},
                        document, expected, converted, ["-su"])


if __name__ == "__main__":
    sys.exit(main())
