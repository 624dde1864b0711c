"""Edits through the Python module on a 1,000,000-cell workbook: one
apply_changes_v2 batch of 100,000 cell changes, a sheet rename that rewrites
100,000 formulas, then recalculate and to_bytes.

Run after `pip install .`:
    .venv/bin/python bench/python/edit_bench.py [--rows N]
"""

import argparse
import gc
import io
import json
import time

import xlsxwriter

from brindlex import Workbook

INPUT_COLUMNS = 9  # numbers on the input sheet; one formula per row on the other


def build_package(rows):
    """Sheet Data: rows x 9 numbers; sheet Calc: one formula per row reading Data."""
    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True, "constant_memory": True})
    data = book.add_worksheet("Data")
    for row in range(rows):
        for column in range(INPUT_COLUMNS):
            data.write_number(row, column, row + column * 0.5)
    calc = book.add_worksheet("Calc")
    for row in range(rows):
        calc.write_formula(row, 0, f"=Data!A{row + 1}*2+Data!B{row + 1}")
    book.close()
    return out.getvalue()


def timed(call):
    gc.collect()
    start = time.perf_counter()
    result = call()
    return result, time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=100000, help="formulas, and rows of the input sheet")
    arguments = parser.parse_args()
    rows = arguments.rows
    cells = rows * (INPUT_COLUMNS + 1)

    package, seconds = timed(lambda: build_package(rows))
    print(f"workbook: {cells} cells ({rows} formulas), package {len(package) / 1e6:.1f} MB built in {seconds:.2f} s")
    workbook, seconds = timed(lambda: Workbook.from_bytes(package))
    print(f"from_bytes: {seconds:.3f} s")
    _, seconds = timed(workbook.calculate)
    print(f"calculate: {seconds:.3f} s")

    changes = [{"kind": "set_value", "sheet": "Data", "address": f"A{row}",
                "value": {"kind": "number", "value": row * 3.0}} for row in range(1, rows + 1)]
    revision = workbook.summary()["semantic_revision"]
    text, dumps_seconds = timed(lambda: json.dumps({"changes": changes}))
    result, seconds = timed(lambda: workbook.apply_changes_v2(revision, changes))
    assert result["applied_change_count"] == rows
    engine = seconds - dumps_seconds
    print(f"apply_changes_v2: {rows} cell changes in {seconds:.3f} s = {rows / seconds:,.0f} changes/s "
          f"(aim 1,000,000/s); json.dumps of the list {dumps_seconds:.3f} s ({len(text) / 1e6:.1f} MB), "
          f"the rest (JSON text to installed draft, and the result dictionary) {engine:.3f} s "
          f"= {rows / engine:,.0f} changes/s")

    _, seconds = timed(lambda: workbook.rename_sheet("Data", "Input Data"))
    print(f"rename_sheet: {rows} formulas rewritten in {seconds:.3f} s = {rows / seconds:,.0f} formulas/s "
          f"(aim 1,000,000/s)")

    report, seconds = timed(lambda: workbook.recalculate())
    print(f"recalculate: {report['mode']} ({report['reason']}), {report['evaluated_count']} formulas "
          f"in {seconds:.3f} s")

    written, seconds = timed(workbook.to_bytes)
    print(f"to_bytes: {len(written) / 1e6:.1f} MB in {seconds:.3f} s")


if __name__ == "__main__":
    main()
