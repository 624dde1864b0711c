#!/usr/bin/env python3
"""Write src/brindlex/common/unicode_tables.cpp from the Unicode Character Database.

Reads Debian's unicode-data files (UnicodeData.txt, SpecialCasing.txt,
PropList.txt, DerivedCoreProperties.txt) and emits compact range tables:
the unconditional full lowercase and uppercase mappings, Alphabetic,
White_Space, Cased and Case_Ignorable (the final-sigma context of whole-text
lower-casing) and the numeric type.  Run it again when the Unicode version of
the system changes and commit the result.

usage: tools/gen_unicode_tables.py [--data /usr/share/unicode] [--output PATH]
"""

import argparse
import os
import re
import sys


def read_lines(path):
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            line = line.split("#", 1)[0].strip()
            if line:
                yield line


def unicode_version(path):
    with open(path, encoding="utf-8") as handle:
        first = handle.readline()
    match = re.search(r"-(\d+\.\d+\.\d+)\.txt", first)
    if not match:
        sys.exit(f"cannot find the Unicode version in the first line of {path}")
    return match.group(1)


def parse_unicode_data(path):
    """Simple case mappings and numeric types, expanding First/Last ranges."""
    lower, upper, numeric = {}, {}, {}
    pending_first = None
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 15:
                continue
            code = int(fields[0], 16)
            name = fields[1]
            if name.endswith(", First>"):
                pending_first = code
                continue
            codes = [code]
            if name.endswith(", Last>"):
                codes = range(pending_first, code + 1)
                pending_first = None
            kind = 0
            if fields[6]:
                kind = 1  # Decimal
            elif fields[7]:
                kind = 2  # Digit
            elif fields[8]:
                kind = 3  # Numeric
            for point in codes:
                if kind:
                    numeric[point] = kind
                if fields[13]:
                    lower[point] = [int(fields[13], 16)]
                if fields[12]:
                    upper[point] = [int(fields[12], 16)]
    return lower, upper, numeric


def apply_special_casing(path, lower, upper):
    """Unconditional SpecialCasing entries replace the simple mappings."""
    for line in read_lines(path):
        fields = [field.strip() for field in line.split(";")]
        if len(fields) >= 5 and fields[4]:
            continue  # conditional (language or context): not used
        code = int(fields[0], 16)
        lowered = [int(part, 16) for part in fields[1].split()]
        uppered = [int(part, 16) for part in fields[3].split()]
        if lowered == [code]:
            lower.pop(code, None)
        else:
            lower[code] = lowered
        if uppered == [code]:
            upper.pop(code, None)
        else:
            upper[code] = uppered


def read_property(path, wanted):
    points = set()
    for line in read_lines(path):
        fields = [field.strip() for field in line.split(";")]
        if fields[1] != wanted:
            continue
        if ".." in fields[0]:
            first, last = (int(part, 16) for part in fields[0].split(".."))
        else:
            first = last = int(fields[0], 16)
        points.update(range(first, last + 1))
    return points


def ranges_of(points):
    result = []
    for point in sorted(points):
        if result and result[-1][1] + 1 == point:
            result[-1][1] = point
        else:
            result.append([point, point])
    return result


def case_runs(mapping):
    """Single-character mappings as runs (start, count, stride, delta):
    start, start+stride, ... each map to themselves plus delta."""
    singles = sorted((code, target[0]) for code, target in mapping.items() if len(target) == 1)
    runs = []
    for code, target in singles:
        delta = target - code
        if runs:
            start, count, stride, run_delta = runs[-1]
            last = start + (count - 1) * stride
            if run_delta == delta:
                if count == 1 and code - last in (1, 2):
                    runs[-1] = [start, 2, code - last, delta]
                    continue
                if count > 1 and code - last == stride:
                    runs[-1][1] += 1
                    continue
        runs.append([code, 1, 1, delta])
    return runs


def numeric_ranges(numeric):
    result = []
    for point in sorted(numeric):
        kind = numeric[point]
        if result and result[-1][1] + 1 == point and result[-1][2] == kind:
            result[-1][1] = point
        else:
            result.append([point, point, kind])
    return result


def emit(out, version, lower, upper, alphabetic, white_space, cased, case_ignorable, numeric):
    def rows(items, per_line, render):
        for index in range(0, len(items), per_line):
            out.write("    " + " ".join(render(item) for item in items[index:index + per_line]) + "\n")

    def emit_case(name, mapping):
        runs = case_runs(mapping)
        out.write(f"const CaseRun {name}_runs[] = {{\n")
        rows(runs, 3, lambda run: f"{{0x{run[0]:05X}, {run[1]}, {run[2]}, {run[3]}}},")
        out.write("};\n")
        out.write(f"const std::size_t {name}_run_count = {len(runs)};\n\n")
        multi = sorted((code, target) for code, target in mapping.items() if len(target) > 1)
        out.write(f"const CaseExpansion {name}_expansions[] = {{\n")
        for code, target in multi:
            padded = target + [0] * (3 - len(target))
            out.write(f"    {{0x{code:05X}, {len(target)}, {{0x{padded[0]:05X}, 0x{padded[1]:05X}, 0x{padded[2]:05X}}}}},\n")
        out.write("};\n")
        out.write(f"const std::size_t {name}_expansion_count = {len(multi)};\n\n")

    def emit_ranges(name, points):
        ranges = ranges_of(points)
        out.write(f"const CodePointRange {name}_ranges[] = {{\n")
        rows(ranges, 4, lambda item: f"{{0x{item[0]:05X}, 0x{item[1]:05X}}},")
        out.write("};\n")
        out.write(f"const std::size_t {name}_range_count = {len(ranges)};\n\n")

    out.write(f"// Generated by tools/gen_unicode_tables.py from the Unicode Character Database {version}; do not edit.\n")
    out.write("// Unconditional full case mappings, Alphabetic, White_Space, Cased, Case_Ignorable and numeric types as range tables.\n")
    out.write('#include "brindlex/common/detail/unicode_tables.h"\n\n')
    out.write("namespace brindlex::detail {\n\n")
    out.write(f'const char unicode_tables_version[] = "{version}";\n\n')
    emit_case("lowercase", lower)
    emit_case("uppercase", upper)
    emit_ranges("alphabetic", alphabetic)
    emit_ranges("white_space", white_space)
    emit_ranges("cased", cased)
    emit_ranges("case_ignorable", case_ignorable)
    ranges = numeric_ranges(numeric)
    out.write("const NumericRange numeric_ranges[] = {\n")
    rows(ranges, 3, lambda item: f"{{0x{item[0]:05X}, 0x{item[1]:05X}, {item[2]}}},")
    out.write("};\n")
    out.write(f"const std::size_t numeric_range_count = {len(ranges)};\n\n")
    out.write("} // namespace brindlex::detail\n")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--data", default="/usr/share/unicode")
    parser.add_argument("--output", default=os.path.join(root, "src/brindlex/common/unicode_tables.cpp"))
    arguments = parser.parse_args()

    data = arguments.data
    version = unicode_version(os.path.join(data, "DerivedCoreProperties.txt"))
    if unicode_version(os.path.join(data, "PropList.txt")) != version:
        sys.exit("PropList.txt and DerivedCoreProperties.txt disagree on the Unicode version")
    lower, upper, numeric = parse_unicode_data(os.path.join(data, "UnicodeData.txt"))
    apply_special_casing(os.path.join(data, "SpecialCasing.txt"), lower, upper)
    alphabetic = read_property(os.path.join(data, "DerivedCoreProperties.txt"), "Alphabetic")
    white_space = read_property(os.path.join(data, "PropList.txt"), "White_Space")
    cased = read_property(os.path.join(data, "DerivedCoreProperties.txt"), "Cased")
    case_ignorable = read_property(os.path.join(data, "DerivedCoreProperties.txt"), "Case_Ignorable")
    with open(arguments.output, "w", encoding="utf-8", newline="\n") as out:
        emit(out, version, lower, upper, alphabetic, white_space, cased, case_ignorable, numeric)


if __name__ == "__main__":
    main()
