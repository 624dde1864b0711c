"""Small packages whose formulas the application computes from what the package
holds around them (defined names, table parts, filters, sheet names), each
checked against LibreOffice recalculating the package on load."""

import io

import openpyxl
import pytest
from openpyxl.workbook.defined_name import DefinedName

from brindlex._native import Workbook
from test_calculation import recalculated_by_libreoffice


def package_bytes(book):
    out = io.BytesIO()
    book.save(out)
    return out.getvalue()


def value_of(workbook, sheet, address):
    calculated = workbook.read_range(sheet, address, address)["cells"][0]["calculated"]
    assert calculated["kind"] == "value", (sheet, address, calculated)
    return calculated["value"]["value"]


def agrees_with_libreoffice(tmp_path, data, cases):
    """Our values of the cases' cells (sheet, address, ...) against LibreOffice's (15 significant digits)."""
    source = tmp_path / "case.xlsx"
    source.write_bytes(data)
    office = recalculated_by_libreoffice(source)
    workbook = Workbook.from_bytes(data)
    workbook.calculate()

    def rounded(value):
        return float(f"{value:.15g}") if isinstance(value, float) else value

    ours = {(sheet, address): rounded(value_of(workbook, sheet, address)) for sheet, address, *_ in cases}
    theirs = {(sheet, address): rounded(office[sheet][address].value) for sheet, address, *_ in cases}
    assert ours == theirs


# A defined name's relative references are stored relative to A1 and move with
# the cell that uses the name, wrapping round the sheet's edges.
RELATIVE_NAMES = {
    "R": "Sheet1!$B1",                       # column B of the using row
    "TOT": "SUM(Sheet1!A$1:A$2)",            # rows 1-2 of the using column
    "LEFT": "Sheet1!XFD1",                   # the cell to the left of the using cell
    "ABOVE": "Sheet1!A1048576",              # the cell above the using cell
    "RUNNING": "SUM(Sheet1!$B$1:$B1)",       # a running total down column B
    "TWICE": "R*2",                          # a name in a name moves by the using cell too
}
RELATIVE_NAME_CASES = [
    ("Sheet1", "C2", "=R", 20.0),
    ("Sheet1", "C3", "=R", 30.0),
    ("Sheet1", "B4", "=TOT", 30.0),
    ("Sheet1", "A4", "=TOT", 3.0),
    ("Sheet1", "C1", "=LEFT", 10.0),
    ("Sheet1", "A5", "=ABOVE+1", 4.0),
    ("Sheet1", "D3", "=RUNNING", 60.0),
    ("Sheet1", "D2", "=TWICE", 40.0),
    ("Sheet1", "E2", "=Sheet1!OWN+1", 21.0),  # a sheet's own name
]
# LibreOffice does not wrap a name's references round the sheet's edges.
UNWRAPPED_IN_LIBREOFFICE = {"C1", "A5"}


def relative_name_book():
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "Sheet1"
    for row, (a, b) in enumerate([(1, 10), (2, 20), (None, 30)], start=1):
        if a is not None:
            sheet.cell(row, 1, a)
        sheet.cell(row, 2, b)
    for name, text in RELATIVE_NAMES.items():
        book.defined_names[name] = DefinedName(name, attr_text=text)
    sheet.defined_names["OWN"] = DefinedName("OWN", attr_text="Sheet1!$B1")
    for sheet_name, address, formula, _ in RELATIVE_NAME_CASES:
        book[sheet_name][address] = formula
    return package_bytes(book)


def test_relative_references_of_defined_names_move_with_the_using_cell():
    workbook = Workbook.from_bytes(relative_name_book())
    workbook.calculate()
    assert {address: value_of(workbook, sheet, address) for sheet, address, _, _ in RELATIVE_NAME_CASES} == {
        address: expected for _, address, _, expected in RELATIVE_NAME_CASES}
    # An edit of B2 reaches C2 (=R there reads B2), D2 and D3 on the incremental road.
    workbook.set_number("Sheet1", "B2", 25)
    assert workbook.recalculate()["mode"] == "incremental"
    incremental = {address: value_of(workbook, sheet, address) for sheet, address, _, _ in RELATIVE_NAME_CASES}
    assert (incremental["C2"], incremental["D2"], incremental["D3"], incremental["E2"]) == (25.0, 50.0, 65.0, 26.0)
    workbook.recalculate(mode="full")
    assert {address: value_of(workbook, sheet, address) for sheet, address, _, _ in RELATIVE_NAME_CASES} == incremental


def test_relative_defined_names_agree_with_libreoffice(tmp_path):
    agrees_with_libreoffice(tmp_path, relative_name_book(),
                            [case for case in RELATIVE_NAME_CASES if case[1] not in UNWRAPPED_IN_LIBREOFFICE])


# INDIRECT takes a sheet name without its quotes where it holds only letters,
# digits, "_" and ".", even one a formula must quote (it begins with a digit,
# or reads as a cell); a space or punctuation still needs them.
INDIRECT_SHEETS = ["1abc", "1月", "2019", "A1", "Sheet 1", "my-sheet"]
INDIRECT_CASES = [
    ("Main", "A1", '=INDIRECT("1abc!A1")', 10),
    ("Main", "A2", '=INDIRECT("1月!A1")', 11),
    ("Main", "A3", '=INDIRECT("2019!A1")', 12),
    ("Main", "A4", '=INDIRECT("A1!A1")', 13),
    ("Main", "A5", '=SUM(INDIRECT("1abc!A1:B2"))', 110),
    ("Main", "A6", '=INDIRECT("\'1abc\'!A1")', 10),
    ("Main", "A7", '=INDIRECT("1ABC!A1")', 10),
    ("Main", "A8", '=INDIRECT("\'Sheet 1\'!A1")', 14),
    ("Main", "A9", '=INDIRECT("Sheet 1!A1")', "#REF!"),
    ("Main", "A10", '=INDIRECT("my-sheet!A1")', "#REF!"),
    ("Main", "A11", '=INDIRECT("2abc!A1")', "#REF!"),
    ("Main", "A12", '=INDIRECT("1abc!")', "#REF!"),
    ("Main", "A13", '=INDIRECT(" 1abc!A1")', "#REF!"),
    ("Main", "A14", '=INDIRECT("1abc")', "#REF!"),
]


def indirect_book():
    book = openpyxl.Workbook()
    book.active.title = "Main"
    for position, name in enumerate(INDIRECT_SHEETS):
        sheet = book.create_sheet(name)
        sheet["A1"] = 10 + position
        sheet["B2"] = 100
    for sheet, address, formula, _ in INDIRECT_CASES:
        book[sheet][address] = formula
    return package_bytes(book)


def test_indirect_takes_unquoted_sheet_names_that_a_formula_would_quote():
    workbook = Workbook.from_bytes(indirect_book())
    workbook.calculate()
    assert {address: value_of(workbook, sheet, address) for sheet, address, _, _ in INDIRECT_CASES} == {
        address: expected for _, address, _, expected in INDIRECT_CASES}


def test_indirect_sheet_names_agree_with_libreoffice(tmp_path):
    agrees_with_libreoffice(tmp_path, indirect_book(), INDIRECT_CASES)


# AND, OR and XOR leave out the text of a one-cell reference as they leave
# out a range's; a text typed into the call must still read TRUE or FALSE.
LOGICAL_CASES = [
    ("S", "C1", "=AND(A1,A2)", True),
    ("S", "C2", "=AND(A1:A2)", True),
    ("S", "C3", "=AND(A2,FALSE)", False),
    ("S", "C4", "=AND(A2)", "#VALUE!"),
    ("S", "C5", '=AND("0")', "#VALUE!"),
    ("S", "C6", "=OR(A2,A3)", False),
    ("S", "C7", "=_xlfn.XOR(A1,A2)", True),
    ("S", "C8", "=AND(A1,A4)", True),
]


def test_logical_functions_leave_out_the_text_of_a_one_cell_reference(tmp_path):
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "S"
    sheet["A1"] = 2
    sheet["A2"] = "1"
    sheet["A3"] = 0
    sheet["A4"] = '="FALSE"'
    for _, address, formula, _ in LOGICAL_CASES:
        sheet[address] = formula
    data = package_bytes(book)
    workbook = Workbook.from_bytes(data)
    workbook.calculate()
    assert {address: value_of(workbook, "S", address) for _, address, _, _ in LOGICAL_CASES} == {
        address: expected for _, address, _, expected in LOGICAL_CASES}
    agrees_with_libreoffice(tmp_path, data, LOGICAL_CASES)


# Rows hidden under an auto-filter without a filter column are hidden by hand:
# SUBTOTAL 1 to 11 count them, 101 to 111 leave them out. The sheet's filter
# A1:A4 and the table's B1:C4 have none; row 3 is hidden.
HAND_HIDDEN_CASES = [
    ("M", "E1", "=SUBTOTAL(9,A2:A4)", 111),
    ("M", "E2", "=SUBTOTAL(109,A2:A4)", 101),
    ("M", "E3", "=SUBTOTAL(9,Hand[Amount])", 7),
    ("M", "E4", "=SUBTOTAL(109,Hand[Amount])", 5),
    ("M", "E5", "=SUBTOTAL(2,A1:A4)", 3),
]


def hand_hidden_book():
    from openpyxl.worksheet.filters import AutoFilter
    from openpyxl.worksheet.table import Table, TableColumn

    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "M"
    for row, (value, name, amount) in enumerate([("h", "Name", "Amount"), (1, "a", 1), (10, "b", 2), (100, "c", 4)],
                                                start=1):
        sheet.cell(row, 1, value)
        sheet.cell(row, 2, name)
        sheet.cell(row, 3, amount)
    sheet.auto_filter.ref = "A1:A4"
    hand = Table(displayName="Hand", ref="B1:C4")
    hand.tableColumns = [TableColumn(id=1, name="Name"), TableColumn(id=2, name="Amount")]
    hand.autoFilter = AutoFilter(ref="B1:C4")
    sheet.add_table(hand)
    sheet.row_dimensions[3].hidden = True
    for _, address, formula, _ in HAND_HIDDEN_CASES:
        sheet[address] = formula
    return package_bytes(book)


def test_subtotal_counts_rows_hidden_under_a_filter_without_filter_columns():
    workbook = Workbook.from_bytes(hand_hidden_book())
    workbook.calculate()
    assert {address: value_of(workbook, "M", address) for _, address, _, _ in HAND_HIDDEN_CASES} == {
        address: expected for _, address, _, expected in HAND_HIDDEN_CASES}
    # The incremental road and a save keep it so.
    workbook.set_number("M", "A3", 20)
    assert workbook.recalculate()["mode"] == "incremental"
    assert [value_of(workbook, "M", address) for address in ("E1", "E2")] == [121.0, 101.0]
    reopened = Workbook.from_bytes(workbook.to_bytes())
    reopened.calculate()
    assert [value_of(reopened, "M", address) for address in ("E1", "E2", "E3")] == [121.0, 101.0, 7.0]


# A table part writes a column name's line feed as "_x000a_" and a literal
# escape form behind "_x005F_": the names are read as cell text is.
ESCAPED_COLUMN_CASES = [
    ("S", "E1", "=SUM(Table1[Purchase\n price])", 12),
    ("S", "E2", "=SUM(Table1[Code_x0031_])", 3),
    ("S", "E3", "=SUBTOTAL(109,Table1[[#Data],[Purchase\n price]])", 12),
]


def escaped_column_book():
    from openpyxl.worksheet.table import Table, TableColumn

    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "S"
    sheet.append(["Item", "Purchase\n price", "Code_x0031_"])
    sheet.append(["Pens", 5, 1])
    sheet.append(["Ink", 7, 2])
    table = Table(displayName="Table1", ref="A1:C3")
    table.tableColumns = [TableColumn(id=1, name="Item"), TableColumn(id=2, name="Purchase_x000a_ price"),
                          TableColumn(id=3, name="Code_x005F_x0031_")]
    sheet.add_table(table)
    for _, address, formula, _ in ESCAPED_COLUMN_CASES:
        sheet[address] = formula
    return package_bytes(book)


def table_part_names(data):
    import re
    import zipfile

    part = zipfile.ZipFile(io.BytesIO(data)).read("xl/tables/table1.xml").decode()
    return re.findall(r'<tableColumn [^>]*?name="([^"]*)"', part)


def test_escaped_table_column_names_are_read_unescaped_and_saved_escaped():
    workbook = Workbook.from_bytes(escaped_column_book())
    assert [column["name"] for column in workbook.summary()["sheets"][0]["tables"][0]["columns"]] == [
        "Item", "Purchase\n price", "Code_x0031_"]
    workbook.calculate()
    assert {address: value_of(workbook, "S", address) for _, address, _, _ in ESCAPED_COLUMN_CASES} == {
        address: expected for _, address, _, expected in ESCAPED_COLUMN_CASES}
    # A rename rewrites the table part: every name goes back in its escaped form.
    table = workbook.summary()["sheets"][0]["tables"][0]
    workbook.apply_changes_v2(workbook.summary()["semantic_revision"], [
        {"kind": "rename_table_column", "table_id": table["id"], "column_id": table["columns"][0]["id"],
         "new_name": "Thing\tname"}])
    workbook.recalculate()
    saved = workbook.to_bytes()
    assert table_part_names(saved) == ["Thing_x0009_name", "Purchase_x000A_ price", "Code_x005F_x0031_"]
    reopened = Workbook.from_bytes(saved)
    reopened.calculate()
    assert [column["name"] for column in reopened.summary()["sheets"][0]["tables"][0]["columns"]] == [
        "Thing\tname", "Purchase\n price", "Code_x0031_"]
    assert {address: value_of(reopened, "S", address) for _, address, _, _ in ESCAPED_COLUMN_CASES} == {
        address: expected for _, address, _, expected in ESCAPED_COLUMN_CASES}


def test_escaped_table_column_names_agree_with_libreoffice(tmp_path):
    agrees_with_libreoffice(tmp_path, escaped_column_book(), ESCAPED_COLUMN_CASES)


# Cells that pass a reference into another workbook, in the shapes a saved
# model holds it, each read by the cell beside it.
EXTERNAL = "'[1]2.Capex Inputs'"
EXTERNAL_FORMULAS = [
    f"{EXTERNAL}!C18",
    f"{EXTERNAL}!C18*2",
    f"SUM({EXTERNAL}!C18,1)",
    "Rate*3",
    f"VLOOKUP(1,{EXTERNAL}!A1:B5,2,FALSE)",
    f"HLOOKUP(1,{EXTERNAL}!A1:B5,2,FALSE)",
    f"INDEX({EXTERNAL}!A1:B5,1,1)",
    f"MATCH(1,{EXTERNAL}!A1:A5,0)",
    f"SUMIFS({EXTERNAL}!B1:B5,{EXTERNAL}!A1:A5,1)",
    f"COUNTIF({EXTERNAL}!A1:A5,1)",
    f"ROWS({EXTERNAL}!A1:A5)",
    f"OFFSET({EXTERNAL}!A1,1,1)",
    f"XLOOKUP(1,{EXTERNAL}!A1:A5,{EXTERNAL}!B1:B5)",
]


def external_link_book():
    """Model!A1.. hold the formulas (the last two rows a shared formula and an
    array formula), B1.. read them; the package has the externalLink part of
    book [1], with the cached value, and a local sheet of the same name."""
    import re
    import zipfile

    import xlsxwriter

    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True})
    sheet = book.add_worksheet("Model")
    book.add_worksheet("2.Capex Inputs").write_number("C18", 99)
    book.define_name("Rate", f"={EXTERNAL}!$C$18")
    formulas = EXTERNAL_FORMULAS + [f"{EXTERNAL}!C18", f"{EXTERNAL}!C19"]
    for row, formula in enumerate(formulas, start=1):
        sheet.write_formula(f"A{row}", "=" + formula, None, 5)
        sheet.write_formula(f"B{row}", f"=A{row}", None, 5)
    array_row = len(formulas) + 1
    sheet.write_array_formula(f"A{array_row}:A{array_row}", "{=" + f"{EXTERNAL}!C18" + "}", None, 5)
    sheet.write_formula(f"B{array_row}", f"=A{array_row}", None, 5)
    book.close()
    shared_first = len(EXTERNAL_FORMULAS) + 1
    with zipfile.ZipFile(io.BytesIO(out.getvalue())) as source:
        parts = {name: source.read(name).decode("utf-8") for name in source.namelist()}
    parts["xl/worksheets/sheet1.xml"] = re.sub(
        rf'(<c r="A{shared_first + 1}"[^>]*>)<f>[^<]*</f>', r'\1<f t="shared" si="0"/>',
        re.sub(rf'(<c r="A{shared_first}"[^>]*>)<f>([^<]*)</f>',
               rf'\1<f t="shared" ref="A{shared_first}:A{shared_first + 1}" si="0">\2</f>',
               parts["xl/worksheets/sheet1.xml"]))
    main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    relationships = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    parts["xl/externalLinks/externalLink1.xml"] = (
        f'<externalLink xmlns="{main}" xmlns:r="{relationships}"><externalBook r:id="rId1">'
        '<sheetNames><sheetName val="2.Capex Inputs"/></sheetNames><sheetDataSet><sheetData sheetId="0">'
        '<row r="18"><cell r="C18"><v>5</v></cell></row></sheetData></sheetDataSet></externalBook></externalLink>')
    parts["xl/externalLinks/_rels/externalLink1.xml.rels"] = (
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        f'<Relationship Id="rId1" Type="{relationships}/externalLinkPath" Target="Capex%20Inputs.xlsx" '
        'TargetMode="External"/></Relationships>')
    parts["xl/_rels/workbook.xml.rels"] = parts["xl/_rels/workbook.xml.rels"].replace(
        "</Relationships>", f'<Relationship Id="rId99" Type="{relationships}/externalLink" '
        'Target="externalLinks/externalLink1.xml"/></Relationships>')
    parts["xl/workbook.xml"] = parts["xl/workbook.xml"].replace(
        "</sheets>", '</sheets><externalReferences><externalReference r:id="rId99"/></externalReferences>')
    parts["[Content_Types].xml"] = parts["[Content_Types].xml"].replace(
        "</Types>", '<Override PartName="/xl/externalLinks/externalLink1.xml" ContentType="application/'
        'vnd.openxmlformats-officedocument.spreadsheetml.externalLink+xml"/></Types>')
    packed = io.BytesIO()
    with zipfile.ZipFile(packed, "w", zipfile.ZIP_DEFLATED) as target:
        for name, text in parts.items():
            target.writestr(name, text)
    return packed.getvalue(), array_row


def test_what_reads_a_reference_into_another_workbook_waits_on_it():
    data, rows = external_link_book()
    workbook = Workbook.from_bytes(data)
    workbook.calculate()
    cells = workbook.read_range("Model", "A1", f"B{rows}")["cells"]
    for row in range(rows):
        holder, reader = cells[2 * row], cells[2 * row + 1]
        assert holder["calculated"]["code"] == "calculation.unsupported_expression", holder
        assert reader["calculated"]["code"] == "calculation.blocked_by_upstream", (holder["formula"], reader)
