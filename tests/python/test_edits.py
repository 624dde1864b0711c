import datetime
import math
import re

import pytest

from brindlex._native import BrindlexError, Workbook

EDIT_RESULT_KEYS = ["schema_version", "base_revision", "result_revision", "applied_change_count", "changed_cells",
                    "calculation_changed_cells", "created_sheet_ids", "topology_changed",
                    "calculation_metadata_changed"]


def failure(call):
    with pytest.raises(BrindlexError) as raised:
        call()
    error = raised.value
    return error.code, error.kind, error.details["detail"]


def cells(workbook, sheet="Sheet1", start="A1", end="D5"):
    """(address, formula, source value) of every cell of the range that is not blank."""
    page = workbook.read_range(sheet, start, end)
    return [(cell["address"], cell["formula"], cell["source_value"]) for cell in page["cells"]
            if cell["formula"] is not None or cell["source_value"]["kind"] != "blank"]


def number(value):
    return {"kind": "number", "value": value}


def set_value(sheet, address, value):
    return {"kind": "set_value", "sheet": sheet, "address": address, "value": value}


SIGNATURES = {
    "apply_changes": "($self, expected_revision, changes)",
    "apply_changes_v2": "($self, expected_revision, changes)",
    "set_blank": "($self, sheet, address)",
    "set_number": "($self, sheet, address, value)",
    "set_text": "($self, sheet, address, value)",
    "set_logical": "($self, sheet, address, value)",
    "set_error": "($self, sheet, address, value)",
    "set_formula": "($self, sheet, address, formula, *, dynamic_range=None)",
    "clear_cell": "($self, sheet, address)",
    "add_sheet": "($self, name)",
    "rename_sheet": "($self, current_name, new_name)",
}


@pytest.mark.parametrize("name, signature", SIGNATURES.items())
def test_edit_methods_carry_exact_text_signatures(name, signature):
    method = getattr(Workbook, name)
    assert method.__doc__ and not method.__doc__.startswith(name + "(")
    assert method.__text_signature__ == signature


def test_single_edits_write_cells_and_advance_the_revision():
    workbook = Workbook.create()
    assert workbook.set_number("Sheet1", "A1", 2) is None
    assert workbook.set_text("sheet1", "B1", "") is None
    assert workbook.set_logical("SHEET1", "C1", True) is None
    assert workbook.set_error("Sheet1", "D1", "#N/A") is None
    assert workbook.set_formula("Sheet1", "A2", "=A1*2") is None
    assert workbook.set_number("Sheet1", "B2", 1.5) is None
    assert workbook.set_blank("Sheet1", "B2") is None
    assert workbook.summary()["semantic_revision"] == 7
    assert cells(workbook) == [
        ("A1", None, {"kind": "number", "value": 2.0}),
        ("B1", None, {"kind": "text", "value": ""}),
        ("C1", None, {"kind": "logical", "value": True}),
        ("D1", None, {"kind": "error", "value": "#N/A"}),
        ("A2", "=A1*2", {"kind": "blank"}),
    ]
    assert workbook.clear_cell("Sheet1", "A1") is True
    assert workbook.clear_cell("Sheet1", "A1") is False
    assert workbook.summary()["semantic_revision"] == 8
    assert workbook.add_sheet("Data") == 2
    assert [(sheet["id"], sheet["name"]) for sheet in workbook.summary()["sheets"]] == [(1, "Sheet1"), (2, "Data")]


SINGLE_EDIT_ERRORS = [
    (lambda w: w.set_number("Sheet1", "A1", True),
     ("interop.value.number_invalid", "input", "value: True; cell Sheet1!A1")),
    (lambda w: w.set_number("Sheet1", "A1", "1"), ("interop.value.number_invalid", "input", "value: '1'; cell Sheet1!A1")),
    (lambda w: w.set_number("Sheet1", "A1", math.nan), ("validation.non_finite_number", "validation", "cell Sheet1!A1")),
    (lambda w: w.set_number("Nope", "A1", 1),
     ("interop.sheet.not_found", "input", 'sheet "Nope" not found; the workbook has "Sheet1" (1 sheet); cell Nope!A1')),
    (lambda w: w.set_text("Sheet1", "A0", "x"),
     ("validation.row_out_of_range", "validation", 'address: "A0" names a row outside 1 to 1048576; sheet Sheet1')),
    (lambda w: w.set_error("Sheet1", "A1", "#n/a"),
     ("interop.value.excel_error_invalid", "input", "#n/a; cell Sheet1!A1")),
    (lambda w: w.set_formula("Sheet1", "A1", "A1+1"),
     ("validation.user_formula_missing_leading_equals", "validation",
      'formula: "A1+1" for A1 does not begin with "=": write "=A1+1"; cell Sheet1!A1')),
    (lambda w: w.set_formula("Sheet1", "B2", "=1", dynamic_range="A1:C3"),
     ("validation.range_start_after_end", "validation",
      'dynamic_range: "A1:C3" must start at the formula\'s own cell, "B2"; cell Sheet1!B2')),
    (lambda w: w.clear_cell("Nope", "A1"),
     ("interop.sheet.not_found", "input", 'sheet "Nope" not found; the workbook has "Sheet1" (1 sheet); cell Nope!A1')),
    (lambda w: w.clear_cell("Sheet1", "1A"),
     ("validation.cell_address_invalid", "validation",
      'address: "1A" is not a cell address in A1 notation (column letters, then a row number, such as "B2"); '
      'sheet Sheet1')),
    (lambda w: w.add_sheet("sheet1"),
     ("interop.change.invalid", "input",
      'added sheet name is already present: "sheet1" matches sheet "Sheet1" (sheet names ignore case); '
      'add the sheet under a name no sheet has')),
    (lambda w: w.add_sheet("a[b"), ("validation.sheet_name_invalid_character", "validation", None)),
]


@pytest.mark.parametrize("call, expected", SINGLE_EDIT_ERRORS)
def test_single_edit_errors_change_nothing(call, expected):
    workbook = Workbook.create()
    assert failure(lambda: call(workbook)) == expected
    assert workbook.summary()["semantic_revision"] == 0
    assert cells(workbook) == []


def test_single_edit_argument_conversions():
    workbook = Workbook.create()
    workbook.close()
    # Conversions run before the guard.
    assert failure(lambda: workbook.set_number("Sheet1", "A1", True))[0] == "interop.value.number_invalid"
    assert failure(lambda: workbook.set_text("Sheet1", "A1", "x"))[0] == "interop.session.closed"
    for call in (lambda w: w.set_logical("Sheet1", "A1", 1), lambda w: w.set_text("Sheet1", "A1", None),
                 lambda w: w.set_formula("Sheet1", "A1", "=1", "A1"), lambda w: w.add_sheet(name=1),
                 lambda w: w.set_blank("Sheet1")):
        with pytest.raises(TypeError):
            call(Workbook.create())


def test_apply_changes_result_has_exact_keys():
    workbook = Workbook.create()
    workbook.set_number("Sheet1", "C3", 1)
    result = workbook.apply_changes(1, [
        {"kind": "add_sheet", "name": "Data"},
        set_value("Data", "B2", number(42)),
        {"kind": "set_number_format", "sheet": "Sheet1", "address": "C3", "id": 14, "format_kind": "date"},
        {"kind": "add_sheet", "name": "More"},
    ])
    assert list(result) == EDIT_RESULT_KEYS
    assert result == {
        "schema_version": 1,
        "base_revision": 1,
        "result_revision": 2,
        "applied_change_count": 4,
        "changed_cells": [{"sheet_id": 1, "sheet_name": "Sheet1", "address": "C3"},
                          {"sheet_id": 2, "sheet_name": "Data", "address": "B2"}],
        "calculation_changed_cells": [{"sheet_id": 2, "sheet_name": "Data", "address": "B2"}],
        "created_sheet_ids": [2, 3],
        "topology_changed": True,
        "calculation_metadata_changed": False,
    }
    assert cells(workbook, "data", "B2", "B2") == [("B2", None, {"kind": "number", "value": 42.0})]


def test_apply_changes_v2_result_ends_with_changed_table_ids():
    workbook = Workbook.create()
    result = workbook.apply_changes_v2(0, [set_value("Sheet1", "A1", {"kind": 1, "value": 7}),
                                           {"kind": "set_date_system", "date_system": "excel_1904"}])
    assert list(result) == EDIT_RESULT_KEYS + ["changed_table_ids"]
    assert result["schema_version"] == 2
    assert result["changed_table_ids"] == []
    assert (result["topology_changed"], result["calculation_metadata_changed"]) == (False, True)
    assert workbook.summary()["date_system"] == "excel_1904"
    assert "changed_table_ids" not in workbook.apply_changes(1, [set_value("Sheet1", "A1", number(8))])


BATCH_ERRORS = [
    (5, [set_value("Sheet1", "A1", number(1))], ("session.revision_mismatch", "state", "expected=5, current=0")),
    (0, [], ("session.edit_batch_empty", "state", None)),
    (5, [], ("session.revision_mismatch", "state", "expected=5, current=0")),
    # A conversion failure wins over the revision check.
    (5, [set_value("Nope", "A1", number(1))],
     ("interop.sheet.not_found", "input", 'sheet "Nope" not found; the workbook has "Sheet1" (1 sheet)')),
    (0, [{"kind": "set_sheet_visibility", "sheet": "Sheet1", "visibility": "hidden"}],
     ("validation.last_visible_sheet", "validation", None)),
]


@pytest.mark.parametrize("revision, changes, expected", BATCH_ERRORS)
def test_batch_errors(revision, changes, expected):
    workbook = Workbook.create()
    assert failure(lambda: workbook.apply_changes(revision, changes)) == expected
    assert failure(lambda: workbook.apply_changes_v2(revision, changes)) == expected
    assert workbook.summary()["semantic_revision"] == 0


def test_operation_limit():
    workbook = Workbook.create()
    changes = [set_value("Sheet1", f"A{row}", number(row)) for row in range(1, 100002)]
    assert failure(lambda: workbook.apply_changes(0, changes)) == (
        "session.edit_batch_limit_exceeded", "state", "operations=100001, limit=100000")
    result = workbook.apply_changes_v2(0, changes[:100000])
    assert result["applied_change_count"] == 100000
    assert len(result["calculation_changed_cells"]) == 100000
    assert cells(workbook, "Sheet1", "A99999", "A100001") == [("A99999", None, number(99999.0)),
                                                               ("A100000", None, number(100000.0))]


PAYLOAD_ERRORS = [
    ([set_value("Sheet1", "A1", number(math.nan))], "expected value at line 1 column "),
    ([set_value("Sheet1", "A1", number(-math.inf))], "invalid number at line 1 column "),
    ([{"kind": "add_sheet", "name": "Data", "Name": "x"}], "unknown field `Name`, expected `name` at line 1 column "),
    ([{"kind": "rename_table", "table_id": 3, "new_display_name": "Sales"}], "unknown variant `rename_table`, "),
    ({"kind": "add_sheet"}, "invalid type: map, expected a sequence at line 1 column "),
]


CELL_VALUE_FORMS = ('a cell value is {"kind": "blank"}, {"kind": "number", "value": 1}, {"kind": "text", "value": "x"}, '
                    '{"kind": "logical", "value": true} or {"kind": "error", "value": "#N/A"}')

# (changes, the reader's message, the note after its position)
CHANGE_NOTES = [
    # A cell value given as a bare number, of an unknown kind, or without its value.
    ([{"kind": "add_sheet", "name": "Data"}, {"kind": "set_value", "sheet": "Data", "address": "A1", "value": 1}],
     "invalid type: integer `1`, expected internally tagged enum WritableCellValueDto",
     'changes[1], kind "set_value", field "value": ' + CELL_VALUE_FORMS),
    ([set_value("Sheet1", "A1", {"kind": "num", "value": 1})],
     "unknown variant `num`, expected one of `blank`, `number`, `text`, `logical`, `error`",
     'changes[0], kind "set_value", field "value": ' + CELL_VALUE_FORMS),
    ([set_value("Sheet1", "A1", {"kind": "number", "value": "1"})], 'invalid type: string "1", expected f64',
     'changes[0], kind "set_value", field "value": ' + CELL_VALUE_FORMS),
    # A missing field, a field of the wrong type, an unknown one, an unknown kind.
    ([{"kind": "clear_cell", "sheet": "Sheet1"}], "missing field `address`",
     'changes[0], kind "clear_cell", field "address"'),
    ([{"kind": "set_number_format", "sheet": "Sheet1", "address": "A1", "id": 1.0, "format_kind": "number"}],
     "invalid type: floating point `1.0`, expected u32", 'changes[0], kind "set_number_format", field "id"'),
    ([{"kind": "add_sheet", "name": None}], "invalid type: null, expected a string",
     'changes[0], kind "add_sheet", field "name"'),
    ([{"kind": "clear_cell", "sheet": "Sheet1", "cell": "A1"}], "unknown field `cell`, expected `sheet` or `address`",
     'changes[0], kind "clear_cell"'),
    ([{"kind": "add_sheet", "name": "A"}, {"kind": "set_vlue"}], "unknown variant `set_vlue`, expected one of ",
     "changes[1]"),
    ([{"sheet": "Sheet1"}], "missing field `kind`", "changes[0]"),
    ([["clear_cell", "Sheet1"]],
     "invalid length 1, expected struct variant WorkbookChangeDto::ClearCell with 2 elements",
     'changes[0], kind "clear_cell", field "address"'),
]


@pytest.mark.parametrize("changes, message, note", CHANGE_NOTES)
def test_payload_errors_name_the_change_its_kind_and_the_field(changes, message, note):
    workbook = Workbook.create()
    code, _, detail = failure(lambda: workbook.apply_changes(0, changes))
    assert code == "interop.change.payload_invalid"
    assert detail.startswith(message)
    assert re.fullmatch(r".* at line 1 column \d+; (.*)", detail).group(1) == note
    # The second version says the same after its reading's reason.
    detail_v2 = failure(lambda: workbook.apply_changes_v2(0, changes))[2]
    if note != "changes[0]" and not message.startswith("unknown variant"):
        assert detail_v2.endswith("; " + note.split(", ", 1)[1]), detail_v2


def test_a_syntax_fault_is_placed_by_its_position_alone():
    code, _, detail = failure(lambda: Workbook.create().apply_changes(0, [set_value("Sheet1", "A1", number(math.nan))]))
    assert re.fullmatch(r"expected value at line 1 column \d+", detail)


@pytest.mark.parametrize("changes, detail", PAYLOAD_ERRORS)
def test_payload_errors_carry_the_reader_message(changes, detail):
    workbook = Workbook.create()
    code, kind, message = failure(lambda: workbook.apply_changes(0, changes))
    assert (code, kind) == ("interop.change.payload_invalid", "input")
    assert message.startswith(detail)


def test_payload_errors_of_second_version_batches_and_python_errors():
    workbook = Workbook.create()
    assert failure(lambda: workbook.apply_changes_v2(0, [{"kind": "add_sheet", "name": "D", "x": 1}]))[2] == (
        "data did not match any variant of untagged enum WorkbookChangeV2Dto at line 1 column 55; "
        'changes[0] as a workbook change: unknown field `x`, expected `name`; kind "add_sheet"')
    with pytest.raises(TypeError):
        workbook.apply_changes(0, [object()])
    circular = []
    circular.append(circular)
    with pytest.raises(ValueError):
        workbook.apply_changes(0, circular)
    for revision in (-1, 1.0, True, 2**64):
        assert failure(lambda: workbook.apply_changes(revision, []))[0] == "interop.session.revision_or_cursor_invalid"
    assert failure(lambda: workbook.apply_changes_v2(
        0, [{"kind": "rename_table", "table_id": 0, "new_display_name": "S"}]))[:2] == (
        "validation.table_id_zero", "validation")


def test_a_deeply_nested_payload_is_refused_with_its_depth():
    workbook = Workbook.create()
    nested = []
    for _ in range(100_000):
        nested = [nested]
    for method in (workbook.apply_changes, workbook.apply_changes_v2):
        # The envelope and the 100001 lists: 100002 levels.
        assert failure(lambda: method(0, nested)) == ("interop.change.payload_invalid", "input",
                                                      "max_edit_batch_nesting: 100002 > 127")
    deepest_read = []
    for _ in range(125):
        deepest_read = [deepest_read]
    assert failure(lambda: workbook.apply_changes(0, [deepest_read]))[2] == "max_edit_batch_nesting: 128 > 127"
    assert not failure(lambda: workbook.apply_changes(0, deepest_read))[2].startswith("max_edit_batch_nesting")
    assert workbook.summary()["semantic_revision"] == 0


def test_formulas_and_sheet_names_no_package_can_hold_are_refused_and_texts_kept():
    workbook = Workbook.create()
    formula = "formula text contains a character forbidden by XML 1.0: "
    refused = [
        (lambda: workbook.set_formula("Sheet1", "A1", '="a\x01b"'),
         "validation.formula_invalid_character", formula + "U+0001 at byte 3: cell Sheet1!A1"),
        (lambda: workbook.apply_changes(0, [{"kind": "set_formula", "sheet": "Sheet1", "address": "A1",
                                             "formula": '=LEN("\ufffe")'}]),
         "validation.formula_invalid_character", formula + "U+FFFE at byte 6"),
        (lambda: workbook.add_sheet("a\uffff"),
         "validation.sheet_name_invalid_character", "sheet name contains an invalid character: \uffff"),
        (lambda: workbook.apply_changes_v2(0, [{"kind": "rename_sheet", "sheet": "Sheet1", "new_name": "\ufffe"}]),
         "validation.sheet_name_invalid_character", "sheet name contains an invalid character: \ufffe"),
    ]
    for call, code, message in refused:
        with pytest.raises(BrindlexError) as raised:
            call()
        assert (raised.value.code, raised.value.kind, str(raised.value)) == (code, "validation", message)
    assert workbook.summary()["semantic_revision"] == 0

    # Texts are written in the escape form, so the workbook stays saveable and
    # reads back equal through both save roads.
    odd = "a\ufffe\x01_x0041_\uffff"
    workbook.set_text("Sheet1", "A1", odd)
    workbook.set_formula("Sheet1", "B1", '=A1&"!"')
    workbook.calculate()
    reopened = Workbook.from_bytes(workbook.to_bytes())
    # A formula cell read back holds its cached result as its source value.
    expected = [("A1", None, {"kind": "text", "value": odd}), ("B1", '=A1&"!"', {"kind": "text", "value": odd + "!"})]
    assert cells(reopened) == expected
    reopened.set_text("Sheet1", "A2", "\uffff")
    reopened.calculate()
    again = Workbook.from_bytes(reopened.to_bytes())
    assert cells(again) == expected + [("A2", None, {"kind": "text", "value": "\uffff"})]


def test_a_batch_failing_at_its_last_operation_changes_nothing():
    workbook = Workbook.create()
    workbook.apply_changes(0, [set_value("Sheet1", "A1", number(1)), {"kind": "set_formula", "sheet": "Sheet1",
                                                                       "address": "B1", "formula": "=A1*2"}])
    workbook.calculate()
    before = cells(workbook)
    hide = [{"kind": "set_sheet_visibility", "sheet": sheet, "visibility": "hidden"} for sheet in ("Sheet1", "Data")]
    # The last change fails in the draft (no visible sheet would be left), or in its conversion.
    for failing, code in ((hide, "validation.last_visible_sheet"),
                          ([set_value("Sheet1", "A1", {"kind": "error", "value": "#BAD"})],
                           "interop.value.excel_error_invalid")):
        changes = [set_value("Sheet1", "A1", number(5)), {"kind": "add_sheet", "name": "Data"}] + failing
        assert failure(lambda: workbook.apply_changes(1, changes))[0] == code
        assert workbook.summary()["semantic_revision"] == 1
        assert [sheet["name"] for sheet in workbook.summary()["sheets"]] == ["Sheet1"]
        assert cells(workbook) == before
    # Nothing was marked dirty: the next calculation has nothing to evaluate.
    report = workbook.recalculate()
    assert (report["reason"], report["evaluated_count"]) == ("no_dirty_formulas", 0)


def test_set_formula_with_dynamic_range():
    workbook = Workbook.create()
    workbook.set_formula("Sheet1", "B2", "=SEQUENCE(3)", dynamic_range="B2:B4")
    assert cells(workbook)[0][:2] == ("B2", "=SEQUENCE(3)")
    workbook.calculate()
    page = workbook.read_range("Sheet1", "B2", "B4")
    assert [cell["calculated"] for cell in page["cells"]] == [
        {"kind": "value", "value": {"kind": "number", "value": float(row)}} for row in (1, 2, 3)]


def test_an_edit_then_recalculate_evaluates_only_the_dirty_closure():
    workbook = Workbook.create()
    changes = [set_value("Sheet1", "A1", number(1)),
               {"kind": "set_formula", "sheet": "Sheet1", "address": "B1", "formula": "=A1*2"},
               {"kind": "set_formula", "sheet": "Sheet1", "address": "C1", "formula": "=B1+1"}]
    changes += [{"kind": "set_formula", "sheet": "Sheet1", "address": f"D{row}", "formula": f"=ROW()*{row}"}
                for row in range(1, 11)]
    workbook.apply_changes(0, changes)
    workbook.calculate()
    workbook.set_number("Sheet1", "A1", 5)
    report = workbook.recalculate()
    assert (report["mode"], report["reason"], report["evaluated_count"]) == ("incremental", "dirty_subset", 2)
    assert [(cell["cell"]["address"], cell["result"]["value"]["value"]) for cell in report["changed_cells"]] == [
        ("B1", 10.0), ("C1", 11.0)]


def test_rename_sheet_and_batches_naming_the_new_name():
    workbook = Workbook.create()
    workbook.set_formula("Sheet1", "A1", "=Sheet1!B1+1")
    assert workbook.rename_sheet("sheet1", "My Sheet") is None
    assert cells(workbook, "My Sheet") == [("A1", "='My Sheet'!B1+1", {"kind": "blank"})]
    result = workbook.apply_changes(2, [{"kind": "rename_sheet", "sheet": "My Sheet", "new_name": "Data"},
                                        set_value("data", "B1", number(1))])
    assert result["changed_cells"][-1] == {"sheet_id": 1, "sheet_name": "Data", "address": "B1"}
    assert failure(lambda: workbook.rename_sheet("My Sheet", "X"))[0] == "interop.sheet.not_found"


def test_a_table_resize_keeps_a_narrow_auto_filter_through_the_save():
    import io

    import openpyxl
    from openpyxl.worksheet.filters import AutoFilter
    from openpyxl.worksheet.table import Table

    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "Data"
    sheet.append(["Item", "Price", "Note"])
    for row in [("Pens", 1.5, "a"), ("Ink", 4.0, "b")]:
        sheet.append(row)
    table = Table(displayName="Stock", ref="A1:C3")
    table.autoFilter = AutoFilter(ref="A1:B3")  # the filter covers two of the three columns
    sheet.add_table(table)
    out = io.BytesIO()
    book.save(out)

    with Workbook.from_bytes(out.getvalue()) as workbook:
        table_id = 1
        result = workbook.apply_changes_v2(0, [
            {"kind": "resize_table_rows", "table_id": table_id, "first_data_row": 2, "last_data_row": 5}])
        assert result["changed_table_ids"] == [table_id]
        tables = workbook.summary()["sheets"][0]["tables"]
        assert [(entry["name"], entry["range"]) for entry in tables] == [("Stock", "A1:C5")]
        workbook.calculate()
        saved = workbook.to_bytes()

    reopened = openpyxl.load_workbook(io.BytesIO(saved))["Data"].tables["Stock"]
    assert (reopened.ref, reopened.autoFilter.ref) == ("A1:C5", "A1:B5")


@pytest.mark.parametrize("value, message", [
    (True, "number must be an integer or floating-point value; booleans are not accepted: value: True; cell Sheet1!A1"),
    (None, "number must be an integer or floating-point value, not NoneType: value: None; cell Sheet1!A1"),
    ("1", "number must be an integer or floating-point value, not str: value: '1'; cell Sheet1!A1"),
    # Too many digits to quote.
    (10**400, "number is too large for a finite 64-bit floating-point value: cell Sheet1!A1"),
])
def test_set_number_says_what_is_wrong_with_the_value(value, message):
    workbook = Workbook.create()
    with pytest.raises(BrindlexError) as raised:
        workbook.set_number("Sheet1", "A1", value)
    assert (raised.value.code, raised.value.kind, str(raised.value)) == ("interop.value.number_invalid", "input",
                                                                         message)
    assert workbook.summary()["semantic_revision"] == 0


DATE_SERIALS = [
    (datetime.date(2024, 1, 15), "datetime.date",
     "value: a date is given as its serial number, the days since the epoch of the workbook's date system; "
     "this workbook's is excel_1900 (dates from 1900-03-01 on): "
     "(datetime.date(2024, 1, 15) - datetime.date(1899, 12, 30)).days"),
    (datetime.datetime(2024, 1, 15, 12), "datetime.datetime",
     "value: a datetime is given as its serial number, the days since the epoch of the workbook's date system with "
     "the time of day as the fraction; this workbook's is excel_1900 (dates from 1900-03-01 on): "
     "(datetime.datetime(2024, 1, 15, 12, 0) - datetime.datetime(1899, 12, 30)) / datetime.timedelta(days=1)"),
]


@pytest.mark.parametrize("value, type_name, detail", DATE_SERIALS)
def test_a_date_given_as_a_number_is_told_its_serial(value, type_name, detail):
    workbook = Workbook.create()
    with pytest.raises(BrindlexError) as raised:
        workbook.set_number("Sheet1", "A1", value)
    error = raised.value
    assert (error.code, error.kind, error.details["detail"]) == (
        "interop.value.number_invalid", "input", f"{detail}; cell Sheet1!A1")
    assert str(error) == f"number must be an integer or floating-point value, not {type_name}: {detail}; cell Sheet1!A1"
    # The conversion given is the one to use.
    expression = detail.rsplit(": ", 1)[1]
    workbook.set_number("Sheet1", "A1", eval(expression))
    assert workbook.read_range("Sheet1", "A1", "A1")["cells"][0]["source_value"]["value"] == (
        45306.5 if isinstance(value, datetime.datetime) else 45306.0)


def test_a_date_in_a_1904_workbook_is_told_the_1904_conversion():
    workbook = Workbook.create()
    workbook.apply_changes(0, [{"kind": "set_date_system", "date_system": "excel_1904"}])
    detail = failure(lambda: workbook.set_number("Sheet1", "A1", datetime.date(2024, 1, 15)))[2]
    assert detail.endswith("this workbook's is excel_1904: (datetime.date(2024, 1, 15) - datetime.date(1904, 1, 1)).days"
                           "; cell Sheet1!A1")
    # A closed workbook's date system is not known: both conversions are given.
    workbook.close()
    detail = failure(lambda: workbook.set_number("Sheet1", "A1", datetime.date(2024, 1, 15)))[2]
    assert detail.endswith("for excel_1900 (dates from 1900-03-01 on) (datetime.date(2024, 1, 15) - "
                           "datetime.date(1899, 12, 30)).days, for excel_1904 (datetime.date(2024, 1, 15) - "
                           "datetime.date(1904, 1, 1)).days; cell Sheet1!A1")


class Key(str):
    """A str subclass: json.dumps writes it as a plain key."""


class Change(dict):
    """A dict subclass: json.dumps writes it as a plain object."""


# Change lists given once as a list (read straight from the objects when they
# are plain and well formed) and once as a tuple (always through json.dumps):
# both must end alike, in the result or error and in the saved workbook.
ROAD_CASES = [
    [set_value("Sheet1", "A1", number(3)), set_value("Sheet1", "A2", number(-0.0)),
     set_value("Sheet1", "A3", number(2**53)), set_value("Sheet1", "A4", number(2**60)),
     set_value("Sheet1", "A5", number(-1.5e-300)), set_value("Sheet1", "A6", number(0.1 + 0.2))],
    [set_value("Sheet1", "B1", {"kind": "text", "value": "Grüße \u2603 \U0001F600 \"q\" \\ \x00\x1f"}),
     set_value("Sheet1", "B2", {"kind": "logical", "value": False}),
     set_value("Sheet1", "B3", {"kind": "error", "value": "#N/A"}),
     set_value("Sheet1", "B4", {"kind": "blank"}),
     {"value": {"value": 1, "kind": "number"}, "address": "B5", "kind": "set_value", "sheet": "Sheet1"}],
    [{"kind": "add_sheet", "name": "Data"}, {"kind": "rename_sheet", "sheet": "Data", "new_name": "Input"},
     {"kind": "set_formula", "sheet": "Sheet1", "address": "C1", "formula": "=Input!A1*2", "dynamic_range": None},
     {"kind": "set_formula", "sheet": "Sheet1", "address": "C2", "formula": "=SEQUENCE(2)", "dynamic_range": "C2:C3"},
     {"kind": "set_number_format", "sheet": "Sheet1", "address": "C1", "id": 164, "code": "0.0",
      "format_kind": "number"},
     {"kind": "set_sheet_visibility", "sheet": "Input", "visibility": "hidden"},
     {"kind": "set_defined_name", "name": "Rate", "scope_sheet": None, "formula": "=0.5", "hidden": True},
     {"kind": "set_defined_name", "name": "Local", "scope_sheet": "Sheet1", "formula": "=1", "hidden": False},
     {"kind": "remove_defined_name", "name": "Local", "scope_sheet": "Sheet1"},
     {"kind": "set_date_system", "date_system": "excel_1904"},
     {"kind": "set_calculation_hints", "mode": "manual", "calculation_id": 4294967295,
      "full_calculation_on_load": True, "force_full_calculation": None},
     {"kind": "clear_cell", "sheet": "Sheet1", "address": "A1"}],
    # Faults and forms the JSON road judges, each in a batch of its own.
    [set_value("Sheet1", "A1", number(math.nan))],
    [set_value("Sheet1", "A1", number(math.inf))],
    [set_value("Sheet1", "A1", number(True))],
    [set_value("Sheet1", "A1", number(2**64))],
    [set_value("Sheet1", "A1", {"kind": "text", "value": "\ud800"})],
    [set_value("Sheet1", "A1", {"kind": "text", "value": "\ud83d\ude00"})],
    [set_value("Sheet1", "A1", {"kind": 1, "value": 7})],
    [set_value("Sheet1", "A1", {"kind": "blank", "value": object()})],
    [set_value("Sheet1", "A1", {"kind": "blank", "value": [1, 2]})],
    [set_value("Sheet1", "A1", {"kind": "number"})],
    [set_value("Sheet1", "A1", {"kind": "logical", "value": 1})],
    [{"kind": "set_number_format", "sheet": "Sheet1", "address": "A1", "id": True, "format_kind": "number"}],
    [{"kind": "set_number_format", "sheet": "Sheet1", "address": "A1", "id": -1, "format_kind": "number"}],
    [{"kind": "set_number_format", "sheet": "Sheet1", "address": "A1", "id": 2**32, "format_kind": "number"}],
    [{"kind": "set_number_format", "sheet": "Sheet1", "address": "A1", "id": 1.0, "format_kind": "number"}],
    [{"kind": "set_defined_name", "name": "N", "formula": "=1"}],
    [{"kind": "set_defined_name", "name": None, "formula": "=1", "hidden": False}],
    [{"kind": "add_sheet", "name": "Data", "Name": "x"}],
    [{"kind": "add_sheet"}],
    [{"kind": "nope"}],
    [{"name": "Data"}],
    [{Key("kind"): "add_sheet", "name": "Data"}],
    [{"kind": Key("add_sheet"), "name": Key("Data")}],
    [Change(kind="add_sheet", name="Data")],
    [{1: "x", "kind": "add_sheet", "name": "Data"}],
    [("add_sheet", "Data")],
    [{"kind": "add_sheet", "name": "Data"}, "add_sheet"],
    [{"kind": "rename_table", "table_id": 3, "new_display_name": "Sales"}],
    [{"kind": "rename_table_column", "table_id": 3, "column_id": 1, "new_name": "Amount"}],
    [{"kind": "resize_table_rows", "table_id": 3, "first_data_row": 2, "last_data_row": 9}],
    [{"kind": "resize_table_rows", "table_id": 3, "first_data_row": 2}],
]


def outcome(call):
    try:
        return ("result", call())
    except BrindlexError as error:
        return ("error", error.code, error.kind, error.details)
    except (TypeError, ValueError) as error:
        return ("python", type(error), str(error))


@pytest.mark.parametrize("method", ["apply_changes", "apply_changes_v2"])
@pytest.mark.parametrize("changes", ROAD_CASES)
def test_a_plain_change_list_ends_as_its_json_text_does(method, changes):
    workbooks = [Workbook.create(), Workbook.create()]
    outcomes = [outcome(lambda: getattr(workbooks[0], method)(0, changes)),
                outcome(lambda: getattr(workbooks[1], method)(0, tuple(changes)))]
    assert outcomes[0] == outcomes[1]
    for workbook in workbooks:
        workbook.calculate()
    assert workbooks[0].to_bytes() == workbooks[1].to_bytes()


EDIT_DETAILS = [
    (lambda w: w.set_number("Sheet 1", "A1", 1), "interop.sheet.not_found",
     "workbook does not contain the requested sheet",
     'sheet "Sheet 1" not found; the workbook has "Sheet1" (1 sheet); cell \'Sheet 1\'!A1'),
    # The sheets named are those the batch's own changes left.
    (lambda w: w.apply_changes(0, [{"kind": "rename_sheet", "sheet": "Sheet1", "new_name": "Data"},
                                   set_value("Sheet1", "A1", number(1))]), "interop.sheet.not_found",
     "workbook does not contain the requested sheet", 'sheet "Sheet1" not found; the workbook has "Data" (1 sheet)'),
    (lambda w: w.add_sheet("sheet1"), "interop.change.invalid", "workbook change failed transport validation",
     'added sheet name is already present: "sheet1" matches sheet "Sheet1" (sheet names ignore case); '
     'add the sheet under a name no sheet has'),
    (lambda w: w.add_sheet("Sheet1"), "interop.change.invalid", "workbook change failed transport validation",
     'added sheet name is already present: "Sheet1": sheet "Sheet1" exists; add the sheet under a name no sheet has'),
    (lambda w: w.apply_changes(0, [{"kind": "add_sheet", "name": "Data"},
                                   {"kind": "rename_sheet", "sheet": "Sheet1", "new_name": "Data"}]),
     "interop.change.invalid", "workbook change failed transport validation",
     'renamed sheet name is already present: "Data": sheet "Data" exists; '
     'rename the sheet to a name no other sheet has'),
    (lambda w: w.apply_changes(0, [{"kind": "set_sheet_visibility", "sheet": "Sheet1", "visibility": "Hidden"}]),
     "interop.change.invalid", "workbook change failed transport validation",
     'visibility is not recognized: "Hidden"; expected one of "visible", "hidden", "very_hidden"'),
    (lambda w: w.apply_changes(0, [{"kind": "set_date_system", "date_system": "1904"}]),
     "interop.change.invalid", "workbook change failed transport validation",
     'date_system must be excel_1900 or excel_1904: "1904"'),
    (lambda w: w.set_error("Sheet1", "A1", "#" + "x" * 500), "interop.value.excel_error_invalid",
     "Excel error value is not recognized", "#" + "x" * 63 + "...; cell Sheet1!A1"),
    (lambda w: w.apply_changes_v2(0, [{"kind": "clear_cell", "sheet": "Sheet1", "address": "A1"},
                                      {"kind": "add_sheet", "name": "D", "x": 1}]),
     "interop.change.payload_invalid", "edit batch payload is invalid",
     "data did not match any variant of untagged enum WorkbookChangeV2Dto at line 1 column 115; "
     'changes[1] as a workbook change: unknown field `x`, expected `name`; kind "add_sheet"'),
    (lambda w: w.apply_changes_v2(0, [{"kind": "rename_table", "table_id": 3, "name": "S"}]),
     "interop.change.payload_invalid", "edit batch payload is invalid",
     "data did not match any variant of untagged enum WorkbookChangeV2Dto at line 1 column 65; "
     'changes[0] as a table change: unknown field `name`, expected `table_id` or `new_display_name`; '
     'kind "rename_table"'),
]


@pytest.mark.parametrize("call, code, message, detail", EDIT_DETAILS)
def test_refused_edits_say_which_rule_and_which_value(call, code, message, detail):
    workbook = Workbook.create()
    with pytest.raises(BrindlexError) as raised:
        call(workbook)
    error = raised.value
    assert (error.code, error.details["detail"]) == (code, detail)
    assert str(error) == error.args[0] == f"{message}: {detail}"
    assert workbook.summary()["semantic_revision"] == 0


def test_set_number_on_annotated_text_says_to_clear_the_cell_first():
    import io
    import zipfile
    import xlsxwriter
    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True})
    book.add_worksheet("Data").write_string("A1", "漢字")
    book.close()
    annotated = io.BytesIO()
    with zipfile.ZipFile(out) as source, zipfile.ZipFile(annotated, "w") as written:
        for item in source.infolist():
            data = source.read(item.filename)
            if item.filename == "xl/sharedStrings.xml":
                data = data.replace("<t>漢字</t>".encode(), '<t>漢字</t><rPh sb="0" eb="2"><t>かんじ</t></rPh>'.encode())
            written.writestr(item.filename, data)
    workbook = Workbook.from_bytes(annotated.getvalue())
    with pytest.raises(BrindlexError) as raised:
        workbook.set_number("Data", "A1", 5)
    detail = ("the cell holds text with phonetic annotations; clear the cell first (clear_cell), then write its new "
              "value; cell Data!A1")
    assert (raised.value.code, raised.value.details["detail"]) == ("validation.annotated_text_replacement_required",
                                                                   detail)
    assert str(raised.value) == ("annotated text must be cleared or replaced atomically: sheet 1, row 1, column 1: "
                                 + detail)
    assert workbook.clear_cell("Data", "A1") is True
    assert workbook.set_number("Data", "A1", 5) is None


def set_formula_change(address, formula="=1", dynamic_range=None):
    return {"kind": "set_formula", "sheet": "Sheet1", "address": address, "formula": formula,
            "dynamic_range": dynamic_range}


ONE_CELL = ' is not one cell address; give one cell, such as "B2"'
NOT_A1 = ' is not a cell address in A1 notation (column letters, then a row number, such as "B2")'
WITH_DOLLARS = ' is not a cell address; give it without "$", such as "B2"'
NOT_A_RANGE = ' is not a range in A1 notation (two cell addresses joined by ":", such as "B2:D5")'
# A single-cell edit's refusal of an address that is no cell names the sheet.
ON_SHEET = "; sheet Sheet1"

# Every method that takes an address, and the batches' address fields: the
# detail names the argument, quotes its text and says what it takes.
ADDRESS_DETAILS = [
    (lambda w: w.read_range("Sheet1", "$A$1", "B2"), "validation.cell_address_invalid",
     'start: "$A$1"' + WITH_DOLLARS),
    (lambda w: w.read_range("Sheet1", "A1:B2", "B2"), "validation.cell_address_invalid",
     'start: "A1:B2" is not one cell address; a range is given as two addresses, start and end'),
    (lambda w: w.read_range("Sheet1", "A1", "B2:C3"), "validation.cell_address_invalid",
     'end: "B2:C3" is not one cell address; a range is given as two addresses, start and end'),
    (lambda w: w.read_range("Sheet1", "A0", "B2"), "validation.row_out_of_range",
     'start: "A0" names a row outside 1 to 1048576'),
    (lambda w: w.read_range("Sheet1", "A1", "XFE1"), "validation.column_out_of_range",
     'end: "XFE1" names a column outside A to XFD'),
    (lambda w: w.read_range("Sheet1", "A1", ""), "validation.cell_address_invalid", 'end: ""' + NOT_A1),
    (lambda w: w.read_range("Sheet1", " A1", "B2"), "validation.cell_address_invalid", 'start: " A1"' + NOT_A1),
    (lambda w: w.set_number("Sheet1", "A1:B2", 1), "validation.cell_address_invalid", 'address: "A1:B2"' + ONE_CELL + ON_SHEET),
    (lambda w: w.set_text("Sheet1", "$B$2", "x"), "validation.cell_address_invalid",
     'address: "$B$2"' + WITH_DOLLARS + ON_SHEET),
    (lambda w: w.set_logical("Sheet1", "R1C1", True), "validation.cell_address_invalid",
     'address: "R1C1"' + NOT_A1 + ON_SHEET),
    (lambda w: w.set_error("Sheet1", "A1048577", "#N/A"), "validation.row_out_of_range",
     'address: "A1048577" names a row outside 1 to 1048576' + ON_SHEET),
    (lambda w: w.set_blank("Sheet1", "Sheet1!A1"), "validation.cell_address_invalid",
     'address: "Sheet1!A1"' + NOT_A1 + ON_SHEET),
    (lambda w: w.set_formula("Sheet1", "A1:A3", "=1"), "validation.cell_address_invalid",
     'address: "A1:A3"' + ONE_CELL + ON_SHEET),
    (lambda w: w.clear_cell("Sheet1", "A0"), "validation.row_out_of_range",
     'address: "A0" names a row outside 1 to 1048576' + ON_SHEET),
    (lambda w: w.set_formula("Sheet1", "A1", "=1", dynamic_range="A1:$B$2"), "validation.cell_address_invalid",
     'dynamic_range: "A1:$B$2" is not a range; give it without "$", such as "B2:D5"; cell Sheet1!A1'),
    (lambda w: w.set_formula("Sheet1", "A1", "=1", dynamic_range="A1:"), "validation.cell_address_invalid",
     'dynamic_range: "A1:"' + NOT_A_RANGE + "; cell Sheet1!A1"),
    (lambda w: w.set_formula("Sheet1", "A1", "=1", dynamic_range="A1:A0"), "validation.row_out_of_range",
     'dynamic_range: "A1:A0" names a row outside 1 to 1048576; cell Sheet1!A1'),
    (lambda w: w.set_formula("Sheet1", "B2", "=1", dynamic_range="B2:A1"), "validation.range_start_after_end",
     'dynamic_range: "B2:A1" ends before it starts; give the top left cell first; cell Sheet1!B2'),
    (lambda w: w.apply_changes(0, [set_value("Sheet1", "B1:B2", number(1))]), "validation.cell_address_invalid",
     'address: "B1:B2"' + ONE_CELL),
    (lambda w: w.apply_changes(0, [{"kind": "clear_cell", "sheet": "Sheet1", "address": "a-1"}]),
     "validation.cell_address_invalid", 'address: "a-1"' + NOT_A1),
    (lambda w: w.apply_changes_v2(0, [set_formula_change("C1", "=SEQUENCE(3)", "C1:C")]),
     "validation.cell_address_invalid", 'dynamic_range: "C1:C"' + NOT_A_RANGE),
    (lambda w: w.apply_changes_v2(0, [{"kind": "set_number_format", "sheet": "Sheet1", "address": "$C$1",
                                       "id": 2, "code": None, "format_kind": "number"}]),
     "validation.cell_address_invalid", 'address: "$C$1"' + WITH_DOLLARS),
]


@pytest.mark.parametrize("call, code, detail", ADDRESS_DETAILS)
def test_an_address_that_does_not_parse_names_the_argument_and_its_text(call, code, detail):
    workbook = Workbook.create()
    workbook.set_number("Sheet1", "A1", 1)
    with pytest.raises(BrindlexError) as raised:
        call(workbook)
    error = raised.value
    assert (error.code, error.kind, error.details["detail"]) == (code, "validation", detail)
    assert str(error).endswith(": " + detail)
    assert workbook.summary()["semantic_revision"] == 1


# A number format is kept only on a cell that holds a value: the detail names
# the cell as a formula would, whatever the sheet's name.
NUMBER_FORMAT_ON_EMPTY_CELLS = [
    ("Sheet1", [], "C1", "Sheet1!C1"),
    ("My sheet", [{"kind": "add_sheet", "name": "My sheet"}], "B7", "'My sheet'!B7"),
    ("It's", [{"kind": "add_sheet", "name": "It's"}], "A1", "'It''s'!A1"),
    ("A1", [{"kind": "add_sheet", "name": "A1"}], "XFD1048576", "'A1'!XFD1048576"),
]


@pytest.mark.parametrize("sheet, before, address, named", NUMBER_FORMAT_ON_EMPTY_CELLS)
def test_a_number_format_on_an_empty_cell_names_the_cell(sheet, before, address, named):
    workbook = Workbook.create()
    if before:
        workbook.apply_changes(0, before)
    revision = workbook.summary()["semantic_revision"]
    change = {"kind": "set_number_format", "sheet": sheet, "address": address, "id": 2, "code": None,
              "format_kind": "number"}
    with pytest.raises(BrindlexError) as raised:
        workbook.apply_changes(revision, [change])
    detail = (f"{named} holds no value: a number format is set on a cell that holds a value"
              " (set the value first, in the same batch or before)")
    assert (raised.value.code, raised.value.details["detail"]) == ("validation.cell_not_found", detail)
    assert str(raised.value).endswith(": " + detail)
    # The way the detail gives: the value first, in the same batch.
    result = workbook.apply_changes(revision, [set_value(sheet, address, number(1)), change])
    assert result["applied_change_count"] == 2


def test_a_number_format_on_a_cell_of_a_sheet_the_batch_adds():
    workbook = Workbook.create()
    change = {"kind": "set_number_format", "sheet": "New", "address": "D4", "id": 2, "code": None,
              "format_kind": "number"}
    with pytest.raises(BrindlexError) as raised:
        workbook.apply_changes(0, [{"kind": "add_sheet", "name": "New"}, change])
    assert raised.value.details["detail"] == (
        "D4 of the sheet the batch adds holds no value: a number format is set on a cell that holds a value"
        " (set the value first, in the same batch or before)")


def add_sheets(count, first=0):
    return [{"kind": "add_sheet", "name": f"Added{index}"} for index in range(first, first + count)]


def number_format(code):
    return {"kind": "set_number_format", "sheet": "Sheet1", "address": "A1", "id": 200, "code": code,
            "format_kind": "number"}


def defined_name(name, formula="=1"):
    return {"kind": "set_defined_name", "name": name, "formula": formula, "hidden": False}


# Exactly 1,048,576 bytes after "=" as typed.
LONG_CONCAT = '=CONCAT("' + "a" * (2**20 - 10) + '")'

# Edits the save could not read back are refused when they are made; texts
# count UTF-16 code units, formulas the bytes after "=".
EDIT_LIMITS = [
    (lambda w: w.set_text("Sheet1", "A1", "a" * 32768), "validation.cell_text_too_long",
     "cell text is longer than a cell holds", "max_cell_text_units: 32768 > 32767; cell Sheet1!A1"),
    (lambda w: w.set_text("Sheet1", "A1", "\U0001F600" * 16384), "validation.cell_text_too_long",
     "cell text is longer than a cell holds", "max_cell_text_units: 32768 > 32767; cell Sheet1!A1"),
    (lambda w: w.set_formula("Sheet1", "A1", "=" + "1" * 1048577), "validation.formula_too_long",
     "formula text is longer than a saved package may hold", "max_formula_bytes: 1048577 > 1048576; cell Sheet1!A1"),
    (lambda w: w.apply_changes(0, [defined_name("Big", "=" + "1" * 1048577)]), "validation.formula_too_long",
     "formula text is longer than a saved package may hold", "max_formula_bytes: 1048577 > 1048576"),
    # The limit holds for the text the save writes: CONCAT gets "_xlfn.".
    (lambda w: w.set_formula("Sheet1", "A1", LONG_CONCAT), "validation.formula_too_long",
     "formula text is longer than a saved package may hold", "max_formula_bytes: 1048582 > 1048576; cell Sheet1!A1"),
    (lambda w: w.apply_changes(0, [defined_name("Big", LONG_CONCAT)]), "validation.formula_too_long",
     "formula text is longer than a saved package may hold", "max_formula_bytes: 1048582 > 1048576"),
    (lambda w: w.apply_changes_v2(0, [set_value("Sheet1", "A1", number(1)), number_format("0" * 256)]),
     "validation.number_format_code_too_long", "number format code is longer than a cell format holds",
     "max_number_format_code_units: 256 > 255"),
    (lambda w: w.apply_changes(0, add_sheets(1024)), "validation.too_many_sheets",
     "workbook would hold more sheets than a saved package may", "max_sheets: 1025 > 1024"),
    (lambda w: w.apply_changes_v2(0, add_sheets(70000)), "validation.too_many_sheets",
     "workbook would hold more sheets than a saved package may", "max_sheets: 1025 > 1024"),
]


@pytest.mark.parametrize("call, code, message, detail", EDIT_LIMITS)
def test_edits_over_a_limit_of_saving_are_refused_with_the_limit(call, code, message, detail):
    workbook = Workbook.create()
    with pytest.raises(BrindlexError) as raised:
        call(workbook)
    error = raised.value
    assert (error.code, error.kind, error.details["detail"]) == (code, "validation", detail)
    assert str(error) == f"{message}: {detail}"
    assert workbook.summary()["semantic_revision"] == 0


def test_the_sheet_limit_counts_the_sheets_already_there():
    workbook = Workbook.create()
    workbook.apply_changes(0, add_sheets(1022))
    assert workbook.add_sheet("Last") == 1024
    with pytest.raises(BrindlexError) as raised:
        workbook.add_sheet("OneMore")
    assert (raised.value.code, raised.value.details["detail"]) == ("validation.too_many_sheets",
                                                                    "max_sheets: 1025 > 1024")
    assert len(workbook.summary()["sheets"]) == 1024


def test_a_formula_stored_at_the_limit_saves_and_a_rename_past_it_is_refused():
    # 1,048,570 bytes as typed, 1,048,576 as stored; IF leaves the long text
    # uncalculated, so the formula has a value.
    formula = '=IF(Data!A1,1,CONCAT(Data!A1,"' + "a" * (2**20 - 6 - 32) + '"))'
    workbook = Workbook.create()
    workbook.add_sheet("Data")
    workbook.set_number("Data", "A1", 1)
    workbook.set_formula("Sheet1", "A1", formula)
    workbook.apply_changes(workbook.summary()["semantic_revision"], [defined_name("Kept", formula)])
    workbook.calculate()
    reopened = Workbook.from_bytes(workbook.to_bytes())
    session = workbook.read_range("Sheet1", "A1", "A1")["cells"][0]
    assert cells(reopened, end="A1") == [("A1", formula, session["calculated"]["value"])]
    assert reopened.inspect_defined_name("Kept")["result"] == workbook.inspect_defined_name("Kept")["result"]

    # One more byte of sheet name in each reference is two past the limit.
    revision = workbook.summary()["semantic_revision"]
    with pytest.raises(BrindlexError) as raised:
        workbook.rename_sheet("Data", "Datas")
    error = raised.value
    assert error.code == "validation.formula_too_long"
    assert error.details["detail"].endswith(": max_formula_bytes: 1048578 > 1048576")
    assert workbook.summary()["semantic_revision"] == revision
    workbook.rename_sheet("Data", "Date")
    assert cells(workbook, end="A1")[0][1] == formula.replace("Data!", "Date!")


def test_the_cell_count_a_reopen_reads_holds_at_the_edit(package_of_cells):
    # 1,999,999 cells: rows 1 to 999 full, row 1000 one short.
    workbook = Workbook.from_bytes(package_of_cells(1999999))
    refusal = ("validation.too_many_cells_in_sheet", "validation", "max_cells_per_sheet: 2000001 > 2000000")
    revision = workbook.summary()["semantic_revision"]
    assert failure(lambda: workbook.apply_changes(revision, [set_value("S", "A2001", number(1)),
                                                             set_value("S", "A2002", number(2))])) == refusal
    workbook.set_number("S", "A2001", 1)
    single = (*refusal[:2], refusal[2] + "; cell S!A2002")
    for call in (lambda: workbook.set_number("S", "A2002", 2), lambda: workbook.set_formula("S", "A2002", "=1"),
                 lambda: workbook.set_text("S", "A2002", "x")):
        assert failure(call) == single
    with pytest.raises(BrindlexError) as raised:
        workbook.set_number("S", "A2002", 2)
    assert str(raised.value) == ("sheet would hold more cells than a saved package may: "
                                 "max_cells_per_sheet: 2000001 > 2000000; cell S!A2002")
    # Overwriting adds no cell, and a clear frees a place.
    workbook.set_number("S", "A1", 5)
    workbook.clear_cell("S", "B1")
    workbook.set_formula("S", "A2002", "=A1*2")
    assert workbook.summary()["semantic_revision"] == revision + 4

    # At the limit the save reopens with the session's cells.
    workbook.calculate()
    reopened = Workbook.from_bytes(workbook.to_bytes())
    for start, end in (("A1", "C1"), ("A2001", "A2001"), ("BXW999", "BXX1000")):
        assert cells(reopened, "S", start, end) == cells(workbook, "S", start, end)
    calculated = workbook.read_range("S", "A2002", "A2002")["cells"][0]["calculated"]["value"]
    assert calculated == number(10.0)
    assert cells(reopened, "S", "A2002", "A2002") == [("A2002", "=A1*2", calculated)]


def test_the_defined_name_limit_counts_both_scopes_over_batches():
    # Two batches of 50,001 would save a workbook whose reopen is refused.
    def names(prefix, count, scope_sheet=None):
        return [dict(defined_name(f"{prefix}{index}"), scope_sheet=scope_sheet) for index in range(count)]

    workbook = Workbook.create()
    assert workbook.apply_changes(0, names("Book", 50001))["result_revision"] == 1
    with pytest.raises(BrindlexError) as raised:
        workbook.apply_changes(1, names("Local", 50001, "Sheet1"))
    error = raised.value
    assert (error.code, error.details["detail"]) == ("validation.too_many_defined_names",
                                                     "max_defined_names: 100001 > 100000")
    assert str(error) == ("workbook would hold more defined names than a saved package may: "
                          "max_defined_names: 100001 > 100000")
    assert workbook.summary()["semantic_revision"] == 1

    # Exactly at the limit the save reopens; a removal makes room for another.
    workbook.apply_changes(1, names("Local", 49999, "Sheet1"))
    workbook.calculate()
    reopened = Workbook.from_bytes(workbook.to_bytes())
    assert reopened.inspect_defined_name("Local49998", current_sheet="Sheet1")["result"]["kind"] == "constant"
    assert reopened.inspect_defined_name("Local49998")["result"]["kind"] == "not_found"
    with pytest.raises(BrindlexError) as raised:
        workbook.apply_changes(2, [defined_name("OneMore")])
    assert raised.value.details["detail"] == "max_defined_names: 100001 > 100000"
    removal = {"kind": "remove_defined_name", "name": "BOOK0", "scope_sheet": None}
    assert workbook.apply_changes(2, [removal, defined_name("OneMore")])["result_revision"] == 3


def test_a_package_of_very_repetitive_text_reopens_under_the_default_limits():
    import io
    import zipfile

    import openpyxl

    book = openpyxl.Workbook()
    book.active.title = "Data"
    book.active["A1"] = "seed"  # a deflated worksheet part for the save to replace
    source = io.BytesIO()
    book.save(source)
    # 200 distinct texts of the longest a cell holds, nearly all one letter.
    texts = [f"{row:03}" + "a" * 32764 for row in range(1, 201)]
    with Workbook.from_bytes(source.getvalue()) as workbook:
        for row, text in enumerate(texts, start=1):
            workbook.set_text("Data", f"A{row}", text)
        workbook.calculate()
        saved = workbook.to_bytes()

    with zipfile.ZipFile(io.BytesIO(saved)) as archive:
        entries = {info.filename: info for info in archive.infolist()}
    # The edited worksheet, deflated, would be far past the 200:1 a reopen
    # allows; the parts the save did not touch stay deflated.
    worksheet = entries.pop("xl/worksheets/sheet1.xml")
    assert (worksheet.compress_type, worksheet.compress_size) == (zipfile.ZIP_STORED, worksheet.file_size)
    assert worksheet.file_size > 200 * 32767
    assert {info.compress_type for info in entries.values()} == {zipfile.ZIP_DEFLATED}
    with Workbook.from_bytes(saved) as reopened:
        page = reopened.read_range("Data", "A1", "A200")
        assert [cell["source_value"]["value"] for cell in page["cells"]] == texts
    sheet = openpyxl.load_workbook(io.BytesIO(saved))["Data"]
    assert [sheet.cell(row, 1).value for row in range(1, 201)] == texts


def formula_of_length(reference, length):
    """A formula of `length` bytes after its "=", beginning with `reference`: long
    text literals keep its token count low."""
    text = reference
    while len(text) < length:
        room = length - len(text) - 3  # &"" around the letters
        letters = min(room, 30000)
        if 0 < room - letters < 3:
            letters -= 3
        text += '&"' + "a" * letters + '"'
    return "=" + text


def orders_table(workbook):
    return workbook.summary()["sheets"][0]["tables"][0]


def revision_of(workbook):
    return workbook.summary()["semantic_revision"]


# A rename lengthens every formula that spells the old name; one that would
# leave a formula past the limit of a saved package is refused, naming it.
RENAMES_PAST_THE_FORMULA_LIMIT = [
    ("cell", lambda w, text: w.set_formula("Sales", "F1", text), "Sales!A1",
     lambda w: w.rename_sheet("Sales", "Sales1"), "cell:sheet_id=1,address=F1"),
    ("defined name", lambda w, text: w.apply_changes(revision_of(w), [defined_name("Long", text)]), "Sales!A1",
     lambda w: w.rename_sheet("Sales", "Sales1"), "defined_name:scope=workbook,name=Long"),
    ("table", lambda w, text: w.set_formula("Sales", "F1", text), "Orders[Amount]",
     lambda w: w.apply_changes_v2(revision_of(w), [
         {"kind": "rename_table", "table_id": orders_table(w)["id"], "new_display_name": "Orders1"}]),
     "cell:sheet_id=1,address=F1"),
    ("column", lambda w, text: w.apply_changes(revision_of(w), [defined_name("Long", text)]), "Orders[Amount]",
     lambda w: w.apply_changes_v2(revision_of(w), [
         {"kind": "rename_table_column", "table_id": orders_table(w)["id"],
          "column_id": orders_table(w)["columns"][1]["id"], "new_name": "Amount1"}]),
     "defined_name:scope=workbook,name=Long"),
]


@pytest.mark.parametrize("place, store, reference, rename, owner", RENAMES_PAST_THE_FORMULA_LIMIT,
                         ids=[case[0] for case in RENAMES_PAST_THE_FORMULA_LIMIT])
def test_a_rename_that_would_lengthen_a_formula_past_the_limit_is_refused(xlsxwriter_bytes, place, store, reference,
                                                                           rename, owner):
    limit = 1048576
    with Workbook.from_bytes(xlsxwriter_bytes) as workbook:
        store(workbook, formula_of_length(reference, limit))
        revision = revision_of(workbook)
        with pytest.raises(BrindlexError) as raised:
            rename(workbook)
        detail = f"{owner}: max_formula_bytes: {limit + 1} > {limit}"
        assert (raised.value.code, raised.value.details["detail"]) == ("validation.formula_too_long", detail)
        assert str(raised.value) == f"formula text is longer than a saved package may hold: {detail}"
        assert revision_of(workbook) == revision
    # One byte shorter, the renamed formula is just at the limit: taken, saved, reopened.
    with Workbook.from_bytes(xlsxwriter_bytes) as workbook:
        store(workbook, formula_of_length(reference, limit - 1))
        rename(workbook)
        workbook.calculate()
        # The package's one BESSELJ cell has no value here.
        with Workbook.from_bytes(workbook.to_bytes(invalidate_unavailable=True)) as reopened:
            assert revision_of(reopened) == 0


REFUSED_NAMES = [
    ("1abc", "validation.defined_name_invalid_start",
     "defined name must begin with a letter, an underscore or a backslash: U+0031"),
    ("a/b", "validation.defined_name_invalid_character",
     "defined name may hold only letters, digits, underscores, backslashes, periods and question marks: U+002F"),
    ("a b", "validation.defined_name_invalid_character",
     "defined name may hold only letters, digits, underscores, backslashes, periods and question marks: U+0020"),
    ("A1", "validation.defined_name_reference_conflict", "defined name must not be an A1 or R1C1 reference"),
    ("XFD1048576", "validation.defined_name_reference_conflict", "defined name must not be an A1 or R1C1 reference"),
    ("R1C1", "validation.defined_name_reference_conflict", "defined name must not be an A1 or R1C1 reference"),
    ("r", "validation.defined_name_reference_conflict", "defined name must not be an A1 or R1C1 reference"),
    ("TRUE", "validation.defined_name_logical_conflict", "defined name must not be TRUE or FALSE"),
]


@pytest.mark.parametrize("name, code, message", REFUSED_NAMES)
def test_defined_names_the_application_refuses_are_refused(name, code, message):
    workbook = Workbook.create()
    for call in (lambda: workbook.apply_changes(0, [defined_name(name)]),
                 lambda: workbook.apply_changes_v2(0, [defined_name(name)])):
        with pytest.raises(BrindlexError) as raised:
            call()
        assert (raised.value.code, str(raised.value)) == (code, message)
    assert workbook.summary()["semantic_revision"] == 0


def test_defined_names_the_application_takes_are_saved_and_read_back():
    names = ["Tax_Rate.2024", "_hidden", "\\path", "what?", "été", "漢字", "XFE1", "R1C1x"]
    workbook = Workbook.create()
    workbook.apply_changes(0, [defined_name(name, f"={index}") for index, name in enumerate(names)])
    workbook.calculate()
    reopened = Workbook.from_bytes(workbook.to_bytes())
    for index, name in enumerate(names):
        assert reopened.inspect_defined_name(name)["result"] == {"kind": "constant", "formula": f"={index}"}, name


def annotated_package(item_tail):
    """Data!A1 holds the shared string 漢字 with `item_tail` after its text."""
    import io
    import zipfile
    import xlsxwriter
    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True})
    book.add_worksheet("Data").write_string("A1", "漢字")
    book.close()
    annotated = io.BytesIO()
    with zipfile.ZipFile(out) as source, zipfile.ZipFile(annotated, "w", zipfile.ZIP_DEFLATED) as written:
        for item in source.infolist():
            data = source.read(item.filename)
            if item.filename == "xl/sharedStrings.xml":
                data = data.replace("<t>漢字</t>".encode(), ("<t>漢字</t>" + item_tail).encode())
            written.writestr(item.filename, data)
    return annotated.getvalue()


@pytest.mark.parametrize("call, expected", [
    (lambda w: w.set_number("Data", "A1", 5), {"kind": "number", "value": 5.0}),
    (lambda w: w.set_text("Data", "A1", "plain"), {"kind": "text", "value": "plain"}),
], ids=["set_number", "set_text"])
def test_text_with_reading_properties_but_no_readings_is_replaced_like_plain_text(call, expected):
    workbook = Workbook.from_bytes(annotated_package('<phoneticPr fontId="1" type="noConversion"/>'))
    call(workbook)
    workbook.calculate()
    reopened = Workbook.from_bytes(workbook.to_bytes())
    assert reopened.read_range("Data", "A1", "A1")["cells"][0]["source_value"] == expected
    # Readings over the text still need the cell cleared first.
    annotated = Workbook.from_bytes(annotated_package('<rPh sb="0" eb="2"><t>かんじ</t></rPh>'))
    with pytest.raises(BrindlexError) as raised:
        call(annotated)
    assert raised.value.code == "validation.annotated_text_replacement_required"


def test_long_repetitive_texts_in_an_opened_package_save_and_read_back(openpyxl_bytes):
    # Deflated, the column is hundreds of times smaller than its text: the
    # save's check of its own output must not take it for a zip bomb.
    workbook = Workbook.from_bytes(openpyxl_bytes)
    text = "a" * 32767
    workbook.apply_changes(0, [set_value("Data", f"F{row}", {"kind": "text", "value": text}) for row in range(1, 201)])
    workbook.calculate()
    saved = workbook.to_bytes()
    import io
    import openpyxl
    column = openpyxl.load_workbook(io.BytesIO(saved))["Data"]["F1":"F200"]
    assert [row[0].value for row in column] == [text] * 200


def test_a_run_over_every_formula_after_many_literal_edits_keeps_written_members_blocking():
    # Every formula reads A1, so an edit of A1 dirties all of them and the run
    # covers the workbook; the literal an edit wrote inside X1's recorded range
    # still blocks its spill then, among many other edited cells.
    workbook = Workbook.create()
    changes = [set_value("Sheet1", f"{column}{row}", number(row)) for column in "ABCDEFGH" for row in range(1, 201)]
    changes += [{"kind": "set_formula", "sheet": "Sheet1", "address": "L1", "formula": "=A1*2"},
                {"kind": "set_formula", "sheet": "Sheet1", "address": "X1", "formula": "=SEQUENCE(A1+2)",
                 "dynamic_range": "X1:X3"},
                set_value("Sheet1", "X2", number(9))]
    workbook.apply_changes(0, changes)
    workbook.calculate()

    def shown():
        page = workbook.read_range("Sheet1", "X1", "X3")
        return [cell["calculated"] or cell["source_value"] for cell in page["cells"]]

    spill_error = {"kind": "value", "value": {"kind": "error", "value": "#SPILL!"}}
    assert shown()[:2] == [spill_error, number(9)]
    workbook.set_number("Sheet1", "A1", 0)
    report = workbook.recalculate()
    assert (report["mode"], report["reason"]) == ("full", "dirty_set_covers_workbook")
    assert shown()[:2] == [spill_error, number(9)]
    assert workbook.read_range("Sheet1", "L1", "L1")["cells"][0]["calculated"]["value"] == number(0)
    workbook.clear_cell("Sheet1", "X2")
    workbook.recalculate()
    assert shown() == [{"kind": "value", "value": number(1)}, {"kind": "value", "value": number(2)},
                       {"kind": "blank"}]
