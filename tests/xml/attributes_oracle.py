#!/usr/bin/env python3
"""Checks attribute values, read with attributes kept, against Python's XML parser.

Usage: attributes_oracle.py <korvane binary> [documents, default 150] [first seed, default 1]

Writes random documents (seeded, so every run writes the same ones): a
repeated Item, each holding one element V whose attributes a, b and c are
present or not, in any order, in double quotes or apostrophes, separated by
blanks, tabs or line breaks, with blanks around their "=" now and then; V is
self-closing or holds a text. The values mix letters, blanks, both kinds of
quote (the kind that delimits the value written as a reference), the
references &quot; &apos; &amp; &lt; &gt;, and ">" and "=". The program
converts them all in one batch run (see values_oracle.py), and each posted
JSON document is compared with what xml.etree reads from the same file: every
attribute value in its own instance, after the value clean-up. Exit status 0
when every document agrees, 1 with the first differences otherwise.
"""
import os
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import values_oracle as base  # noqa: E402

TEMPLATE = """#[
    doc: #[
        main: #[
            items: [
                item: [
                    a: none
                    b: none
                    c: none
                ]
            ]
        ]
    ]
]
"""

RULES = dict(base.RULES)
RULES["tags-matching-rules.vel"] = """doc: #[
    a: ["Doc Item V_a"]
    b: ["Doc Item V_b"]
    c: ["Doc Item V_c"]
]
"""
RULES["grow-rules.vel"] = 'doc: [\n    item: ["Item"]\n]\n'
RULES["tags-casting-rules.vel"] = "doc: []\n"

# Pieces of a value, as the document writes them inside either kind of
# quotes; QUOTED holds the quote of each kind, written where it may stand.
PIECES = ["word", "x", "\u0436", "\u00e9", "42", " ", "  ", "&quot;", "&apos;", "&amp;", "&lt;", "&gt;",
          "&amp;quot;", ">", "=", "a=b", "/>", "-", "say"]
QUOTED = {'"': ["'", "&quot;"], "'": ['"', "&apos;"]}
SEPARATORS = [" ", " ", "  ", "\t", "\n", "\n    ", "\r\n  "]


def value_text(rng, quote):
    """A value as written between the quotes `quote`, never empty once
    cleaned (an empty value is no value)."""
    pieces = PIECES + QUOTED[quote]
    text = "".join(rng.choice(pieces) for _ in range(rng.randint(1, 5)))
    if rng.random() < 0.2:
        # The value itself between quotes of either kind, written as text or
        # as references.
        mark = rng.choice(QUOTED[quote])
        text = mark + text + mark
    return text if text.strip(" ") else text + "z"


def attribute(rng, name):
    quote = rng.choice(['"', "'"])
    around = rng.choice(["=", "=", " = ", "=\n"])
    return name + around + quote + value_text(rng, quote) + quote


def item(rng):
    names = [n for n in ("a", "b", "c") if rng.random() < 0.8]
    rng.shuffle(names)
    attrs = "".join(rng.choice(SEPARATORS) + attribute(rng, n) for n in names)
    if not attrs:
        return "\n  <Item><V/></Item>"
    if rng.random() < 0.5:
        return "\n  <Item><V%s/></Item>" % attrs
    return "\n  <Item><V%s>text</V></Item>" % attrs


def document(rng):
    return "<Doc>%s\n</Doc>\n" % "".join(item(rng) for _ in range(rng.randint(1, 6)))


def expected(path):
    items = []
    for element in ET.parse(path).getroot().findall("Item"):
        v = element.find("V")
        items.append({n: base.cleaned(v.get(n)) for n in ("a", "b", "c")})
    return {"items": items}


def converted(body):
    doc = base.json.loads(body)
    return {"items": [{n: i.get(n) for n in ("a", "b", "c")} for i in doc.get("items", [])]}


def main():
    # The texts of V and the names of grown Items map to no key.
    return base.main_of(__doc__, 150, TEMPLATE, RULES, {"ignore-tag-attributes": "false"}, document, expected,
                        converted, ["-su"])


if __name__ == "__main__":
    sys.exit(main())
