"""Packages written by openpyxl and XlsxWriter, for the tests that open real
workbooks, packages of one sheet as applications write it, and packages of
very many cells, for the tests of the cell limits."""

import io
import zipfile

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


def column_letters(column: int) -> str:
    text = ""
    while column:
        column, rest = divmod(column - 1, 26)
        text = chr(65 + rest) + text
    return text


MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"


def one_sheet_package(sheet_data: str, after: str = "", compression: int = zipfile.ZIP_STORED) -> bytes:
    """A package of one sheet "S" holding the given sheetData, written as
    applications write it (shared formulas, spills), then what `after` holds."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression) as archive:
        archive.writestr("[Content_Types].xml",
                         '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                         '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                         '<Default Extension="xml" ContentType="application/xml"/>'
                         '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
                         '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
                         '</Types>')
        archive.writestr("_rels/.rels",
                         '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                         '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>'
                         '</Relationships>')
        archive.writestr("xl/workbook.xml",
                         f'<?xml version="1.0"?><workbook xmlns="{MAIN_NS}" '
                         'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
                         '<sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
        archive.writestr("xl/_rels/workbook.xml.rels",
                         '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                         '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>'
                         '</Relationships>')
        archive.writestr("xl/worksheets/sheet1.xml",
                         f'<?xml version="1.0"?><worksheet xmlns="{MAIN_NS}"><sheetData>{sheet_data}</sheetData>{after}</worksheet>')
    return out.getvalue()


def cells_package(count: int, cell: str = "<v>1</v>") -> bytes:
    """A package of one sheet "S" holding `count` cells, 2,000 to a row from A1
    on, each with the content `cell`."""
    columns = [column_letters(column) for column in range(1, 2001)]
    rows = []
    for row in range((count + 1999) // 2000):
        width = min(2000, count - row * 2000)
        rows.append(f'<row r="{row + 1}">'
                    + "".join(f'<c r="{columns[column]}{row + 1}">{cell}</c>' for column in range(width)) + "</row>")
    return one_sheet_package("".join(rows), compression=zipfile.ZIP_DEFLATED)


@pytest.fixture(scope="session")
def package_of_cells():
    return cells_package
