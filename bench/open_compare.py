"""Whole-process open comparison: brindlex against python-calamine and openpyxl.

Writes (once, with XlsxWriter) a workbook of 1,000,000 value cells and one of
100,000 rows x 5 formulas, then times each reader in its own process opening
the file and reading every value, with the process's peak resident memory, and
prints the ratios against the aims. Run with the project's .venv python:

    .venv/bin/python bench/open_compare.py [--program build/release/xlsx_open_file_bench] [--repeat N]
        [--baseline OTHER_BUILD/xlsx_open_file_bench]

--baseline also times another build of the program (an earlier commit, say) in
the same run, so that before and after compare on the same machine load.
"""

import argparse
import sys
import zipfile
from pathlib import Path

import xlsxwriter

# The peer's whole read and the child runs are those of the open, read and
# save comparison.
sys.path.insert(0, str(Path(__file__).resolve().parent / "python"))
from io_compare import CALAMINE_READ, waited_child  # noqa: E402

VALUE_ROWS, VALUE_COLUMNS = 100_000, 10
FORMULA_ROWS, FORMULA_COLUMNS = 100_000, 5

OPENPYXL_READ = """
import sys
import openpyxl
book = openpyxl.load_workbook(sys.argv[1], read_only=True)
cells = 0
for sheet in book.worksheets:
    for row in sheet.iter_rows(values_only=True):
        cells += len(row)
book.close()
print(cells)
"""


def write_value_workbook(path):
    # Numbers, repeated texts and a few unique texts: the common shape of a data sheet.
    book = xlsxwriter.Workbook(str(path), {"constant_memory": True})
    sheet = book.add_worksheet("Data")
    for row in range(VALUE_ROWS):
        for column in range(VALUE_COLUMNS):
            if column % 4 == 3:
                sheet.write_string(row, column, f"text {(row * VALUE_COLUMNS + column) % 5000}")
            else:
                sheet.write_number(row, column, row * 0.5 + column)
    book.close()


def write_formula_workbook(path):
    # One value column and five formulas per row over it, saved results included.
    book = xlsxwriter.Workbook(str(path), {"constant_memory": True})
    sheet = book.add_worksheet("Formulas")
    for row in range(FORMULA_ROWS):
        excel_row = row + 1
        sheet.write_number(row, 0, row)
        sheet.write_formula(row, 1, f"=A{excel_row}*2+1", None, row * 2 + 1)
        sheet.write_formula(row, 2, f"=SUM(A{excel_row}:B{excel_row})", None, row * 3 + 1)
        sheet.write_formula(row, 3, f'=IF(A{excel_row}>50000,"big","small")', None,
                            "big" if row > 50000 else "small")
        sheet.write_formula(row, 4, f"=ROUND(B{excel_row}/3,2)", None, round((row * 2 + 1) / 3, 2))
        sheet.write_formula(row, 5, f"=C{excel_row}-B{excel_row}", None, row)
    book.close()


def first_number(output):
    return next((word for word in output.split() if word.isdigit()), "?")


def uncompressed_xml_bytes(path):
    with zipfile.ZipFile(path) as archive:
        return sum(info.file_size for info in archive.infolist() if info.filename.endswith(".xml"))


def run_child(command):
    """Wall seconds and peak resident bytes of one child process."""
    seconds, code, usage, output, errors = waited_child(command)
    if code != 0:
        sys.exit(f"{command[0]} failed ({code}): {errors.strip()}")
    return seconds, usage.ru_maxrss * 1024, output.strip()


def best_of(command, repeat):
    runs = [run_child(command) for _ in range(repeat)]
    return min(run[0] for run in runs), min(run[1] for run in runs), runs[0][2]


def main():
    root = Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=str(root / "build/release/xlsx_open_file_bench"))
    parser.add_argument("--directory", default=str(root / "build/bench-workbooks"))
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--skip-openpyxl", action="store_true")
    parser.add_argument("--baseline", help="another build of the program, timed beside it")
    arguments = parser.parse_args()

    directory = Path(arguments.directory)
    directory.mkdir(parents=True, exist_ok=True)
    workbooks = [
        ("values", directory / "values_1m.xlsx", write_value_workbook, 3.0, 30.0),
        ("formulas", directory / "formulas_100k_x5.xlsx", write_formula_workbook, 2.0, 30.0),
    ]
    python = sys.executable
    for label, path, writer, calamine_aim, openpyxl_aim in workbooks:
        if not path.exists():
            writer(path)
        xml_bytes = uncompressed_xml_bytes(path)
        print(f"== {label}: {path.name}, {path.stat().st_size / 1e6:.1f} MB archive, "
              f"{xml_bytes / 1e6:.1f} MB uncompressed XML")
        ours = best_of([arguments.program, str(path)], arguments.repeat)
        calamine = best_of([python, "-c", CALAMINE_READ, str(path)], arguments.repeat)
        readers = [("brindlex", ours), ("calamine", calamine)]
        if arguments.baseline:
            baseline = best_of([arguments.baseline, str(path)], arguments.repeat)
            print(f"  baseline  {baseline[0]:7.3f} s  peak {baseline[1] / 1e6:7.1f} MB  "
                  f"({baseline[1] / xml_bytes:.2f}x the XML; brindlex takes {ours[0] / baseline[0]:.2f}x its time, "
                  f"{ours[1] / baseline[1]:.2f}x its peak)")
        if not arguments.skip_openpyxl:
            readers.append(("openpyxl", best_of([python, "-c", OPENPYXL_READ, str(path)], arguments.repeat)))
        for name, (seconds, peak, output) in readers:
            print(f"  {name:9s} {seconds:7.3f} s  peak {peak / 1e6:7.1f} MB  {first_number(output)} cells")
        speed = calamine[0] / ours[0]
        print(f"  speed vs calamine: {speed:.2f}x (aim >= {calamine_aim:g}x)"
              f"{'' if speed >= calamine_aim else '  MISSED'}")
        if not arguments.skip_openpyxl:
            speed = readers[2][1][0] / ours[0]
            print(f"  speed vs openpyxl: {speed:.1f}x (aim >= {openpyxl_aim:g}x)"
                  f"{'' if speed >= openpyxl_aim else '  MISSED'}")
        ratio = ours[1] / calamine[1]
        print(f"  peak vs calamine:  {ratio:.2f}x (aim <= 1x){'' if ratio <= 1 else '  MISSED'}")
        ratio = ours[1] / xml_bytes
        print(f"  peak vs uncompressed XML (whole process): {ratio:.2f}x (aim <= 1.5x during the open)"
              f"{'' if ratio <= 1.5 else '  MISSED'}")


if __name__ == "__main__":
    main()
