"""Packages written by openpyxl and XlsxWriter, for the tests that open real workbooks."""

import io

import openpyxl
import pytest
import xlsxwriter


def openpyxl_package() -> bytes:
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "Data"
    sheet["A1"] = 2
    sheet["A2"] = 3.5
    sheet["B1"] = "text"
    sheet["B2"] = True
    sheet["C1"] = "=SUM(A1:A2)"
    sheet.merge_cells("D1:E2")
    second = book.create_sheet("Other")
    second["B2"] = 7
    book.defined_names["Total"] = openpyxl.workbook.defined_name.DefinedName("Total", attr_text="Data!$A$1:$A$2")
    out = io.BytesIO()
    book.save(out)
    return out.getvalue()


def xlsxwriter_package() -> bytes:
    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True})
    sheet = book.add_worksheet("Sales")
    sheet.write_row("A1", ["Item", "Amount"])
    sheet.write_row("A2", ["Pens", 3])
    sheet.write_row("A3", ["Ink", 4])
    sheet.add_table("A1:B3", {"name": "Orders", "columns": [{"header": "Item"}, {"header": "Amount"}]})
    sheet.write_formula("D1", "=SUM(B2:B3)", None, 7)
    sheet.write_formula("D2", "=BESSELJ(1.9,2)")
    book.define_name("Rate", "=0.25")
    book.close()
    return out.getvalue()


@pytest.fixture(scope="session")
def openpyxl_bytes() -> bytes:
    return openpyxl_package()


@pytest.fixture(scope="session")
def xlsxwriter_bytes() -> bytes:
    return xlsxwriter_package()
