"""Reading and calculating through the Python module, side by side with
python-calamine and openpyxl read-only on the same generated workbooks, and
the module's calculation time against the same calculation run from C++ only.

Each reading is one whole process (interpreter start, import, open and every
value: brindlex through read_range pages, calamine through to_python of every
sheet, openpyxl through iter_rows), timed from outside, with the process's
peak resident memory; the figures are medians over --repeats runs.

Run after `pip install .` (and, for the C++ figure, a release build of the
benchmark programs: bash bench/run.sh, or pip install -C
cmake.define.BX_BUILD_BENCH=ON . which builds them beside the module):
    .venv/bin/python bench/python/module_bench.py [--cells N] [--formulas N] [--repeats N]
"""

import argparse
import gc
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

import xlsxwriter

from brindlex import Workbook

COLUMNS = 10
PAGE = 10000  # the largest read_range page
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# What one reading process runs; it prints its own figures as JSON.
READERS = {
    "brindlex": """
import json, resource, sys, time
start = time.perf_counter()
from brindlex import Workbook
workbook = Workbook.open_path(sys.argv[1])
opened = time.perf_counter()
read_cpu = time.thread_time()
count = 0
for sheet in workbook.summary()["sheets"]:
    if sheet["used_range"] is None:
        continue
    first, last = sheet["used_range"].split(":")
    offset = 0
    while offset is not None:
        page = workbook.read_range(sheet["name"], first, last, offset=offset, limit=%d)
        count += len(page["cells"])
        offset = page["next_offset"]
done = time.perf_counter()
read_cpu = time.thread_time() - read_cpu
print(json.dumps({"cells": count, "open": opened - start, "read": done - opened, "read_cpu": read_cpu,
                  "peak": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024}))
""" % PAGE,
    "calamine": """
import json, resource, sys, time
start = time.perf_counter()
from python_calamine import CalamineWorkbook
workbook = CalamineWorkbook.from_path(sys.argv[1])
count = 0
for name in workbook.sheet_names:
    count += sum(len(row) for row in workbook.get_sheet_by_name(name).to_python())
done = time.perf_counter()
print(json.dumps({"cells": count, "read": done - start,
                  "peak": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024}))
""",
    "openpyxl": """
import json, resource, sys, time
start = time.perf_counter()
import openpyxl
workbook = openpyxl.load_workbook(sys.argv[1], read_only=True, data_only=True)
count = 0
for sheet in workbook.worksheets:
    count += sum(len(row) for row in sheet.iter_rows(values_only=True))
workbook.close()
done = time.perf_counter()
print(json.dumps({"cells": count, "read": done - start,
                  "peak": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024}))
""",
}


def value_workbook(path, cells, formula_every=0):
    """Numbers in eight columns, repeated texts in two, `cells` cells in all;
    with `formula_every`, an eleventh column holds a formula every that many rows."""
    book = xlsxwriter.Workbook(path, {"constant_memory": True})
    sheet = book.add_worksheet("Values")
    words = [f"item {index}" for index in range(100)]
    rows = cells // COLUMNS
    for row in range(rows):
        for column in range(COLUMNS - 2):
            sheet.write_number(row, column, row * 0.5 + column)
        sheet.write_string(row, COLUMNS - 2, words[row % 100])
        sheet.write_string(row, COLUMNS - 1, words[(row * 7) % 100])
        if formula_every and row % formula_every == 0:
            sheet.write_formula(row, COLUMNS, f"=A{row + 1}+B{row + 1}", None, row * 1.5 + 1)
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


def whole_process(reader, path):
    """The reader's figures, the process's wall time, start to exit, and its
    processor time (user and system, every thread): on a busy machine the
    processor time is the steadier figure."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    output = subprocess.run([sys.executable, "-c", READERS[reader], path], check=True, capture_output=True,
                            text=True).stdout
    figures = json.loads(output)
    figures["process"] = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    figures["cpu"] = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return figures


def medians(runs):
    return {name: statistics.median(run[name] for run in runs) for name in runs[0]}


def timed(call):
    gc.collect()
    start = time.perf_counter()
    result = call()
    return time.perf_counter() - start, result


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


def compare_reading(label, path, repeats, openpyxl_repeats, time_aim):
    ours = medians([whole_process("brindlex", path) for _ in range(repeats)])
    calamine = medians([whole_process("calamine", path) for _ in range(repeats)])
    openpyxl = medians([whole_process("openpyxl", path) for _ in range(openpyxl_repeats)]) if openpyxl_repeats else None
    mib = 1024 * 1024
    dicts_per_second = ours["cells"] / ours["read"]
    print(f"{label}: {os.path.getsize(path)} bytes, {ours['cells']:.0f} cells read "
          f"(calamine {calamine['cells']:.0f})")
    print(f"  brindlex process:  {ours['process']:7.3f} s ({ours['cpu']:.3f} s processor), "
          f"peak {ours['peak'] / mib:6.1f} MiB (open {ours['open']:.3f} s, read_range {ours['read']:.3f} s: "
          f"{dicts_per_second:,.0f} cell dicts/s; {ours['cells'] / ours['read_cpu']:,.0f} per processor second)")
    print(f"  calamine process:  {calamine['process']:7.3f} s ({calamine['cpu']:.3f} s processor), "
          f"peak {calamine['peak'] / mib:6.1f} MiB")
    if openpyxl:
        print(f"  openpyxl process:  {openpyxl['process']:7.3f} s ({openpyxl['cpu']:.3f} s processor), "
              f"peak {openpyxl['peak'] / mib:6.1f} MiB")
    ratio = ours["process"] / calamine["process"]
    cpu_ratio = ours["cpu"] / calamine["cpu"]
    if time_aim:
        print("  " + aim(f"time: {ratio:.2f}x calamine's, processor {cpu_ratio:.2f}x (aim <= 0.5x)", ratio <= 0.5))
        print("  " + aim(f"peak: {ours['peak'] / calamine['peak']:.2f}x calamine's (aim <= 1x)",
                         ours["peak"] <= calamine["peak"]))
        print("  " + aim(f"read_range: {dicts_per_second:,.0f} cell dicts/s (aim >= 5,000,000)",
                         dicts_per_second >= 5000000))
    else:
        print(f"  time: {ratio:.2f}x calamine's, processor {cpu_ratio:.2f}x; "
              f"peak: {ours['peak'] / calamine['peak']:.2f}x calamine's")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cells", type=int, default=1000000)
    parser.add_argument("--formulas", type=int, default=500000)
    parser.add_argument("--repeats", type=int, default=5, help="runs per reader; the median is shown")
    parser.add_argument("--openpyxl-repeats", type=int, default=1, help="openpyxl is slow: 0 leaves it out")
    arguments = parser.parse_args()

    with tempfile.TemporaryDirectory() as directory:
        values_path = os.path.join(directory, "values.xlsx")
        mixed_path = os.path.join(directory, "mixed.xlsx")
        formulas_path = os.path.join(directory, "formulas.xlsx")
        value_workbook(values_path, arguments.cells)
        value_workbook(mixed_path, arguments.cells, formula_every=2)
        formula_workbook(formulas_path, arguments.formulas)

        compare_reading(f"{arguments.cells} values", values_path, arguments.repeats, arguments.openpyxl_repeats, True)
        compare_reading(f"{arguments.cells} values + {arguments.cells // COLUMNS // 2} formulas", mixed_path,
                        arguments.repeats, arguments.openpyxl_repeats, True)
        compare_reading(f"{arguments.formulas} chained formulas", formulas_path, arguments.repeats,
                        arguments.openpyxl_repeats, False)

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
