#!/usr/bin/env python3
"""Converts the mobile operators' list that Debian ships
(/usr/share/mobile-broadband-provider-info/serviceproviders.xml, package
mobile-broadband-provider-info: a DOCTYPE and long comments before the root,
self-closing elements with attributes) with a project whose template cannot
hold most of the values its rules match, and checks what is said of the values
dropped.

Usage: dropped_values_corpus_test.py <korvane binary>

The project keeps attributes and grows nodes at self-closing elements that
carry them (`plan`, `usage`), which are never closed on the reader's own tag
stack; top-level keys take the first of many values. The one-shot conversion
(`-noui -su -lu`) must then say each dropped value's element path once, with
its count, on a console output of a few KB, and the `-lu` log must hold the
same paths, one quoted string a line, each a path of elements (the last name
possibly an attribute's pseudo-tag, element + "_" + attribute) that
xml.etree finds in the document: a line a user can copy into a rule.
Exit status 0 when all holds.
"""
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import values_oracle  # noqa: E402

CORPUS = "/usr/share/mobile-broadband-provider-info/serviceproviders.xml"
EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "projects", "invoices")
APN = "serviceproviders country provider gsm apn"

SETTINGS = {
    "ignore-tag-attributes": "false",
    "skip-schema-version-tag": "false",
    "connect-to-db-at-project-opening": "false",
    "use-same-morphology-for-same-file-name-pattern": "false",
}
TEMPLATE = """#[
    sp: #[
        main: #[
            country_name: none
            username: none
            password: none
            apn: [
                apn_value: none
                plan: [plan_type: none]
                usage: [usage_type: none]
            ]
        ]
    ]
]
"""
RULES = {
    "tags-matching-rules.vel": """sp: #[
    country_name: ["serviceproviders country name"]
    username: ["%(apn)s username"]
    password: ["%(apn)s password"]
    apn_value: ["%(apn)s apn_value"]
    plan_type: ["%(apn)s plan plan_type"]
    usage_type: ["%(apn)s usage usage_type"]
]
""" % {"apn": APN},
    "grow-rules.vel": "sp: [\n    apn: [\"apn\"]\n    plan: [\"plan\"]\n    usage: [\"usage\"]\n]\n",
}
# Keys with one top-level slot each: every value after the first is dropped.
TOP_LEVEL = {"serviceproviders country name": "country_name", APN + " username": "username",
             APN + " password": "password"}
MOST_CONSOLE_BYTES = 8192


def make_project(data):
    rules = {name: RULES.get(name, "") for name in os.listdir(os.path.join(EXAMPLE, "rules"))}
    values_oracle.write_project(os.path.join(data, "projects", "sp"), SETTINGS, TEMPLATE, rules, {"sp": ""})


def document_paths(path):
    """The element paths of the document as xml.etree reads it, folded, with
    each element's attributes as pseudo-tags below it; and how many elements
    of each path hold a text other than white space."""
    paths, texts = set(), {}

    def walk(element, above):
        here = above + [element.tag]
        key = " ".join(here).lower()
        paths.add(key)
        if element.text and element.text.strip():
            texts[key] = texts.get(key, 0) + 1
        for attribute in element.attrib:
            paths.add(key + " " + (element.tag + "_" + attribute).lower())
        for child in element:
            walk(child, here)

    walk(ET.parse(path).getroot(), [])
    return paths, texts


def main():
    korvane = os.path.abspath(sys.argv[1])
    if not os.path.isfile(CORPUS):
        print("missing %s: install the package mobile-broadband-provider-info (scripts/setup.sh)" % CORPUS)
        return 1
    paths, texts = document_paths(CORPUS)
    problems = []
    with tempfile.TemporaryDirectory() as data:
        make_project(data)
        out = os.path.join(data, "out")
        os.makedirs(out)
        run = subprocess.run([korvane, "-proj=sp", "-noui", "-su", "-lu", "-input=" + CORPUS, "-format=json",
                              "-output=" + out], cwd=data, capture_output=True, timeout=600)
        console = run.stdout.decode("utf-8", "replace")
        if run.returncode != 0:
            problems.append("status %d:\n%s" % (run.returncode, console[-3000:]))
        if len(run.stdout) > MOST_CONSOLE_BYTES:
            problems.append("console output of %d bytes:\n%s" % (len(run.stdout), console[:3000]))
        said = {}
        for line in console.splitlines():
            m = re.fullmatch(r"\[WARNING\] Values with no slot to go to were dropped: (.*) \((\d+)\)", line)
            if not m:
                continue
            path = m.group(1).lower()
            if path in said:
                problems.append("said twice: " + line)
            said[path] = int(m.group(2))
            if path not in paths:
                problems.append("no element path of the document: " + line)
        # The top-level keys take their first value; the others are said.
        for path in TOP_LEVEL:
            want = texts.get(path.lower(), 0) - 1
            if said.get(path.lower()) != want:
                problems.append("%s: said %s dropped, the document has %d more" % (path, said.get(path.lower()), want))
        log = os.path.join(data, "logs", "sp_unknown_tags.txt")
        logged = {}
        with open(log, encoding="utf-8") as f:
            for line in f:
                m = re.fullmatch(r'"([^"]*)" ; values with no slot to go to: (\d+)\n', line)
                if not m:
                    problems.append("log line that is no quoted chain: %r" % line[:200])
                    continue
                logged[m.group(1).lower()] = int(m.group(2))
        if logged != said:
            problems.append("the log says %s, the console %s" % (sorted(logged.items()), sorted(said.items())))
    for problem in problems:
        print(problem)
    print("%d element paths said, %d problems" % (len(said), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
