"""Edits through the Python module, each printed against its aim.

1. One edit that dirties ten formulas, then recalculate, on a generated
   workbook of N cells: a tenth are formulas reading their own row, and a
   chain of ten formulas hangs off A1 (so an edit of A1 dirties exactly those
   ten). Side by side with pycel (set_value, then evaluate the ten) at the
   first size; brindlex alone at the second. Aims: brindlex at most pycel's
   time per edit, and the same per-edit time at both sizes.
   Then single set_formula and clear_cell calls (no recalculation between),
   once on the freshly calculated workbook and once after 2,000 distinct
   edited cells, with clear_cell on a cell of the used range's last row.
2. 100,000 single set_number calls into an empty sheet. Aim: under 1 s.
3. apply_changes_v2 of 100,000 cell changes. Aim: at least 1,000,000 changes/s.
4. On a workbook of rows x 10 cells: a sheet rename that rewrites a formula
   per row, a recalculation and to_bytes.

Run after `pip install .` (and `pip install pycel` for the comparison):
    .venv/bin/python bench/python/edit_bench.py [--cells 100000 1000000] [--edits 200] [--rows 100000]
"""

import argparse
import gc
import io
import os
import statistics
import tempfile
import time

import xlsxwriter

from brindlex import Workbook

ROW_WIDTH = 10  # nine numbers A..I, then the row formula in J
CHAIN = 10  # formulas L1..L10 hanging off A1


def column_name(index):
    name = ""
    index += 1
    while index:
        index, rest = divmod(index - 1, 26)
        name = chr(ord("A") + rest) + name
    return name


def build_edit_package(cells):
    """Rows of nine numbers (A..I) and a formula J = SUM(B:I) of its own row;
    L1 = A1+1 and L2..L10 each one more than the one above."""
    rows = max(1, cells // ROW_WIDTH)
    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True, "constant_memory": True})
    sheet = book.add_worksheet("Sheet1")
    for row in range(rows):
        for column in range(ROW_WIDTH - 1):
            sheet.write_number(row, column, (row % 97) + column)
        sheet.write_formula(row, ROW_WIDTH - 1, f"=SUM(B{row + 1}:I{row + 1})")
        if row < CHAIN:
            above = "A1" if row == 0 else f"L{row}"
            sheet.write_formula(row, 11, f"={above}+1")
    book.close()
    return out.getvalue()


def timed(call):
    gc.collect()
    start = time.perf_counter()
    result = call()
    return result, time.perf_counter() - start


def median_ms(values):
    return statistics.median(values) * 1000


def brindlex_edits(package, edits):
    workbook = Workbook.from_bytes(package)
    _, seconds = timed(workbook.calculate)
    edit_times, total_times = [], []
    for edit in range(edits):
        start = time.perf_counter()
        workbook.set_number("Sheet1", "A1", 1000.0 + edit)
        edited = time.perf_counter()
        report = workbook.recalculate()
        done = time.perf_counter()
        assert report["mode"] == "incremental" and report["evaluated_count"] == CHAIN, report
        edit_times.append(edited - start)
        total_times.append(done - start)
    return seconds, median_ms(edit_times), median_ms(total_times)


def percentile_us(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))] * 1e6


def single_edits(package, cells, calls):
    """Single set_formula and clear_cell calls (times in seconds), on the
    calculated workbook and after 2,000 distinct edited cells. Each clear_cell
    removes a cell of column A, the used range's first column."""
    workbook = Workbook.from_bytes(package)
    workbook.calculate()
    rows = max(1, cells // ROW_WIDTH)
    figures = []
    for stage, first in (("fresh", 1), ("after 2,000 edited cells", calls + 1)):
        if first > 1:
            for row in range(1, 2001):
                workbook.set_number("Sheet1", f"N{row}", float(row))
        formula_times, clear_times = [], []
        for call in range(first, first + calls):
            start = time.perf_counter()
            workbook.set_formula("Sheet1", f"P{call}", f"=A{call}+1")
            formula_times.append(time.perf_counter() - start)
        for call in range(first, first + calls):
            start = time.perf_counter()
            workbook.clear_cell("Sheet1", f"A{rows // 2 + call}")
            clear_times.append(time.perf_counter() - start)
        figures.append((stage, formula_times, clear_times))
    return figures


def pycel_edits(package, edits):
    try:
        from pycel import ExcelCompiler
    except ImportError:
        return None
    with tempfile.NamedTemporaryFile(suffix=".xlsx", delete=False) as file:
        file.write(package)
        path = file.name
    try:
        start = time.perf_counter()
        compiler = ExcelCompiler(filename=path)
        chain = [f"Sheet1!L{row}" for row in range(1, CHAIN + 1)]
        for address in chain:
            compiler.evaluate(address)
        load = time.perf_counter() - start
        times = []
        for edit in range(edits):
            start = time.perf_counter()
            compiler.set_value("Sheet1!A1", 1000.0 + edit)
            values = [compiler.evaluate(address) for address in chain]
            times.append(time.perf_counter() - start)
            assert values[-1] == 1000.0 + edit + CHAIN, values
        return load, median_ms(times)
    finally:
        os.unlink(path)


def edit_section(sizes, edits):
    per_edit = {}
    for position, cells in enumerate(sizes):
        package = build_edit_package(cells)
        calculate_s, edit_ms, total_ms = brindlex_edits(package, edits)
        per_edit[cells] = total_ms
        print(f"{cells:,} cells ({cells // ROW_WIDTH + CHAIN:,} formulas), {edits} edits of A1 dirtying {CHAIN}:")
        print(f"  brindlex: calculate {calculate_s:.2f} s; per edit set_number + recalculate median {total_ms:.3f} ms, "
              f"of which set_number {edit_ms:.4f} ms")
        for stage, formula_times, clear_times in single_edits(package, cells, 100):
            print(f"  single calls, {stage}: set_formula median {percentile_us(formula_times, 0.5):.1f} us "
                  f"(p99 {percentile_us(formula_times, 0.99):.1f}), clear_cell on the used range's edge median "
                  f"{percentile_us(clear_times, 0.5):.1f} us (p99 {percentile_us(clear_times, 0.99):.1f})")
        if position == 0:
            compared = pycel_edits(package, edits)
            if compared is None:
                print("  pycel: not installed (pip install pycel)")
            else:
                load_s, pycel_ms = compared
                verdict = "met" if total_ms <= pycel_ms else "missed"
                print(f"  pycel: load and first evaluation {load_s:.1f} s; per edit set_value + evaluate the {CHAIN} "
                      f"median {pycel_ms:.3f} ms")
                print(f"  aim brindlex <= pycel per edit: {total_ms:.3f} ms vs {pycel_ms:.3f} ms ({verdict})")
    if len(sizes) > 1:
        first, last = per_edit[sizes[0]], per_edit[sizes[-1]]
        print(f"  aim the same per-edit time at {sizes[-1]:,} cells as at {sizes[0]:,}: {last:.3f} ms vs "
              f"{first:.3f} ms (x{last / first:.1f})")


def single_set_section(count):
    workbook = Workbook.create()
    addresses = [f"A{row}" for row in range(1, count + 1)]
    gc.collect()
    start = time.perf_counter()
    for row, address in enumerate(addresses):
        workbook.set_number("Sheet1", address, float(row))
    seconds = time.perf_counter() - start
    verdict = "met" if seconds < 1.0 else "missed"
    print(f"{count:,} single set_number calls into an empty sheet: {seconds:.3f} s "
          f"({seconds / count * 1e6:.2f} us each; aim under 1 s: {verdict})")


def apply_changes_section(count):
    workbook = Workbook.create()
    changes = [{"kind": "set_value", "sheet": "Sheet1", "address": f"A{row}",
                "value": {"kind": "number", "value": row * 3.0}} for row in range(1, count + 1)]
    revision = workbook.summary()["semantic_revision"]
    result, seconds = timed(lambda: workbook.apply_changes_v2(revision, changes))
    assert result["applied_change_count"] == count
    rate = count / seconds
    verdict = "met" if rate >= 1_000_000 else "missed"
    print(f"apply_changes_v2 of {count:,} changes: {seconds:.3f} s = {rate:,.0f} changes/s "
          f"(aim 1,000,000/s: {verdict})")


def build_batch_package(rows):
    """Sheet Data: rows x 9 numbers; sheet Calc: one formula per row reading Data."""
    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True, "constant_memory": True})
    data = book.add_worksheet("Data")
    for row in range(rows):
        for column in range(ROW_WIDTH - 1):
            data.write_number(row, column, row + column * 0.5)
    calc = book.add_worksheet("Calc")
    for row in range(rows):
        calc.write_formula(row, 0, f"=Data!A{row + 1}*2+Data!B{row + 1}")
    book.close()
    return out.getvalue()


def batch_section(rows):
    workbook = Workbook.from_bytes(build_batch_package(rows))
    workbook.calculate()
    _, seconds = timed(lambda: workbook.rename_sheet("Data", "Input Data"))
    print(f"rename_sheet: {rows:,} formulas rewritten in {seconds:.3f} s = {rows / seconds:,.0f} formulas/s "
          f"(aim 1,000,000/s)")
    report, seconds = timed(workbook.recalculate)
    print(f"recalculate: {report['mode']} ({report['reason']}), {report['evaluated_count']} formulas in {seconds:.3f} s")
    written, seconds = timed(workbook.to_bytes)
    print(f"to_bytes: {len(written) / 1e6:.1f} MB in {seconds:.3f} s")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cells", type=int, nargs="+", default=[100000, 1000000],
                        help="workbook sizes for the edit section; pycel runs at the first")
    parser.add_argument("--edits", type=int, default=200)
    parser.add_argument("--rows", type=int, default=100000, help="rows of the rename workbook")
    arguments = parser.parse_args()
    edit_section(arguments.cells, arguments.edits)
    single_set_section(100000)
    apply_changes_section(100000)
    batch_section(arguments.rows)


if __name__ == "__main__":
    main()
