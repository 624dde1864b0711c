"""Writes the small foreign workbooks that foreign_workbooks_test.cpp opens.

Usage: make_foreign_workbooks.py OUTPUT_DIRECTORY

Two files are written, one per producer; the test names each by its file
name and expects exactly this content:

openpyxl_basic.xlsx (openpyxl)
  sheet "Numbers":
    A1 = 1, A2 = 2.5, A3 = formula "A1+A2" (an empty saved result: missing),
    B1 = "hello", B2 = "world" (openpyxl writes inline strings),
    C1:D2 merged (C1 = "merged"),
    frozen pane at B2 (1 row, 1 column),
    E1 = date 2024-01-15 in format "yyyy-mm-dd" (number 45306, kind Date),
    F1 = 0.25 in format "0.00%" (kind Number)
  sheet "Tables":
    A1:B3 = Region/Amount, East/10, West/20,
    table "Sales" (display name "Sales") over A1:B3 with an autofilter

xlsxwriter_basic.xlsx (XlsxWriter)
  sheet "Data":
    A1 = 3, A2 = formula "A1*2" with saved result 6, A3 = "text" (shared string),
    B1:C1 merged (B1 = "joined"),
    frozen pane below row 1 (1 row, 0 columns),
    D1 = date 2023-12-31 in format "yyyy-mm-dd" (number 45291, kind Date)
  sheet "Report":
    table "Totals" over A1:B3 with columns Item/Cost, rows pen/1.5, ink/2.5,
    with an autofilter
"""

import datetime
import pathlib
import sys

import openpyxl
import xlsxwriter
from openpyxl.worksheet.table import Table, TableStyleInfo


def write_openpyxl(path: pathlib.Path) -> None:
    book = openpyxl.Workbook()
    numbers = book.active
    numbers.title = "Numbers"
    numbers["A1"] = 1
    numbers["A2"] = 2.5
    numbers["A3"] = "=A1+A2"
    numbers["B1"] = "hello"
    numbers["B2"] = "world"
    numbers["C1"] = "merged"
    numbers.merge_cells("C1:D2")
    numbers.freeze_panes = "B2"
    numbers["E1"] = datetime.date(2024, 1, 15)
    numbers["E1"].number_format = "yyyy-mm-dd"
    numbers["F1"] = 0.25
    numbers["F1"].number_format = "0.00%"

    tables = book.create_sheet("Tables")
    for row in (("Region", "Amount"), ("East", 10), ("West", 20)):
        tables.append(row)
    table = Table(displayName="Sales", ref="A1:B3")
    table.tableStyleInfo = TableStyleInfo(name="TableStyleMedium9", showRowStripes=True)
    tables.add_table(table)
    book.save(path)


def write_xlsxwriter(path: pathlib.Path) -> None:
    book = xlsxwriter.Workbook(str(path))
    data = book.add_worksheet("Data")
    data.write_number("A1", 3)
    data.write_formula("A2", "=A1*2", None, 6)
    data.write_string("A3", "text")
    data.merge_range("B1:C1", "joined")
    data.freeze_panes(1, 0)
    date_format = book.add_format({"num_format": "yyyy-mm-dd"})
    data.write_datetime("D1", datetime.datetime(2023, 12, 31), date_format)

    report = book.add_worksheet("Report")
    report.add_table(
        "A1:B3",
        {
            "name": "Totals",
            "columns": [{"header": "Item"}, {"header": "Cost"}],
            "data": [["pen", 1.5], ["ink", 2.5]],
        },
    )
    book.close()


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    directory = pathlib.Path(sys.argv[1])
    directory.mkdir(parents=True, exist_ok=True)
    write_openpyxl(directory / "openpyxl_basic.xlsx")
    write_xlsxwriter(directory / "xlsxwriter_basic.xlsx")
    return 0


if __name__ == "__main__":
    sys.exit(main())
