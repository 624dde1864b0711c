"""Workbook.to_bytes after calculate on an opened 1,100,000-cell workbook
(1,000,000 numbers and texts, 100,000 formulas), against the same save run
from C++ only (save_service_bench on the same file), and the binding's share.

Run after `pip install .` and a release build of the benchmark programs
(bash bench/run.sh):
    .venv/bin/python bench/python/save_bench.py [--rows N]
"""

import argparse
import gc
import os
import subprocess
import sys
import tempfile
import time

import xlsxwriter

from brindlex import Workbook

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
VALUE_COLUMNS = 20
ROUNDS = 3


def package(path, rows):
    """The shape of save_service_bench's own workbook: texts in every fourth
    column, numbers elsewhere, then two formula columns A*2+B."""
    book = xlsxwriter.Workbook(path, {"constant_memory": True})
    sheet = book.add_worksheet("Sheet1")
    for row in range(rows):
        for column in range(VALUE_COLUMNS):
            if (column + 1) % 4 == 0:
                sheet.write_string(row, column, f"text number {(row + column + 2) % 5000}")
            else:
                sheet.write_number(row, column, (row + 1) * 0.5 + column + 1)
        r = row + 1
        sheet.write_formula(row, VALUE_COLUMNS, f"=A{r}*2+B{r}")
        sheet.write_formula(row, VALUE_COLUMNS + 1, f"=A{r}*2+B{r}")
    book.close()
    return rows * (VALUE_COLUMNS + 2)


def best_of(call):
    best = None
    for _ in range(ROUNDS):
        gc.collect()
        start = time.perf_counter()
        result = call()
        seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
    return best, result


def cxx_figure(name, *arguments):
    program = os.path.join(ROOT, "build", "release", name)
    if not os.access(program, os.X_OK):
        return None
    output = subprocess.run([program, *arguments], check=True, capture_output=True, text=True).stdout
    return output


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=50000)
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "cells.xlsx")
        cells = package(path, arguments.rows)
        workbook = Workbook.open_path(path)
        workbook.calculate()
        seconds, data = best_of(workbook.to_bytes)
        workbook.close()
        print(f"opened workbook: {cells} cells, package {len(data) / 1e6:.1f} MB")
        print(f"python to_bytes:   {seconds:8.3f} s ({cells / seconds:,.0f} cells/s)")
        output = cxx_figure("save_service_bench", path)
        if output is None:
            print("C++ figures: build/release/save_service_bench not built (bash bench/run.sh)")
            return 0
        cxx_seconds = next(float(line.split()[1]) for line in output.splitlines() if line.startswith("to_bytes:"))
        print(f"C++ to_bytes:      {cxx_seconds:8.3f} s (serialize_to_bytes on the same file)")
        print(f"binding share: {(seconds - cxx_seconds) / seconds * 100:+.1f}% of the Python time")
        canonical = cxx_figure("xlsx_save_bench")
        if canonical:
            line = next((line for line in canonical.splitlines() if line.startswith("whole save")), None)
            print(f"C++ canonical save of a created workbook (xlsx_save_bench): {line}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
