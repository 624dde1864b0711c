"""Writes tools/function_order.txt: the module's functions that a calculation
runs, then those the import and the open run, as the linker is to lay them
out at the front of the module's code.

    .venv/bin/python tools/order_functions.py [--module build/python/_native...so]

A first calculation in a process pages in every page of code it runs; spread
over the module, the few hundred functions of a calculation touch five times
the pages they fill. Laid out together they take a few fault-around blocks.

Needs valgrind and XlsxWriter, and a module built with its symbol table (the
build tree's, not the stripped install). It runs small versions of the
benchmark books under callgrind, once with only the calculation counted and
once whole. The list only orders code: a function missing from it (new, or
renamed since) is laid out after the listed ones, so a stale list costs
speed, never a result.
"""

import argparse
import collections
import glob
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "bench", "python"))

import calc_compare  # noqa: E402  (the benchmark books' generators)

# Small versions of the benchmark books: every road of a first calculation
# those books take, at sizes callgrind runs in seconds.
BOOKS = {
    "countif_148": lambda path: calc_compare.countif_148(path),
    "chain": lambda path: calc_compare.chain_500k(path, 2_000),
    "mixed": lambda path: calc_compare.mixed_100k(path, 2_000, 400),
    "lookup": lambda path: calc_compare.lookup_1600(path, 100, 200),
    "criteria": lambda path: calc_compare.criteria_50k(path, 2_000, 200),
    "ten_sheet": lambda path: calc_compare.ten_sheet_200k(path, 100),
    "mixed_1m": lambda path: calc_compare.mixed_1m(path, 2_000),
}

RUNNER = """
import sys
import brindlex
for path in sys.argv[1:]:
    book = brindlex.Workbook.open_path(path)
    book.calculate()
"""

# The binding's entry to a calculation (its mangled name): everything it
# runs is the calculation's.
CALCULATION_ENTRY = "_ZN8brindlex6python12_GLOBAL__N_115run_calculation*"


def functions_run(package_dir, books, work, toggle):
    """The module's functions (mangled names) callgrind saw run."""
    out = os.path.join(work, "callgrind.out")
    command = ["valgrind", "--tool=callgrind", "--demangle=no", "--compress-strings=no", "--compress-pos=no",
               "--dump-line=no", f"--callgrind-out-file={out}"]
    if toggle:
        command.append(f"--toggle-collect={toggle}")
    command += [sys.executable, "-c", RUNNER, *books]
    run = subprocess.run(command, capture_output=True, text=True, env=dict(os.environ, PYTHONPATH=package_dir))
    if run.returncode != 0:
        sys.exit(f"order_functions: the run under callgrind failed:\n{run.stderr[-2000:]}")
    names = set()
    in_module = False
    with open(out) as dump:
        for line in dump:
            if line.startswith("ob="):
                in_module = "_native" in line
            elif line.startswith("fn=") and in_module:
                # callgrind marks recursion levels as name'2, and names
                # code without a symbol (the PLT's stubs) by its address
                name = line[3:].strip().split("'")[0]
                if not name.startswith("0x"):
                    names.add(name)
    return names


def main():
    parser = argparse.ArgumentParser()
    default_module = glob.glob(os.path.join(ROOT, "build", "python", "_native*.so"))
    parser.add_argument("--module", default=default_module[0] if default_module else None)
    parser.add_argument("--output", default=os.path.join(HERE, "function_order.txt"))
    args = parser.parse_args()
    if not args.module or not os.path.exists(args.module):
        sys.exit("order_functions: no module (build it with pip install . first, or pass --module)")
    with tempfile.TemporaryDirectory(prefix="order_functions_") as work:
        package = os.path.join(work, "brindlex")
        shutil.copytree(os.path.join(ROOT, "python", "brindlex"), package)
        shutil.copy(args.module, os.path.join(package, "_native" + sysconfig.get_config_var("EXT_SUFFIX")))
        calculation = collections.Counter()
        everything = collections.Counter()
        for name, generate in BOOKS.items():
            path = os.path.join(work, name + ".xlsx")
            generate(path)
            calculation.update(functions_run(work, [path], work, CALCULATION_ENTRY))
            everything.update(functions_run(work, [path], work, None))
    # The functions every book's calculation runs first, then those fewer
    # books run, so that any book's first calculation finds most of its code
    # in the first blocks; then the import's and the open's the same way.
    first = sorted(calculation, key=lambda name: (-calculation[name], name))
    rest = sorted(set(everything) - set(calculation), key=lambda name: (-everything[name], name))
    # Every line is a section name to the linker (no comments). A complete
    # constructor or destructor (C1, D1) is an alias of the base one, whose
    # name the section takes: both are listed.
    with open(args.output, "w") as listing:
        for name in first + rest:
            listing.write(f".text.{name}\n")
            for complete, base in (("C1E", "C2E"), ("D1E", "D2E")):
                if complete in name:
                    listing.write(f".text.{name.replace(complete, base)}\n")
    print(f"order_functions: {len(first)} functions of the calculation, {len(rest)} more of the import "
          f"and the open, in {os.path.relpath(args.output)}")


if __name__ == "__main__":
    main()
