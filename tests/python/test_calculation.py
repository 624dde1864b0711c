import datetime
import math
import pathlib

import pytest

from brindlex._native import BrindlexError, Workbook

ROOT = pathlib.Path(__file__).resolve().parents[2]


def code_of(call):
    with pytest.raises(BrindlexError) as raised:
        call()
    return raised.value.code, raised.value.kind, raised.value.details["detail"]


def test_calculate_new_workbook_and_summary_keys():
    workbook = Workbook.create()
    assert workbook.calculation_active() is False
    summary = workbook.calculate()
    assert summary == {"schema_version": 1, "semantic_revision": 0, "formula_count": 0, "value_count": 0,
                       "unavailable_count": 0, "materialized_cell_count": 0}
    assert list(summary) == ["schema_version", "semantic_revision", "formula_count", "value_count",
                             "unavailable_count", "materialized_cell_count"]
    assert workbook.calculation_active() is False
    assert workbook.cancel_calculation() is False


ARGUMENT_ERRORS = [
    (lambda w: w.calculate(today_serial=True), "interop.value.number_invalid"),
    (lambda w: w.calculate(today_serial="1"), "interop.value.number_invalid"),
    (lambda w: w.calculate(now_serial=10**400), "interop.value.number_invalid"),
    (lambda w: w.calculate(arithmetic_semantics="exact"), "interop.calculation.arithmetic_semantics_invalid"),
    (lambda w: w.calculate(financial_solver_semantics="x"),
     "interop.calculation.financial_solver_semantics_invalid"),
    (lambda w: w.recalculate(mode="Full"), "interop.calculation.mode_invalid"),
    (lambda w: w.recalculate(mode="Full", today_serial=True), "interop.calculation.mode_invalid"),
    (lambda w: w.changes_since(-1), "interop.session.revision_or_cursor_invalid"),
    (lambda w: w.changes_since(1.0), "interop.session.revision_or_cursor_invalid"),
    (lambda w: w.changes_since(2**64), "interop.session.revision_or_cursor_invalid"),
    (lambda w: w.changes_since(limit=-1), "interop.page.limit_invalid"),
    (lambda w: w.changes_since(limit=2**32), "interop.page.limit_invalid"),
]


@pytest.mark.parametrize("call, code", ARGUMENT_ERRORS)
def test_argument_errors(call, code):
    assert code_of(lambda: call(Workbook.create())) == (code, "input", None)


@pytest.mark.parametrize("keyword, value, detail_end", [
    ("today_serial", datetime.date(2024, 1, 15),
     "(datetime.date(2024, 1, 15) - datetime.date(1899, 12, 30)).days"),
    ("now_serial", datetime.datetime(2024, 1, 15, 6, 30),
     "(datetime.datetime(2024, 1, 15, 6, 30) - datetime.datetime(1899, 12, 30)) / datetime.timedelta(days=1)"),
])
def test_a_date_given_for_a_serial_is_told_its_conversion(keyword, value, detail_end):
    workbook = Workbook.create()
    workbook.set_formula("Sheet1", "A1", "=TODAY()" if keyword == "today_serial" else "=NOW()")
    for method in (workbook.calculate, workbook.recalculate):
        code, kind, detail = code_of(lambda: method(**{keyword: value}))
        assert (code, kind) == ("interop.value.number_invalid", "input")
        assert detail.startswith(f"{keyword}: a date")
        assert detail.endswith("this workbook's is excel_1900 (dates from 1900-03-01 on): " + detail_end)
    # The expression given computes the serial the keyword takes.
    workbook.calculate(**{keyword: eval(detail_end)})
    assert workbook.read_range("Sheet1", "A1", "A1")["cells"][0]["calculated"]["kind"] == "value"


@pytest.mark.parametrize("call", [
    lambda w: w.calculate(1),
    lambda w: w.recalculate("auto"),
    lambda w: w.recalculate(mode=None),
    lambda w: w.calculate(arithmetic_semantics=None),
    lambda w: w.calculate(bogus=1),
])
def test_binding_type_errors(call):
    with pytest.raises(TypeError):
        call(Workbook.create())


def test_state_errors_from_planning_and_serials():
    workbook = Workbook.create()
    assert code_of(lambda: workbook.recalculate(mode="incremental"))[:2] == ("session.calculation_uninitialized", "state")
    error = code_of(lambda: workbook.calculate(today_serial=math.nan))
    assert error == ("validation.non_finite_number", "validation", None)
    assert code_of(lambda: workbook.calculate(now_serial=math.inf))[0] == "validation.non_finite_number"
    assert workbook.changes_since()["deltas"] == []


def test_recalculate_reports_and_change_log_paging():
    workbook = Workbook.create()
    first = workbook.recalculate(mode="full")
    assert (first["cursor"], first["mode"], first["reason"]) == (1, "full", "full_requested")
    assert list(first) == ["schema_version", "cursor", "base_revision", "result_revision", "mode", "reason",
                           "dirty_count", "evaluated_count", "parsed_formula_count", "changed_cells",
                           "removed_materialized_cells"]
    second = workbook.recalculate()
    assert (second["cursor"], second["mode"], second["reason"], second["changed_cells"]) == (
        2, "incremental", "no_dirty_formulas", [])
    assert workbook.recalculate(mode="incremental")["reason"] == "no_dirty_formulas"
    for _ in range(297):
        workbook.recalculate()
    # 300 commits: the log keeps cursors 45 to 300.
    page = workbook.changes_since(44)
    assert [delta["cursor"] for delta in page["deltas"]] == list(range(45, 145))
    assert (page["requested_cursor"], page["next_cursor"]) == (44, 144)
    page = workbook.changes_since(page["next_cursor"], limit=100)
    assert page["next_cursor"] == 244
    last = workbook.changes_since(250)
    assert [delta["cursor"] for delta in last["deltas"]] == list(range(251, 301)) and last["next_cursor"] is None
    assert workbook.changes_since(200, limit=100)["next_cursor"] is None  # exactly 100 left
    assert workbook.changes_since(1000) == {"schema_version": 1, "requested_cursor": 1000, "next_cursor": None,
                                            "deltas": []}
    assert code_of(lambda: workbook.changes_since(43)) == (
        "session.delta_cursor_expired", "state", "cursor=43, oldest=45")
    assert code_of(lambda: workbook.changes_since(limit=101)) == (
        "session.delta_page_limit_exceeded", "state", "requested=101, limit=100")
    assert len(workbook.changes_since(limit=100)["deltas"]) == 100


def test_empty_log_has_no_expiry_check():
    page = Workbook.create().changes_since(5)
    assert page == {"schema_version": 1, "requested_cursor": 5, "next_cursor": None, "deltas": []}


def formula_book(formulas, rows=0):
    import io

    import xlsxwriter

    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True})
    sheet = book.add_worksheet("S")
    other = book.add_worksheet("T")
    other.write("A1", 5)
    for address, formula in formulas:
        sheet.write_formula(address, formula)
    for row in range(rows):
        sheet.write_number(row, 3, row)
        sheet.write_formula(row, 4, f"=D{row + 1}*2+E{row}" if row else "=D1*2")
    book.close()
    return out.getvalue()


def test_calculate_then_read_calculated_values():
    workbook = Workbook.from_bytes(formula_book([("A1", "=1+2"), ("A2", "=A1*T!A1"), ("A3", "=1/0"),
                                                 ("A4", "=A5"), ("A5", "=A4")]))
    summary = workbook.calculate()
    assert (summary["formula_count"], summary["semantic_revision"]) == (5, 0)
    assert summary["formula_count"] == summary["value_count"] + summary["unavailable_count"]
    cells = workbook.read_range("S", "A1", "A5")["cells"]
    assert cells[0]["calculated"] == {"kind": "value", "value": {"kind": "number", "value": 3.0}}
    assert cells[1]["calculated"] == {"kind": "value", "value": {"kind": "number", "value": 15.0}}
    assert cells[2]["calculated"] == {"kind": "value", "value": {"kind": "error", "value": "#DIV/0!"}}
    assert cells[3]["calculated"]["kind"] == "unavailable"
    assert cells[3]["calculated"]["code"] == "calculation.circular_reference"
    assert list(cells[3]["calculated"]) == ["kind", "code", "message", "detail"]
    report = workbook.changes_since()["deltas"][0]
    changed = report["changed_cells"][0]
    assert list(changed) == ["cell", "origin", "anchor", "range", "result"]
    assert changed["cell"] == {"sheet_id": 1, "sheet_name": "S", "address": "A1"}
    assert (changed["origin"], changed["anchor"], changed["range"]) == ("direct_formula", None, None)


def test_cancel_from_a_second_thread_ends_the_calculation_promptly():
    import threading
    import time

    workbook = Workbook.from_bytes(formula_book([], rows=60000))
    outcome = []

    def calculate():
        try:
            workbook.recalculate(mode="full")
            outcome.append("committed")
        except BrindlexError as error:
            outcome.append(error.code)

    thread = threading.Thread(target=calculate)
    thread.start()
    deadline = time.monotonic() + 30
    while not outcome and time.monotonic() < deadline:
        try:
            if workbook.calculation_active():
                workbook.cancel_calculation()
                break
        except BrindlexError as error:
            assert error.code == "interop.session.unavailable"
    thread.join(timeout=30)
    assert not thread.is_alive()
    assert outcome in (["session.cancelled"], ["committed"])
    assert workbook.calculation_active() is False
    workbook.recalculate(mode="full")  # the session is usable afterwards
    assert workbook.read_range("S", "E2", "E2")["cells"][0]["calculated"]["value"]["value"] == 2.0


def test_today_and_now_read_the_clock_values_given_to_calculate():
    workbook = Workbook.from_bytes(formula_book([("A1", "=TODAY()"), ("A2", "=NOW()-TODAY()"),
                                                 ("A3", "=YEAR(TODAY())")]))
    workbook.calculate(today_serial=45000.0, now_serial=45000.25)
    cells = workbook.read_range("S", "A1", "A3")["cells"]
    assert [cell["calculated"]["value"]["value"] for cell in cells] == [45000.0, 0.25, 2023.0]
    workbook.recalculate(mode="full", today_serial=46000.0, now_serial=46000.5)
    cells = workbook.read_range("S", "A1", "A3")["cells"]
    assert [cell["calculated"]["value"]["value"] for cell in cells] == [46000.0, 0.5, 2025.0]


def test_spill_members_in_the_report_and_in_read_range():
    import io

    import xlsxwriter

    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True})
    sheet = book.add_worksheet("S")
    sheet.write_column("A1", [1, 2, 3])
    sheet.write_dynamic_array_formula("C1:C3", "=A1:A3*10")
    book.close()
    workbook = Workbook.from_bytes(out.getvalue())
    report = workbook.recalculate()
    anchor = {"sheet_id": 1, "sheet_name": "S", "address": "C1"}
    assert report["changed_cells"] == [
        {"cell": {"sheet_id": 1, "sheet_name": "S", "address": f"C{row}"}, "origin": "dynamic_spill",
         "anchor": anchor, "range": "C1:C3", "result": {"kind": "value", "value": {"kind": "number", "value": value}}}
        for row, value in ((1, 10.0), (2, 20.0), (3, 30.0))]
    assert workbook.calculate()["materialized_cell_count"] == 3
    cells = workbook.read_range("S", "C2", "C3")["cells"]
    assert [cell["calculated"]["value"]["value"] for cell in cells] == [20.0, 30.0]
    assert [cell["source_value_state"] for cell in cells] == ["literal", "literal"]


def test_each_changed_cell_of_the_report_names_its_own_sheet_and_origin():
    # Cells of two sheets and of two origins, interleaved in key order: each
    # entry's texts are its own, whatever the entry before it held.
    import io

    import xlsxwriter

    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True})
    first = book.add_worksheet("First")
    first.write_formula("A1", "=1+1")
    first.write_dynamic_array_formula("B1:B2", "=SEQUENCE(2)")
    first.write_formula("C2", "=2+2")
    second = book.add_worksheet("Second sheet")
    second.write_formula("A1", "=3+3")
    book.close()
    report = Workbook.from_bytes(out.getvalue()).recalculate()
    assert [(cell["cell"]["sheet_name"], cell["cell"]["address"], cell["origin"]) for cell in report["changed_cells"]] == [
        ("First", "A1", "direct_formula"), ("First", "B1", "dynamic_spill"), ("First", "B2", "dynamic_spill"),
        ("First", "C2", "direct_formula"), ("Second sheet", "A1", "direct_formula")]


def test_a_spill_recorded_smaller_than_its_result_is_placed_in_full():
    import io

    import xlsxwriter

    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True})
    sheet = book.add_worksheet("S")
    sheet.write_column("A1", [1, 2, 3])
    sheet.write_dynamic_array_formula("C1", "=A1:A3*10")  # recorded as C1:C1
    sheet.write_dynamic_array_formula("E1:E2", "=A1:A3*10")  # E2 holds a cached 0
    book.close()
    workbook = Workbook.from_bytes(out.getvalue())
    workbook.calculate()
    for column in "CE":
        cells = workbook.read_range("S", f"{column}1", f"{column}3")["cells"]
        assert [cell["calculated"]["value"]["value"] for cell in cells] == [10.0, 20.0, 30.0]


def test_a_second_calculation_supersedes_a_running_one():
    import threading
    import time

    workbook = Workbook.from_bytes(formula_book([], rows=60000))
    outcome = []

    def calculate():
        while True:
            try:
                workbook.recalculate(mode="full")
                outcome.append("committed")
            except BrindlexError as error:
                if error.code == "interop.session.unavailable":  # met the other thread's short call
                    continue
                outcome.append((error.code, str(error)))
            return

    thread = threading.Thread(target=calculate)
    thread.start()
    later = None
    deadline = time.monotonic() + 60
    while later is None and time.monotonic() < deadline:
        try:
            if outcome or workbook.calculation_active():
                later = workbook.recalculate(mode="full")
        except BrindlexError as error:
            assert error.code == "interop.session.unavailable"
    thread.join(timeout=60)
    assert not thread.is_alive() and later is not None
    assert outcome[0] in ("committed", ("session.cancelled", "calculation was cancelled"),
                          ("session.cancelled", "calculation request was cancelled or superseded"))
    cursors = [delta["cursor"] for delta in workbook.changes_since()["deltas"]]
    assert cursors[-1] == later["cursor"] and len(cursors) == (2 if outcome[0] == "committed" else 1)
    assert workbook.calculation_active() is False


def test_an_edit_during_a_calculation_makes_it_stale_and_keeps_the_one_installed():
    """The calculation lets go of the workbook while it evaluates: reads and an
    edit from another thread go ahead, the edit stops it with
    "session.stale_result", and the calculation installed before stays (an
    incremental run after needs it)."""
    import threading
    import time

    workbook = Workbook.create()
    workbook.apply_changes(0, [{"kind": "set_formula", "sheet": "Sheet1", "address": f"A{row}",
                                "formula": f"=SUMPRODUCT(SEQUENCE(3000,1,{row})^2)"} for row in range(1, 20001)])
    workbook.calculate()
    calculated = workbook.read_range("Sheet1", "A1", "A1")["cells"][0]["calculated"]
    outcome = []

    def calculate():
        try:
            workbook.recalculate(mode="full")
            outcome.append("committed")
        except BrindlexError as error:
            outcome.append((error.code, error.details["detail"]))

    thread = threading.Thread(target=calculate)
    thread.start()
    seen = None
    deadline = time.monotonic() + 60
    while seen is None and time.monotonic() < deadline and thread.is_alive():
        try:
            if workbook.calculation_active():
                seen = (workbook.read_range("Sheet1", "A1", "A1")["cells"][0]["calculated"],
                        workbook.summary()["semantic_revision"])
                workbook.set_number("Sheet1", "Z1", 1)
        except BrindlexError as error:
            assert error.code == "interop.session.unavailable"  # met the calculation starting
    thread.join(timeout=60)
    assert not thread.is_alive()
    assert seen == (calculated, 1), "the edit did not come while the calculation ran"
    assert outcome == [("session.stale_result", "calculated=1, current=2")]
    assert workbook.calculation_active() is False
    assert len(workbook.changes_since()["deltas"]) == 1
    report = workbook.recalculate(mode="incremental")
    assert (report["base_revision"], report["result_revision"], report["mode"]) == (1, 2, "incremental")


def test_the_docs_name_every_code_a_calculation_raises_and_what_holds_on_threads():
    readme = " ".join((ROOT / "README.md").read_text(encoding="utf-8").split())
    threads = readme.split("A calculation is the exception, by design", 1)[1].split("## Batches across machines", 1)[0]
    assert "session.stale_result" in threads and "calculated=1, current=2" in threads
    codes = ["interop.value.number_invalid", "validation.non_finite_number",
             "interop.calculation.arithmetic_semantics_invalid",
             "interop.calculation.financial_solver_semantics_invalid", "interop.session.unavailable",
             "interop.session.closed", "interop.calculation.request_id_exhausted",
             "session.state_revision_mismatch", "session.cancelled", "session.stale_result",
             "session.evaluation_limit_exceeded", "session.delta_limit_exceeded"]
    for method in (Workbook.calculate, Workbook.recalculate):
        missing = [code for code in codes if f'"{code}"' not in method.__doc__]
        assert missing == [], method.__name__
    recalculate_only = ["interop.calculation.mode_invalid", "session.calculation_uninitialized",
                        "session.incremental_unsafe"]
    assert all(f'"{code}"' in Workbook.recalculate.__doc__ for code in recalculate_only)
    # A NaN serial is refused as the docs say, before anything starts.
    with pytest.raises(BrindlexError) as raised:
        Workbook.create().calculate(today_serial=math.nan)
    assert raised.value.code == "validation.non_finite_number"


@pytest.fixture
def default_sigint_handler():
    """Python's own SIGINT handler for the test's length: a process started in
    the background by a non-interactive shell inherits SIGINT ignored, and
    then Python installs no handler and Ctrl-C raises nothing."""
    import signal

    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


@pytest.mark.parametrize("run", [lambda w: w.calculate(), lambda w: w.recalculate(mode="full")])
def test_ctrl_c_cancels_the_running_calculation_and_raises_keyboard_interrupt(run, default_sigint_handler):
    import signal
    import threading
    import time

    # About a second of evaluation per cell, ten cells: far longer than the bound.
    workbook = Workbook.create()
    for row in range(1, 11):
        workbook.set_formula("Sheet1", f"A{row}", "=SUM(MAKEARRAY(1000,1000,LAMBDA(r,c,r*c)))")
    sent = []

    def interrupt_once_running():
        while True:
            try:
                if workbook.calculation_active():
                    break
            except BrindlexError as error:
                assert error.code == "interop.session.unavailable"
            time.sleep(0.001)
        sent.append(time.monotonic())
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)

    sender = threading.Thread(target=interrupt_once_running)
    sender.start()
    with pytest.raises(KeyboardInterrupt):
        run(workbook)
    raised = time.monotonic()
    sender.join(timeout=60)
    assert raised - sent[0] < 0.2
    # As after cancel_calculation: nothing committed, no calculation active,
    # and the session usable.
    assert workbook.calculation_active() is False
    assert workbook.changes_since()["deltas"] == []
    for row in range(1, 11):
        workbook.set_number("Sheet1", f"A{row}", row)
    workbook.set_formula("Sheet1", "B1", "=SUM(A1:A10)")
    assert workbook.calculate()["formula_count"] == 1
    assert workbook.read_range("Sheet1", "B1", "B1")["cells"][0]["calculated"]["value"]["value"] == 55.0


def test_a_sigint_handler_of_the_program_s_own_leaves_the_calculation_running():
    import signal
    import threading
    import time

    workbook = Workbook.create()
    workbook.set_formula("Sheet1", "A1", "=SUM(MAKEARRAY(500,500,LAMBDA(r,c,r*c)))")
    seen = []
    previous = signal.signal(signal.SIGINT, lambda number, frame: seen.append(number))

    def interrupt_once_running():
        while True:
            try:
                if workbook.calculation_active():
                    break
            except BrindlexError:
                pass
            time.sleep(0.001)
        signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)

    sender = threading.Thread(target=interrupt_once_running)
    try:
        sender.start()
        assert workbook.calculate()["value_count"] == 1
        sender.join(timeout=60)
        deadline = time.monotonic() + 10
        while not seen and time.monotonic() < deadline:  # the handler runs between bytecodes
            time.sleep(0.001)
    finally:
        signal.signal(signal.SIGINT, previous)
    assert seen == [signal.SIGINT]
    assert workbook.read_range("Sheet1", "A1", "A1")["cells"][0]["calculated"]["value"]["value"] == 15687562500.0


def test_sum_over_the_spill_of_an_xlsxwriter_anchor():
    # The writer flags C1 as a dynamic array through its metadata part and
    # stores C1# as _xlfn.ANCHORARRAY(C1); the readers get the spill's values.
    import io

    import xlsxwriter

    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True})
    sheet = book.add_worksheet("S")
    sheet.write_column("A1", [3, 1, 2])
    sheet.write_dynamic_array_formula("C1:C3", "=SORT(A1:A3)")
    sheet.write_formula("D1", "=SUM(_xlfn.ANCHORARRAY(C1))")
    sheet.write_formula("D2", "=SUM(C1#)")
    sheet.write_formula("D3", "=ROWS(ANCHORARRAY(C1))")
    book.close()
    workbook = Workbook.from_bytes(out.getvalue())
    workbook.calculate()
    cells = workbook.read_range("S", "D1", "D3")["cells"]
    assert [cell["calculated"]["value"]["value"] for cell in cells] == [6.0, 6.0, 3.0]
    workbook.set_number("S", "A1", 10)
    workbook.recalculate()
    cells = workbook.read_range("S", "C3", "D3")["cells"]
    assert [cell["calculated"]["value"]["value"] for cell in cells] == [10.0, 3.0]
    assert workbook.read_range("S", "D1", "D1")["cells"][0]["calculated"]["value"]["value"] == 13.0


# Stored workbooks: rounding as numbers show, nested subtotals, a table's own
# column references and a column name with a trailing space, each checked
# against fixed values and, where LibreOffice computes them, against it.

ROUNDING_FORMULAS = [
    ("ROUND(1.005,2)", 1.01), ("ROUND(-1.005,2)", -1.01), ("ROUND(2.5,0)", 3.0),
    ("ROUND(1.05*(0.0284+0.0046)-0.0284,4)", 0.0063), ("ROUNDUP(0.1*3,1)", 0.3), ("ROUNDUP(1.1-1,1)", 0.1),
    ("ROUNDDOWN(0.3/0.1,0)", 3.0), ("INT(0.3/0.1)", 3.0), ("TRUNC(4.35*100)", 435.0),
    ("CEILING(0.1*3,0.1)", 0.3), ("FLOOR(0.3/0.1,1)", 3.0), ("ISO.CEILING(0.1*3,0.1)", 0.3),
    ("MROUND(0.1*3,0.1)", 0.3),
]

# Function rules against the values workbooks store, on sheet R: A1:A10 hold
# 1 to 10; G2:G9 23, "23", TRUE, 1, -23, "hey", FALSE, 123 beside H2:H9 = 1 to
# 8; Y2:Y8 #N/A, 12, #DIV/0!, #N/A, 0, "", ""; Z1:Z4 5, "5", blank, "x".
# LibreOffice computes each of these alike but those of LIBREOFFICE_DIFFERS.
RULE_FORMULAS = [
    ("YEARFRAC(44921,44561,2)", 1.0), ("YEARFRAC(44921,44561,1)", 360 / 365),
    ("CEILING(10,0)", 0.0), ("CEILING(-10,0)", 0.0), ("_xlfn.CEILING.MATH(10,0)", 0.0), ("ISO.CEILING(10,0)", 0.0),
    ("FLOOR(PI(),PI())", math.pi), ("FLOOR(1/3,1/3)", 1 / 3), ("_xlfn.FLOOR.MATH(PI(),PI())", math.pi),
    ("_xlfn.FLOOR.PRECISE(PI(),PI())", math.pi), ("CEILING(PI(),PI())", math.pi), ("FLOOR(2/3,1/3)", 2 / 3),
    ('COUNTIF(G2:G15,">=23")', 2.0), ('COUNTIF(G2:G15,"<>23")', 13.0), ('SUMIF(G2:G15,">=23",H2:H15)', 9.0),
    ('_xlfn.MAXIFS(H2:H15,G2:G15,">=23")', 8.0), ('COUNTIF(Y2:Y8,"<>")', 7.0), ('COUNTIF(Y2:Y8,"")', 2.0),
    ('COUNTIF(Z1:Z4,"5")', 2.0), ("LCM(Z4,10)", "#VALUE!"), ("GCD(Z2,10)", 5.0),
    ('TEXT(-0.0001,"0")', "0"), ('TEXT(1.23456E+19,"0")', "12345600000000000000"),
    ('TEXT(-1.23456E+19,"#,##0")', "-12,345,600,000,000,000,000"),
    ("MONTH(2958465.99998843)", 12.0), ("YEAR(2958465.99998843)", 9999.0), ("DAY(2958465.99998843)", 31.0),
    ("WEEKDAY(2958465.5)", 6.0), ("EDATE(2958465.5,0)", 2958465.0), ("EOMONTH(2958465.5,0)", 2958465.0),
    ("_xlfn.QUARTILE.INC(A1:A10,1.3)", 3.25), ("QUARTILE(A1:A10,4.5)", 10.0),
    # A payment type other than 0 is 1: payments at the start of each period.
    ("PMT(0.2,3,-200,10,5)", 76.83150183150184), ("FV(0.2,3,-50,100,5)", 45.59999999999994),
    ("PV(0.2,3,-50,100,5)", 68.51851851851848), ("IPMT(0.2,2,3,-200,10,5)", 24.633699633699635),
    ("PPMT(0.2,2,3,-200,10,5)", 52.197802197802204), ("NPER(0.1,-100,1000,0,5)", 25.158857928096786),
    ('AND("0")', "#VALUE!"), ('OR("0")', "#VALUE!"),
]

# LibreOffice leaves the text "23" out of "<>23" as it leaves out the number.
LIBREOFFICE_DIFFERS = {'COUNTIF(G2:G15,"<>23")'}

# Column D holds 5, 3 and formulas; column E aggregates them.
SUBTOTAL_FORMULAS = [
    ("D3", "SUBTOTAL(9,D1:D2)", 8.0), ("D4", "1+SUBTOTAL(9,D1:D2)", 9.0), ("D5", "SUM(D1:D2)", 8.0),
    ("D6", "IF(TRUE,SUBTOTAL(102,D1:D2),0)", 2.0),
    ("E1", "SUBTOTAL(9,D1:D3)", 8.0), ("E2", "SUBTOTAL(9,D1:D4)", 8.0), ("E3", "SUBTOTAL(109,D1:D6)", 16.0),
    ("E4", "SUBTOTAL(2,D1:D6)", 3.0), ("E5", "SUBTOTAL(3,D1:D6)", 3.0), ("E6", "SUBTOTAL(4,D1:D6)", 8.0),
    ("E7", "SUBTOTAL(1,D1:D4)", 4.0), ("E8", "SUM(D1:D6)", 35.0),
]

# Formulas outside the table, by the table's name: LibreOffice computes these.
NAMED_TABLE_FORMULAS = [
    ("G1", "SUBTOTAL(103,Sales[Name ])", 3.0), ("G2", "COUNTA(Sales[[Name ]])", 3.0),
    ("G3", "Sales[[#Totals],[Amount]]", 35.0), ("G4", "SUM(Sales[Double])", 70.0),
    ("G5", "ROWS(Sales[Name ])", 3.0),
]


def stored_book():
    import io

    import xlsxwriter

    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True})
    sheet = book.add_worksheet("S")
    for row, (formula, _) in enumerate(ROUNDING_FORMULAS):
        sheet.write_formula(row, 0, "=" + formula)
    sheet.write_number("D1", 5)
    sheet.write_number("D2", 3)
    for address, formula, _ in SUBTOTAL_FORMULAS:
        sheet.write_formula(address, "=" + formula)
    table = book.add_worksheet("T")
    table.write_row("A1", ["Name ", "Amount"])
    for row, (name, amount) in enumerate([("a", 10), ("b", 20), ("c", 5)], start=1):
        table.write_row(row, 0, [name, amount])
    # The totals row is SUBTOTAL(109,[Amount]); Double is [Amount]*2 and
    # Share [@[Amount]]/SUM([Amount]) in every data row.
    table.add_table("A1:D5", {"name": "Sales", "total_row": True, "columns": [
        {"header": "Name ", "total_string": "Total"},
        {"header": "Amount", "total_function": "sum"},
        {"header": "Double", "formula": "=[Amount]*2", "total_function": "sum"},
        {"header": "Share", "formula": "=[@[Amount]]/SUM([Amount])"}]})
    for address, formula, _ in NAMED_TABLE_FORMULAS:
        table.write_formula(address, "=" + formula)
    rules = book.add_worksheet("R")
    rules.write_column("A1", range(1, 11))
    rules.write_column("G2", [23, "23", True, 1, -23, "hey", False, 123])
    rules.write_column("H2", range(1, 9))
    for row, formula in enumerate(["NA()", "12", "1/0", "NA()", "0", '""', '""'], start=1):
        rules.write_formula(row, 24, "=" + formula)
    rules.write_number("Z1", 5)
    rules.write_string("Z2", "5")
    rules.write_string("Z4", "x")
    for row, (formula, _) in enumerate(RULE_FORMULAS):
        rules.write_formula(row, 1, "=" + formula)
    book.close()
    return out.getvalue()


def number_at(workbook, sheet, address):
    calculated = workbook.read_range(sheet, address, address)["cells"][0]["calculated"]
    assert calculated["kind"] == "value" and calculated["value"]["kind"] == "number", (address, calculated)
    return calculated["value"]["value"]


def value_at(workbook, sheet, address):
    calculated = workbook.read_range(sheet, address, address)["cells"][0]["calculated"]
    assert calculated["kind"] == "value", (address, calculated)
    return calculated["value"]["value"]


def test_function_rules_give_the_stored_values():
    workbook = Workbook.from_bytes(stored_book())
    workbook.calculate()
    got = [value_at(workbook, "R", f"B{row}") for row in range(1, len(RULE_FORMULAS) + 1)]
    assert got == [expected for _, expected in RULE_FORMULAS]


def test_rounding_reads_numbers_as_they_show():
    workbook = Workbook.from_bytes(stored_book())
    workbook.calculate()
    got = [number_at(workbook, "S", f"A{row + 1}") for row in range(len(ROUNDING_FORMULAS))]
    assert got == [expected for _, expected in ROUNDING_FORMULAS]


def test_subtotal_leaves_out_cells_holding_subtotals():
    workbook = Workbook.from_bytes(stored_book())
    workbook.calculate()
    got = {address: number_at(workbook, "S", address) for address, _, _ in SUBTOTAL_FORMULAS}
    assert got == {address: expected for address, _, expected in SUBTOTAL_FORMULAS}
    # The incremental road leaves them out too.
    workbook.set_number("S", "D1", 6)
    assert workbook.recalculate()["mode"] == "incremental"
    assert [number_at(workbook, "S", address) for address in ("E1", "E3", "E8")] == [9.0, 18.0, 39.0]


def test_table_column_references_in_and_around_a_table():
    workbook = Workbook.from_bytes(stored_book())
    assert [column["name"] for column in workbook.summary()["sheets"][1]["tables"][0]["columns"]] == [
        "Name ", "Amount", "Double", "Share"]
    workbook.calculate()
    # [Amount]*2 still reads its own row; SUBTOTAL(109,[Amount]) and
    # SUM([Amount]) take the column's data rows.
    assert [number_at(workbook, "T", f"C{row}") for row in (2, 3, 4)] == [20.0, 40.0, 10.0]
    assert [number_at(workbook, "T", address) for address in ("B5", "C5")] == [35.0, 70.0]
    assert number_at(workbook, "T", "D3") == 20 / 35
    assert {address: number_at(workbook, "T", address) for address, _, _ in NAMED_TABLE_FORMULAS} == {
        address: expected for address, _, expected in NAMED_TABLE_FORMULAS}
    # An edited column cell reaches the totals through the incremental road.
    workbook.set_number("T", "B3", 30)
    report = workbook.recalculate()
    assert report["mode"] == "incremental"
    assert [number_at(workbook, "T", address) for address in ("B5", "C3", "C5", "G3")] == [45.0, 60.0, 90.0, 45.0]
    assert number_at(workbook, "T", "D2") == 10 / 45


def test_a_stored_column_name_with_a_trailing_space_survives_a_save():
    import io

    import openpyxl

    workbook = Workbook.from_bytes(stored_book())
    workbook.calculate()
    data = workbook.to_bytes()
    reopened = Workbook.from_bytes(data)
    assert reopened.summary()["sheets"][1]["tables"][0]["columns"][0]["name"] == "Name "
    reopened.calculate()
    assert number_at(reopened, "T", "G1") == 3.0
    table = openpyxl.load_workbook(io.BytesIO(data))["T"].tables["Sales"]
    assert [column.name for column in table.tableColumns][:2] == ["Name ", "Amount"]
    # An edit still may not give a column such a name.
    table_id = reopened.summary()["sheets"][1]["tables"][0]["id"]
    column_id = reopened.summary()["sheets"][1]["tables"][0]["columns"][1]["id"]
    with pytest.raises(BrindlexError) as raised:
        reopened.apply_changes_v2(reopened.summary()["semantic_revision"], [
            {"kind": "rename_table_column", "table_id": table_id, "column_id": column_id, "new_name": "Amount "}])
    assert raised.value.code == "validation.table_column_name_space_boundary"


def recalculated_by_libreoffice(source):
    """The package at `source` as LibreOffice saves it after calculating every
    formula on load (a package's own cached values would be kept otherwise),
    read by openpyxl for its values; skips the test without LibreOffice."""
    import shutil
    import subprocess

    import openpyxl

    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if soffice is None:
        pytest.skip("LibreOffice (soffice) is not installed")
    profile = source.parent / "profile"
    (profile / "user").mkdir(parents=True)
    (profile / "user" / "registrymodifications.xcu").write_text(
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<oor:items xmlns:oor="http://openoffice.org/2001/registry" '
        'xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">'
        '<item oor:path="/org.openoffice.Office.Calc/Formula/Load">'
        '<prop oor:name="OOXMLRecalcMode" oor:op="fuse"><value>0</value></prop></item></oor:items>\n')
    out = source.parent / "out"
    subprocess.run([soffice, f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", "xlsx",
                    "--outdir", str(out), str(source)], check=True, capture_output=True, timeout=300)
    return openpyxl.load_workbook(out / source.name, data_only=True)


def test_stored_workbook_values_agree_with_libreoffice(tmp_path):
    source = tmp_path / "stored.xlsx"
    source.write_bytes(stored_book())
    office = recalculated_by_libreoffice(source)
    workbook = Workbook.from_bytes(source.read_bytes())
    workbook.calculate()
    cells = [("S", f"A{row + 1}") for row in range(len(ROUNDING_FORMULAS))]
    cells += [("S", address) for address, _, _ in SUBTOTAL_FORMULAS]
    # LibreOffice gives #NAME? for the table-less [Amount] and [Double] that
    # the totals row and Double hold, so not for what reads them.
    cells += [("T", address) for address, _, _ in NAMED_TABLE_FORMULAS if address not in ("G3", "G4")]
    # LibreOffice writes 15 significant digits.
    ours = {cell: float(f"{number_at(workbook, *cell):.15g}") for cell in cells}
    theirs = {(sheet, address): office[sheet][address].value for sheet, address in cells}
    assert ours == theirs
    rule_cells = [("R", f"B{row}") for row, (formula, _) in enumerate(RULE_FORMULAS, start=1)
                  if formula not in LIBREOFFICE_DIFFERS]
    ours = {}
    for cell in rule_cells:
        value = value_at(workbook, *cell)
        ours[cell] = float(f"{value:.15g}") if isinstance(value, float) else value
    assert ours == {cell: office[cell[0]][cell[1]].value for cell in rule_cells}



# Rows hidden in the source: on H row 3 with no filter; on F rows 4 to 6
# inside the sheet's auto-filter A2:B6 and row 8 outside it; on T row 3 inside
# the table's filter, whose totals row takes a standard deviation. 1 to 11
# leave out the hidden rows of a sheet that filters, wherever they stand, as
# the application does; 101 to 111 every hidden row.
HIDDEN_ROW_VALUES = {
    ("H", "D1"): 11.0, ("H", "D2"): 111.0,
    ("F", "B7"): 4.0, ("F", "D1"): 4.0, ("F", "D2"): 4.0, ("F", "D3"): 16.0, ("F", "D4"): 4.0,
    ("F", "D5"): 4.0, ("F", "D6"): 4.0,
    ("T", "B5"): math.sqrt(12.5), ("T", "D1"): 15.0, ("T", "D2"): math.sqrt(12.5), ("T", "D3"): 12.5,
}
HIDDEN_ROWS = {"H": {3}, "F": {4, 5, 6, 8}, "T": {3}}


def hidden_rows_book():
    import io

    import openpyxl
    from openpyxl.worksheet.filters import AutoFilter
    from openpyxl.worksheet.table import Table, TableColumn

    book = openpyxl.Workbook()
    plain = book.active
    plain.title = "H"
    for row, value in zip((2, 3, 4), (1, 100, 10)):
        plain.cell(row, 2, value)
    plain["D1"] = "=SUBTOTAL(109,B2:B4)"
    plain["D2"] = "=SUBTOTAL(9,B2:B4)"
    filtered = book.create_sheet("F")
    filtered.append([])
    filtered.append(["Item", "Amount"])
    for row, value in zip(range(3, 7), (4, 5, 3, 4)):
        filtered.append([f"i{row}", value])
    filtered.auto_filter.ref = "A2:B6"
    filtered.auto_filter.add_filter_column(0, ["i3"])  # a filter without a column would filter nothing
    filtered["B7"] = "=SUBTOTAL(9,B3:B6)"  # left out of the subtotals below
    filtered["B8"] = 7
    for address, formula in (("D1", "SUBTOTAL(9,B3:B6)"), ("D2", "SUBTOTAL(109,B3:B6)"), ("D3", "SUM(B3:B6)"),
                             ("D4", "SUBTOTAL(9,B3:B8)"), ("D5", "SUBTOTAL(109,B3:B8)"),
                             ("D6", "SUBTOTAL(101,B3:B8)")):
        filtered[address] = "=" + formula
    table = book.create_sheet("T")
    table.append(["Name", "Amount"])
    for name, amount in (("a", 10), ("b", 20), ("c", 5)):
        table.append([name, amount])
    table["A5"] = "Total"
    table["B5"] = "=SUBTOTAL(107,Sales[Amount])"
    sales = Table(displayName="Sales", ref="A1:B5", totalsRowCount=1)
    sales.tableColumns = [TableColumn(id=1, name="Name", totalsRowLabel="Total"),
                          TableColumn(id=2, name="Amount", totalsRowFunction="stdDev")]
    sales.autoFilter = AutoFilter(ref="A1:B4")
    sales.autoFilter.add_filter_column(0, ["a", "c"])
    table.add_table(sales)
    table["D1"] = "=SUBTOTAL(9,Sales[Amount])"
    table["D2"] = "=SUBTOTAL(7,B2:B4)"
    table["D3"] = "=SUBTOTAL(10,B2:B4)"
    for sheet, rows in HIDDEN_ROWS.items():
        for row in rows:
            book[sheet].row_dimensions[row].hidden = True
    out = io.BytesIO()
    book.save(out)
    return out.getvalue()


def hidden_rows_of(data):
    import io

    import openpyxl

    book = openpyxl.load_workbook(io.BytesIO(data))
    return {sheet: {row for row, dimension in book[sheet].row_dimensions.items() if dimension.hidden}
            for sheet in HIDDEN_ROWS}


def test_subtotal_leaves_out_the_rows_a_filter_or_the_sheet_hides_and_saves_keep_them_hidden():
    import io

    import openpyxl

    workbook = Workbook.from_bytes(hidden_rows_book())
    workbook.calculate()
    assert {cell: number_at(workbook, *cell) for cell in HIDDEN_ROW_VALUES} == HIDDEN_ROW_VALUES
    # The save of the calculated values keeps the rows hidden and caches what was calculated.
    saved = workbook.to_bytes()
    assert hidden_rows_of(saved) == HIDDEN_ROWS
    cached = openpyxl.load_workbook(io.BytesIO(saved), data_only=True)
    assert {(sheet, address): cached[sheet][address].value for sheet, address in HIDDEN_ROW_VALUES} == pytest.approx(
        HIDDEN_ROW_VALUES)
    assert openpyxl.load_workbook(io.BytesIO(saved))["F"].auto_filter.ref == "A2:B6"
    # An edit of a filtered sheet: the incremental road, then a save that rewrites the sheet's rows.
    workbook.set_number("F", "B3", 6)
    workbook.set_number("F", "B5", 50)
    assert workbook.recalculate()["mode"] == "incremental"
    assert [number_at(workbook, "F", address) for address in ("D1", "D3", "D4")] == [6.0, 65.0, 6.0]
    edited = workbook.to_bytes()
    assert hidden_rows_of(edited) == HIDDEN_ROWS
    reopened = Workbook.from_bytes(edited)
    reopened.calculate()
    assert [number_at(reopened, "F", address) for address in ("D1", "D2", "D3")] == [6.0, 6.0, 65.0]


def test_subtotal_over_hidden_rows_agrees_with_libreoffice(tmp_path):
    source = tmp_path / "hidden.xlsx"
    source.write_bytes(hidden_rows_book())
    office = recalculated_by_libreoffice(source)
    workbook = Workbook.from_bytes(source.read_bytes())
    workbook.calculate()
    # LibreOffice keeps F's row 8, hidden outside the filter's rows, in
    # SUBTOTAL(9,…); the application leaves it out.
    cells = [cell for cell in HIDDEN_ROW_VALUES if cell != ("F", "D4")]
    # LibreOffice writes 15 significant digits.
    ours = {cell: float(f"{number_at(workbook, *cell):.15g}") for cell in cells}
    assert ours == {(sheet, address): office[sheet][address].value for sheet, address in cells}


# A1:A4 = 5, 3, 0, 7 and B1:B3 = "abcd", "x", "hello". Each formula with the
# range of its array formula (None: an ordinary formula) and the values that
# cover that range.
LIFTED_FORMULAS = [
    ("D1", None, "=SUMPRODUCT(IFERROR(A1:A4*1,0))", [15.0]),
    ("D2", None, "=SUMPRODUCT(--(LEN(B1:B3)>3))", [2.0]),
    ("D3", None, "=SUMPRODUCT(ROUND(A1:A4/3,0))", [5.0]),
    ("D4", None, '=SUMPRODUCT(--ISNUMBER(SEARCH("l",B1:B3)))', [1.0]),
    ("D5", "D5", '=TEXTJOIN(",",TRUE,UPPER(B1:B3))', ["ABCD,X,HELLO"]),
    ("D6", None, "=LEN(B1:B3)", ["#VALUE!"]),  # implicit intersection outside rows 1-3
    ("E1", "E1:E3", "=LEN(B1:B3)", [4.0, 1.0, 5.0]),
    ("F1", "F1:F3", "=UPPER(B1:B3)", ["ABCD", "X", "HELLO"]),
    ("G1", "G1", "=SUM(IFERROR(1/A1:A4,0))", [1 / 5 + 1 / 3 + 1 / 7]),
    ("H2", "H2:I2", '=IFERROR(A2:B2,"ERROR")', [3.0, "x"]),
    ("J1", "J1:J4", "=ROUND(A1:A4/3,{0;1;2;3})", [2.0, 1.0, 0.0, 2.333]),
    # Array values at reference arguments, and ROW and COLUMN of several cells.
    ("K1", None, "=ROWS({1;2;3})", [3.0]),
    ("K2", None, "=COLUMNS({1,2,3})", [3.0]),
    ("K3", None, "=INDEX({1;2;3},2)", [2.0]),
    ("K4", None, '=VLOOKUP(2,{1,"p";2,"q"},2,FALSE)', ["q"]),
    ("K5", None, '=HLOOKUP(2,{1,2;"p","q"},2,FALSE)', ["q"]),
    ("K6", None, "=INDEX(ROW(A1:A3),3)", [3.0]),
    ("K7", None, "=SUMPRODUCT(ROW(A1:A3))", [6.0]),
    ("K8", None, "=SUMPRODUCT((MOD(ROW(A1:A4),2)=0)*1)", [2.0]),
    ("K9", None, "=ROW(A1:A3)", [1.0]),
    ("L1", "L1:L3", "=ROW(A1:A3)", [1.0, 2.0, 3.0]),
    ("M1", "M1:N1", "=COLUMN(A1:B1)", [1.0, 2.0]),
    ("M2", "M2", "=VLOOKUP(3,A1:A4*1,1,FALSE)", [3.0]),
]
NUMBERS = [5, 3, 0, 7]
TEXTS = ["abcd", "x", "hello"]


def lifted_workbooks():
    """The same cells twice, calculated: the array formulas as legacy array
    formulas of a package written by openpyxl, and as dynamic arrays set here."""
    import io

    import openpyxl
    from openpyxl.worksheet.formula import ArrayFormula

    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "Sheet1"
    dynamic = Workbook.create()
    for row, value in enumerate(NUMBERS, 1):
        sheet.cell(row, 1, value)
        dynamic.set_number("Sheet1", f"A{row}", value)
    for row, value in enumerate(TEXTS, 1):
        sheet.cell(row, 2, value)
        dynamic.set_text("Sheet1", f"B{row}", value)
    for address, spill, formula, _ in LIFTED_FORMULAS:
        # Functions newer than the 2007 set are stored with their prefix, or
        # other applications do not know them.
        stored = formula.replace("TEXTJOIN(", "_xlfn.TEXTJOIN(")
        sheet[address] = stored if spill is None else ArrayFormula(spill, stored)
        dynamic.set_formula("Sheet1", address, stored, dynamic_range=spill)
    out = io.BytesIO()
    book.save(out)
    legacy = Workbook.from_bytes(out.getvalue())
    for workbook in (legacy, dynamic):
        workbook.calculate()
    return {"legacy": legacy, "dynamic": dynamic}


def calculated_values(workbook, address, spill):
    first, _, last = (spill or address).partition(":")
    values = []
    for cell in workbook.read_range("Sheet1", first, last or first)["cells"]:
        assert cell["calculated"]["kind"] == "value", cell
        values.append(cell["calculated"]["value"]["value"])
    return values


def same_value(ours, theirs):
    if isinstance(ours, float):
        return float(theirs) == pytest.approx(ours, rel=1e-12)
    return ours == theirs


def test_functions_lift_over_arrays_in_array_formulas_and_array_arguments():
    for kind, workbook in lifted_workbooks().items():
        for address, spill, formula, expected in LIFTED_FORMULAS:
            values = calculated_values(workbook, address, spill)
            assert len(values) == len(expected) and all(map(same_value, values, expected)), (kind, formula, values)


def test_lifted_results_match_libreoffice(tmp_path):
    import csv
    import shutil
    import subprocess

    from openpyxl.utils import coordinate_to_tuple

    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if soffice is None:
        pytest.skip("LibreOffice (soffice) is not installed")
    workbooks = lifted_workbooks()
    for kind, workbook in workbooks.items():
        (tmp_path / f"{kind}.xlsx").write_bytes(workbook.to_bytes())
    # LibreOffice keeps the saved results unless told to recalculate on load.
    profile = tmp_path / "profile"
    (profile / "user").mkdir(parents=True)
    (profile / "user" / "registrymodifications.xcu").write_text(
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema">'
        '<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse">'
        "<value>0</value></prop></item></oor:items>\n")
    subprocess.run([soffice, f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", "csv",
                    "--outdir", str(tmp_path)] + [str(tmp_path / f"{kind}.xlsx") for kind in workbooks],
                   check=True, capture_output=True, timeout=300)
    for kind, workbook in workbooks.items():
        with open(tmp_path / f"{kind}.csv", newline="", encoding="utf-8") as file:
            rows = list(csv.reader(file))
        for address, spill, formula, _ in LIFTED_FORMULAS:
            first, _, last = (spill or address).partition(":")
            top, left = coordinate_to_tuple(first)
            bottom, right = coordinate_to_tuple(last or first)
            theirs = [rows[row - 1][column - 1] for row in range(top, bottom + 1) for column in range(left, right + 1)]
            ours = calculated_values(workbook, address, spill)
            assert all(map(same_value, ours, theirs)), (kind, formula, ours, theirs)


def name_book():
    """Sheet S holds the formulas; Defines!A1:A2 the texts a sheet-scoped name reads."""
    workbook = Workbook.create()
    revision = workbook.summary()["semantic_revision"]
    workbook.apply_changes(revision, [
        {"kind": "rename_sheet", "sheet": "Sheet1", "new_name": "S"},
        {"kind": "add_sheet", "name": "Defines"},
        {"kind": "set_value", "sheet": "Defines", "address": "A1", "value": {"kind": "text", "value": "Test A1"}},
        {"kind": "set_value", "sheet": "Defines", "address": "A2", "value": {"kind": "text", "value": "Test A2"}},
        {"kind": "set_value", "sheet": "S", "address": "B1", "value": {"kind": "number", "value": 4}},
        {"kind": "set_defined_name", "name": "NR_To_A1", "scope_sheet": "Defines", "formula": "=Defines!$A$1",
         "hidden": False},
        {"kind": "set_defined_name", "name": "Pair", "scope_sheet": "Defines", "formula": "=Defines!$A$1:$A$2",
         "hidden": False},
    ])
    return workbook


def set_formulas(workbook, formulas):
    revision = workbook.summary()["semantic_revision"]
    workbook.apply_changes(revision, [
        {"kind": "set_formula", "sheet": sheet, "address": address, "formula": formula, "dynamic_range": None}
        for sheet, address, formula in formulas])


def calculated(workbook, sheet, address):
    result = workbook.read_range(sheet, address, address)["cells"][0]["calculated"]
    return result["value"] if result["kind"] == "value" else result["code"]


def text(value):
    return {"kind": "text", "value": value}


def error(value):
    return {"kind": "error", "value": value}


# A name or function that does not exist is the value #NAME?, as the
# application computes it; a function of the application outside the catalog
# has no value. Sheet1!Name is the name in that sheet's scope.
NAME_CASES = [
    ("S", "A1", '=IFERROR(SUMM(1),"masked")', text("masked")),
    ("S", "A2", '=IFERROR(nosuchname,"masked")', text("masked")),
    ("S", "A3", "=ISERROR(nosuchname)", {"kind": "logical", "value": True}),
    ("S", "A4", "=title", error("#NAME?")),
    ("S", "A5", "=SUMM(1)", error("#NAME?")),
    ("S", "A6", "=_xlfn.NOSUCH(1)+B1", error("#NAME?")),
    ("S", "A7", "=IFERROR(AGGREGATE(9,6,B1:B3),0)", "calculation.unsupported_function"),
    ("S", "A8", "=_xlfn.NORM.INV(0.5,0,1)", "calculation.unsupported_function"),
    ("S", "A9", "=_xlfn._xlws.PY(0,1)", "calculation.unsupported_function"),
    ("S", "A10", "=Defines!NR_To_A1", text("Test A1")),
    ("Defines", "B1", "=Defines!NR_To_A1", text("Test A1")),
    ("Defines", "B2", "=NR_To_A1&\"!\"", text("Test A1!")),
    ("S", "A11", "=NR_To_A1", error("#NAME?")),
    ("S", "A12", "=S!NR_To_A1", error("#NAME?")),
    ("S", "A13", "=Nosheet!NR_To_A1", error("#REF!")),
    ("S", "A14", "=LEN(Defines!NR_To_A1)+B1", {"kind": "number", "value": 11.0}),
    ("S", "C1", "=@Defines!Pair", text("Test A1")),
    ("S", "C2", "=@Defines!Pair", text("Test A2")),
    ("S", "C3", "=COUNTA(Defines!Pair)", {"kind": "number", "value": 2.0}),
]


def test_missing_names_and_functions_are_name_errors_and_sheet_names_resolve():
    workbook = name_book()
    set_formulas(workbook, [(sheet, address, formula) for sheet, address, formula, _ in NAME_CASES])
    workbook.calculate()
    for sheet, address, formula, expected in NAME_CASES:
        assert calculated(workbook, sheet, address) == expected, formula
    usage = {entry["name"]: entry["supported"] for entry in workbook.function_usage()["entries"]}
    assert (usage["SUMM"], usage["AGGREGATE"], usage["IFERROR"]) == (False, False, True)


def test_names_defined_renamed_or_removed_later_recalculate():
    workbook = name_book()
    set_formulas(workbook, [("S", "A1", "=title"), ("S", "A2", "=IFERROR(title,\"none\")"),
                            ("S", "A3", "=Defines!NR_To_A1")])
    workbook.calculate()
    assert [calculated(workbook, "S", address) for address in ("A1", "A2")] == [error("#NAME?"), text("none")]

    def edit(changes):
        workbook.apply_changes(workbook.summary()["semantic_revision"], changes)
        workbook.recalculate()
        return [calculated(workbook, "S", address) for address in ("A1", "A2", "A3")]

    assert edit([{"kind": "set_defined_name", "name": "Title", "scope_sheet": None, "formula": "=\"Report\"",
                  "hidden": False}]) == [text("Report"), text("Report"), text("Test A1")]
    assert edit([{"kind": "set_defined_name", "name": "NR_To_A1", "scope_sheet": "Defines",
                  "formula": "=Defines!$A$2", "hidden": False}]) == [text("Report"), text("Report"), text("Test A2")]
    assert edit([{"kind": "set_value", "sheet": "Defines", "address": "A2", "value": text("Edited")}]) == [text("Report"), text("Report"), text("Edited")]
    assert edit([{"kind": "remove_defined_name", "name": "title", "scope_sheet": None},
                 {"kind": "remove_defined_name", "name": "NR_To_A1", "scope_sheet": "Defines"}]) == [
        error("#NAME?"), text("none"), error("#NAME?")]


def test_a_call_of_no_function_saves_its_name_error(tmp_path):
    import openpyxl

    workbook = Workbook.create()
    set_formulas(workbook, [("Sheet1", "A1", "=SUMM(1)"), ("Sheet1", "A2", "=IFERROR(nosuchname,7)")])
    workbook.calculate()
    report = workbook.save(tmp_path / "names.xlsx")
    assert report["complete"] is True
    values = openpyxl.load_workbook(tmp_path / "names.xlsx", data_only=True)["Sheet1"]
    formulas = openpyxl.load_workbook(tmp_path / "names.xlsx")["Sheet1"]
    assert (values["A1"].value, values["A2"].value) == ("#NAME?", 7)
    assert (formulas["A1"].value, formulas["A2"].value) == ("=SUMM(1)", "=IFERROR(nosuchname,7)")


def test_column_names_with_line_feeds_and_punctuation_in_short_form():
    import io

    import xlsxwriter

    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True})
    sheet = book.add_worksheet("S")
    sheet.write_row("A1", ["Item", "Purchase\nprice", "a_b?"])
    sheet.write_row("A2", ["Pens", 33000, 1])
    sheet.write_row("A3", ["Ink", 59, 2])
    sheet.add_table("A1:C3", {"name": "Table1", "columns": [
        {"header": "Item"}, {"header": "Purchase\nprice"}, {"header": "a_b?"}]})
    sheet.write_formula("E1", "=SUBTOTAL(109,Table1[Purchase\nprice])")
    sheet.write_formula("E2", "=SUM(Table1[a_b?])")
    book.close()
    workbook = Workbook.from_bytes(out.getvalue())
    workbook.calculate()
    assert [calculated(workbook, "S", address) for address in ("E1", "E2")] == [
        {"kind": "number", "value": 33059.0}, {"kind": "number", "value": 3.0}]

    # A rename writes the new name so that the formula parses and still reads it.
    table = workbook.summary()["sheets"][0]["tables"][0]
    workbook.apply_changes_v2(workbook.summary()["semantic_revision"], [
        {"kind": "rename_table_column", "table_id": table["id"], "column_id": table["columns"][1]["id"],
         "new_name": "Unit [net]\n#1"},
        {"kind": "rename_table_column", "table_id": table["id"], "column_id": table["columns"][2]["id"],
         "new_name": "Tax:rate,it's"}])
    workbook.recalculate()
    page = workbook.read_range("S", "E1", "E2")["cells"]
    assert [cell["formula"] for cell in page] == ["=SUBTOTAL(109,Table1[[Unit '[net']\n'#1]])",
                                                   "=SUM(Table1[[Tax:rate,it''s]])"]
    assert [calculated(workbook, "S", address) for address in ("E1", "E2")] == [
        {"kind": "number", "value": 33059.0}, {"kind": "number", "value": 3.0}]
def test_operators_at_reference_arguments_follow_their_cells():
    # An operator at ROWS's or INDEX's array passes its one error on, so its
    # cells are read: the incremental road must see A1 change.
    workbook = Workbook.create()
    workbook.set_number("Sheet1", "A1", 5)
    workbook.set_formula("Sheet1", "B1", "=ROWS(1/A1)")
    workbook.set_formula("Sheet1", "B2", "=INDEX(1/A1,1)")
    for row in range(1, 5):  # formulas the edit leaves alone, so the road is incremental
        workbook.set_formula("Sheet1", f"C{row}", "=ROWS(D1:D2)")
    workbook.calculate()
    assert [number_at(workbook, "Sheet1", address) for address in ("B1", "B2")] == [1.0, 0.2]
    workbook.set_number("Sheet1", "A1", 0)
    assert workbook.recalculate()["mode"] == "incremental"
    cells = workbook.read_range("Sheet1", "B1", "B2")["cells"]
    assert [cell["calculated"] for cell in cells] == [
        {"kind": "value", "value": {"kind": "error", "value": "#DIV/0!"}}] * 2


def macro_enabled(package):
    """The package with its workbook declared macro-enabled, as an .xlsm declares it."""
    import io
    import zipfile
    source = zipfile.ZipFile(io.BytesIO(package))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as target:
        for entry in source.infolist():
            data = source.read(entry.filename)
            if entry.filename == "[Content_Types].xml":
                data = data.replace(b"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
                                    b"application/vnd.ms-excel.sheet.macroEnabled.main+xml")
            target.writestr(entry, data)
    return out.getvalue()


def test_an_unknown_function_of_a_macro_enabled_workbook_keeps_no_value():
    import io
    import openpyxl
    book = openpyxl.Workbook()
    book.active["A1"] = "=MyMacro(1)"
    book.active["A2"] = "=SUMM(1)"
    out = io.BytesIO()
    book.save(out)
    for package, expected in ((out.getvalue(), error("#NAME?")),
                              (macro_enabled(out.getvalue()), "calculation.unsupported_function")):
        workbook = Workbook.from_bytes(package)
        workbook.calculate()
        assert workbook.summary()["document_kind"] == ("xlsx" if expected == error("#NAME?") else "xlsm")
        assert [calculated(workbook, "Sheet", address) for address in ("A1", "A2")] == [expected, expected]


def test_a_workbook_past_the_calculation_limits_opens_and_edits_but_does_not_calculate(package_of_cells):
    # More than 1,000,000 formulas: the calculation is refused before it
    # starts, so the workbook cannot be saved, while it opens and takes edits.
    workbook = Workbook.from_bytes(package_of_cells(1000001, "<f>1</f>"))
    workbook.set_number("S", "A1000", 1)
    refusal = ("session.evaluation_limit_exceeded", "state", "planned=1000001, limit=1000000")
    assert code_of(workbook.calculate) == refusal
    assert code_of(workbook.recalculate) == refusal
    assert code_of(workbook.to_bytes)[0] == "interop.calculation.required"


def test_edits_of_a_table_read_through_whole_columns_match_a_full_run():
    # Many formulas read the same areas (whole columns, table columns): an
    # incremental run restores and walks them once, with the values of a full run.
    import io

    import xlsxwriter

    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True})
    data = book.add_worksheet("Data")
    data.add_table(0, 0, 30, 4, {
        "name": "T",
        "data": [[row + 1, f"c{row % 3}", float(row % 7)] for row in range(30)],
        "columns": [{"header": "Id"}, {"header": "Cat"}, {"header": "Price"},
                    {"header": "Twice", "formula": "=T[[#This Row],[Price]]*2"},
                    {"header": "Next", "formula": "=T[[#This Row],[Twice]]+1"}],
    })
    report = book.add_worksheet("Report")
    for row in range(20):
        n = row + 1
        report.write_number(row, 0, 1 + (row * 7) % 30)
        report.write_string(row, 1, f"c{row % 3}")
        report.write_formula(row, 2, f"=VLOOKUP(A{n},Data!$A:$E,5,FALSE)")
        report.write_formula(row, 3, f"=INDEX(T[Twice],MATCH(A{n},T[Id],0))+C{n}")
        report.write_formula(row, 4, f"=SUMIFS(T[Next],T[Cat],B{n})-D{n}")
    book.close()
    incremental = Workbook.from_bytes(out.getvalue())
    full = Workbook.from_bytes(out.getvalue())
    incremental.calculate()
    full.calculate()
    edits = [("Data", "C2", 40.0), ("Report", "A3", 9.0), ("Data", "B5", "c2"), ("Data", "C31", 1.5),
             ("Report", "B7", "c0"), ("Data", "C9", 0.0)]
    for sheet, address, value in edits:
        for workbook in (incremental, full):
            if isinstance(value, str):
                workbook.set_text(sheet, address, value)
            else:
                workbook.set_number(sheet, address, value)
        report_of = incremental.recalculate()
        assert report_of["mode"] == "incremental"
        full.recalculate(mode="full")
        for name, last in (("Data", "E31"), ("Report", "E20")):
            assert incremental.read_range(name, "A1", last) == full.read_range(name, "A1", last), (address, name)
