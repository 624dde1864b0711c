"""Legacy array formulas and spills of opened and created workbooks: what edits
may change, what formulas read, and what a save writes and reads back."""

import io
import re

import openpyxl
import pytest
import xlsxwriter
from openpyxl.worksheet.formula import ArrayFormula

from brindlex._native import BrindlexError, Workbook


def shown(workbook, sheet, address):
    """The calculated value of a cell, or its stored value when it has none."""
    cell = workbook.read_range(sheet, address, address)["cells"][0]
    if cell["calculated"] is not None:
        assert cell["calculated"]["kind"] == "value", cell
        return cell["calculated"]["value"]
    return cell["source_value"]


def shown_all(workbook, sheet, addresses):
    return [shown(workbook, sheet, address) for address in addresses]


def number(value):
    return {"kind": "number", "value": float(value)}


BLANK = {"kind": "blank"}


def recalculated_and_full(workbook, sheet, addresses):
    """The cells after an incremental recalculation, then in a fresh full
    calculation of the same state."""
    workbook.recalculate()
    recalculated = shown_all(workbook, sheet, addresses)
    workbook.recalculate(mode="full")
    return recalculated, shown_all(workbook, sheet, addresses)


def legacy_package():
    """B1:B5 = C1:C5 = 1..5; A1:A3 {=MMULT(B1:B2,C1:C2)} (an error: the shapes
    do not fit) and J2:J4 {=B3:B5*2}, each with the members cached as a
    spreadsheet application stores them."""
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "S"
    for row in range(1, 6):
        sheet.cell(row, 2, row)
        sheet.cell(row, 3, row)
    sheet["A1"] = ArrayFormula("A1:A3", "=MMULT(B1:B2,C1:C2)")
    sheet["J2"] = ArrayFormula("J2:J4", "=B3:B5*2")
    sheet["J3"] = 8
    sheet["J4"] = 10
    sheet["L1"] = "=COUNTA(J2:J4)+COUNT(A1:A3)"
    out = io.BytesIO()
    book.save(out)
    return out.getvalue()


MEMBER_EDITS = [
    ("set_text", lambda w, cell: w.set_text("S", cell, "")),
    ("set_number", lambda w, cell: w.set_number("S", cell, 4)),
    ("set_formula", lambda w, cell: w.set_formula("S", cell, "=1+1")),
    ("clear_cell", lambda w, cell: w.clear_cell("S", cell)),
    ("apply_changes", lambda w, cell: w.apply_changes(w.summary()["semantic_revision"], [
        {"kind": "set_value", "sheet": "S", "address": cell, "value": {"kind": "number", "value": 1}}])),
]


@pytest.mark.parametrize("name, edit", MEMBER_EDITS, ids=[name for name, _ in MEMBER_EDITS])
def test_a_cell_of_a_legacy_array_other_than_its_anchor_is_not_edited_alone(name, edit):
    workbook = Workbook.from_bytes(legacy_package())
    workbook.calculate()
    before = workbook.summary()["semantic_revision"]
    for member, array in [("A2", "A1:A3"), ("A3", "A1:A3"), ("J4", "J2:J4")]:
        with pytest.raises(BrindlexError) as raised:
            edit(workbook, member)
        assert raised.value.code == "validation.array_member_edit"
        # A single-cell edit names its cell too.
        assert raised.value.details["detail"] == (array if name == "apply_changes" else f"{array}; cell S!{member}")
        assert array in str(raised.value)
    assert workbook.summary()["semantic_revision"] == before
    # An error result fills its array like any single value.
    cells = ["A1", "A2", "A3", "J2", "J3", "J4", "L1"]
    error = {"kind": "error", "value": "#VALUE!"}
    expected = [error, error, error, number(6), number(8), number(10), number(3)]
    assert shown_all(workbook, "S", cells) == expected
    workbook.set_number("S", "B3", 10)
    expected[3] = number(20)
    assert recalculated_and_full(workbook, "S", cells) == (expected, expected)
    reopened = Workbook.from_bytes(workbook.to_bytes())
    reopened.calculate()
    assert shown_all(reopened, "S", cells) == expected


def test_an_edit_of_the_anchor_changes_the_whole_array():
    workbook = Workbook.from_bytes(legacy_package())
    workbook.calculate()
    workbook.set_formula("S", "J2", "=B3*3")
    workbook.clear_cell("S", "A1")
    cells = ["A1", "A2", "A3", "J2", "J3", "J4", "L1"]
    expected = [BLANK, BLANK, BLANK, number(9), BLANK, BLANK, number(1)]
    assert recalculated_and_full(workbook, "S", cells) == (expected, expected)
    # The members are free cells now.
    workbook.set_number("S", "J4", 1)
    workbook.set_number("S", "A2", 1)
    workbook.recalculate()
    reopened = Workbook.from_bytes(workbook.to_bytes())
    reopened.calculate()
    assert shown_all(reopened, "S", ["A2", "J2", "J3", "J4", "L1"]) == [number(1), number(9), BLANK, number(1),
                                                                       number(3)]


def spill_package():
    """H2 =SEQUENCE(3) recorded over H2:H4 with its members cached, and
    readers of the members."""
    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True})
    sheet = book.add_worksheet("S")
    sheet.write_number("A1", 3)
    sheet.write_dynamic_array_formula("H2:H4", "=_xlfn.SEQUENCE(A1)", None, 1)
    sheet.write_number("H3", 2)
    sheet.write_number("H4", 3)
    sheet.write_formula("J1", "=ISBLANK(H3)")
    sheet.write_formula("J2", "=COUNTA(H2:H4)")
    sheet.write_formula("J3", "=SUM(H3:H4)")
    book.close()
    return out.getvalue()


READERS = ["H2", "H3", "H4", "J1", "J2", "J3"]
SPILL = {"kind": "error", "value": "#SPILL!"}


def logical(value):
    return {"kind": "logical", "value": value}


@pytest.mark.parametrize("stop, expected", [
    # A result that no longer fits its old range and spills where it can.
    (lambda w: w.set_number("S", "A1", 1), [number(1), BLANK, BLANK, logical(True), number(1), number(0)]),
    # A formula typed into a member.
    (lambda w: w.set_formula("S", "H3", "=5"), [SPILL, number(5), BLANK, logical(False), number(2), number(5)]),
])
def test_former_members_of_a_spill_read_blank_at_once(stop, expected):
    workbook = Workbook.from_bytes(spill_package())
    workbook.calculate()
    assert shown_all(workbook, "S", READERS) == [number(1), number(2), number(3), logical(False), number(3),
                                                 number(5)]
    stop(workbook)
    assert recalculated_and_full(workbook, "S", READERS) == (expected, expected)
    reopened = Workbook.from_bytes(workbook.to_bytes())
    reopened.calculate()
    assert shown_all(reopened, "S", READERS) == expected


def test_clearing_a_spill_anchor_clears_its_old_members_also_after_a_save():
    workbook = Workbook.from_bytes(spill_package())
    workbook.calculate()
    workbook.set_number("S", "H5", 9)  # a cell of the user's beside the spill
    workbook.recalculate()
    saved = workbook.to_bytes()
    for session in (workbook, Workbook.from_bytes(saved)):
        session.calculate()
        session.clear_cell("S", "H2")
        expected = [BLANK, BLANK, BLANK, logical(True), number(0), number(0)]
        assert recalculated_and_full(session, "S", READERS) == (expected, expected)
        assert shown(session, "S", "H5") == number(9)


def created_with_spill(recorded):
    workbook = Workbook.create()
    workbook.set_number("Sheet1", "A1", 3)
    workbook.set_formula("Sheet1", "C1", "=SEQUENCE(A1)", dynamic_range=recorded)
    workbook.set_formula("Sheet1", "E1", "=C3*10")
    workbook.set_formula("Sheet1", "E2", "=SUM(C1:C4)")
    return workbook


def spill_package_recording(recorded):
    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True})
    sheet = book.add_worksheet("Sheet1")
    sheet.write_number("A1", 3)
    sheet.write_dynamic_array_formula(recorded, "=_xlfn.SEQUENCE(A1)", None, 1)
    sheet.write_formula("E1", "=C3*10")
    sheet.write_formula("E2", "=SUM(C1:C4)")
    book.close()
    return Workbook.from_bytes(out.getvalue())


@pytest.mark.parametrize("make", [lambda: created_with_spill("C1:C2"), lambda: spill_package_recording("C1:C2")],
                         ids=["created", "opened"])
def test_a_spill_past_its_recorded_range_is_saved_with_the_range_it_occupies(make):
    workbook = make()
    workbook.calculate()
    cells = ["C1", "C2", "C3", "E1", "E2"]
    assert shown_all(workbook, "Sheet1", cells) == [number(1), number(2), number(3), number(30), number(6)]
    # Its readers past the recorded range follow it.
    workbook.set_number("Sheet1", "A1", 4)
    expected = [number(1), number(2), number(3), number(30), number(10)]
    assert recalculated_and_full(workbook, "Sheet1", cells) == (expected, expected)
    reopened = Workbook.from_bytes(workbook.to_bytes())
    assert reopened.read_range("Sheet1", "C4", "C4")["cells"][0]["formula"] is None
    reopened.calculate()
    assert shown_all(reopened, "Sheet1", cells + ["C4"]) == expected + [number(4)]
    reopened.set_number("Sheet1", "A1", 2)
    reopened.recalculate()
    assert shown_all(reopened, "Sheet1", cells) == [number(1), number(2), BLANK, number(0), number(3)]


def test_a_cycle_through_a_member_past_the_recorded_range_is_found():
    workbook = Workbook.create()
    workbook.set_formula("Sheet1", "C1", "=SEQUENCE(3,1,A1)", dynamic_range="C1:C1")
    workbook.set_formula("Sheet1", "A1", "=C3")
    workbook.calculate()
    for address in ("A1", "C1"):
        calculated = workbook.read_range("Sheet1", address, address)["cells"][0]["calculated"]
        assert calculated["kind"] == "unavailable" and "circular" in calculated["code"], (address, calculated)


def test_a_literal_in_a_created_spill_range_outside_the_result_survives_a_save():
    workbook = Workbook.create()
    workbook.set_formula("Sheet1", "C1", "=SEQUENCE(2)", dynamic_range="C1:C3")
    workbook.set_number("Sheet1", "C3", 7)
    workbook.calculate()
    cells = ["C1", "C2", "C3"]
    assert shown_all(workbook, "Sheet1", cells) == [number(1), number(2), number(7)]
    reopened = Workbook.from_bytes(workbook.to_bytes())
    reopened.calculate()
    assert shown_all(reopened, "Sheet1", cells) == [number(1), number(2), number(7)]


def state(workbook, sheet, address):
    """What a cell shows: its calculated value, the code of an unavailable
    one, or its stored value when it has no calculated one."""
    cell = workbook.read_range(sheet, address, address)["cells"][0]
    calculated = cell["calculated"]
    if calculated is None:
        return cell["source_value"]
    return calculated["value"] if calculated["kind"] == "value" else calculated["code"]


def states(workbook, sheet, addresses):
    return [state(workbook, sheet, address) for address in addresses]


def reopened_states(workbook, sheet, addresses):
    reopened = Workbook.from_bytes(workbook.to_bytes(invalidate_unavailable=True))
    reopened.calculate()
    return states(reopened, sheet, addresses), reopened


def recalculated_full_and_reopened(workbook, sheet, addresses):
    """The cells after an incremental recalculation, after a full one, and
    in the saved workbook reopened and calculated."""
    report = workbook.recalculate()
    recalculated = states(workbook, sheet, addresses)
    workbook.recalculate(mode="full")
    full = states(workbook, sheet, addresses)
    return report, recalculated, full, reopened_states(workbook, sheet, addresses)[0]


SPILL_ERROR = {"kind": "error", "value": "#SPILL!"}
UPSTREAM = "calculation.blocked_by_upstream"


def unavailable_anchor_package():
    """D1 =LINEST(B1:B3,A1:A3), outside the catalog, recorded over D1:E1 with
    its members cached, and readers of the member E1."""
    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True})
    sheet = book.add_worksheet("S")
    sheet.write_column("A1", [1, 2, 3])
    sheet.write_column("B1", [2, 4, 7])
    sheet.write_dynamic_array_formula("D1:E1", "=LINEST(B1:B3,A1:A3)", None, 2.5)
    sheet.write_number("E1", -0.267)
    sheet.write_formula("F1", "=E1", None, -0.267)
    sheet.write_formula("F2", "=E1*100", None, -26.7)
    sheet.write_formula("F3", "=COUNT(D1:E1)", None, 2)
    book.close()
    return out.getvalue()


def test_a_member_of_a_spill_whose_anchor_has_no_value_is_unavailable_to_its_readers():
    workbook = Workbook.from_bytes(unavailable_anchor_package())
    workbook.calculate()
    assert states(workbook, "S", ["F1", "F2", "F3"]) == [UPSTREAM] * 3
    workbook.set_number("S", "A1", 0)
    report, recalculated, full, _ = recalculated_full_and_reopened(workbook, "S", ["F1", "F2", "F3"])
    assert recalculated == full == [UPSTREAM] * 3
    # The save writes the member's cached value or none, never a computed 0.
    data = workbook.to_bytes(invalidate_unavailable=True)
    sheet = openpyxl.load_workbook(io.BytesIO(data))["S"]
    assert sheet["E1"].value in (-0.267, None)
    values = openpyxl.load_workbook(io.BytesIO(data), data_only=True)["S"]
    assert [values[address].value for address in ("E1", "F1", "F2")] in ([-0.267, None, None], [None, None, None])
    reopened = Workbook.from_bytes(data)
    reopened.calculate()
    assert states(reopened, "S", ["F1", "F2", "F3"]) == [UPSTREAM] * 3


def spill_with_cached_members(members):
    """H2 =SEQUENCE(3)&"" or =SEQUENCE(3) recorded over H2:H4, the members
    H3 and H4 cached as given; J1 =COUNTA(H2:H4)."""
    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True})
    sheet = book.add_worksheet("S")
    text = isinstance(members[0], str)
    sheet.write_dynamic_array_formula("H2:H4", '=_xlfn.SEQUENCE(3)&""' if text else "=_xlfn.SEQUENCE(3)", None,
                                      "1" if text else 1)
    for row, value in zip((3, 4), members):
        if text:
            sheet.write_string(f"H{row}", value)
        else:
            sheet.write_number(f"H{row}", value)
    sheet.write_formula("J1", "=COUNTA(H2:H4)")
    book.close()
    return out.getvalue()


@pytest.mark.parametrize("members, edit, typed", [
    ([0, 0], lambda w: w.set_number("S", "H4", 0), number(0)),
    ([2, 3], lambda w: w.set_number("S", "H3", 2), number(2)),
    (["2", "3"], lambda w: w.set_text("S", "H4", "3"), {"kind": "text", "value": "3"}),
], ids=["cached zero", "cached value", "cached text"])
def test_a_value_typed_over_a_spill_member_equal_to_its_cache_blocks_the_spill(members, edit, typed):
    workbook = Workbook.from_bytes(spill_with_cached_members(members))
    workbook.calculate()
    edit(workbook)
    typed_at = "H4" if members[0] == 0 or isinstance(members[0], str) else "H3"
    report, recalculated, full, reopened = recalculated_full_and_reopened(workbook, "S", ["H2", typed_at, "J1"])
    assert report["reason"] != "no_dirty_formulas"
    expected = [SPILL_ERROR, typed, number(2)]
    assert recalculated == full == reopened == expected


def package_with_literal():
    """A2 = 7 and the readers B1 =A2+1 and B2 =COUNT(A1:A3)."""
    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True})
    sheet = book.add_worksheet("S")
    sheet.write_number("A2", 7)
    sheet.write_formula("B1", "=A2+1")
    sheet.write_formula("B2", "=COUNT(A1:A3)")
    book.close()
    return out.getvalue()


@pytest.mark.parametrize("then, anchor", [
    (lambda w: w.clear_cell("S", "A1"), BLANK),
    (lambda w: w.set_number("S", "A1", 4), number(4)),
    (lambda w: w.set_formula("S", "A1", "=SEQUENCE(3)"), number(1)),
], ids=["clear", "overwrite", "re-set"])
def test_a_recorded_range_over_a_literal_of_the_package_keeps_the_literal(then, anchor):
    workbook = Workbook.from_bytes(package_with_literal())
    workbook.set_formula("S", "A1", "=SEQUENCE(3)", dynamic_range="A1:A3")
    workbook.calculate()
    cells = ["A1", "A2", "A3", "B1", "B2"]
    assert states(workbook, "S", cells) == [SPILL_ERROR, number(7), BLANK, number(8), number(1)]
    # While another cell blocks the spill too, A2 still holds the 7.
    workbook.set_number("S", "A3", 5)
    assert recalculated_and_full(workbook, "S", ["A2", "B1", "B2"]) == ([number(7), number(8), number(2)],) * 2
    workbook.clear_cell("S", "A3")
    then(workbook)
    expected = [anchor, number(7), BLANK, number(8), number(2 if anchor["kind"] == "number" else 1)]
    report, recalculated, full, reopened = recalculated_full_and_reopened(workbook, "S", cells)
    assert recalculated == full == reopened == expected


def test_clearing_the_cell_that_blocked_a_spill_lets_it_spill():
    workbook = Workbook.create()
    workbook.set_formula("Sheet1", "H2", "=SEQUENCE(3)", dynamic_range="H2:H2")
    workbook.set_number("Sheet1", "H4", 5)
    workbook.set_formula("Sheet1", "G4", "=SUM(H2#)")
    workbook.calculate()
    cells = ["H2", "H3", "H4", "G4"]
    assert states(workbook, "Sheet1", cells) == [SPILL_ERROR, BLANK, number(5), SPILL_ERROR]
    saved = workbook.to_bytes()
    expected = [number(1), number(2), number(3), number(6)]
    for session in (workbook, Workbook.from_bytes(saved)):
        session.calculate()
        session.clear_cell("Sheet1", "H4")
        report, recalculated, full, reopened = recalculated_full_and_reopened(session, "Sheet1", cells)
        assert report["reason"] != "no_dirty_formulas"
        assert recalculated == full == reopened == expected
    # A changed blocker dirties the anchor too.
    workbook.set_number("Sheet1", "H3", 1)
    report, recalculated, full, reopened = recalculated_full_and_reopened(workbook, "Sheet1", cells)
    assert recalculated == full == reopened == [SPILL_ERROR, number(1), BLANK, SPILL_ERROR]


def circular_spill(workbook):
    """A1 =SEQUENCE(3)+C1 recorded over A1:A3 and C1 =A1: a cycle."""
    workbook.set_formula("S", "A1", "=SEQUENCE(3)+C1", dynamic_range="A1:A3")
    workbook.set_formula("S", "C1", "=A1")


@pytest.mark.parametrize("start", ["created", "saved"])
def test_a_literal_typed_into_the_range_of_a_circular_anchor_is_saved_outside_its_range(start):
    workbook = Workbook.create()
    workbook.add_sheet("S")
    circular_spill(workbook)
    if start == "saved":
        workbook.calculate()
        workbook = Workbook.from_bytes(workbook.to_bytes(invalidate_unavailable=True))
    workbook.calculate()
    workbook.set_number("S", "A2", 5)
    workbook.recalculate()
    assert state(workbook, "S", "A1") == "calculation.circular_reference"
    assert state(workbook, "S", "A2") == number(5)
    reopened = Workbook.from_bytes(workbook.to_bytes(invalidate_unavailable=True))
    for session in (workbook, reopened):
        session.calculate()
        # The cycle ends: the typed 5 blocks the spill, in the session and reopened.
        session.set_number("S", "C1", 0)
        report, recalculated, full, saved_again = recalculated_full_and_reopened(session, "S", ["A1", "A2", "A3"])
        assert recalculated == full == saved_again == [SPILL_ERROR, number(5), BLANK]


def fresh_states(workbook, sheet, addresses):
    """The cells of the same workbook saved, reopened and calculated afresh."""
    return reopened_states(workbook, sheet, addresses)[0]


def test_a_circular_spill_stops_being_circular_once_a_literal_stops_it_spilling():
    workbook = Workbook.create()
    workbook.set_formula("Sheet1", "A6", "=TRANSPOSE(B2:F6)", dynamic_range="A6:A7")
    workbook.calculate()
    assert state(workbook, "Sheet1", "A6") == "calculation.circular_reference"
    workbook.set_number("Sheet1", "D6", 10)
    report, recalculated, full, reopened = recalculated_full_and_reopened(workbook, "Sheet1", ["A6", "D6"])
    assert recalculated == full == reopened == [SPILL_ERROR, number(10)]


def test_spill_placement_does_not_hang_on_the_order_of_the_pass():
    workbook = Workbook.create()
    workbook.set_formula("Sheet1", "D4", "=UNIQUE(C1:D3)", dynamic_range="D4:D4")
    workbook.set_formula("Sheet1", "E3", "=SEQUENCE(MAX(1,MIN(3,N(D5))))", dynamic_range="E3:E5")
    workbook.calculate()
    workbook.set_number("Sheet1", "C1", 1)
    cells = ["D4", "E4", "D5", "E5", "E3"]
    report, recalculated, full, reopened = recalculated_full_and_reopened(workbook, "Sheet1", cells)
    assert recalculated == full == reopened == [number(1), number(0), number(0), number(0), number(1)]



# March 2024 starts on a Friday: its grid starts on Sunday 25 February, and
# its days show as text, with blanks outside the month.
CALENDAR = 'LET(d,DATE(2024,3,1),g,SEQUENCE(6,7,d-WEEKDAY(d)+1),IF(MONTH(g)=3,DAY(g)&"",""))'
CALENDAR_ROWS = [["", "", "", "", "", "1", "2"]] + [
    [str(day) if day <= 31 else "" for day in range(first, first + 7)] for first in range(3, 32, 7)]

# Over A1:A3 keys 1..3, B1:C3 two columns to return and D1 a text with three numbers.
SPILLS = [
    ("CHOOSE(2,A1:A3,C1:C3)", [[10.0], [20.0], [30.0]]),
    ("XLOOKUP(2,A1:A3,B1:C3)", [["y", 20.0]]),
    ('REGEXEXTRACT(D1,"[0-9]+",1)', [["1"], ["22"], ["333"]]),
    ('IFERROR(REGEXEXTRACT(D1,"[0-9]+",1),"")', [["1"], ["22"], ["333"]]),
    ('LET(m,REGEXEXTRACT(D1,"[0-9]+",1),INDEX(m,SEQUENCE(2)+1))', [["22"], ["333"]]),
    (CALENDAR, CALENDAR_ROWS),
]
SPILL_COLUMNS = "FGHIJKLMN"


def package_formula(formula):
    """The formula as the application stores it: newer functions and LET names prefixed."""
    formula = re.sub(r"\b(XLOOKUP|REGEXEXTRACT|SEQUENCE|LET)\(", r"_xlfn.\1(", formula)
    return re.sub(r"(?<=[(,])([dgm])(?=[-,)])", r"_xlpm.\1", formula)


def spill_inputs(write_number, write_text):
    for row, (name, amount) in enumerate([("x", 10), ("y", 20), ("z", 30)], start=1):
        write_number(f"A{row}", row)
        write_text(f"B{row}", name)
        write_number(f"C{row}", amount)
    write_text("D1", "a1b22c333")


def opened_spill(formula, recorded="F1:F1"):
    """The formula recorded over a range: its anchor alone, which the result
    outgrows, unless the caller gives the range the result fills."""
    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True})
    sheet = book.add_worksheet("Sheet1")
    spill_inputs(sheet.write_number, sheet.write_string)
    sheet.write_dynamic_array_formula(recorded, "=" + package_formula(formula), None, 0)
    book.close()
    return Workbook.from_bytes(out.getvalue())


def created_spill(formula, _extent):
    workbook = Workbook.create()
    spill_inputs(lambda address, value: workbook.set_number("Sheet1", address, value),
                 lambda address, value: workbook.set_text("Sheet1", address, value))
    workbook.set_formula("Sheet1", "F1", "=" + formula, dynamic_range="F1:F1")
    return workbook


@pytest.mark.parametrize("make", [lambda formula, _extent: opened_spill(formula), opened_spill, created_spill],
                         ids=["opened", "opened_recorded", "created"])
@pytest.mark.parametrize("formula, expected", SPILLS,
                         ids=["choose", "xlookup", "regexextract", "iferror", "let_index", "calendar"])
def test_chosen_found_and_extracted_arrays_spill_and_are_saved_with_their_extent(make, formula, expected):
    rows, columns = len(expected), len(expected[0])
    workbook = make(formula, f"F1:{SPILL_COLUMNS[columns - 1]}{rows}")
    workbook.calculate()
    assert [[shown(workbook, "Sheet1", f"{column}{row}")["value"] for column in SPILL_COLUMNS[:columns]]
            for row in range(1, rows + 1)] == expected
    assert shown_all(workbook, "Sheet1", [f"F{rows + 1}", f"{SPILL_COLUMNS[columns]}1"]) == [BLANK, BLANK]
    saved = openpyxl.load_workbook(io.BytesIO(workbook.to_bytes()))["Sheet1"]
    assert saved["F1"].value.ref == f"F1:{SPILL_COLUMNS[columns - 1]}{rows}"
