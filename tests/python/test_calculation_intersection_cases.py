"""Plain formulas read a range where one value belongs as the one cell of their
row or column, and a branch their position never takes is not read: neither
is a circular reference. Each table is checked against LibreOffice
recalculating the package on load, before and after a save in brindlex."""

import openpyxl
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.table import Table

from brindlex._native import Workbook
from test_calculation_package_cases import agrees_with_libreoffice, package_bytes, value_of

COLUMN = [10, 20, 30, 40, 50]
INTERSECTED_CASES = [
    ("Sheet1", "A2", "=C3-11", 20.0),
    ("Sheet1", "B2", "=A1:A5*2", 40.0),
    ("Sheet1", "C3", "=N+1", 31.0),
    ("Sheet1", "D1", "=ABS(A1:A5)", 10.0),
    ("Sheet1", "E4", "=SUM(A1:A5)", 150.0),
    ("Sheet1", "F6", "=A1:A5", "#VALUE!"),
    ("Sheet1", "G1", "=SUMPRODUCT(A1:A5*2)", 300.0),
    # A tracker's balances down a column, read through a name of the column.
    ("Sheet1", "J1", "=M+1", 2.0),
    ("Sheet1", "I2", "=J1", 2.0),
    ("Sheet1", "J2", "=M+1", 3.0),
    ("Sheet1", "I3", "=J2", 3.0),
    ("Sheet1", "J3", "=M+1", 4.0),
]
BRANCH_CASES = [("Sheet1", "B40", '=CHOOSE(2,B40,"Not a cycle")', "Not a cycle")] + [
    ("Sheet1", f"B{row}", "=IF(ROW()=2,100,INDEX($B$2:$B$6,ROW()-2)-10)", 120.0 - 10 * row) for row in range(2, 7)]
NAMES = {"N": "Sheet1!$A$1:$A$5", "M": "Sheet1!$I$1:$I$3"}


def book_of(cases):
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "Sheet1"
    for row, value in enumerate(COLUMN, start=1):
        sheet.cell(row, 1, value)
    sheet["I1"] = 1
    for name, text in NAMES.items():
        book.defined_names[name] = DefinedName(name, attr_text=text)
    for sheet_name, address, formula, _ in cases:
        book[sheet_name][address] = formula
    return package_bytes(book)


def created_with(cases):
    workbook = Workbook.create()
    changes = [{"kind": "set_value", "sheet": "Sheet1", "address": f"A{row}", "value": {"kind": "number", "value": value}}
               for row, value in enumerate(COLUMN, start=1)]
    changes.append({"kind": "set_value", "sheet": "Sheet1", "address": "I1", "value": {"kind": "number", "value": 1}})
    changes += [{"kind": "set_defined_name", "name": name, "scope_sheet": None, "formula": "=" + text, "hidden": False}
                for name, text in NAMES.items()]
    workbook.apply_changes(workbook.summary()["semantic_revision"], changes)
    for sheet, address, formula, _ in cases:
        workbook.set_formula(sheet, address, formula)
    return workbook


def values(workbook, cases):
    return {address: value_of(workbook, sheet, address) for sheet, address, _, _ in cases}


def expected(cases):
    return {address: value for _, address, _, value in cases}


def test_intersected_ranges_and_untaken_branches_close_no_loop():
    for cases in (INTERSECTED_CASES, BRANCH_CASES):
        opened = Workbook.from_bytes(book_of(cases))
        opened.calculate()
        assert values(opened, cases) == expected(cases)
        created = created_with(cases)
        created.calculate()
        assert values(created, cases) == expected(cases)
        reopened = Workbook.from_bytes(created.to_bytes())
        reopened.calculate()
        assert values(reopened, cases) == expected(cases)


def test_an_edit_reaches_the_intersected_readers_as_a_full_run_does():
    workbook = Workbook.from_bytes(book_of(INTERSECTED_CASES))
    workbook.calculate()
    workbook.set_number("Sheet1", "A3", 100)
    workbook.set_number("Sheet1", "I1", 5)
    workbook.recalculate()
    incremental = values(workbook, INTERSECTED_CASES)
    assert (incremental["C3"], incremental["A2"], incremental["B2"], incremental["J3"]) == (101.0, 90.0, 180.0, 8.0)
    workbook.recalculate(mode="full")
    assert values(workbook, INTERSECTED_CASES) == incremental


def test_intersection_cases_agree_with_libreoffice(tmp_path):
    for name, cases in (("intersected", INTERSECTED_CASES), ("branches", BRANCH_CASES)):
        (tmp_path / name).mkdir()
        agrees_with_libreoffice(tmp_path / name, book_of(cases), cases)
        saved = created_with(cases)
        saved.calculate()
        (tmp_path / (name + "-saved")).mkdir()
        agrees_with_libreoffice(tmp_path / (name + "-saved"), saved.to_bytes(), cases)


# Loops of the dependency map that the steering values in G1 and G2 leave.
STEERED_CASES = [
    ("Sheet1", "D1", "=IF(G1>0,D1,1)", 1.0),
    ("Sheet1", "D2", "=IF(G1>0,E2,5)", 5.0),
    ("Sheet1", "E2", "=D2+1", 6.0),
    ("Sheet1", "D3", "=CHOOSE(G2,D3,7)", 7.0),
    ("Sheet1", "E3", "=INDEX(E3:E5,G2)*2", 8.0),
]


def steered_book():
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "Sheet1"
    sheet["G1"], sheet["G2"], sheet["E4"] = 0, 2, 4
    for _, address, formula, _ in STEERED_CASES:
        sheet[address] = formula
    return package_bytes(book)


def circular(workbook, address):
    calculated = workbook.read_range("Sheet1", address, address)["cells"][0]["calculated"]
    return calculated["kind"] == "unavailable" and calculated["code"] == "calculation.circular_reference"


def test_a_loop_a_value_steers_is_circular_only_while_the_value_takes_it(tmp_path):
    workbook = Workbook.from_bytes(steered_book())
    workbook.calculate()
    assert values(workbook, STEERED_CASES) == expected(STEERED_CASES)
    workbook.set_number("Sheet1", "G1", 1)
    workbook.set_number("Sheet1", "G2", 1)
    workbook.recalculate()
    assert all(circular(workbook, address) for _, address, _, _ in STEERED_CASES)
    workbook.set_number("Sheet1", "G1", 0)
    workbook.set_number("Sheet1", "G2", 2)
    workbook.recalculate()
    assert values(workbook, STEERED_CASES) == expected(STEERED_CASES)
    workbook.recalculate(mode="full")
    assert values(workbook, STEERED_CASES) == expected(STEERED_CASES)
    reopened = Workbook.from_bytes(workbook.to_bytes())
    reopened.calculate()
    assert values(reopened, STEERED_CASES) == expected(STEERED_CASES)
    agrees_with_libreoffice(tmp_path, steered_book(), STEERED_CASES)


# A table column read where one value belongs gives the cell of the formula's
# own row, so a cell of that column reading the formula closes no loop.
TABLE_CASES = [
    ("Sheet1", "D2", "=T[Amount]*2", 20.0),
    ("Sheet1", "A3", "=D2+1", 21.0),
    ("Sheet1", "D3", "=T[Amount]*2", 42.0),
    ("Sheet1", "D4", "=T[Amount]*2", 60.0),
    ("Sheet1", "E3", "=SUM(T[Amount])", 61.0),
]


def table_book():
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "Sheet1"
    sheet["A1"], sheet["B1"], sheet["A2"], sheet["A4"] = "Amount", "Note", 10, 30
    for row in range(2, 5):
        sheet.cell(row, 2, f"row {row}")
    for _, address, formula, _ in TABLE_CASES:
        sheet[address] = formula
    sheet.add_table(Table(displayName="T", ref="A1:B4"))
    return package_bytes(book)


def test_a_table_column_read_in_its_own_row_closes_no_loop(tmp_path):
    workbook = Workbook.from_bytes(table_book())
    workbook.calculate()
    assert values(workbook, TABLE_CASES) == expected(TABLE_CASES)
    workbook.set_number("Sheet1", "A2", 100)
    workbook.recalculate()
    incremental = values(workbook, TABLE_CASES)
    assert (incremental["D2"], incremental["A3"], incremental["D3"], incremental["E3"]) == (200.0, 201.0, 402.0, 331.0)
    workbook.recalculate(mode="full")
    assert values(workbook, TABLE_CASES) == incremental
    reopened = Workbook.from_bytes(workbook.to_bytes())
    reopened.calculate()
    assert values(reopened, TABLE_CASES) == incremental
    agrees_with_libreoffice(tmp_path, table_book(), TABLE_CASES)
