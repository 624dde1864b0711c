"""Packages written by other clients, edited the usual ways, saved by brindlex
and read back by brindlex, openpyxl and LibreOffice with the same values.

Every (writer, edit) pair is saved first; LibreOffice then converts all saved
packages in one run (starting it is the slow part) and the converted copies,
whose cached values LibreOffice calculated itself, are read through openpyxl.
"""

import datetime
import io
import shutil
import subprocess
import zipfile

import openpyxl
import pytest
import xlsxwriter
from openpyxl.utils.datetime import to_excel

from brindlex._native import Workbook

# The range compared on the edited sheet.
LAST_ROW, LAST_COLUMN = 12, 6
COLUMNS = "ABCDEF"


def xlsxwriter_book(build) -> bytes:
    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True})
    build(book)
    book.close()
    return out.getvalue()


def xlsxwriter_empty_sheets() -> bytes:
    def build(book):
        data = book.add_worksheet("Data")
        data.write_column("A1", [1, 2, 3])
        data.write_formula("B1", "=A1+A2", None, 3)
        data.write_blank("C1", None, book.add_format({"num_format": "0.00"}))  # a styled empty cell
        book.add_worksheet("Empty")  # written as <sheetData/>
    return xlsxwriter_book(build)


def xlsxwriter_formatted_table() -> bytes:
    def build(book):
        data = book.add_worksheet("Data")
        money = book.add_format({"num_format": "#,##0.00"})
        data.add_table("A1:B3", {"name": "Sales", "data": [["East", 10], ["West", 20]],
                                 "columns": [{"header": "Region"}, {"header": "Amount", "format": money}]})
        data.write_formula("D1", "=SUM(B2:B3)", None, 30)
    return xlsxwriter_book(build)


def xlsxwriter_dynamic_arrays() -> bytes:
    def build(book):
        data = book.add_worksheet("Data")
        data.write_column("A1", [1, 2, 3])
        data.write_dynamic_array_formula("C1:C3", "=A1:A3*10", None, 10)
        data.write_formula("D1", "=SUM(C1:C3)", None, 60)
    return xlsxwriter_book(build)


def openpyxl_table() -> bytes:
    from openpyxl.worksheet.table import Table

    book = openpyxl.Workbook()
    data = book.active
    data.title = "Data"
    for row in (["Region", "Amount"], ["East", 10], ["West", 20]):
        data.append(row)
    data["D1"] = "=SUM(B2:B3)"
    data.add_table(Table(displayName="Sales", ref="A1:B3"))
    book.create_sheet("Other")["A1"] = "=Data!B2*2"
    out = io.BytesIO()
    book.save(out)
    return out.getvalue()


def libreoffice_converted(tmp_path_factory, soffice) -> bytes:
    """The openpyxl package, opened and written again by LibreOffice."""
    directory = tmp_path_factory.mktemp("libreoffice_source")
    source = directory / "source.xlsx"
    source.write_bytes(openpyxl_table())
    out = directory / "out"
    convert(soffice, directory / "profile", out, [source], "xlsx")
    return (out / "source.xlsx").read_bytes()


def convert(soffice, profile, out, paths, target):
    subprocess.run([soffice, f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", target,
                    "--outdir", str(out)] + [str(path) for path in paths],
                   check=True, capture_output=True, timeout=600)


def table_id(workbook):
    tables = workbook.summary()["sheets"][0]["tables"]
    return tables[0]["id"] if tables else None


def edit_empty_cell(workbook):
    workbook.set_number("Data", "F10", 42.5)
    workbook.set_text("Data", "E11", " padded ")


def edit_styled_cell(workbook):
    workbook.set_number("Data", "C1", 7.25)


def edit_formula(workbook):
    workbook.set_number("Data", "A1", 5)
    workbook.set_formula("Data", "E12", "=A1*10")


def edit_rename(workbook):
    workbook.rename_sheet("Data", "Renamed Data")


def edit_table(workbook):
    identifier = table_id(workbook)
    if identifier is None:
        pytest.skip("the package has no table")
    revision = workbook.summary()["semantic_revision"]
    workbook.apply_changes_v2(revision, [{"kind": "rename_table", "table_id": identifier, "new_display_name": "Totals"}])


def edit_number_format(workbook):
    workbook.set_number("Data", "F9", 45000)
    revision = workbook.summary()["semantic_revision"]
    workbook.apply_changes(revision, [{"kind": "set_number_format", "sheet": "Data", "address": "F9", "id": 14,
                                       "format_kind": "date"}])


WRITERS = ["xlsxwriter_empty_sheets", "xlsxwriter_formatted_table", "xlsxwriter_dynamic_arrays", "openpyxl",
           "libreoffice"]
EDITS = {"value_into_empty_cell": edit_empty_cell, "value_into_styled_cell": edit_styled_cell,
         "formula": edit_formula, "sheet_rename": edit_rename, "table_edit": edit_table,
         "number_format": edit_number_format}


def plain(value):
    """A read value as brindlex gives it: numbers as floats, dates as their serial numbers."""
    if isinstance(value, bool) or value is None:
        return value
    if isinstance(value, (datetime.datetime, datetime.date)):
        return float(to_excel(value))
    if isinstance(value, (int, float)):
        return float(value)
    return value


def brindlex_values(workbook, sheet):
    grid = {}
    for cell in workbook.read_range(sheet, "A1", f"{COLUMNS[LAST_COLUMN - 1]}{LAST_ROW}")["cells"]:
        calculated = cell.get("calculated")
        value = calculated["value"] if calculated and calculated.get("kind") == "value" else cell["source_value"]
        if value["kind"] in ("number", "text", "logical", "error"):
            grid[cell["address"]] = plain(value["value"])
    return grid


def openpyxl_values(data: bytes, sheet):
    book = openpyxl.load_workbook(io.BytesIO(data), data_only=True)
    grid = {}
    for row in book[sheet].iter_rows(min_row=1, max_row=LAST_ROW, max_col=LAST_COLUMN):
        for cell in row:
            if cell.value is not None:
                grid[cell.coordinate] = plain(cell.value)
    return grid


@pytest.fixture(scope="module")
def soffice():
    return shutil.which("soffice") or shutil.which("libreoffice")


@pytest.fixture(scope="module")
def round_trips(tmp_path_factory, soffice):
    """(writer, edit) -> (saved bytes, edited sheet, values brindlex holds after the calculation)."""
    sources = {"xlsxwriter_empty_sheets": xlsxwriter_empty_sheets, "xlsxwriter_formatted_table": xlsxwriter_formatted_table,
               "xlsxwriter_dynamic_arrays": xlsxwriter_dynamic_arrays, "openpyxl": openpyxl_table}
    packages = {name: build() for name, build in sources.items()}
    if soffice:
        packages["libreoffice"] = libreoffice_converted(tmp_path_factory, soffice)
    saved = {}
    directory = tmp_path_factory.mktemp("saved")
    for writer, package in packages.items():
        for edit_name, edit in EDITS.items():
            workbook = Workbook.from_bytes(package)
            try:
                edit(workbook)
            except pytest.skip.Exception:
                continue
            sheet = "Renamed Data" if edit_name == "sheet_rename" else "Data"
            workbook.calculate()
            data = workbook.to_bytes()
            saved[(writer, edit_name)] = (data, sheet, brindlex_values(workbook, sheet))
            (directory / f"{writer}-{edit_name}.xlsx").write_bytes(data)
    converted = {}
    if soffice:
        out = directory / "converted"
        convert(soffice, directory / "profile", out, sorted(directory.glob("*.xlsx")), "xlsx")
        for (writer, edit_name) in saved:
            path = out / f"{writer}-{edit_name}.xlsx"
            if path.exists():
                converted[(writer, edit_name)] = path.read_bytes()
    return saved, converted if soffice else None


@pytest.mark.parametrize("edit", list(EDITS))
@pytest.mark.parametrize("writer", WRITERS)
def test_edited_package_reads_back_the_same_everywhere(round_trips, writer, edit):
    saved, converted = round_trips
    if (writer, edit) not in saved:
        pytest.skip("LibreOffice (soffice) is not installed" if writer == "libreoffice" else "the edit does not apply")
    data, sheet, expected = saved[(writer, edit)]
    assert expected, "the edited sheet holds values"

    reopened = Workbook.from_bytes(data)
    assert reopened.summary()["sheets"][0]["name"] == sheet
    reopened.calculate()
    assert brindlex_values(reopened, sheet) == expected
    assert openpyxl_values(data, sheet) == expected
    if edit == "value_into_styled_cell" and writer == "xlsxwriter_empty_sheets":
        assert openpyxl.load_workbook(io.BytesIO(data))[sheet]["C1"].number_format == "0.00"
    if edit == "number_format":
        assert openpyxl.load_workbook(io.BytesIO(data))[sheet]["F9"].is_date
    if edit == "table_edit":
        assert "Totals" in openpyxl.load_workbook(io.BytesIO(data))[sheet].tables
    if converted is not None:  # None: LibreOffice is not installed
        assert (writer, edit) in converted, "LibreOffice converts the saved package"
        assert openpyxl_values(converted[(writer, edit)], sheet) == expected


MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
RELATIONSHIPS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def package_of(parts) -> bytes:
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, text in parts.items():
            archive.writestr(name, text)
    return out.getvalue()


def part_of(data: bytes, name: str) -> str:
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        return archive.read(name).decode()


def pane_element(sheet_xml: str) -> str:
    start = sheet_xml.index("<pane ")
    return sheet_xml[start:sheet_xml.index("/>", start) + 2]


# The pane LibreOffice writes for a frozen first row.
LIBREOFFICE_FROZEN_ROW = '<pane xSplit="0" ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/>'


def with_part(data: bytes, name: str, text: str) -> bytes:
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as source, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as target:
        for entry in source.infolist():
            target.writestr(entry, text if entry.filename == name else source.read(entry))
    return out.getvalue()


def test_libreoffice_frozen_first_row_opens_and_saves(tmp_path, soffice):
    """LibreOffice freezes the first row with xSplit="0": its package opens,
    and an edit elsewhere saves the pane as LibreOffice wrote it. A headless
    conversion keeps no view settings, so the pane LibreOffice writes for a
    frozen first row is put into the sheet view of the package it wrote."""
    if soffice is None:
        pytest.skip("LibreOffice (soffice) is not installed")
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "Data"
    for row in (["Region", "Amount"], ["East", 10], ["West", 20]):
        sheet.append(row)
    source = tmp_path / "frozen.xlsx"
    book.save(source)
    convert(soffice, tmp_path / "profile", tmp_path / "out", [source], "xlsx")
    converted = (tmp_path / "out" / "frozen.xlsx").read_bytes()
    sheet_xml = part_of(converted, "xl/worksheets/sheet1.xml")
    if "<pane " not in sheet_xml:
        view_start = sheet_xml.index("<sheetView ")
        view_end = sheet_xml.index(">", view_start) + 1
        sheet_xml = sheet_xml[:view_end] + LIBREOFFICE_FROZEN_ROW + sheet_xml[view_end:]
        sheet_xml = sheet_xml.replace('<selection pane="topLeft"', '<selection pane="bottomLeft"', 1)
        converted = with_part(converted, "xl/worksheets/sheet1.xml", sheet_xml)
    pane = pane_element(sheet_xml)
    assert 'xSplit="0"' in pane and 'ySplit="1"' in pane and 'state="frozen"' in pane

    workbook = Workbook.from_bytes(converted)
    workbook.set_number("Data", "C2", 42)
    workbook.calculate()
    saved = workbook.to_bytes()
    assert pane_element(part_of(saved, "xl/worksheets/sheet1.xml")) == pane
    reopened = Workbook.from_bytes(saved)
    assert reopened.read_range("Data", "C2", "C2")["cells"][0]["source_value"] == {"kind": "number", "value": 42.0}
    assert openpyxl.load_workbook(io.BytesIO(saved))["Data"].freeze_panes == "A2"


def test_blank_value_and_format_without_id_survive_an_edit():
    """An empty value element reads as a blank cell and a cell format without
    numFmtId as General; an edit of another cell saves both as they were, and
    the rewritten sheet declares itself in the standard form."""
    blank = '<c r="H9" t="n"><v></v></c>'
    general = '<xf fontId="0" applyNumberFormat="0"/>'
    parts = {
        "[Content_Types].xml":
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
            '<Override PartName="/xl/worksheets/sheet1.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
            '<Override PartName="/xl/styles.xml" '
            'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>',
        "_rels/.rels":
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rId1" Type="{RELATIONSHIPS}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        "xl/_rels/workbook.xml.rels":
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            f'<Relationship Id="rId1" Type="{RELATIONSHIPS}/worksheet" Target="worksheets/sheet1.xml"/>'
            f'<Relationship Id="rId2" Type="{RELATIONSHIPS}/styles" Target="styles.xml"/></Relationships>',
        "xl/workbook.xml":
            f'<workbook xmlns="{MAIN}" xmlns:r="{RELATIONSHIPS}"><sheets>'
            '<sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>',
        "xl/styles.xml":
            f'<styleSheet xmlns="{MAIN}"><fonts count="1"><font/></fonts>'
            f'<cellXfs count="2"><xf numFmtId="0"/>{general}</cellXfs></styleSheet>',
        "xl/worksheets/sheet1.xml":
            "<?xml version='1.0' encoding='US-ASCII'?>"
            f'<worksheet xmlns="{MAIN}"><sheetData><row r="1"><c r="A1" s="1"><v>2</v></c></row>'
            f'<row r="9">{blank}</row></sheetData></worksheet>',
    }
    workbook = Workbook.from_bytes(package_of(parts))
    assert workbook.read_range("Data", "A1", "A1")["cells"][0]["source_value"] == {"kind": "number", "value": 2.0}
    workbook.set_number("Data", "B1", 3)
    workbook.set_text("Data", "C1", "\u00e9lan")
    workbook.calculate()
    saved = workbook.to_bytes()
    sheet_xml = part_of(saved, "xl/worksheets/sheet1.xml")
    assert blank in sheet_xml
    # The rewritten part is UTF-8, and says so whatever its source declared.
    assert sheet_xml.startswith('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet')
    assert general in part_of(saved, "xl/styles.xml")
    reopened = Workbook.from_bytes(saved)
    cells = reopened.read_range("Data", "A1", "B1")["cells"]
    assert [cell["source_value"] for cell in cells] == [{"kind": "number", "value": 2.0}, {"kind": "number", "value": 3.0}]
    assert openpyxl.load_workbook(io.BytesIO(saved))["Data"]["H9"].value is None
