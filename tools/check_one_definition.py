#!/usr/bin/env python3
# Lists every class, struct, union or enum name defined in more than one file
# under one namespace: two definitions under one name are undefined behaviour
# that neither compiler nor linker reports. Exits 1 when it finds any.
#
# A rough scanner, not a parser: comments and strings are stripped, braces are
# counted, and names in anonymous namespaces are skipped (each file has its
# own). A nested class defined out of line (`struct Outer::Inner {`) is a
# member of Outer, not a second Outer, and is not counted.
import collections
import os
import re
import sys

DEFINITION = re.compile(
    r"namespace\s+([\w:]*)\s*\{"
    r"|(?:struct|class|union|enum\s+class|enum\s+struct|enum)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)"
    r"\s*(?:final\s*)?(?::[^;{]*)?\{"
    r"|\{|\}"
)


def strip_comments_and_strings(source):
    source = re.sub(r"//[^\n]*", "", source)
    source = re.sub(r"/\*.*?\*/", "", source, flags=re.S)
    source = re.sub(r'R"(\w*)\(.*?\)\1"', '""', source, flags=re.S)
    return re.sub(r'"(\\.|[^"\\\n])*"', '""', source)


def definitions_in(source):
    """(scope, name) of each definition in one file; scope None inside an anonymous namespace."""
    scopes = []  # (name, brace depth at which it opened)
    depth = 0
    stripped = strip_comments_and_strings(source)
    for match in DEFINITION.finditer(stripped):
        text = match.group(0)
        if text.startswith("namespace"):
            depth += 1
            scopes.append((match.group(1) or None, depth))
            continue
        if match.group(2):
            depth += 1
            names = [name for name, _ in scopes]
            nested_out_of_line = re.match(r"\s*::", stripped[match.end(2):]) is not None
            if not nested_out_of_line and None not in names:
                yield "::".join(names), match.group(2)
            scopes.append(("class:" + match.group(2), depth))
            continue
        if text == "{":
            depth += 1
            continue
        if scopes and scopes[-1][1] == depth:
            scopes.pop()
        depth -= 1


def find_duplicates(root):
    files_by_definition = collections.defaultdict(set)
    for directory, _, files in os.walk(root):
        for file_name in files:
            if not file_name.endswith((".h", ".cpp")):
                continue
            path = os.path.join(directory, file_name)
            with open(path, encoding="utf-8") as source:
                for definition in definitions_in(source.read()):
                    files_by_definition[definition].add(path)
    return sorted((scope, name, sorted(paths)) for (scope, name), paths in files_by_definition.items()
                  if len(paths) > 1)


def main(argv):
    root = argv[1] if len(argv) > 1 else "src/brindlex"
    duplicates = find_duplicates(root)
    for scope, name, paths in duplicates:
        print(f"{scope}::{name} is defined in {', '.join(paths)}")
    return 1 if duplicates else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
