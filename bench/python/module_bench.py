"""Reading and calculating through the Python module, against python-calamine
and openpyxl read-only on the same generated workbook, and the module's
calculation time against the same calculation run from C++ only.

Run after `pip install .` (and, for the C++ figure, a release build of the
benchmark programs: bash bench/run.sh, or pip install -C
cmake.define.BX_BUILD_BENCH=ON . which builds them beside the module):
    .venv/bin/python bench/python/module_bench.py [--cells N] [--formulas N]
"""

import argparse
import gc
import io
import os
import subprocess
import sys
import tempfile
import time

import openpyxl
import xlsxwriter
from python_calamine import CalamineWorkbook

from brindlex import Workbook

COLUMNS = 10
PAGE = 10000  # the largest read_range page
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def value_workbook(path, cells):
    """Numbers in eight columns, repeated texts in two, `cells` cells in all."""
    book = xlsxwriter.Workbook(path, {"constant_memory": True})
    sheet = book.add_worksheet("Values")
    words = [f"item {index}" for index in range(100)]
    rows = cells // COLUMNS
    for row in range(rows):
        for column in range(COLUMNS - 2):
            sheet.write_number(row, column, row * 0.5 + column)
        sheet.write_string(row, COLUMNS - 2, words[row % 100])
        sheet.write_string(row, COLUMNS - 1, words[(row * 7) % 100])
    book.close()
    return rows


def formula_workbook(path, formulas):
    """One input column and two formula columns per row: B = A*2+1, C = B+A."""
    book = xlsxwriter.Workbook(path, {"constant_memory": True})
    sheet = book.add_worksheet("Formulas")
    for row in range(formulas // 2):
        r = row + 1
        sheet.write_number(row, 0, row % 97)
        sheet.write_formula(row, 1, f"=A{r}*2+1")
        sheet.write_formula(row, 2, f"=B{r}+A{r}")
    book.close()


def timed(call):
    gc.collect()
    start = time.perf_counter()
    result = call()
    return time.perf_counter() - start, result


def read_every_cell(workbook, rows):
    last = f"{chr(ord('A') + COLUMNS - 1)}{rows}"
    count = 0
    offset = 0
    while True:
        page = workbook.read_range("Values", "A1", last, offset=offset, limit=PAGE)
        count += len(page["cells"])
        if page["next_offset"] is None:
            return count
        offset = page["next_offset"]


def calamine_read(data):
    sheet = CalamineWorkbook.from_filelike(io.BytesIO(data)).get_sheet_by_index(0)
    return sum(len(row) for row in sheet.to_python())


def openpyxl_read(data):
    book = openpyxl.load_workbook(io.BytesIO(data), read_only=True, data_only=True)
    count = sum(len(row) for row in book.worksheets[0].iter_rows(values_only=True))
    book.close()
    return count


def cxx_calculation(path):
    # The release build of bench/run.sh, or the module's own build when pip
    # was told to build the benchmarks too (-C cmake.define.BX_BUILD_BENCH=ON).
    candidates = [os.path.join(ROOT, "build", name, "calculation_service_bench") for name in ("release", "python")]
    program = next((path for path in candidates if os.access(path, os.X_OK)), None)
    if program is None:
        return None
    output = subprocess.run([program, path], check=True, capture_output=True, text=True).stdout
    figures = {}
    for line in output.splitlines():
        name, _, value = line.partition(":")
        if value.strip().endswith(" s"):
            figures[name.strip()] = float(value.split()[0])
    return figures


def aim(text, ok):
    return f"{text} [{'met' if ok else 'NOT met'}]"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cells", type=int, default=1000000)
    parser.add_argument("--formulas", type=int, default=500000)
    arguments = parser.parse_args()

    with tempfile.TemporaryDirectory() as directory:
        values_path = os.path.join(directory, "values.xlsx")
        seconds, rows = timed(lambda: value_workbook(values_path, arguments.cells))
        with open(values_path, "rb") as file:
            data = file.read()
        cells = rows * COLUMNS
        print(f"value workbook: {cells} cells, {len(data)} bytes (XlsxWriter {seconds:.1f} s)")

        open_seconds, workbook = timed(lambda: Workbook.from_bytes(data))
        read_seconds, read_count = timed(lambda: read_every_cell(workbook, rows))
        workbook.close()
        path_seconds, opened = timed(lambda: Workbook.open_path(values_path))
        opened.close()
        calamine_seconds, calamine_count = timed(lambda: calamine_read(data))
        openpyxl_seconds, openpyxl_count = timed(lambda: openpyxl_read(data))
        assert read_count == calamine_count == openpyxl_count == cells, (read_count, calamine_count, openpyxl_count)
        brindlex_seconds = open_seconds + read_seconds

        print(f"brindlex from_bytes:          {open_seconds:8.3f} s ({cells / open_seconds:,.0f} cells/s)")
        print(f"brindlex open_path:           {path_seconds:8.3f} s")
        print(f"brindlex read_range pages:    {read_seconds:8.3f} s ({cells / read_seconds:,.0f} cell dicts/s)")
        print(f"brindlex from_bytes + read:   {brindlex_seconds:8.3f} s")
        print(f"python-calamine every cell:   {calamine_seconds:8.3f} s")
        print(f"openpyxl read-only every cell:{openpyxl_seconds:8.3f} s")
        print(aim(f"from_bytes vs calamine: {calamine_seconds / open_seconds:.1f}x faster (aim >= 3x)",
                  calamine_seconds / open_seconds >= 3))
        print(aim(f"from_bytes vs openpyxl: {openpyxl_seconds / open_seconds:.1f}x faster (aim >= 30x)",
                  openpyxl_seconds / open_seconds >= 30))
        print(f"from_bytes + read vs calamine: {calamine_seconds / brindlex_seconds:.2f}x, "
              f"vs openpyxl: {openpyxl_seconds / brindlex_seconds:.1f}x")
        print(aim(f"read_range: {cells / read_seconds:,.0f} cell dicts/s (aim >= 1,500,000)",
                  cells / read_seconds >= 1500000))

        formulas_path = os.path.join(directory, "formulas.xlsx")
        formula_workbook(formulas_path, arguments.formulas)
        workbook = Workbook.open_path(formulas_path)
        calculate_seconds, summary = timed(workbook.calculate)
        assert summary["formula_count"] == arguments.formulas, summary
        assert summary["value_count"] == arguments.formulas, summary
        full_seconds, report = timed(lambda: workbook.recalculate(mode="full"))
        auto_seconds, unchanged = timed(workbook.recalculate)
        workbook.close()
        print(f"formula workbook: {arguments.formulas} formulas")
        print(f"python calculate:             {calculate_seconds:8.3f} s "
              f"({arguments.formulas / calculate_seconds:,.0f} formulas/s)")
        print(f"python recalculate full:      {full_seconds:8.3f} s ({report['reason']})")
        print(f"python recalculate auto:      {auto_seconds:8.3f} s ({unchanged['mode']}, {unchanged['reason']})")
        cxx = cxx_calculation(formulas_path)
        if cxx is None:
            print("C++ figures: calculation_service_bench not built")
        else:
            for name, python_seconds in (("calculate", calculate_seconds), ("recalculate full", full_seconds)):
                overhead = python_seconds / cxx[name] - 1
                print(aim(f"C++ {name}: {cxx[name]:.3f} s; the binding adds {overhead * 100:+.1f}% (aim < 10%)",
                          overhead < 0.10))
    return 0


if __name__ == "__main__":
    sys.exit(main())
