#!/usr/bin/env python3
"""Loads corpora of XML that Debian ships into SQLite and checks every
stored value against Python's XML parser.

Usage: corpora_test.py <korvane binary> [corpus name ...]

The corpora: the GSettings schemas (/usr/share/glib-2.0/schemas/*.xml,
package gsettings-desktop-schemas: attributes on several lines, apostrophes
around values), fontconfig's conf.avail (/usr/share/fontconfig/conf.avail,
package fontconfig-config: a DOCTYPE in every file, comments before the root,
between elements and inside them), the keyboard layout registry
(/usr/share/X11/xkb/rules/base.xml, package xkb-data: one element name at two
levels) and the ISO currency list (/usr/share/xml/iso-codes/iso_4217.xml,
package iso-codes: start tags over several lines). Every file is loaded.

For each corpus a project is written from the element names, as a user writes
it: a data template with a repeated node per repeated element, tag-matching
rules from the element chains, grow rules (a tag name, or an element path
where the name alone would grow the wrong node), the reading settings of the
corpus (attributes kept or the defaults), the chains that the project maps to
nothing on the ignore list (a chain neither mapped nor ignored stops the batch
run). A SQLite source table lists the files; one batch run (`-noui -start`)
loads them into SQLite tables. Every row carries its document's GUID
(injected), the rows of nested nodes their number within their parent
(enumerated) where the corpus asks for it and the names of the rows they
belong to (injected), so each stored row is compared with the instance that
xml.etree reads at the same place, value by value, after the value clean-up
(trimmed, blank runs made one, one pair of enclosing quotes removed); no
table may hold a row more. Exit status 0 when every value agrees.
"""
import glob
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import values_oracle as base  # noqa: E402


class Node:
    """A repeated node: `name` (its grow tag `tag`) inside the container
    `table`, found at `paths` below its parent's element (each a list of
    element names, the last one `tag`). `fields` are (key, path below the
    instance's element, attribute or None for the text, the instance path it
    applies to or None for all). `numbered`: its rows get item_number."""

    def __init__(self, table, name, tag, paths, fields, children=(), numbered=False, grow=None, links=()):
        self.table, self.name, self.tag, self.paths = table, name, tag, paths
        self.fields, self.children, self.numbered = fields, list(children), numbered
        # The grow rule's entry: the tag name, or an element path that the
        # instance's element chain ends with.
        self.grow = grow or [tag]
        # Keys of the enclosing rows that injection copies into every row.
        self.links = list(links)


# The settings that shape how a document is read, where a corpus leaves the
# defaults (attributes ignored, namespaces stripped, schema version tags
# skipped).
ATTRIBUTES_KEPT = {"ignore-tag-attributes": "false", "skip-schema-version-tag": "false"}


class Corpus:
    """`whole`: the project maps every value the parser reads (only the grow
    tags are on the ignore list); `every_file`: every file is given to the
    batch, also one in which the project maps no value, which the batch must
    refuse (marked failure, nothing of it stored)."""

    def __init__(self, name, files, root, fields, children, reading=None, whole=False, every_file=False):
        self.name, self.files, self.root = name, files, root
        self.top = Node("main", "main", root, [[root]], fields, children)
        self.reading = reading or {}
        self.attributes = self.reading.get("ignore-tag-attributes") == "false"
        self.whole, self.every_file = whole, every_file


GSETTINGS = Corpus(
    "gsettings", "/usr/share/glib-2.0/schemas/*.xml", "schemalist",
    [("domain", [], "gettext-domain", None)],
    [
        Node("schemas", "schema", "schema", [["schema"]],
             [("sid", [], "id", None), ("spath", [], "path", None)],
             [
                 Node("keys", "key", "key", [["key"]],
                      [("kname", [], "name", None), ("ktype", [], "type", None), ("kenum", [], "enum", None),
                       ("kdefault", ["default"], None, None), ("summary", ["summary"], None, None),
                       ("description", ["description"], None, None),
                       ("rmin", ["range"], "min", None), ("rmax", ["range"], "max", None)],
                      numbered=True),
                 # The aliases of a schema's keys, in document order.
                 Node("kaliases", "kalias", "alias", [["key", "aliases", "alias"]],
                      [("avalue", [], "value", None), ("atarget", [], "target", None)], numbered=True),
                 Node("children", "child", "child", [["child"]],
                      [("cname", [], "name", None), ("cschema", [], "schema", None)], numbered=True),
             ]),
        Node("enums", "enum", "enum", [["enum"]], [("eid", [], "id", None)],
             [Node("evalues", "evalue", "value", [["value"]],
                   [("nick", [], "nick", None), ("val", [], "value", None)], numbered=True)]),
    ], ATTRIBUTES_KEPT)

FONTCONFIG = Corpus(
    "fontconfig", "/usr/share/fontconfig/conf.avail/*.conf", "fontconfig",
    [("description", ["description"], None, None)],
    [
        Node("matches", "match", "match", [["match"]], [("mtarget", [], "target", None)], [
            Node("tests", "test", "test", [["test"]],
                 [("tname", [], "name", None), ("qual", [], "qual", None), ("compare", [], "compare", None),
                  ("ttarget", [], "target", None), ("iblanks", [], "ignore-blanks", None),
                  ("tstring", ["string"], None, None), ("tbool", ["bool"], None, None),
                  ("tint", ["int"], None, None), ("tdouble", ["double"], None, None),
                  ("tconst", ["const"], None, None)], numbered=True),
            Node("edits", "edit", "edit", [["edit"]],
                 [("ename", [], "name", None), ("mode", [], "mode", None), ("binding", [], "binding", None),
                  ("estring", ["string"], None, None), ("ebool", ["bool"], None, None),
                  ("econst", ["const"], None, None), ("edouble", ["double"], None, None)], numbered=True),
        ]),
        Node("aliases", "alias", "alias", [["alias"]], [("abinding", [], "binding", None)], [
            Node("families", "family", "family",
                 [["family"], ["prefer", "family"], ["accept", "family"], ["default", "family"]],
                 [("fname", [], None, "family"), ("pname", [], None, "prefer/family"),
                  ("aname", [], None, "accept/family"), ("dname", [], None, "default/family")], numbered=True),
        ]),
        Node("includes", "include", "include", [["include"]],
             [("imissing", [], "ignore_missing", None), ("iprefix", [], "prefix", None),
              ("ideprecated", [], "deprecated", None)]),
        Node("dirs", "dir", "dir", [["dir"]], [("dprefix", [], "prefix", None)]),
        Node("patelts", "patelt", "patelt",
             [["selectfont", "acceptfont", "pattern", "patelt"], ["selectfont", "rejectfont", "pattern", "patelt"]],
             [("accepted", [], "name", "selectfont/acceptfont/pattern/patelt"),
              ("rejected", [], "name", "selectfont/rejectfont/pattern/patelt"), ("pbool", ["bool"], None, None)],
             numbered=True),
    ], ATTRIBUTES_KEPT)

# The text of a grow element that carries attributes (fontconfig's
# `<include ignore_missing="yes">local.conf</include>`): its rule, written
# from the text's element chain, also matches the chain with which the reader
# hands on the element's own name, which comes first; the text takes the
# name's place.
GROWN_TEXTS = Corpus(
    "grown_texts", "/usr/share/fontconfig/conf.avail/*.conf", "fontconfig", [],
    [Node("includes", "include", "include", [["include"]],
          [("ipath", [], None, None), ("imissing", [], "ignore_missing", None)]),
     Node("dirs", "dir", "dir", [["dir"]], [("dpath", [], None, None), ("dprefix", [], "prefix", None)])], ATTRIBUTES_KEPT)
# The expressions that fontconfig nests in an edit (and, less, times, divide,
# matrix), dir and selectfont are left out of its project: their chains are
# on the ignore list.

def config_item(prefix, *names):
    """Fields of the texts of a configItem's children: (key, [configItem, name])."""
    return [("%s%s" % (prefix, key), ["configItem", name], None, None) for key, name in names]


def code_list(table, name, owner, path, key, links):
    """The repeated codes of a configItem (its languages, its countries): one
    row per code, grown by an element path that ends the chain of the codes
    of `owner`'s own configItem, not those of an element nested in it."""
    return Node(table, name, path[-1], [["configItem"] + path], [(key, [], None, None)], numbered=True,
                grow=[owner, "configItem"] + path, links=links)


# The keyboard layout registry of xkb-data, at the default settings: models,
# layouts with their languages and countries, their variants with their own
# languages and countries (the same element names one level deeper, a table
# of their own), option groups and their options. Every row of a nested
# table carries the names of the rows it belongs to (injected).
XKB = Corpus(
    "xkb", "/usr/share/X11/xkb/rules/base.xml", "xkbConfigRegistry", [],
    [
        Node("models", "model", "model", [["modelList", "model"]],
             config_item("m", ("name", "name"), ("desc", "description"), ("vendor", "vendor")) +
             [("hwid", ["configItem", "hwList", "hwId"], None, None)]),
        Node("layouts", "layout", "layout", [["layoutList", "layout"]],
             config_item("l", ("name", "name"), ("short", "shortDescription"), ("desc", "description")), [
                 code_list("layout_languages", "layout_language", "layout", ["languageList", "iso639Id"],
                           "llang", ["lname"]),
                 code_list("layout_countries", "layout_country", "layout", ["countryList", "iso3166Id"],
                           "lcountry", ["lname"]),
                 Node("variants", "variant", "variant", [["variantList", "variant"]],
                      config_item("v", ("name", "name"), ("short", "shortDescription"), ("desc", "description")), [
                          code_list("variant_languages", "variant_language", "variant", ["languageList", "iso639Id"],
                                    "vlang", ["lname", "vname"]),
                          code_list("variant_countries", "variant_country", "variant", ["countryList", "iso3166Id"],
                                    "vcountry", ["lname", "vname"]),
                      ], links=["lname"]),
             ]),
        Node("option_groups", "option_group", "group", [["optionList", "group"]],
             config_item("g", ("name", "name"), ("desc", "description")),
             [Node("options", "option", "option", [["option"]], config_item("o", ("name", "name"), ("desc", "description")),
                   numbered=True, links=["gname"])]),
    ], whole=True)


def currencies(name, reading):
    """The ISO 4217 currency list of iso-codes: entries that hold nothing but
    attributes spread over lines (`<iso_4217_entry\n\t\tletter_code="AED"
    ...`), names with blanks. At the default settings attributes are ignored:
    the parser reads no value in the whole list, so no template fits it and
    the batch refuses it; no attribute text may become a value. With
    attributes kept every entry is a row, every attribute a value."""
    fields = [("letter_code", [], "letter_code", None), ("numeric_code", [], "numeric_code", None),
              ("currency_name", [], "currency_name", None)]
    return Corpus(name, "/usr/share/xml/iso-codes/iso_4217.xml", "iso_4217_entries", [], [
        Node("currencies", "currency", "iso_4217_entry", [["iso_4217_entry"]], fields, numbered=True),
        Node("withdrawn_currencies", "withdrawn", "historic_iso_4217_entry", [["historic_iso_4217_entry"]],
             [("h" + key, path, attr, via) for key, path, attr, via in fields] +
             [("withdrawn_on", [], "date_withdrawn", None)], numbered=True),
    ], reading, whole=True, every_file=True)


CURRENCIES = currencies("currencies", {})
CURRENCIES_ATTRIBUTES = currencies("currencies_attributes", ATTRIBUTES_KEPT)

CORPORA = [GSETTINGS, FONTCONFIG, GROWN_TEXTS, XKB, CURRENCIES, CURRENCIES_ATTRIBUTES]


def walk_nodes(node, chain, with_path=False):
    """Yields (node, element chain of its instances) for the node and every
    node below it; with the path below the parent too when asked."""
    for path in node.paths:
        yield (node, chain + path, "/".join(path)) if with_path else (node, chain + path)
        for child in node.children:
            yield from walk_nodes(child, chain + path, with_path)


def rule_chains(corpus):
    """key -> element chains (lists of names) of the values it takes."""
    rules = {}
    for node, chain, how in walk_nodes(corpus.top, [], True):
        for key, path, attr, via in node.fields:
            if via is not None and via != how:
                continue
            full = chain + path
            if attr is not None:
                full = full + ["%s_%s" % (full[-1], attr)]
            rules.setdefault(key, []).append(full)
    return rules


def template(corpus):
    def pairs(node, indent):
        out = []
        for key, _, _, _ in node.fields:
            if not any(k == key for k, _ in out):
                out.append((key, "none"))
        text = "".join("%s%s: %s\n" % (indent, k, v) for k, v in out)
        for child in node.children:
            text += "%s%s: [\n%s%s: [\n%s%s]\n%s]\n" % (
                indent, child.table, indent + "    ", child.name, pairs(child, indent + "        "),
                indent + "    ", indent)
        return text

    return "#[\n    %s: #[\n        main: #[\n            doc_id: #guid\n%s        ]\n    ]\n]\n" % (
        corpus.name, pairs(corpus.top, " " * 12))


def quoted(chain):
    return " ".join(chain).join('""')


def rule_files(corpus):
    name = corpus.name
    chains = rule_chains(corpus)
    matching = "%s: #[\n%s]\n" % (name, "".join(
        "    %s: [%s]\n" % (key, " ".join(quoted(c) for c in cs)) for key, cs in chains.items()))
    nodes = [n for n, _ in walk_nodes(corpus.top, []) if n is not corpus.top]
    grow = "%s: [\n%s]\n" % (name, "".join(
        "    %s: [%s]\n" % (n.name, quoted(n.grow)) for n in dict.fromkeys(nodes)))
    numbered = " ".join(dict.fromkeys(n.name for n in nodes if n.numbered))
    recipients = {}
    for n in dict.fromkeys(nodes):
        for key in n.links:
            recipients.setdefault(key, []).append(n.name)
    linked = "".join("\n        %s: [%s]" % (key, " ".join(names)) for key, names in recipients.items())
    injection = ("%s: [\n    inject-tag-to-every-children: [doc_id]\n    enumerate-nodes: [%s]\n"
                 "    change-value-for-this-tag: []\n    injection-tag-and-recipients: [%s\n    ]\n]\n") % (
        name, numbered, linked)
    return {
        "tags-matching-rules.vel": matching,
        "grow-rules.vel": grow,
        "injection-rules.vel": injection,
        "tags-casting-rules.vel": "%s: [\n    integer-list: [[to-integer to-float] []]\n"
                                  "    float-list: [[to-float] []]\n    bool-list: [[reduce to-word] []]\n]\n" % name,
        "complex-extract-rules.vel": "%s: []\n" % name,
        "node-move-rules.vel": "%s: []\n" % name,
        "db-uniq-keys-constraints-rules.vel": "%s: []\n" % name,
    }


def value_chains(element, chain, attributes):
    """Every value of a document with its element chain, as a parser reads
    them: (chain, raw text); attribute values only when `attributes`."""
    chain = chain + [element.tag]
    if attributes:
        for name, value in element.attrib.items():
            yield chain + ["%s_%s" % (element.tag, name)], value
    if element.text and element.text.strip(" \t\r\n"):
        yield chain, element.text
    for child in element:
        yield from value_chains(child, chain, attributes)


def unmapped_chains(corpus, files):
    """The element chains of the corpus's values that no rule maps."""
    mapped = {tuple(c) for cs in rule_chains(corpus).values() for c in cs}
    return {tuple(chain) for path in files
            for chain, _ in value_chains(ET.parse(path).getroot(), [], corpus.attributes)
            if tuple(chain) not in mapped}


def ignored_chains(corpus, files):
    """The chains of the corpus's values that no rule maps: the ignore list a
    user makes from the unknown chains, plus the grow tags' own names."""
    out = {tuple(chain) for _, chain in walk_nodes(corpus.top, [])}
    return sorted(out | unmapped_chains(corpus, files))


def descendants(element, paths):
    """The elements at any of `paths` below `element`, in document order,
    each with the path it was found at."""
    wanted = {tuple(p) for p in paths}
    found = []

    def walk(e, path):
        for child in e:
            here = path + (child.tag,)
            if here in wanted:
                found.append((child, "/".join(here)))
            if any(w[:len(here)] == here for w in wanted if len(w) > len(here)):
                walk(child, here)

    walk(element, ())
    return found


def field_value(element, path, attr):
    target = element
    for name in path:
        target = target.find(name) if target is not None else None
    if target is None:
        return None
    raw = target.get(attr) if attr is not None else target.text
    return raw


def expected_rows(corpus, root, tables):
    """Appends the parser's rows of one document to `tables`: table ->
    list of {column: cleaned value}."""

    def visit(node, element, via, number, above):
        row = {}
        for key, path, attr, only in node.fields:
            if only is not None and only != via:
                continue
            # With attributes ignored the parser's document has none.
            value = base.cleaned(field_value(element, path, attr)) if attr is None or corpus.attributes else None
            if key not in row or row[key] is None:
                row[key] = value
        for key, _, _, _ in node.fields:
            row.setdefault(key, None)
        for key in node.links:
            row[key] = above.get(key)
        if node.numbered:
            row["item_number"] = number
        tables.setdefault(node.table, []).append(row)
        for child in node.children:
            for i, (e, how) in enumerate(descendants(element, child.paths)):
                visit(child, e, how, i + 1, {**above, **row})

    visit(corpus.top, root, corpus.root, None, {})


def columns(node):
    return list(dict.fromkeys(node.links + [k for k, _, _, _ in node.fields]))


def run_corpus(korvane, corpus):
    # A document in which the parser reads no value at all (fontconfig's
    # 70-yes-bitmaps.conf is `<fontconfig/>`) fits no template: the batch
    # marks it failed and ends the run there. Such documents, and those that
    # hold none of the values the project maps, are left out.
    mapped = {tuple(c) for cs in rule_chains(corpus).values() for c in cs}
    def maps_a_value(path):
        return any(tuple(c) in mapped for c, _ in value_chains(ET.parse(path).getroot(), [], corpus.attributes))

    files = [p for p in sorted(glob.glob(corpus.files)) if corpus.every_file or maps_a_value(p)]
    # Those the batch must refuse (every_file only): marked failure, nothing
    # of them stored, and the run stops there.
    refused = [os.path.basename(p) for p in files if not maps_a_value(p)]
    loaded = [p for p in files if os.path.basename(p) not in refused]
    if not files:
        print("%s: no files at %s (scripts/setup.sh installs them)" % (corpus.name, corpus.files))
        return False
    data = tempfile.mkdtemp(prefix="korvane_corpus_")
    try:
        project = os.path.join(data, "projects", corpus.name)
        for sub in ("rules", "templates", "ignores", "logs"):
            os.makedirs(os.path.join(project, sub))
        with open(os.path.join(base.EXAMPLE, "config.txt")) as f:
            config = f.read()
        settings = {"root-xml-folder": '"xml"', "connect-to-db-at-project-opening": "true",
                    "target-database": '"SQLite"', "sqlite-driver-name": '"SQLite3"',
                    "sqlite-db-path": '"batch.db"', **corpus.reading}
        for key, value in settings.items():
            config, n = re.subn(r"(?m)^%s: .*$" % re.escape(key), "%s: %s" % (key, value), config)
            assert n == 1, key
        with open(os.path.join(project, "config.txt"), "w") as f:
            f.write(config)
        shutil.copy(os.path.join(base.EXAMPLE, "job.txt"), os.path.join(project, "job.txt"))
        with open(os.path.join(project, "templates", "data-templates.vel"), "w") as f:
            f.write(template(corpus))
        for name, text in rule_files(corpus).items():
            with open(os.path.join(project, "rules", name), "w") as f:
                f.write(text)
        with open(os.path.join(project, "ignores", corpus.name + ".txt"), "w") as f:
            for chain in ignored_chains(corpus, files):
                f.write("[%s]\n" % " ".join(c.join('""') for c in chain))

        os.makedirs(os.path.join(data, "xml"))
        names = []
        for path in files:
            names.append(os.path.basename(path))
            shutil.copy(path, os.path.join(data, "xml", names[-1]))
        nodes = dict.fromkeys(n for n, _ in walk_nodes(corpus.top, []))
        with sqlite3.connect(os.path.join(data, "batch.db")) as db:
            db.execute("CREATE TABLE xml_files (id INTEGER, xml_path varchar(200), parsing_status varchar(20), "
                       "processed_date varchar(20), forced_processing INTEGER, filling_percent_stat INTEGER)")
            db.executemany("INSERT INTO xml_files (id, xml_path) VALUES (?, ?)",
                           [(i + 1, n) for i, n in enumerate(names)])
            for node in nodes:
                db.execute('CREATE TABLE "%s" (%s)' % (node.table, ", ".join(
                    ["doc_id TEXT", "item_number INTEGER"] + ['"%s" TEXT' % c for c in columns(node)])))
        run = subprocess.run([korvane, "-proj=" + corpus.name, "-noui", "-start"], cwd=data,
                             capture_output=True, timeout=120)
        if os.environ.get("CORPORA_LOG"):
            with open(os.environ["CORPORA_LOG"], "wb") as f:
                f.write(run.stdout)
        output = run.stdout.decode(errors="replace")

        problems = []
        if corpus.whole:
            problems += ["the project maps no rule to the values of %s" % " ".join(c)
                         for c in sorted(unmapped_chains(corpus, files))]
        with sqlite3.connect(os.path.join(data, "batch.db")) as db:
            statuses = db.execute("SELECT xml_path, parsing_status FROM xml_files ORDER BY id").fetchall()
            wanted = [(n, "failure" if n in refused else "success") for n in names]
            if run.returncode != (7 if refused else 0) or statuses != wanted:
                problems.append("the batch run ended with status %d; statuses %s, expected %s\n%s" % (
                    run.returncode, statuses, wanted, output[-3000:]))
            if refused and "[ERROR] No data template fits the file" not in output:
                problems.append("no file said to fit no template: %s" % refused)
            got = {}
            for node in nodes:
                cols = ["doc_id"] + (["item_number"] if node.numbered else []) + columns(node)
                rows = db.execute('SELECT %s FROM "%s" ORDER BY rowid' % (
                    ", ".join('"%s"' % c for c in cols), node.table)).fetchall()
                got[node.table] = [dict(zip(cols, r)) for r in rows]
        # The documents in the order the batch read them: the main rows.
        order = [r["doc_id"] for r in got["main"]]
        if len(order) != len(loaded) or len(set(order)) != len(order):
            problems.append("%d main rows with %d distinct GUIDs for %d files" % (
                len(order), len(set(order)), len(loaded)))
        stray = sum(1 for rows in got.values() for r in rows if r["doc_id"] not in order[:len(loaded)])
        if stray:
            problems.append("%d rows of no loaded document" % stray)

        compared = wrong = rows_total = 0
        for path, doc_id in zip(loaded, order):
            want = {}
            expected_rows(corpus, ET.parse(path).getroot(), want)
            for node in nodes:
                have = [{k: v for k, v in r.items() if k != "doc_id"}
                        for r in got[node.table] if r["doc_id"] == doc_id]
                exp = want.get(node.table, [])
                rows_total += len(have)
                if len(have) != len(exp):
                    problems.append("%s: table %s holds %d rows, the parser reads %d" % (
                        os.path.basename(path), node.table, len(have), len(exp)))
                for n, (h, e) in enumerate(zip(have, exp)):
                    for key in e:
                        compared += 1
                        if h.get(key) != e[key]:
                            wrong += 1
                            problems.append("%s: %s row %d %s: stored %r, parser %r" % (
                                os.path.basename(path), node.table, n + 1, key, h.get(key), e[key]))
        changed = cleanup_changes(corpus, files)
        print("%s: %d files, %d rows, %d values compared, %d wrong" % (
            corpus.name, len(files), rows_total, compared, wrong))
        print("%s: values the clean-up changes beyond trimming: %s" % (corpus.name, changed))
        for p in problems[:20]:
            print(p)
        return not problems
    finally:
        shutil.rmtree(data, ignore_errors=True)


def cleanup_changes(corpus, files):
    """Counts the mapped values that the clean-up changes beyond trimming
    their ends, by kind, with one example each."""
    mapped = {tuple(c) for cs in rule_chains(corpus).values() for c in cs}
    kinds = {}
    for path in files:
        for chain, raw in value_chains(ET.parse(path).getroot(), [], corpus.attributes):
            if tuple(chain) not in mapped:
                continue
            trimmed = raw.strip(" \t\r\n")
            clean = base.cleaned(raw)
            if clean == trimmed:
                continue
            if re.sub(" +", " ", trimmed) == clean:
                kind = "blank runs"
            elif clean == trimmed[1:-1] or clean == re.sub(" +", " ", trimmed[1:-1]).strip(" "):
                kind = "enclosing quotes"
            else:
                kind = "other"
            count, example = kinds.get(kind, (0, None))
            kinds[kind] = (count + 1, example or (trimmed[:40], clean[:40]))
    return kinds


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    korvane = os.path.abspath(sys.argv[1])
    chosen = [c for c in CORPORA if len(sys.argv) < 3 or c.name in sys.argv[2:]]
    ok = True
    for corpus in chosen:
        ok = run_corpus(korvane, corpus) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
