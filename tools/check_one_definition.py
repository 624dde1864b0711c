#!/usr/bin/env python3
# Two checks of names that neither compiler nor linker reports:
#
# - every class, struct, union or enum name defined in more than one file
#   under one namespace (two definitions under one name are undefined
#   behaviour);
# - every file-local name (what an anonymous namespace, or `static` at
#   namespace scope, defines) that two source files of one folder both
#   define. Combined units join a folder's sources, so two such names meet in
#   one unit: a redefinition, or an overload that silently picks the other
#   file's helper. A `using` alias repeated with the same target is legal
#   there and allowed.
#
# Exits 1 when either finds anything.
#
# A rough scanner, not a parser: comments, strings and preprocessor lines are
# stripped, braces are counted. A nested class defined out of line
# (`struct Outer::Inner {`) is a member of Outer, not a second Outer, and is
# not counted.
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


LEXICAL = re.compile(r"//[^\n]*|/\*.*?\*/|R\"([^(\s]*)\(.*?\)\1\"|\"(?:\\.|[^\"\\\n])*\"|'(?:\\.|[^'\\\n])*'", re.S)


def strip_comments_and_strings(source):
    # One pass, so that a "//" inside a string is no comment; newlines are
    # kept so that the local check can give line numbers.
    def blank(match):
        text = match.group(0)
        kept = "\n" * text.count("\n")
        if text.startswith(("//", "/*")):
            return kept
        return ("' '" if text.startswith("'") else '""') + kept
    return LEXICAL.sub(blank, source)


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


# --- file-local names -------------------------------------------------------

TYPE_HEADER = re.compile(
    r"(?:struct|class|union|enum(?:\s+class|\s+struct)?)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)\s*(?:final\s*)?(?::.*)?$", re.S)
PLAIN_ENUM = re.compile(r"enum\s+(?!class\b|struct\b)")
NOT_A_FUNCTION_NAME = {"noexcept", "decltype", "requires", "sizeof", "alignof", "alignas", "throw",
                       "__attribute__", "if", "for", "while", "switch", "return"}


def strip_preprocessor(text):
    # Directive lines (with their continuations) may hold unbalanced braces.
    return re.sub(r"^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.M)


def _without_prefixes(text):
    text = re.sub(r"\[\[.*?\]\]", " ", text, flags=re.S)
    text = text.strip()
    while text.startswith("template"):
        opening = text.find("<")
        if opening < 0:
            break
        level, position = 0, opening
        while position < len(text):
            level += {"<": 1, ">": -1}.get(text[position], 0)
            if level == 0:
                break
            position += 1
        text = text[position + 1:].strip()
    return text


def _top_level_equals(text):
    level = 0
    for position, character in enumerate(text):
        if character in "([<":
            level += 1
        elif character in ")]>":
            level -= 1
        elif character == "=" and level <= 0 and text[position - 1:position] not in ("=", "!", "<", ">") \
                and text[position + 1:position + 2] != "=":
            return position
    return -1


def _function_name(header):
    """The name of the function a definition header opens, or None."""
    groups = []  # (start, end) of each top-level parenthesised group
    level, start = 0, 0
    for position, character in enumerate(header):
        if character == "(":
            if level == 0:
                start = position
            level += 1
        elif character == ")":
            level -= 1
            if level == 0:
                groups.append((start, position))
    for start, _ in reversed(groups):
        before = re.search(r"([~\w]+)\s*$", header[:start])
        if before is None:
            return None
        if before.group(1) in NOT_A_FUNCTION_NAME:
            continue
        return before.group(1)
    return None


FUNCTION_END = re.compile(r"\)\s*(?:(?:const|noexcept|override|final|mutable|&&?)\b\s*|->.*|requires.*|noexcept\s*\(.*\)\s*)*$", re.S)


def _declared_function(header):
    """The name of the function a namespace-scope declaration (without a body) declares, or None."""
    header = _without_prefixes(" ".join(header.split()))
    if _top_level_equals(header) >= 0 or re.match(r"(?:using|typedef|extern|friend|static_assert)\b", header) \
            or not FUNCTION_END.search(header):
        return None
    return _function_name(header)


def _defined_name(header, opens_body):
    """(name, kind, target) that a namespace-scope declaration defines, or None."""
    header = _without_prefixes(" ".join(header.split()))
    if not header or re.match(r"(?:using\s+namespace|extern|friend|static_assert)\b", header):
        return None
    alias = re.match(r"using\s+(\w+)\s*=\s*(.*)$", header, re.S)
    if alias:
        return alias.group(1), "alias", " ".join(alias.group(2).split())
    if header.startswith("using "):
        return None
    typedef = re.match(r"typedef\s+(.*?)(\w+)\s*$", header, re.S)
    if typedef:
        return typedef.group(2), "alias", " ".join(typedef.group(1).split())
    if opens_body:
        kind = TYPE_HEADER.match(header)
        if kind:
            return (None if re.match(r"\s*::", header[kind.end(1):]) else (kind.group(1), "type", None))
    elif TYPE_HEADER.match(header) or re.match(r"(?:struct|class|union|enum)\b", header):
        return None  # a declaration of a type, defined elsewhere
    equals = _top_level_equals(header)
    if equals >= 0:
        variable = re.search(r"(\w+)\s*(?:\[[^\]]*\]\s*)*$", header[:equals])
        return (variable.group(1), "variable", None) if variable else None
    if opens_body:
        if header.endswith(")") or re.search(r"\)\s*(?:const|noexcept|override|final|->|&|mutable|requires)", header):
            name = _function_name(header)
            return (name, "function", None) if name else None
        variable = re.search(r"(\w+)\s*(?:\[[^\]]*\]\s*)*$", header)
        return (variable.group(1), "variable", None) if variable and " " in header.strip() else None
    return None  # a declaration without a definition


def local_definitions_in(source, public=False):
    """(namespace, name, kind, alias target, line) of each file-local definition of one file;
    with `public`, of each function it declares or defines at namespace scope for other files."""
    text = strip_preprocessor(strip_comments_and_strings(source))
    stack = []  # ("anon" | "named" | "enum" | "block" | "initialiser", namespace names, start of the body)
    path = []
    start = 0

    def file_local(header):
        if stack and stack[-1][0] == "anon":
            return True
        at_namespace_scope = not stack or stack[-1][0] == "named"
        return at_namespace_scope and re.match(r"\s*(?:\[\[.*?\]\]\s*)*(?:inline\s+)?static\b", header) is not None

    def line_of(position):
        skipped = len(text[start:position]) - len(text[start:position].lstrip())
        return text.count("\n", 0, start + skipped) + 1

    def record(header, opens_body, position):
        if public:
            name = _function_name(" ".join(header.split())) if opens_body else _declared_function(header)
            found = (name, "function", None) if name and (not opens_body or _defined_name(header, True)) else None
            if found and opens_body and _defined_name(header, True)[1] != "function":
                found = None
        else:
            found = _defined_name(header, opens_body)
        if found and not re.fullmatch(r"[A-Z][A-Z0-9_]*", found[0]):
            yield ("::".join(path), found[0], found[1], found[2], line_of(position))

    position = 0
    open_parens = 0  # of the namespace-scope statement being read: a brace inside them is an initialiser
    while position < len(text):
        character = text[position]
        at_namespace_scope = not stack or stack[-1][0] in ("anon", "named")
        if at_namespace_scope and character in "()":
            open_parens += 1 if character == "(" else -1
        if character == "{" and at_namespace_scope and open_parens > 0:
            stack.append(("initialiser", 0, position))
        elif character == "{":
            header = text[start:position]
            namespace = re.search(r"\bnamespace\s*([\w:]*)\s*$", header)
            if at_namespace_scope and namespace:
                kind = "named" if namespace.group(1) else "anon"
                if namespace.group(1):
                    path.extend(namespace.group(1).split("::"))
                stack.append((kind, len(namespace.group(1).split("::")) if namespace.group(1) else 0, position))
            elif at_namespace_scope and re.search(r'\bextern\s*""\s*$', header):
                stack.append(("named", 0, position))
            else:
                if at_namespace_scope and file_local(header) != public and (not public or stack):
                    yield from record(header, True, position)
                is_enum = at_namespace_scope and PLAIN_ENUM.match(_without_prefixes(" ".join(header.split())))
                stack.append(("enum" if is_enum and file_local(header) else "block", 0, position))
            start = position + 1
        elif character == "}":
            if stack:
                kind, names, opened = stack.pop()
                if kind == "named" and names:
                    del path[-names:]
                if kind == "enum":
                    for enumerator in text[opened + 1:position].split(","):
                        name = re.match(r"\s*(\w+)", enumerator)
                        if name:
                            saved_start, start = start, opened + 1 + text[opened + 1:position].find(name.group(1))
                            yield ("::".join(path), name.group(1), "enumerator", None, line_of(start))
                            start = saved_start
                if kind == "initialiser":
                    position += 1
                    continue
            if not stack or stack[-1][0] in ("anon", "named"):
                start = position + 1
                open_parens = 0
        elif character == ";" and at_namespace_scope:
            header = text[start:position]
            if file_local(header) != public and (not public or stack):
                yield from record(header, False, position)
            start = position + 1
        position += 1


INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)


def headers_reached(folder, roots):
    """The headers under `roots` that the sources of `folder` include, directly or through others."""
    bases = [os.path.normpath(base) for root in roots for base in (root, os.path.dirname(root))]
    pending = [os.path.join(folder, name) for name in sorted(os.listdir(folder)) if name.endswith(".cpp")]
    seen = set()
    while pending:
        with open(pending.pop(), encoding="utf-8") as source:
            text = source.read()
        for included in INCLUDE.findall(text):
            for base in [folder] + bases:
                path = os.path.normpath(os.path.join(base, included))
                if os.path.isfile(path):
                    if path not in seen:
                        seen.add(path)
                        pending.append(path)
                    break
    return seen


def find_local_duplicates(roots):
    """(folder, name, [(file, line)]) of each file-local name two sources of one folder define."""
    found = collections.defaultdict(list)  # (folder, namespace, name) -> [(file, line, kind, target)]
    for root in roots:
        for directory, _, files in os.walk(root):
            for file_name in sorted(files):
                if not file_name.endswith(".cpp"):
                    continue
                with open(os.path.join(directory, file_name), encoding="utf-8") as source:
                    for namespace, name, kind, target, line in local_definitions_in(source.read()):
                        found[(directory, namespace, name)].append((file_name, line, kind, target))
    public = collections.defaultdict(list)  # (namespace, name) -> [header]
    for root in roots:
        for directory, _, files in os.walk(root):
            for file_name in sorted(files):
                if file_name.endswith(".h"):
                    with open(os.path.join(directory, file_name), encoding="utf-8") as source:
                        for namespace, name, *_ in local_definitions_in(source.read(), public=True):
                            public[(namespace, name)].append(os.path.normpath(os.path.join(directory, file_name)))
    reached = {}  # folder -> the project headers its sources reach, through includes
    clashes = []
    for (folder, namespace, name), sites in sorted(found.items()):
        functions = [(file_name, line) for file_name, line, kind, _ in sites if kind == "function"]
        if functions and folder not in reached:
            reached[folder] = headers_reached(folder, roots)
        headers = sorted(set(public.get((namespace, name), [])) & reached.get(folder, set()))
        if functions and headers:
            # A file-local function named like one a header of the unit offers
            # to the same namespace: a call may pick either.
            clashes.append((folder, name, functions + [(header, None) for header in headers[:2]]))
            continue
        if len({file_name for file_name, *_ in sites}) < 2:
            continue
        if all(kind == "alias" for _, _, kind, _ in sites) and len({target for *_, target in sites}) == 1:
            continue
        clashes.append((folder, name, [(file_name, line) for file_name, line, *_ in sites]))
    return clashes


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
    roots = argv[1:] or ["src/brindlex"]
    found = False
    for root in roots:
        for scope, name, paths in find_duplicates(root):
            print(f"{scope}::{name} is defined in {', '.join(paths)}")
            found = True
    for folder, name, sites in find_local_duplicates(roots):
        places = [f"{file_name}:{line}" if line else f"{file_name} (declared)" for file_name, line in sites]
        print(f"{folder}: {name} is defined in {', '.join(places)}")
        found = True
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
