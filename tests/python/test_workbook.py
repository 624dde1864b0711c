import io
import os
import zipfile
import pathlib
import threading

import pytest
import xlsxwriter

from brindlex._native import BrindlexError, Workbook


def code_of(call):
    with pytest.raises(BrindlexError) as raised:
        call()
    return raised.value.code, raised.value.kind


def test_context_manager_and_close():
    with Workbook.create() as workbook:
        assert workbook.closed is False
    assert workbook.closed is True
    assert workbook.close() is None and workbook.close() is None
    with pytest.raises(ValueError):
        with Workbook.create() as other:
            raise ValueError("kept")
    assert other.closed
    assert code_of(workbook.__enter__) == ("interop.session.closed", "state")


CLOSED_CALLS = [
    lambda workbook: workbook.summary(),
    lambda workbook: workbook.read_range("Sheet1", "A1", "A1"),
    lambda workbook: workbook.inspect_defined_name("x"),
    lambda workbook: workbook.function_usage(),
    lambda workbook: workbook.calculate(),
    lambda workbook: workbook.recalculate(),
    lambda workbook: workbook.changes_since(),
    lambda workbook: workbook.cancel_calculation(),
    lambda workbook: workbook.calculation_active(),
]


@pytest.mark.parametrize("call", CLOSED_CALLS)
def test_closed_workbook_refuses_every_method(call):
    workbook = Workbook.create()
    workbook.close()
    assert code_of(lambda: call(workbook)) == ("interop.session.closed", "state")


def test_conversion_errors_win_over_closed():
    workbook = Workbook.create()
    workbook.close()
    assert code_of(lambda: workbook.read_range("Sheet1", "A1", "A1", offset=-1))[0] == "interop.page.offset_invalid"
    assert code_of(lambda: workbook.changes_since(-1))[0] == "interop.session.revision_or_cursor_invalid"
    with pytest.raises(TypeError):
        workbook.read_range(1, "A1", "A1")


def test_summary_of_created_workbook_has_exact_keys():
    summary = Workbook.create().summary()
    assert summary == {
        "schema_version": 1,
        "semantic_revision": 0,
        "document_backed": False,
        "document_kind": "new_xlsx",
        "date_system": "excel_1900",
        "diagnostic_count": 0,
        "sheets": [
            {"id": 1, "name": "Sheet1", "visibility": "visible", "cell_count": 0, "used_range": None,
             "merged_ranges": [], "tables": []}
        ],
    }
    assert list(summary) == ["schema_version", "semantic_revision", "document_backed", "document_kind",
                             "date_system", "diagnostic_count", "sheets"]


def test_open_from_bytes_and_path_of_openpyxl_package(openpyxl_bytes, tmp_path):
    path = tmp_path / "book.xlsx"
    path.write_bytes(openpyxl_bytes)
    for workbook in (Workbook.from_bytes(openpyxl_bytes), Workbook.open_path(path), Workbook.open_path(str(path))):
        summary = workbook.summary()
        assert summary["document_backed"] is True and summary["document_kind"] == "xlsx"
        assert [sheet["name"] for sheet in summary["sheets"]] == ["Data", "Other"]
        assert summary["sheets"][0]["merged_ranges"] == ["D1:E2"]
        assert summary["sheets"][1]["used_range"] == "B2:B2"
        page = workbook.read_range("data", "a1", "c2")
        assert (page["sheet"], page["start"], page["end"], page["total_cells"]) == ("Data", "A1", "C2", 6)
        cells = {cell["address"]: cell for cell in page["cells"]}
        assert [cell["address"] for cell in page["cells"]] == ["A1", "B1", "C1", "A2", "B2", "C2"]
        assert cells["A1"]["source_value"] == {"kind": "number", "value": 2.0}
        assert type(cells["A1"]["source_value"]["value"]) is float
        assert cells["B1"]["source_value"] == {"kind": "text", "value": "text"}
        assert cells["B2"]["source_value"] == {"kind": "logical", "value": True}
        assert cells["C1"]["formula"] == "=SUM(A1:A2)"
        assert cells["C1"]["source_value_state"] == "missing"
        assert cells["C2"] == {"address": "C2", "formula": None, "source_value": {"kind": "blank"},
                               "source_value_state": "literal", "calculated": None}
        assert list(cells["C1"]) == ["address", "formula", "source_value", "source_value_state", "calculated"]
        inspection = workbook.inspect_defined_name("total")
        assert inspection == {"schema_version": 1, "result": {"kind": "rectangular", "sheet_id": 1,
                                                              "sheet_name": "Data", "range": "A1:A2"}}


def test_xlsxwriter_package_tables_usage_and_names(xlsxwriter_bytes):
    workbook = Workbook.from_bytes(xlsxwriter_bytes)
    sheet = workbook.summary()["sheets"][0]
    table = sheet["tables"][0]
    assert (table["name"], table["display_name"], table["range"]) == ("Orders", "Orders", "A1:B3")
    assert [column["name"] for column in table["columns"]] == ["Item", "Amount"]
    assert list(table) == ["id", "name", "display_name", "range", "header_row_count", "totals_row_count", "columns"]
    cells = workbook.read_range("Sales", "D1", "D1")["cells"]
    assert cells[0]["source_value_state"] == "saved" and cells[0]["source_value"] == {"kind": "number", "value": 7.0}
    usage = workbook.function_usage()
    assert usage["formula_count"] == 2 and usage["unparsed_formula_count"] == 0
    assert [(entry["name"], entry["supported"], entry["call_count"]) for entry in usage["entries"]] == [
        ("BESSELJ", False, 1), ("SUM", True, 1)]
    assert usage["entries"][1]["sample_cells"] == [{"sheet_id": 1, "sheet_name": "Sales", "address": "D1"}]
    assert workbook.inspect_defined_name("Rate")["result"] == {"kind": "constant", "formula": "=0.25"}
    assert workbook.inspect_defined_name("Nope")["result"] == {"kind": "not_found"}
    assert code_of(lambda: workbook.inspect_defined_name("Rate", current_sheet="Missing"))[0] == "interop.sheet.not_found"


def test_read_range_pages_agree_with_single_cells_and_share_no_dictionaries():
    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True})
    sheet = book.add_worksheet("Data")
    for row in range(6):
        sheet.write_string(row, 0, "élan")  # one shared string in every row
        sheet.write_string(row, 1, "plain")
        sheet.write_number(row, 2, row * 1.5)
        if row % 2:
            sheet.write_boolean(row, 3, row == 1)
        sheet.write_formula(row, 4, f"=C{row + 1}*2", None, row * 3)
    sheet.write_string(6, 6, "outside")
    book.close()
    workbook = Workbook.from_bytes(out.getvalue())
    single = [workbook.read_range("Data", address, address)["cells"][0]
              for address in (f"{column}{row}" for row in range(1, 7) for column in "ABCDEF")]
    assert single[0] == {"address": "A1", "formula": None, "source_value": {"kind": "text", "value": "élan"},
                         "source_value_state": "literal", "calculated": None}
    assert single[4] == {"address": "E1", "formula": "=C1*2", "source_value": {"kind": "number", "value": 0.0},
                         "source_value_state": "saved", "calculated": None}
    for limit in (1, 4, 7, 36):
        cells, offset = [], 0
        while offset is not None:
            page = workbook.read_range("Data", "A1", "F6", offset=offset, limit=limit)
            cells += page["cells"]
            offset = page["next_offset"]
        assert cells == single
    cells = workbook.read_range("Data", "A1", "F6")["cells"]
    # Every dictionary is the cell's own: changing one changes no other.
    cells[0]["source_value"]["value"] = "changed"
    cells[4]["formula"] = "changed"
    assert cells[6]["source_value"] == {"kind": "text", "value": "élan"}
    assert cells[10] == single[10]
    assert len({id(cell["source_value"]) for cell in cells}) == len(cells)


READ_ERRORS = [
    (lambda tmp: Workbook.open_path(tmp / "missing.xlsx"), ("xlsx.io", "read")),
    (lambda tmp: Workbook.from_bytes(b"not a zip"), ("xlsx.invalid_zip", "read")),
    (lambda tmp: Workbook.from_bytes(b""), ("xlsx.invalid_zip", "read")),
]


@pytest.mark.parametrize("call, expected", READ_ERRORS)
def test_read_errors(call, expected, tmp_path):
    assert code_of(lambda: call(tmp_path)) == expected


def open_error_in_thread(path, timeout=60):
    """The error of opening `path`, opened in a thread so that an open that
    blocks fails the test instead of hanging it."""
    outcome = []

    def run():
        try:
            Workbook.open_path(path)
            outcome.append(None)
        except BrindlexError as error:
            outcome.append(error)

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    thread.join(timeout)
    if thread.is_alive() and pathlib.Path(path).is_fifo():
        os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))  # lets the blocked open end
    assert not thread.is_alive() and outcome, f"opening {path} did not return"
    return outcome[0]


def test_open_path_refuses_what_is_no_regular_file(tmp_path):
    # A FIFO or a device would keep the open waiting or reading for ever; a
    # file of /proc is regular but has no length to seek to.
    fifo = tmp_path / "book.xlsx"
    os.mkfifo(fifo)
    cases = [(fifo, f"{fifo}: not a regular file"),
             ("/dev/zero", "/dev/zero: not a regular file"),
             ("/dev/null", "/dev/null: not a regular file"),
             ("/proc/self/status", "/proc/self/status: its length cannot be read: Invalid argument")]
    for path, detail in cases:
        if not os.path.exists(path):
            continue
        error = open_error_in_thread(path)
        assert error is not None, path
        assert (error.code, error.kind, error.details["detail"]) == ("xlsx.io", "read", detail)
        assert str(error) == f"failed to read XLSX input: {detail}"


NO_END_RECORD = "no end of central directory: truncated or not a ZIP archive"
TEXT_FILE = ("no end of central directory: the file is text, not a ZIP package: save it as .xlsx from a "
             "spreadsheet application")
NOT_ARCHIVES = [
    (lambda package: b"", "empty file"),
    (lambda package: b"region,amount\nEast,10\n", TEXT_FILE),
    (lambda package: package[: len(package) // 2], NO_END_RECORD),
    (lambda package: b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(504), "an encrypted workbook: save it unencrypted first"),
]


@pytest.mark.parametrize("make, detail", NOT_ARCHIVES, ids=["empty", "text", "truncated", "encrypted"])
def test_files_that_are_no_archive_say_which_they_are(openpyxl_bytes, tmp_path, make, detail):
    data = make(openpyxl_bytes)
    path = tmp_path / "book.xlsx"
    path.write_bytes(data)
    with pytest.raises(BrindlexError) as raised:
        Workbook.open_path(path)
    assert (raised.value.code, raised.value.details["detail"]) == ("xlsx.invalid_zip", f"{path}: {detail}")
    with pytest.raises(BrindlexError) as raised:
        Workbook.from_bytes(data)
    assert (raised.value.code, raised.value.details["detail"]) == ("xlsx.invalid_zip", detail)


@pytest.mark.parametrize("value", [b"x", bytearray(b"x"), memoryview(b"x"), 1])
def test_path_and_bytes_conversions(value):
    with pytest.raises(TypeError):
        Workbook.open_path(value)
    if not isinstance(value, bytes):
        with pytest.raises(TypeError):
            Workbook.from_bytes(value)


PAGE_ARGUMENTS = [
    ({"offset": -1}, "interop.page.offset_invalid"),
    ({"offset": 1.0}, "interop.page.offset_invalid"),
    ({"offset": True}, "interop.page.offset_invalid"),
    ({"offset": -1, "limit": -1}, "interop.page.offset_invalid"),
    ({"limit": -1}, "interop.page.limit_invalid"),
    ({"limit": 2**32}, "interop.page.limit_invalid"),
    ({"limit": False}, "interop.page.limit_invalid"),
    ({"limit": 10001}, "interop.page.limit_exceeded"),
    ({"offset": 11}, "interop.page.offset_out_of_range"),
]


@pytest.mark.parametrize("keywords, code", PAGE_ARGUMENTS)
def test_read_range_argument_errors(keywords, code):
    assert code_of(lambda: Workbook.create().read_range("Sheet1", "A1", "A10", **keywords)) == (code, "input")


@pytest.mark.parametrize("start, end, detail", [
    ("B2", "A1", 'start "B2" is after end "A1": give the top-left cell first, such as "A1", "B2"'),
    # Only the row, or only the column, out of order: the corners of the same range.
    ("A2", "B1", 'start "A2" is after end "B1": give the top-left cell first, such as "A1", "B2"'),
    ("C1", "a3", 'start "C1" is after end "a3": give the top-left cell first, such as "A1", "C3"'),
])
def test_read_range_with_its_corners_reversed_names_both(start, end, detail):
    with pytest.raises(BrindlexError) as raised:
        Workbook.create().read_range("Sheet1", start, end)
    error = raised.value
    assert (error.code, error.kind, error.details["detail"]) == ("validation.range_start_after_end", "validation", detail)
    assert str(error) == f"range start must not be after range end: {detail}"


def test_read_range_paging():
    workbook = Workbook.create()
    first = workbook.read_range("Sheet1", "A1", "A1500")
    assert (len(first["cells"]), first["next_offset"]) == (1000, 1000)
    rest = workbook.read_range("Sheet1", "A1", "A1500", offset=first["next_offset"], limit=0)
    assert (len(rest["cells"]), rest["next_offset"], rest["cells"][0]["address"]) == (500, None, "A1001")
    assert workbook.read_range("Sheet1", "A1", "A10", offset=10)["cells"] == []
    assert len(workbook.read_range("Sheet1", "A1", "XFD1048576", limit=10000)["cells"]) == 10000
    with pytest.raises(TypeError):
        workbook.read_range("Sheet1", "A1", "A2", 0, 10)
    with pytest.raises(TypeError):
        workbook.read_range("Sheet1", "A1", "A2", bogus=1)


def test_second_thread_finds_the_session_unavailable_at_once(monkeypatch):
    # The first thread holds the session while it builds a huge summary page;
    # meanwhile a second call on the same workbook fails fast.
    workbook = Workbook.create()
    other = Workbook.create()
    started = threading.Event()
    results = []

    def reader():
        started.set()
        for _ in range(200):
            try:
                workbook.read_range("Sheet1", "A1", "XFD1048576", limit=10000)
            except BrindlexError as error:  # the main thread held the session at that moment
                results.append(error.code)

    thread = threading.Thread(target=reader)
    thread.start()
    started.wait()
    codes = set()
    while thread.is_alive():
        try:
            workbook.cancel_calculation()
        except BrindlexError as error:
            codes.add((error.code, error.kind))
        other.cancel_calculation()  # another workbook is never blocked
    thread.join()
    assert codes <= {("interop.session.unavailable", "state")}
    assert ("interop.session.unavailable", "state") in codes
    assert set(results) <= {"interop.session.unavailable"}


def test_open_path_failures_name_the_path_and_the_reason(tmp_path):
    missing = tmp_path / "missing.xlsx"
    with pytest.raises(BrindlexError) as raised:
        Workbook.open_path(missing)
    assert raised.value.details["detail"] == f"{missing}: No such file or directory"
    assert str(raised.value) == f"failed to read XLSX input: {missing}: No such file or directory"
    # A directory is not mistaken for an archive of endless length.
    with pytest.raises(BrindlexError) as raised:
        Workbook.open_path(tmp_path)
    assert (raised.value.code, raised.value.kind) == ("xlsx.io", "read")
    assert raised.value.details["detail"] == f"{tmp_path}: is a directory"
    # A path that is not UTF-8 is shown escaped instead of failing the raise.
    with pytest.raises(BrindlexError) as raised:
        Workbook.open_path(os.fsdecode(b"/nonexistent/\xff.xlsx"))
    assert raised.value.details["detail"] == "/nonexistent/\\xff.xlsx: No such file or directory"


def rewritten_package(source: bytes, part: str, old: str, new: str) -> bytes:
    """The package with the first `old` of one part replaced by `new`."""
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(source)) as archive, zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as written:
        for item in archive.infolist():
            data = archive.read(item.filename)
            if item.filename == part:
                assert old.encode() in data
                data = data.replace(old.encode(), new.encode(), 1)
            written.writestr(item.filename, data)
    return out.getvalue()


def numbers_package(chart_sheet=False) -> bytes:
    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True})
    sheet = book.add_worksheet("Data")
    sheet.write_number("A1", 4)
    sheet.write_number("B1", 5)
    if chart_sheet:
        chart = book.add_chart({"type": "column"})
        chart.add_series({"values": "=Data!$A$1:$B$1"})
        book.add_chartsheet("Sales Chart").set_chart(chart)
    book.close()
    return out.getvalue()


def macro_sheet_package() -> bytes:
    source = numbers_package(chart_sheet=True)
    chart_type = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/chartsheet"
    macro_type = "http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet"
    return rewritten_package(source, "xl/_rels/workbook.xml.rels", chart_type, macro_type)


SHEET_NAMES = ["Data", "Second", "Third sheet", "Fourth", "Fifth", "Sixth", "Seventh"]


def many_sheets():
    workbook = Workbook.create()
    workbook.rename_sheet("Sheet1", "Data")
    for name in SHEET_NAMES[1:]:
        workbook.add_sheet(name)
    return workbook


OPEN_AND_READ_DETAILS = [
    (lambda: Workbook.create().read_range("Sheet 1", "A1", "A1"), "interop.sheet.not_found",
     "workbook does not contain the requested sheet",
     'sheet "Sheet 1" not found; the workbook has "Sheet1" (1 sheet)'),
    (lambda: many_sheets().read_range("x" * 500, "A1", "A1"), "interop.sheet.not_found",
     "workbook does not contain the requested sheet",
     f'sheet "{"x" * 64}"... not found; the workbook has "Data", "Second", "Third sheet", "Fourth", "Fifth" '
     "and 2 more (7 sheets)"),
    (lambda: Workbook.create().inspect_defined_name("Rate", current_sheet="Data"), "interop.sheet.not_found",
     "workbook does not contain the requested sheet",
     'sheet "Data" not found; the workbook has "Sheet1" (1 sheet)'),
    (lambda: Workbook.create().read_range("Sheet1", "A1", "Z1000", limit=20000), "interop.page.limit_exceeded",
     "page size exceeds the interop limit",
     "limit=20000 asked; a page holds at most 10000 cells (read the rest with offset)"),
    (lambda: Workbook.from_bytes(numbers_package(chart_sheet=True)), "xlsx.missing_sheet_relationship",
     "workbook sheet relationship does not resolve to a worksheet",
     'sheet "Sales Chart" is a chart sheet; only worksheets are read, so the workbook cannot be opened'),
    (lambda: Workbook.from_bytes(macro_sheet_package()), "xlsx.missing_sheet_relationship",
     "workbook sheet relationship does not resolve to a worksheet",
     'sheet "Sales Chart" is a macro sheet; only worksheets are read, so the workbook cannot be opened'),
    (lambda: Workbook.from_bytes(rewritten_package(numbers_package(), "xl/worksheets/sheet1.xml", ' r="B1"', "")),
     "xlsx.invalid_cell_reference", "invalid worksheet cell reference",
     "missing attribute r: xl/worksheets/sheet1.xml, a cell of row 1 after A1; cells are read only by their reference"),
    (lambda: Workbook.from_bytes(rewritten_package(numbers_package(), "xl/worksheets/sheet1.xml",
                                                   '<c r="B1"><v>5</v>', '<c r="B1" t="d"><v>2024-05-01</v>')),
     "xlsx.unsupported_cell_type", "worksheet cell type is not supported",
     'd: xl/worksheets/sheet1.xml, cell B1 has t="d" (a date written as text); '
     "only cells of type n, s, str, inlineStr, b and e are read"),
]


@pytest.mark.parametrize("call, code, message, detail", OPEN_AND_READ_DETAILS)
def test_open_and_read_errors_name_what_failed(call, code, message, detail):
    with pytest.raises(BrindlexError) as raised:
        call()
    error = raised.value
    assert (error.code, error.details["detail"]) == (code, detail)
    assert str(error) == f"{message}: {detail}"
    assert len(error.details["detail"]) < 400
