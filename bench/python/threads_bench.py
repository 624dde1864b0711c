"""Many workbooks at once: four workbooks of 10,000 rows of formulas each,
opened and calculated one after another and then on four threads (one
Workbook per thread), and how many times faster the threads are. Open and
calculate let go of the interpreter lock, so the threads run side by side.

Run after `pip install .`:
    .venv/bin/python bench/python/threads_bench.py [--rows N] [--workbooks N]
"""

import argparse
import concurrent.futures
import gc
import os
import tempfile
import time

import xlsxwriter

from brindlex import Workbook

ROUNDS = 3


def package(path, rows):
    """Numbers in A and B, then formulas over them and the row above."""
    book = xlsxwriter.Workbook(path, {"constant_memory": True})
    sheet = book.add_worksheet("Sheet1")
    for row in range(rows):
        r = row + 1
        sheet.write_number(row, 0, r * 0.5)
        sheet.write_number(row, 1, r % 97)
        sheet.write_formula(row, 2, f"=A{r}*2+B{r}")
        sheet.write_formula(row, 3, f"=SUM(A{r}:C{r})/3" if r == 1 else f"=D{r - 1}+C{r}")
        sheet.write_formula(row, 4, f'=IF(B{r}>50,"high","low")&TEXT(C{r},"0.00")')
    book.close()


def open_and_calculate(path):
    with Workbook.open_path(path) as book:
        return book.calculate()["value_count"]


def best_of(call):
    best = None
    for _ in range(ROUNDS):
        gc.collect()
        start = time.perf_counter()
        call()
        seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=10_000)
    parser.add_argument("--workbooks", type=int, default=4)
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        paths = [os.path.join(folder, f"book{index}.xlsx") for index in range(arguments.workbooks)]
        for path in paths:
            package(path, arguments.rows)
        expected = [arguments.rows * 3] * len(paths)
        assert [open_and_calculate(path) for path in paths] == expected

        def one_after_another():
            assert [open_and_calculate(path) for path in paths] == expected

        def on_threads():
            with concurrent.futures.ThreadPoolExecutor(max_workers=len(paths)) as pool:
                assert list(pool.map(open_and_calculate, paths)) == expected

        alone = best_of(one_after_another)
        threaded = best_of(on_threads)
    print(f"{len(paths)} workbooks of {arguments.rows} rows ({arguments.rows * 3} formulas each), "
          f"open + calculate, best of {ROUNDS}, {os.cpu_count()} cores")
    print(f"one after another: {alone:.3f} s")
    print(f"{len(paths)} threads:         {threaded:.3f} s")
    print(f"threads: {alone / threaded:.1f}x faster")


if __name__ == "__main__":
    main()
