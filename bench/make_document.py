#!/usr/bin/env python3
"""Writes a benchmark XML document for the `bench` project.

The document is shaped like a real export: a header of root scalars, a
container of repeated Row elements, each with attributes, a few scalars, a
nested container of repeated Item elements and a second one of Tag elements,
then a footer. Elements carry namespace prefixes, and some chains match no
rule: the header comment and item notes are in the project's ignore list, the
row remark is in none and ends up as an unknown chain.

    make_document.py --rows N  out.xml     # exactly N rows
    make_document.py --mb 100  out.xml     # rows for about 100 MB

The same seed and row count always give the same bytes.
"""
import argparse
import random
import sys

WORDS = ("north south east west river stone field harbour market bakery mill "
         "orchard copper silver amber linen timber granite meadow summit "
         "Bäckerei Straße Ткани Молоко").split()
CURRENCIES = ("EUR", "USD", "SEK", "CHF")
TAGS = ("urgent", "export", "retail", "bulk", "fragile", "cold")


def phrase(rng, lo, hi):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(lo, hi)))


def row(rng, n):
    out = []
    status = rng.choice(("open", "closed", "held"))
    out.append(f'    <bx:Row id="{n}" status="{status}">\n')
    out.append(f"      <bx:Code>R{n:08d}</bx:Code>\n")
    out.append(f"      <bx:Name>{phrase(rng, 2, 4).title()}</bx:Name>\n")
    cur = rng.choice(CURRENCIES)
    out.append(f'      <bx:Amount currency="{cur}">{rng.randint(1, 99999)}.{rng.randint(0, 99):02d}</bx:Amount>\n')
    out.append(f'      <bx:Qty unit="pc">{rng.randint(1, 500)}</bx:Qty>\n')
    out.append(f"      <bx:Active>{rng.choice(('true', 'false', 'yes', 'no'))}</bx:Active>\n")
    if rng.random() < 0.5:
        out.append(f"      <bx:Remark>{phrase(rng, 3, 8)}</bx:Remark>\n")
    out.append("      <bx:Items>\n")
    for line in range(1, rng.randint(1, 4) + 1):
        out.append(f'        <bx:Item line="{line}">\n')
        out.append(f"          <bx:Sku>SKU-{rng.randint(0, 999999):06d}</bx:Sku>\n")
        out.append(f"          <bx:Price>{rng.randint(0, 999)},{rng.randint(0, 99):02d}</bx:Price>\n")
        if rng.random() < 0.3:
            out.append(f"          <meta:Note>{phrase(rng, 2, 6)}</meta:Note>\n")
        out.append("        </bx:Item>\n")
    out.append("      </bx:Items>\n")
    out.append("      <bx:Tags>")
    for _ in range(rng.randint(0, 3)):
        out.append(f"<bx:Tag>{rng.choice(TAGS)}</bx:Tag>")
    out.append("</bx:Tags>\n")
    out.append("    </bx:Row>\n")
    return "".join(out)


def write(path, rows, seed):
    rng = random.Random(seed)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n')
        f.write('<bx:Dataset xmlns:bx="urn:example:bench" xmlns:meta="urn:example:meta">\n')
        f.write("  <bx:Header>\n")
        f.write(f"    <bx:ExportId>EXP-{seed:06d}</bx:ExportId>\n")
        f.write("    <bx:Created>2026-03-05T10:15:00</bx:Created>\n")
        f.write('    <bx:Source system="erp">North warehouse</bx:Source>\n')
        f.write("    <meta:Comment>rows follow</meta:Comment>\n")
        f.write("  </bx:Header>\n")
        f.write("  <bx:Rows>\n")
        chunk = []
        for n in range(1, rows + 1):
            chunk.append(row(rng, n))
            if len(chunk) == 1000:
                f.write("".join(chunk))
                chunk.clear()
        f.write("".join(chunk))
        f.write("  </bx:Rows>\n")
        f.write("  <bx:Footer>\n")
        f.write(f"    <bx:Count>{rows}</bx:Count>\n")
        f.write("  </bx:Footer>\n")
        f.write("</bx:Dataset>\n")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    size = p.add_mutually_exclusive_group(required=True)
    size.add_argument("--rows", type=int, help="number of Row elements")
    size.add_argument("--mb", type=float, help="approximate size in MB (1 MB = 1048576 bytes)")
    p.add_argument("--seed", type=int, default=7)
    p.add_argument("output")
    a = p.parse_args()
    rows = a.rows
    if rows is None:
        # Measure the average row of this seed, then scale.
        rng = random.Random(a.seed)
        sample = sum(len(row(rng, n).encode("utf-8")) for n in range(1, 2001)) / 2000
        rows = max(1, int(a.mb * 1048576 / sample))
    write(a.output, rows, a.seed)
    print(rows)


if __name__ == "__main__":
    sys.exit(main())
