import io
import os
import subprocess
import sys

import openpyxl
import pytest
import xlsxwriter

from brindlex._native import BrindlexError, Workbook

REPORT_KEYS = ["schema_version", "complete", "policy", "materialized_count", "invalidated_cells", "changed_parts",
               "removed_parts", "diagnostic_count"]


def error_of(call):
    with pytest.raises(BrindlexError) as raised:
        call()
    return raised.value


def clock_package() -> bytes:
    """A1 = 4, A2 = A1*3 (cached 0, recalculated 12), A3 = TODAY(), which has
    no value unless the calculation is given a date."""
    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True})
    sheet = book.add_worksheet("Clock")
    sheet.write_number("A1", 4)
    sheet.write_formula("A2", "=A1*3", None, 0)
    sheet.write_formula("A3", "=TODAY()")
    book.close()
    return out.getvalue()


def cell(workbook, sheet, address):
    return workbook.read_range(sheet, address, address)["cells"][0]


@pytest.mark.parametrize("call", [lambda w, p: w.to_bytes(), lambda w, p: w.save(p)], ids=["to_bytes", "save"])
def test_saving_requires_a_calculation_of_the_current_revision(tmp_path, call):
    workbook = Workbook.create()
    error = error_of(lambda: call(workbook, tmp_path / "out.xlsx"))
    assert (error.code, error.kind, str(error)) == (
        "interop.calculation.required", "state", "calculate the current workbook revision before saving")
    assert error.details == {"source_code": None, "source_id": None, "detail": None}
    assert not (tmp_path / "out.xlsx").exists()


def test_created_workbook_saved_and_reopened(tmp_path):
    workbook = Workbook.create()
    workbook.calculate()
    data = workbook.to_bytes()
    assert type(data) is bytes and data[:2] == b"PK"
    assert workbook.to_bytes() == data  # a second save needs no new calculation

    report = workbook.save(tmp_path / "created.xlsx")
    assert list(report) == REPORT_KEYS
    assert report == {"schema_version": 1, "complete": True, "policy": "require_complete", "materialized_count": 0,
                      "invalidated_cells": [],
                      "changed_parts": ["[Content_Types].xml", "_rels/.rels", "xl/_rels/workbook.xml.rels",
                                        "xl/styles.xml", "xl/workbook.xml", "xl/worksheets/sheet1.xml"],
                      "removed_parts": [], "diagnostic_count": 0}
    assert (tmp_path / "created.xlsx").read_bytes() == data
    reopened = Workbook.open_path(tmp_path / "created.xlsx")
    assert [sheet["name"] for sheet in reopened.summary()["sheets"]] == ["Sheet1"]
    assert openpyxl.load_workbook(tmp_path / "created.xlsx").sheetnames == ["Sheet1"]


def test_opened_openpyxl_package_rewritten_with_its_results(openpyxl_bytes, tmp_path):
    workbook = Workbook.from_bytes(openpyxl_bytes)
    workbook.calculate()
    report = workbook.save(os.fspath(tmp_path / "data.xlsx"))
    assert report["complete"] is True and report["materialized_count"] == 1
    assert "xl/worksheets/sheet1.xml" in report["changed_parts"]

    reopened = Workbook.open_path(tmp_path / "data.xlsx")
    total = cell(reopened, "Data", "C1")
    assert total["formula"] == "=SUM(A1:A2)"
    assert (total["source_value"], total["source_value_state"]) == ({"kind": "number", "value": 5.5}, "saved")
    assert reopened.summary()["sheets"][0]["merged_ranges"] == ["D1:E2"]
    formulas = openpyxl.load_workbook(tmp_path / "data.xlsx")
    values = openpyxl.load_workbook(tmp_path / "data.xlsx", data_only=True)
    assert formulas.sheetnames == ["Data", "Other"]
    assert formulas["Data"]["C1"].value == "=SUM(A1:A2)"
    assert values["Data"]["C1"].value == 5.5
    assert [values["Data"]["A1"].value, values["Data"]["B1"].value, values["Other"]["B2"].value] == [2, "text", 7]
    assert formulas.defined_names["Total"].attr_text == "Data!$A$1:$A$2"


def test_opened_xlsxwriter_package_keeps_its_table(xlsxwriter_bytes):
    # D2 calls a function the engine does not have, so its cached value goes.
    workbook = Workbook.from_bytes(xlsxwriter_bytes)
    workbook.calculate()
    assert error_of(workbook.to_bytes).code == "xlsx.write.incomplete_calculation"
    data = workbook.to_bytes(invalidate_unavailable=True)
    reopened = Workbook.from_bytes(data)
    assert cell(reopened, "Sales", "D1")["source_value"] == {"kind": "number", "value": 7.0}
    assert cell(reopened, "Sales", "D2")["source_value_state"] == "missing"
    assert reopened.summary()["sheets"][0]["tables"][0]["name"] == "Orders"
    sales = openpyxl.load_workbook(io.BytesIO(data))["Sales"]
    assert list(sales.tables) == ["Orders"] and sales.tables["Orders"].ref == "A1:B3"
    assert openpyxl.load_workbook(io.BytesIO(data), data_only=True)["Sales"]["D1"].value == 7


def test_unavailable_results_refused_or_invalidated(tmp_path):
    workbook = Workbook.from_bytes(clock_package())
    summary = workbook.calculate()
    assert summary["unavailable_count"] == 1
    state = (workbook.summary(), workbook.changes_since(), workbook.read_range("Clock", "A1", "A3"))
    error = error_of(workbook.to_bytes)
    assert (workbook.summary(), workbook.changes_since(), workbook.read_range("Clock", "A1", "A3")) == state
    assert (error.code, error.kind) == ("xlsx.write.incomplete_calculation", "write")
    assert error.details == {"source_code": "xlsx.write.incomplete_calculation", "source_id": None,
                             "detail": "one or more materialized cells do not have a current calculation value"}
    assert str(error) == ("calculation is incomplete under the selected write policy: "
                          "one or more materialized cells do not have a current calculation value")
    error = error_of(lambda: workbook.save(tmp_path / "clock.xlsx"))
    assert error.code == "xlsx.write.incomplete_calculation" and not (tmp_path / "clock.xlsx").exists()

    data = workbook.to_bytes(invalidate_unavailable=True)
    report = workbook.save(tmp_path / "clock.xlsx", invalidate_unavailable=True)
    assert list(report) == REPORT_KEYS
    assert report["complete"] is False and report["policy"] == "invalidate_unavailable"
    assert report["materialized_count"] == 1
    assert report["invalidated_cells"] == [{"sheet_id": 1, "sheet_name": "Clock", "address": "A3"}]
    assert report["diagnostic_count"] == 1
    assert (tmp_path / "clock.xlsx").read_bytes() == data

    reopened = Workbook.from_bytes(data)
    assert cell(reopened, "Clock", "A2")["source_value"] == {"kind": "number", "value": 12.0}
    assert cell(reopened, "Clock", "A3")["source_value_state"] == "missing"
    values = openpyxl.load_workbook(io.BytesIO(data), data_only=True)["Clock"]
    assert (values["A2"].value, values["A3"].value) == (12, None)
    # With a date the formula has a value, and the same workbook saves complete.
    workbook.recalculate(today_serial=45000)
    assert workbook.save(tmp_path / "dated.xlsx")["complete"] is True
    assert openpyxl.load_workbook(tmp_path / "dated.xlsx", data_only=True)["Clock"]["A3"].value is not None


def test_destination_rules(openpyxl_bytes, tmp_path):
    workbook = Workbook.from_bytes(openpyxl_bytes)
    workbook.calculate()
    target = tmp_path / "Book.XLSX"
    target.write_bytes(b"kept")
    error = error_of(lambda: workbook.save(target))
    assert (error.code, error.kind, str(error)) == ("xlsx.write.destination_exists", "write",
                                                    "destination already exists")
    assert error.details == {"source_code": "xlsx.write.destination_exists", "source_id": None, "detail": None}
    assert target.read_bytes() == b"kept" and sorted(os.listdir(tmp_path)) == ["Book.XLSX"]

    workbook.save(target, replace_existing=True)
    assert openpyxl.load_workbook(target, data_only=True)["Data"]["C1"].value == 5.5

    error = error_of(lambda: workbook.save(tmp_path / "book.xlsm"))
    assert (error.code, error.details["detail"]) == ("xlsx.write.output_kind_mismatch",
                                                     "destination extension does not match the document package kind")
    assert sorted(os.listdir(tmp_path)) == ["Book.XLSX"]


FILE_SIZE_LIMIT_SCRIPT = """
import resource, signal, sys
from brindlex._native import BrindlexError, Workbook
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
workbook = Workbook.create()
workbook.calculate()
resource.setrlimit(resource.RLIMIT_FSIZE, (512, 512))
try:
    workbook.save(sys.argv[1])
except BrindlexError as error:
    print(error.code, error.details["detail"])
"""


def test_write_failures_name_the_path_and_the_reason(tmp_path):
    workbook = Workbook.create()
    workbook.calculate()
    (tmp_path / "plain").write_bytes(b"not a folder")
    for destination, reason in ((tmp_path / "missing" / "out.xlsx", "No such file or directory"),
                                (tmp_path / "plain" / "out.xlsx", "Not a directory"),
                                (tmp_path / ("a" * 300 + ".xlsx"), "File name too long")):
        error = error_of(lambda: workbook.save(destination))
        assert (error.code, error.kind, str(error)) == ("xlsx.write.io", "write",
                                                        f"failed to write XLSX output: {destination}: {reason}")
        assert error.details == {"source_code": "xlsx.write.io", "source_id": None,
                                 "detail": f"{destination}: {reason}"}
    limited = tmp_path / "limited.xlsx"
    result = subprocess.run([sys.executable, "-c", FILE_SIZE_LIMIT_SCRIPT, str(limited)], capture_output=True,
                            text=True, check=False)
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"xlsx.write.io {limited}: File too large\n"
    assert os.listdir(tmp_path) == ["plain"]


def test_argument_binding_and_closed_sessions(tmp_path):
    workbook = Workbook.create()
    workbook.calculate()
    for call in (lambda: workbook.to_bytes(True), lambda: workbook.save(tmp_path / "a.xlsx", True),
                 lambda: workbook.to_bytes(invalidate_unavailable=1), lambda: workbook.save(3),
                 lambda: workbook.save(tmp_path / "a.xlsx", replace_existing=None), lambda: workbook.save()):
        with pytest.raises(TypeError):
            call()
    assert os.listdir(tmp_path) == []
    workbook.close()
    for call in (workbook.to_bytes, lambda: workbook.save(tmp_path / "a.xlsx")):
        assert error_of(call).code == "interop.session.closed"


# Runs in a child process: the address-space limit would hit the test runner too.
OUT_OF_MEMORY_SCRIPT = """
import ctypes, io, resource, xlsxwriter
from brindlex import Workbook

out = io.BytesIO()
book = xlsxwriter.Workbook(out, {"in_memory": True})
sheet = book.add_worksheet("S")
for row in range(10000):
    for column in range(9):
        sheet.write_number(row, column, row + column)
    sheet.write_formula(row, 9, f"=A{row + 1}*2")
book.close()
workbook = Workbook.from_bytes(out.getvalue())
workbook.calculate()
expected = workbook.to_bytes()
ctypes.CDLL("libc.so.6").malloc_trim(0)
size = next(int(line.split()[1]) * 1024 for line in open("/proc/self/status") if line.startswith("VmSize:"))
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (size + 2 * 1024 * 1024, hard))
try:
    workbook.to_bytes()
    outcome = "saved"
except MemoryError:
    outcome = "memory"
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
print(outcome, workbook.to_bytes() == expected, workbook.summary()["semantic_revision"])
"""


def test_allocation_failure_is_memory_error_and_keeps_the_session():
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("the sanitizer reserves more address space than any limit allows")
    # One malloc arena: the arenas the calculation's worker threads leave
    # behind hold address space that would absorb the save's allocations.
    result = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY_SCRIPT], capture_output=True, text=True, check=False,
                            env={**os.environ, "MALLOC_ARENA_MAX": "1"})
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["memory", "True", "0"]


def test_the_session_is_unavailable_while_a_save_writes(tmp_path):
    import threading

    from brindlex import _native

    workbook = Workbook.create()
    workbook.set_number("Sheet1", "A1", 1)
    workbook.calculate()
    target = tmp_path / "held.xlsx"
    reached, release = threading.Event(), threading.Event()

    def hold_the_save():
        reached.set()
        release.wait()

    outcome = []
    _native._set_save_hook(hold_the_save)
    try:
        thread = threading.Thread(target=lambda: outcome.append(workbook.save(target)))
        thread.start()
        assert reached.wait(timeout=120)
        # The save holds the session guard: every call is refused at once.
        for call in (workbook.summary, workbook.calculate, workbook.to_bytes, workbook.cancel_calculation,
                     lambda: workbook.set_number("Sheet1", "A2", 2), lambda: workbook.save(tmp_path / "other.xlsx")):
            assert error_of(call).code == "interop.session.unavailable"
        assert not target.exists()
    finally:
        release.set()
        _native._set_save_hook(None)
        thread.join(timeout=120)
    assert outcome and outcome[0]["complete"] is True
    assert workbook.summary()["semantic_revision"] == 1
    assert Workbook.open_path(target).read_range("Sheet1", "A1", "A1")["cells"][0]["source_value"]["value"] == 1.0
