#!/usr/bin/env python3
"""Checks the shape of the code in src/ that a reader relies on.

- no function longer than 80 lines (from the first line of its declaration to
  its closing brace);
- errors are told apart by their kind, never by comparing their message text;
- no catch block without a statement (a best-effort alert may say in a
  comment why it swallows what it caught);
- settings are read through the settings record, never by their key text
  outside the loader;
- the batch run's flag (`is_process_active`) is written by the batch run
  alone: the layers below report through what they return, the window asks
  the run to stop;
- each config.txt key is named once in src/: in the loader's table, which
  the Settings tab and the writer read (a key written as a text elsewhere
  could go wrong unseen).

Usage: code_shape_test.py <source folder>   (prints each finding, exits 1 on any)
"""

import os
import re
import sys

MAX_FUNCTION_LINES = 80

# Files whose catch blocks may hold only a comment: alerts are best effort and
# never fail the caller.
BEST_EFFORT_FILES = {"delivery/telegram.cpp", "context/alert.cpp"}

# The loader of config.txt: the only place that reads settings by key text.
SETTINGS_LOADER_FILES = {"context/config.cpp", "context/config.h"}

# The batch run: the only code that writes the run's flag.
RUN_FLAG_WRITERS = {"app/batch_run.cpp"}
RUN_FLAG_WRITE = re.compile(r"\bis_process_active\s*(=(?!=)|[|&^]=)")


def blank_out(text):
    """The text with comments, string and character literals replaced by
    blanks, line breaks kept, so that positions and line numbers stay."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():
                out.append(c)  # a digit separator: 1'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(c + " " * (j - i - 2) + c if j - i >= 2 else text[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def matching_brace(code, open_at):
    depth = 0
    for k in range(open_at, len(code)):
        if code[k] == "{":
            depth += 1
        elif code[k] == "}":
            depth -= 1
            if depth == 0:
                return k
    return len(code) - 1


def function_lengths(code):
    """(name, first line, line count) of every function body in the code
    (comments and literals blanked), lambdas counted with their function."""
    found = []

    def scan(begin, end):
        header_start = begin
        k = begin
        while k < end:
            c = code[k]
            if c in ";}":
                header_start = k + 1
            elif c == ":" and re.search(r"\b(public|private|protected)\s*$", code[header_start:k]):
                header_start = k + 1
            elif c == "#":
                line_end = code.find("\n", k)
                k = end if line_end < 0 else line_end
                header_start = k
                continue
            elif c == "{":
                header = code[header_start:k]
                close = matching_brace(code, k)
                words = re.findall(r"[A-Za-z_]\w*", header)
                if "namespace" in words or re.search(r'\bextern\s*"', header):
                    scan(k + 1, close)
                elif re.search(r"\b(class|struct|union|enum)\b", header) and "(" not in header.split("=")[0]:
                    scan(k + 1, close)
                elif "(" in header and not header.rstrip().endswith(("=", ",")) and is_body_brace(header):
                    first = header_start + len(header) - len(header.lstrip())
                    first_line = code.count("\n", 0, first) + 1
                    last_line = code.count("\n", 0, close) + 1
                    name = re.findall(r"([~\w:]+)\s*\(", header)
                    found.append((name[0] if name else "?", first_line, last_line - first_line + 1))
                else:
                    # A braced initializer of a variable or member, or the
                    # braces of an initializer list: skipped whole.
                    k = close
                    k += 1
                    continue
                k = close
                header_start = close + 1
            k += 1

    scan(0, len(code))
    return found


def is_body_brace(header):
    """Whether a brace after this header opens a body rather than a member's
    braced initializer inside a constructor's initializer list."""
    text = header.rstrip()
    # In a constructor's initializer list "a_(x), b_{y} {", the body's brace
    # follows ")" or "}"; a member's brace follows its name.
    if re.search(r"\)\s*:(?!:)", text):
        return text.endswith((")", "}")) or re.search(r"\b(noexcept|const|override|final)$", text)
    return True


def check_file(path, rel):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    code = blank_out(text)
    problems = []
    for name, line, count in function_lengths(code):
        if count > MAX_FUNCTION_LINES:
            problems.append(f"{rel}:{line}: function {name} is {count} lines long (at most {MAX_FUNCTION_LINES})")
    for m in re.finditer(r"(\.|->)message\s*(==|!=)|(==|!=)\s*\w+(\.|->)message\b", code):
        line = code.count("\n", 0, m.start()) + 1
        problems.append(f"{rel}:{line}: an error told apart by its message text")
    for m in re.finditer(r"\bcatch\s*\([^)]*\)\s*\{", code):
        close = matching_brace(code, m.end() - 1)
        if code[m.end():close].strip():
            continue
        said = text[m.end():close].strip()
        if said and rel in BEST_EFFORT_FILES:
            continue
        line = code.count("\n", 0, m.start()) + 1
        problems.append(f"{rel}:{line}: a catch block without a statement")
    if rel not in SETTINGS_LOADER_FILES:
        for m in re.finditer(r"\bsetting(_on|_text)?\s*\(", code):
            line = code.count("\n", 0, m.start()) + 1
            problems.append(f"{rel}:{line}: a setting read by its key text outside the loader")
    if rel not in RUN_FLAG_WRITERS:
        for m in RUN_FLAG_WRITE.finditer(code):
            if re.search(r"\bbool\s+$", code[max(0, m.start() - 40):m.start()]):
                continue  # the field's declaration and its default
            line = code.count("\n", 0, m.start()) + 1
            problems.append(f"{rel}:{line}: the run's flag written outside the batch run")
    return problems


def string_literals(text):
    """The plain string literals of a C++ text, comments left out."""
    code_only = []
    i, n = 0, len(text)
    while i < n:
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
        elif text[i] == '"':
            j = i + 1
            while j < n and text[j] != '"' and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            code_only.append(text[i + 1:j])
            i = j + 1
        elif text[i] == "'":
            j = i + 1
            while j < n and text[j] != "'" and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
        else:
            i += 1
    return code_only


def config_keys(root):
    """The keys of config.txt, as the loader's table names them."""
    path = os.path.join(root, "context", "config.cpp")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return re.findall(r'\b(?:text|on_off)\(\s*"([^"]+)"', f.read())


def check_keys_named_once(root, texts):
    """Each key of config.txt named, as a text of its own, once in src/."""
    counts = {key.lower(): [] for key in config_keys(root)}
    for rel, text in texts:
        for literal in string_literals(text):
            if literal.lower() in counts:
                counts[literal.lower()].append(rel)
    return [f"config.txt key {key} named {len(places)} times in src/ ({', '.join(sorted(set(places)))}): "
            "name it only in the loader's table" for key, places in sorted(counts.items()) if len(places) != 1]


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    root = sys.argv[1]
    problems = []
    texts = []
    files = 0
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, name)
            files += 1
            rel = os.path.relpath(path, root)
            problems += check_file(path, rel)
            with open(path, encoding="utf-8") as f:
                texts.append((rel, f.read()))
    problems += check_keys_named_once(root, texts)
    for p in problems:
        print(p)
    print(f"{files} files checked, {len(problems)} findings")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
