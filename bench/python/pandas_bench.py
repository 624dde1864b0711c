"""The README's pandas recipe on a sheet of 1,000,000 cells: its time and the
peak memory it adds, against the memory of the frame it makes.

Writes (once, with XlsxWriter) a sheet of a header row and 100,000 rows x 10
columns (6 number columns, 2 text columns, a date column and a formula
column), opens and calculates it, then runs the recipe exactly as the README
writes it. The peak is the process's resident peak while the recipe runs
(Linux's VmHWM, reset before it) less the resident size before it; the
frame's own memory is `memory_usage(deep=True)`. Each round runs in a fresh
process, so that memory freed by one is not counted in the next.

Run after `pip install .`:
    .venv/bin/python bench/python/pandas_bench.py [--rows N] [--rounds N]
"""

import argparse
import datetime
import json
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
COLUMNS = 10

ROUND = r"""
import json, re, sys, time
from brindlex import Workbook

def resident_kb(field):
    return int(re.search(field + r":\s+(\d+) kB", open("/proc/self/status").read()).group(1))

scope = {}
exec(compile(sys.argv[2], "README: the pandas recipe", "exec"), scope)
with Workbook.open_path(sys.argv[1]) as book:
    book.calculate()
    before = resident_kb("VmRSS")
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")  # resets VmHWM to the current resident size
    start = time.perf_counter()
    frame = scope["sheet_frame"](book, "Data", date_columns=["Date"])
    seconds = time.perf_counter() - start
    peak = resident_kb("VmHWM")
print(json.dumps({"seconds": seconds, "added_mb": (peak - before) / 1024,
                  "frame_mb": int(frame.memory_usage(deep=True).sum()) / 2**20, "shape": list(frame.shape)}))
"""


def package(path, rows):
    import xlsxwriter

    book = xlsxwriter.Workbook(str(path), {"constant_memory": True})
    sheet = book.add_worksheet("Data")
    dates = book.add_format({"num_format": "yyyy-mm-dd"})
    sheet.write_row(0, 0, ["Id", "Amount", "Price", "Quantity", "Rate", "Cost", "Region", "Item", "Date", "Total"])
    epoch = datetime.datetime(2024, 1, 1)
    for row in range(1, rows + 1):
        sheet.write_number(row, 0, row)
        sheet.write_number(row, 1, row * 0.25)
        sheet.write_number(row, 2, (row % 97) * 1.5)
        sheet.write_number(row, 3, row % 13)
        sheet.write_number(row, 4, (row % 7) / 10)
        sheet.write_number(row, 5, row % 1000 + 0.5)
        sheet.write_string(row, 6, ("North", "South", "East", "West")[row % 4])
        sheet.write_string(row, 7, f"item {row % 500}")
        sheet.write_datetime(row, 8, epoch + datetime.timedelta(days=row % 3000), dates)
        sheet.write_formula(row, 9, f"=B{row + 1}*C{row + 1}")
    book.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=3)
    arguments = parser.parse_args()
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    recipe = next(block for block in re.findall(r"```python\n(.*?)```", readme, re.S) if "def sheet_frame" in block)
    with tempfile.TemporaryDirectory() as folder:
        path = pathlib.Path(folder) / "data.xlsx"
        package(path, arguments.rows)
        runs = []
        for _ in range(arguments.rounds):
            done = subprocess.run([sys.executable, "-c", ROUND, str(path), recipe], check=True, capture_output=True,
                                  text=True)
            runs.append(json.loads(done.stdout))
    shape = runs[0]["shape"]
    assert shape == [arguments.rows, COLUMNS], shape
    cells = (arguments.rows + 1) * COLUMNS
    print(f"the pandas recipe on one sheet of {cells:,} cells ({arguments.rows:,} rows x {COLUMNS} columns and a "
          f"header), median of {len(runs)} rounds")
    print(f"time:               {statistics.median(run['seconds'] for run in runs):.2f} s")
    print(f"peak memory added:  {statistics.median(run['added_mb'] for run in runs):.0f} MB")
    print(f"the frame's memory: {runs[0]['frame_mb']:.0f} MB")


if __name__ == "__main__":
    main()
