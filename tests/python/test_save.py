import csv
import io
import os
import shutil
import subprocess
import sys
import zipfile
from xml.etree import ElementTree

import openpyxl
import pytest
import xlsxwriter

from brindlex._native import BrindlexError, Workbook
from conftest import MAIN_NS, one_sheet_package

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
    detail = "the workbook has not been calculated; call calculate() or recalculate() before saving"
    assert (error.code, error.kind, str(error)) == (
        "interop.calculation.required", "state", f"calculate the current workbook revision before saving: {detail}")
    assert error.details == {"source_code": None, "source_id": None, "detail": detail}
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
    # D2 calls a function outside the catalog, so its cached value goes.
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


def test_the_refusal_counts_formula_cells_not_the_members_of_array_formulas():
    from openpyxl.worksheet.formula import ArrayFormula

    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "Arrays"
    sheet["A1"] = ArrayFormula("A1:A100", "=B1:B100+TODAY()")
    sheet["C1"] = ArrayFormula("C1:C50", "=B1:B50*2")
    sheet["D1"] = "=TODAY()"
    out = io.BytesIO()
    book.save(out)
    workbook = Workbook.from_bytes(out.getvalue())
    summary = workbook.calculate()
    assert (summary["formula_count"], summary["unavailable_count"]) == (3, 2)
    assert "; 2 formula cells have none;" in error_of(workbook.to_bytes).details["detail"]


def test_unavailable_results_refused_or_invalidated(tmp_path):
    workbook = Workbook.from_bytes(clock_package())
    summary = workbook.calculate()
    assert summary["unavailable_count"] == 1
    state = (workbook.summary(), workbook.changes_since(), workbook.read_range("Clock", "A1", "A3"))
    error = error_of(workbook.to_bytes)
    assert (workbook.summary(), workbook.changes_since(), workbook.read_range("Clock", "A1", "A3")) == state
    assert (error.code, error.kind) == ("xlsx.write.incomplete_calculation", "write")
    detail = ("Clock!A3 has no current value: calculation.volatile_input_missing (formula requires a deterministic "
              "volatile input: TODAY() reads no clock: pass today_serial, which every calculate() and recalculate() "
              "takes for that call alone); 1 formula cell has none; invalidate_unavailable=True saves without their values")
    assert error.details == {"source_code": "xlsx.write.incomplete_calculation", "source_id": None, "detail": detail}
    assert str(error) == f"calculation is incomplete under the selected write policy: {detail}"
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
    detail = f"{target} exists; replace_existing=True replaces it"
    assert (error.code, error.kind, str(error)) == ("xlsx.write.destination_exists", "write",
                                                    f"destination already exists: {detail}")
    assert error.details == {"source_code": "xlsx.write.destination_exists", "source_id": None, "detail": detail}
    assert target.read_bytes() == b"kept" and sorted(os.listdir(tmp_path)) == ["Book.XLSX"]

    workbook.save(target, replace_existing=True)
    assert openpyxl.load_workbook(target, data_only=True)["Data"]["C1"].value == 5.5

    error = error_of(lambda: workbook.save(tmp_path / "book.xlsm"))
    assert (error.code, error.details["detail"]) == (
        "xlsx.write.output_kind_mismatch", "destination extension does not match the document package kind: "
        f"{tmp_path / 'book.xlsm'}: this workbook needs the extension .xlsx")
    assert sorted(os.listdir(tmp_path)) == ["Book.XLSX"]


def test_destinations_refused_say_why(openpyxl_bytes, tmp_path):
    """Each refusal names the path; what is no regular file is refused before
    anything is written, also when replacing."""
    workbook = Workbook.from_bytes(openpyxl_bytes)
    workbook.calculate()
    (tmp_path / "folder.xlsx").mkdir()
    os.mkfifo(tmp_path / "pipe.xlsx")
    needs = ": this workbook needs the extension .xlsx"
    mismatch = "destination extension does not match the document package kind: "
    cases = [
        (tmp_path / "out.csv", False, "xlsx.write.output_kind_mismatch", mismatch + str(tmp_path / "out.csv") + needs),
        (tmp_path / "out", True, "xlsx.write.output_kind_mismatch", mismatch + str(tmp_path / "out") + needs),
        (tmp_path / "folder.xlsx", False, "xlsx.write.atomic_replace_failed", f"{tmp_path / 'folder.xlsx'}: is a directory"),
        (tmp_path / "folder.xlsx", True, "xlsx.write.atomic_replace_failed", f"{tmp_path / 'folder.xlsx'}: is a directory"),
        (tmp_path / "pipe.xlsx", True, "xlsx.write.io", f"{tmp_path / 'pipe.xlsx'}: not a regular file"),
        (tmp_path / "pipe.xlsx", False, "xlsx.write.io", f"{tmp_path / 'pipe.xlsx'}: not a regular file"),
    ]
    for path, replace, code, detail in cases:
        error = error_of(lambda: workbook.save(path, replace_existing=replace))
        assert (error.code, error.kind, error.details["detail"]) == (code, "write", detail), path
    assert sorted(os.listdir(tmp_path)) == ["folder.xlsx", "pipe.xlsx"]
    assert (tmp_path / "folder.xlsx").is_dir() and (tmp_path / "pipe.xlsx").is_fifo()


def test_a_directory_is_refused_as_one_before_its_extension(tmp_path):
    """An existing directory is named as a directory, whatever its name ends in."""
    workbook = Workbook.create()
    workbook.calculate()
    (tmp_path / "reports").mkdir()
    (tmp_path / "book.xlsm").mkdir()
    for path in (tmp_path, tmp_path / "reports", str(tmp_path / "book.xlsm")):
        for replace in (False, True):
            error = error_of(lambda: workbook.save(path, replace_existing=replace))
            assert (error.code, error.kind, error.details["detail"]) == (
                "xlsx.write.atomic_replace_failed", "write", f"{path}: is a directory")
    assert sorted(os.listdir(tmp_path)) == ["book.xlsm", "reports"]


def test_parts_keep_the_compression_of_their_source(openpyxl_bytes):
    """A created workbook's parts are stored; a source-preserving save keeps
    each part's method, a rewritten part included, and stores what it adds."""
    def methods(data):
        with zipfile.ZipFile(io.BytesIO(data)) as archive:
            return {info.filename: info.compress_type for info in archive.infolist()}

    made = Workbook.create()
    made.set_number("Sheet1", "A1", 1)
    made.calculate()
    created = made.to_bytes()
    assert set(methods(created).values()) == {zipfile.ZIP_STORED}
    reopened = Workbook.from_bytes(created)
    reopened.set_number("Sheet1", "A1", 2)
    reopened.calculate()
    assert set(methods(reopened.to_bytes()).values()) == {zipfile.ZIP_STORED}
    source = methods(openpyxl_bytes)
    assert set(source.values()) == {zipfile.ZIP_DEFLATED}
    edited = Workbook.from_bytes(openpyxl_bytes)
    edited.set_number("Data", "A1", 5)
    edited.calculate()
    saved = methods(edited.to_bytes())
    assert saved["xl/worksheets/sheet1.xml"] == zipfile.ZIP_DEFLATED
    assert {saved[name] for name in source if name in saved} == {zipfile.ZIP_DEFLATED}
    assert {saved[name] for name in saved if name not in source} <= {zipfile.ZIP_STORED}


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


def test_ctrl_c_while_the_package_is_built_leaves_the_destination_as_it_was(tmp_path):
    import signal

    from brindlex import _native

    workbook = Workbook.create()
    workbook.set_number("Sheet1", "A1", 2)
    workbook.calculate()
    target = tmp_path / "kept.xlsx"
    target.write_bytes(b"the old file")

    def interrupt_the_save():
        # Python's handler raises here; the save must still see the Ctrl-C.
        try:
            signal.raise_signal(signal.SIGINT)
        except KeyboardInterrupt:
            pass

    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    _native._set_save_hook(interrupt_the_save)
    try:
        with pytest.raises(KeyboardInterrupt):
            workbook.save(target, replace_existing=True)
    finally:
        _native._set_save_hook(None)
        signal.signal(signal.SIGINT, previous)
    assert target.read_bytes() == b"the old file"
    assert sorted(path.name for path in tmp_path.iterdir()) == ["kept.xlsx"]
    # The session is as it was, and the next save goes through.
    assert workbook.save(target, replace_existing=True)["complete"] is True
    assert Workbook.open_path(target).read_range("Sheet1", "A1", "A1")["cells"][0]["source_value"]["value"] == 2.0


# Formulas of functions the file format added after its first version, as set
# and as a package must store them, with the value both give for A1 = "a" and
# A2:A4 = 3, 4, 5. LibreOffice computes the first group (7.4 and later); it
# lacks the second (before 24.8), which only brindlex reads back.
KNOWN_TO_LIBREOFFICE = [
    ('=CONCAT(A1,"b")', '=_xlfn.CONCAT(A1,"b")', "ab"),
    ('=TEXTJOIN("-",TRUE,A1,"CONCAT(")', '=_xlfn.TEXTJOIN("-",TRUE,A1,"CONCAT(")', "a-CONCAT("),
    ('=IFS(A2>4,"big",TRUE,"small")', '=_xlfn.IFS(A2>4,"big",TRUE,"small")', "small"),
    ('=SWITCH(A2,3,"three","other")', '=_xlfn.SWITCH(A2,3,"three","other")', "three"),
    ('=MAXIFS(A2:A4,A2:A4,"<5")', '=_xlfn.MAXIFS(A2:A4,A2:A4,"<5")', 4),
    ('=MINIFS(A2:A4,A2:A4,">3")', '=_xlfn.MINIFS(A2:A4,A2:A4,">3")', 4),
    ("=STDEV.S(A2:A4)+STDEV(A2:A4)", "=_xlfn.STDEV.S(A2:A4)+STDEV(A2:A4)", 2),
    ("=stdev.p(A2:A4)", "=_xlfn.stdev.p(A2:A4)", 0.816496580927726),
    ("=NORM.DIST(1,0,1,TRUE)", "=_xlfn.NORM.DIST(1,0,1,TRUE)", 0.841344746068543),
    ("=XOR(A2>3,A3>3)", "=_xlfn.XOR(A2>3,A3>3)", True),
    ("=IFNA(NA(),7)", "=_xlfn.IFNA(NA(),7)", 7),
    ("=CEILING.MATH(2.5)+FLOOR.MATH(2.5)", "=_xlfn.CEILING.MATH(2.5)+_xlfn.FLOOR.MATH(2.5)", 5),
    ("=BITAND(6,3)+DAYS(10,3)", "=_xlfn.BITAND(6,3)+_xlfn.DAYS(10,3)", 9),
    ("=RANK.EQ(4,A2:A4)", "=_xlfn.RANK.EQ(4,A2:A4)", 2),
    ("=Joined", "=Joined", "a!"),
]
UNKNOWN_TO_LIBREOFFICE = [
    ("=XLOOKUP(4,A2:A4,A2:A4)+XMATCH(5,A2:A4)", "=_xlfn.XLOOKUP(4,A2:A4,A2:A4)+_xlfn.XMATCH(5,A2:A4)", 7),
    ("=LET(x,A2,y,x*2,x+y)", "=_xlfn.LET(_xlpm.x,A2,_xlpm.y,_xlpm.x*2,_xlpm.x+_xlpm.y)", 9),
    ("=SUM(SORT(FILTER(A2:A4,A2:A4>3)))", "=SUM(_xlfn._xlws.SORT(_xlfn._xlws.FILTER(A2:A4,A2:A4>3)))", 9),
    ("=SUM(UNIQUE(A2:A4),SEQUENCE(3),SORTBY(A2:A4,A2:A4))",
     "=SUM(_xlfn.UNIQUE(A2:A4),_xlfn.SEQUENCE(3),_xlfn.SORTBY(A2:A4,A2:A4))", 30),
    ("=REDUCE(0,A2:A4,LAMBDA(acc,v,acc+v))", "=_xlfn.REDUCE(0,A2:A4,_xlfn.LAMBDA(_xlpm.acc,_xlpm.v,_xlpm.acc+_xlpm.v))",
     12),
    ("=SUM(MAP(A2:A4,LAMBDA(v,v*2)))", "=SUM(_xlfn.MAP(A2:A4,_xlfn.LAMBDA(_xlpm.v,_xlpm.v*2)))", 24),
    ("=LAMBDA(x,IF(ISOMITTED(x),0,x+1))(2)",
     "=_xlfn.LAMBDA(_xlpm.x,IF(_xlfn.ISOMITTED(_xlpm.x),0,_xlpm.x+1))(2)", 3),
]
NEWER_FUNCTIONS = KNOWN_TO_LIBREOFFICE + UNKNOWN_TO_LIBREOFFICE


def plain_value(cell_record):
    value = cell_record["calculated"]["value"]
    return value["value"]


def set_newer_functions(workbook, sheet):
    workbook.set_text(sheet, "A1", "a")
    for row, number in enumerate((3, 4, 5), start=2):
        workbook.set_number(sheet, f"A{row}", number)
    revision = workbook.summary()["semantic_revision"]
    workbook.apply_changes(revision, [{"kind": "set_defined_name", "name": "Joined", "scope_sheet": None,
                                       "formula": '=CONCAT(Sheet1!$A$1,"!")', "hidden": False}])
    for row, (formula, _, _) in enumerate(NEWER_FUNCTIONS, start=1):
        workbook.set_formula(sheet, f"C{row}", formula)
    workbook.calculate()


def libreoffice_first_sheet(tmp_path, path):
    """The first sheet's values as LibreOffice computes them: its profile asks
    it to recalculate every formula on load instead of showing cached results."""
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if soffice is None:
        pytest.skip("LibreOffice (soffice) is not installed")
    profile = tmp_path / "profile"
    (profile / "user").mkdir(parents=True)
    (profile / "user" / "registrymodifications.xcu").write_text(
        '<?xml version="1.0" encoding="UTF-8"?><oor:items xmlns:oor="http://openoffice.org/2001/registry">'
        '<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse">'
        "<value>0</value></prop></item></oor:items>")
    subprocess.run([soffice, f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", "csv",
                    "--outdir", str(tmp_path / "csv"), str(path)], check=True, capture_output=True, timeout=300)
    with open(tmp_path / "csv" / (path.stem + ".csv"), newline="", encoding="utf-8") as file:
        return list(csv.reader(file))


def shown(value):
    if isinstance(value, bool):
        return "TRUE" if value else "FALSE"
    return value


def saved_formulas(path, column, part="xl/worksheets/sheet1.xml"):
    """The <f> texts of the column's cells in the saved sheet part, in row order."""
    root = ElementTree.fromstring(zipfile.ZipFile(path).read(part))
    found = []
    for element in root.iter(f"{{{MAIN_NS}}}c"):
        formula = element.find(f"{{{MAIN_NS}}}f")
        if element.get("r").rstrip("0123456789") == column and formula is not None:
            found.append((int(element.get("r")[len(column):]), formula.text))
    return [text for _, text in sorted(found)]


def check_newer_functions_saved(workbook, sheet, path, tmp_path):
    values = [plain_value(cell(workbook, sheet, f"C{row}")) for row in range(1, len(NEWER_FUNCTIONS) + 1)]
    assert values == pytest.approx([expected for _, _, expected in NEWER_FUNCTIONS])

    # The package stores the prefixed texts; read back, each is as it was set.
    assert saved_formulas(path, "C") == [stored_text[1:] for _, stored_text, _ in NEWER_FUNCTIONS]
    reopened = Workbook.open_path(path)
    read_back = [cell(reopened, sheet, f"C{row}")["formula"] for row in range(1, len(NEWER_FUNCTIONS) + 1)]
    assert read_back == [formula for formula, _, _ in NEWER_FUNCTIONS]
    assert openpyxl.load_workbook(path).defined_names["Joined"].attr_text == '_xlfn.CONCAT(Sheet1!$A$1,"!")'
    reopened.calculate()
    assert [plain_value(cell(reopened, sheet, f"C{row}")) for row in range(1, len(NEWER_FUNCTIONS) + 1)] == values

    rows = libreoffice_first_sheet(tmp_path, path)
    computed = [rows[row][2] for row in range(len(KNOWN_TO_LIBREOFFICE))]
    for (formula, _, expected), text in zip(KNOWN_TO_LIBREOFFICE, computed):
        if isinstance(expected, float):
            assert float(text) == pytest.approx(expected), formula
        else:
            assert text == str(shown(expected)), formula


def test_newer_functions_saved_in_a_new_workbook_with_their_prefixes(tmp_path):
    workbook = Workbook.create()
    set_newer_functions(workbook, "Sheet1")
    workbook.save(tmp_path / "created.xlsx")
    check_newer_functions_saved(workbook, "Sheet1", tmp_path / "created.xlsx", tmp_path)


def test_newer_functions_saved_into_an_opened_package_beside_kept_formulas(tmp_path):
    # openpyxl stores formulas as given: this one stays as the source wrote it.
    book = openpyxl.Workbook()
    book.active.title = "Sheet1"
    book.active["E1"] = '=CONCAT("kept","")'
    source = io.BytesIO()
    book.save(source)
    workbook = Workbook.from_bytes(source.getvalue())
    set_newer_functions(workbook, "Sheet1")
    report = workbook.save(tmp_path / "edited.xlsx")
    assert "xl/styles.xml" not in report["changed_parts"]  # a rewrite of the source, not a new package
    sheet_xml = zipfile.ZipFile(tmp_path / "edited.xlsx").read("xl/worksheets/sheet1.xml").decode()
    assert '<f>CONCAT("kept","")</f>' in sheet_xml
    assert '<f>_xlfn.LET(_xlpm.x,A2,_xlpm.y,_xlpm.x*2,_xlpm.x+_xlpm.y)</f>' in sheet_xml
    check_newer_functions_saved(workbook, "Sheet1", tmp_path / "edited.xlsx", tmp_path)




# B1:B3 filled down from B1 = A1*2: B1 is the group's anchor, B2 and B3 its followers.
FILLED_DOWN = one_sheet_package(
    '<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f t="shared" ref="B1:B3" si="0">A1*2</f><v>2</v></c></row>'
    '<row r="2"><c r="A2"><v>2</v></c><c r="B2"><f t="shared" si="0"/><v>4</v></c></row>'
    '<row r="3"><c r="A3"><v>3</v></c><c r="B3"><f t="shared" si="0"/><v>6</v></c></row>')

def number_value(value):
    return {"kind": "number", "value": float(value)}


# Each edit and what the edited cell reads back as: (formula, value), or None for no cell.
SHARED_GROUP_EDITS = {
    "number": (lambda w, a: w.set_number("S", a, 9), (None, number_value(9))),
    "text": (lambda w, a: w.set_text("S", a, "x"), (None, {"kind": "text", "value": "x"})),
    "clear": (lambda w, a: w.clear_cell("S", a), None),
    "blank": (lambda w, a: w.set_blank("S", a), None),
    "formula": (lambda w, a: w.set_formula("S", a, "=A1+100"), ("=A1+100", number_value(101))),
}


def formulas_and_values(workbook, start, end):
    """(formula, value) by address of the range's cells that hold something;
    a formula's value is its calculated one."""
    found = {}
    for entry in workbook.read_range("S", start, end)["cells"]:
        if entry["formula"] is not None:
            found[entry["address"]] = (entry["formula"], entry["calculated"]["value"])
        elif entry["source_value"]["kind"] != "blank":
            found[entry["address"]] = (None, entry["source_value"])
    return found


@pytest.mark.parametrize("address", ["B1", "B2", "B3"], ids=["anchor", "follower", "last"])
@pytest.mark.parametrize("kind", SHARED_GROUP_EDITS)
def test_every_edit_of_a_shared_formula_group_saves_and_reads_back(kind, address):
    edit, edited = SHARED_GROUP_EDITS[kind]
    workbook = Workbook.from_bytes(FILLED_DOWN)
    edit(workbook, address)
    workbook.calculate()
    data = workbook.to_bytes()
    assert workbook.to_bytes() == data  # a later save too

    expected = {f"B{row}": (f"=A{row}*2", number_value(2 * row)) for row in (1, 2, 3)}
    if edited is None:
        del expected[address]
    else:
        expected[address] = edited
    reopened = Workbook.from_bytes(data)
    reopened.calculate()
    assert formulas_and_values(reopened, "B1", "B3") == expected
    sheet = openpyxl.load_workbook(io.BytesIO(data))["S"]
    for cell_address, (formula, value) in expected.items():
        assert sheet[cell_address].value == (formula if formula else value["value"])


def recorded_spill(rows: int) -> bytes:
    """A1:A3 = 1, 2, 3 and E1 = rows; C1 spills =TAKE(A1:A3,E1) and records
    C1:C3, whose members C2 and C3 the file stores as literals."""
    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True})
    sheet = book.add_worksheet("S")
    sheet.write_column("A1", [1, 2, 3])
    sheet.write_number("E1", rows)
    sheet.write_dynamic_array_formula("C1:C3", "=TAKE(A1:A3,E1)")
    book.close()
    return out.getvalue()


@pytest.mark.parametrize("edit, value", [
    (lambda w: w.set_text("S", "C2", "new"), {"kind": "text", "value": "new"}),
    (lambda w: w.set_number("S", "C2", 7), number_value(7)),
], ids=["text", "number"])
def test_a_literal_written_into_a_recorded_spill_blocks_it_and_is_saved(edit, value):
    workbook = Workbook.from_bytes(recorded_spill(3))
    workbook.calculate()
    edit(workbook)
    workbook.calculate()
    spill_error = {"kind": "value", "value": {"kind": "error", "value": "#SPILL!"}}
    # The spill stands back: its anchor is blocked and its other old member is gone.
    cells = workbook.read_range("S", "C1", "C3")["cells"]
    assert cells[0]["calculated"] == spill_error
    assert [(cell["source_value"], cell["calculated"]) for cell in cells[1:]] == [(value, None),
                                                                                  ({"kind": "blank"}, None)]
    data = workbook.to_bytes()
    reopened = Workbook.from_bytes(data)
    assert formulas_and_values(reopened, "C2", "C3") == {"C2": (None, value)}
    reopened.calculate()
    assert reopened.read_range("S", "C1", "C1")["cells"][0]["calculated"] == spill_error
    assert openpyxl.load_workbook(io.BytesIO(data))["S"]["C2"].value == value["value"]


def test_a_shrunk_spill_reads_as_it_saves():
    workbook = Workbook.from_bytes(recorded_spill(3))
    workbook.calculate()
    workbook.set_number("S", "E1", 1)
    workbook.calculate()
    shown = [(cell["address"], cell["source_value"], cell["calculated"])
             for cell in workbook.read_range("S", "C2", "C3")["cells"]]
    assert shown == [("C2", {"kind": "blank"}, None), ("C3", {"kind": "blank"}, None)]
    reopened = Workbook.from_bytes(workbook.to_bytes())
    assert formulas_and_values(reopened, "C2", "C3") == {}

def test_a_shrunk_spill_reads_as_it_saves_in_every_page_and_calculation():
    workbook = Workbook.from_bytes(recorded_spill(3))
    workbook.calculate()
    workbook.set_number("S", "E1", 1)
    workbook.calculate()

    def shown():
        return [(cell["source_value"], cell["calculated"])
                for offset in range(3)
                for cell in workbook.read_range("S", "C1", "C3", offset=offset, limit=1)["cells"]]

    blank = ({"kind": "blank"}, None)
    assert shown()[1:] == [blank, blank]
    workbook.set_number("S", "E1", 2)
    workbook.calculate()
    # C2 is in the spill again: its stored member literal with the new value.
    assert shown()[1:] == [(number_value(0), {"kind": "value", "value": number_value(2)}), blank]
    # An edit after the calculation: the page has no calculation to follow
    # and shows the stored cells.
    workbook.set_number("S", "E1", 1)
    assert shown()[1:] == [(number_value(0), None), (number_value(0), None)]


def stale_workbook():
    workbook = Workbook.create()
    workbook.calculate()
    workbook.set_number("Sheet1", "A1", 3)
    return workbook


def unsupported_text_workbook():
    workbook = Workbook.create()
    workbook.add_sheet("My Data")
    workbook.set_formula("My Data", "B7", '=TEXT(A1,"yyyy-mm-dd")')
    workbook.set_formula("My Data", "B8", '=TEXT(A1,"yyyy-mm-dd")')
    workbook.calculate()
    return workbook


def renamed_validation_workbook():
    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True})
    sheet = book.add_worksheet("Data")
    sheet.write_number("A1", 1)
    sheet.data_validation("B1", {"validate": "list", "source": "=Data!$A$1+" + "1+" * 100})
    book.close()
    workbook = Workbook.from_bytes(out.getvalue())
    workbook.rename_sheet("Data", "New")
    workbook.calculate()
    return workbook


SAVE_DETAILS = [
    (stale_workbook, "interop.calculation.required", "calculate the current workbook revision before saving",
     "the workbook changed since its calculation (revision 0, now 1); call calculate() or recalculate() before saving"),
    (unsupported_text_workbook, "xlsx.write.incomplete_calculation",
     "calculation is incomplete under the selected write policy",
     "'My Data'!B7 has no current value: calculation.unsupported_expression (formula uses an unsupported "
     "expression); 2 formula cells have none; invalidate_unavailable=True saves without their values"),
    (renamed_validation_workbook, "xlsx.write.unsupported_preservation",
     "required package content cannot be preserved safely",
     "a formula kept outside the workbook model names a renamed sheet and cannot be rewritten: "
     'xl/worksheets/sheet1.xml, formula "Data!$A$1+' + "1+" * 27 + '"... (it does not parse)'),
]


@pytest.mark.parametrize("make, code, message, detail", SAVE_DETAILS)
def test_refused_saves_name_what_failed(make, code, message, detail):
    error = error_of(make().to_bytes)
    assert (error.code, error.details["detail"]) == (code, detail)
    assert str(error) == f"{message}: {detail}"
    assert len(detail) < 400


# Formulas as set, as the package stores them, and as read back after the
# save: the prefixes come off exactly where the save put them.
READ_AS_WRITTEN = [
    ("=SEQUENCE(2)", "_xlfn.SEQUENCE(2)"),
    ("=LET(x,2,x*3)", "_xlfn.LET(_xlpm.x,2,_xlpm.x*3)"),
    ('=CONCAT("_xlfn.x",\'_xlfn.S\'!A1)', '_xlfn.CONCAT("_xlfn.x",\'_xlfn.S\'!A1)'),
    ("=LET(f,LAMBDA(n,LET(m,n+1,m*2)),f(1))",
     "_xlfn.LET(_xlpm.f,_xlfn.LAMBDA(_xlpm.n,_xlfn.LET(_xlpm.m,_xlpm.n+1,_xlpm.m*2)),_xlpm.f(1))"),
    ("=SUM(SORT(A1:A2))", "SUM(_xlfn._xlws.SORT(A1:A2))"),
    ("=_xlfn.SEQUENCE(1)", "_xlfn.SEQUENCE(1)"),
    ("=SUM(A1:A2)", "SUM(A1:A2)"),
]


def test_formulas_read_back_as_written_after_a_save_and_a_reopen(tmp_path):
    workbook = Workbook.create()
    workbook.add_sheet("_xlfn.S")
    for row, (formula, _) in enumerate(READ_AS_WRITTEN, start=1):
        workbook.set_formula("Sheet1", f"B{row}", formula)
    workbook.apply_changes(workbook.summary()["semantic_revision"], [
        {"kind": "set_defined_name", "name": "Twice", "scope_sheet": None, "formula": "=LET(x,2,x*2)",
         "hidden": False}])
    workbook.calculate()
    workbook.save(tmp_path / "written.xlsx")
    assert saved_formulas(tmp_path / "written.xlsx", "B") == [stored for _, stored in READ_AS_WRITTEN]
    assert openpyxl.load_workbook(tmp_path / "written.xlsx").defined_names["Twice"].attr_text == (
        "_xlfn.LET(_xlpm.x,2,_xlpm.x*2)")

    reopened = Workbook.open_path(tmp_path / "written.xlsx")
    read_back = [cell(reopened, "Sheet1", f"B{row}")["formula"] for row in range(1, len(READ_AS_WRITTEN) + 1)]
    # A prefix the user typed is kept in the model and stored once: it shows as the save's own.
    expected = [formula for formula, _ in READ_AS_WRITTEN]
    expected[5] = "=SEQUENCE(1)"
    assert read_back == expected
    assert reopened.inspect_defined_name("Twice")["result"] == {"kind": "unsupported", "reason": "context_dependent",
                                                                "detail": "LET(x,2,x*2)"}
    # Saved again without an edit, the kept formulas keep their bytes.
    reopened.calculate()
    reopened.save(tmp_path / "again.xlsx")
    assert saved_formulas(tmp_path / "again.xlsx", "B") == [stored for _, stored in READ_AS_WRITTEN]


def test_a_package_written_by_another_application_shows_its_formulas_unprefixed(tmp_path):
    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True})
    sheet = book.add_worksheet("Data")
    sheet.write_column("A1", [3, 1, 2])
    # XlsxWriter stores newer functions with their prefixes, as the application does.
    sheet.write_dynamic_array_formula("B1:B3", "=_xlfn._xlws.SORT(A1:A3)")
    sheet.write_formula("C1", "=_xlfn.LET(_xlpm.total,SUM(A1:A3),_xlpm.total*2)")
    sheet.write_formula("C2", "=_xlfn.XLOOKUP(2,A1:A3,A1:A3)")
    sheet.write_formula("C3", '="_xlfn.kept"&_xlfn.AGGREGATE(9,4,A1:A3)')
    book.define_name("Doubled", "=_xlfn.LET(_xlpm.x,Data!$A$1,_xlpm.x*2)")
    book.close()
    workbook = Workbook.from_bytes(out.getvalue())
    formulas = [c["formula"] for c in workbook.read_range("Data", "B1", "C3")["cells"] if c["formula"]]
    assert formulas == ["=SORT(A1:A3)", "=LET(total,SUM(A1:A3),total*2)", "=XLOOKUP(2,A1:A3,A1:A3)",
                        '="_xlfn.kept"&_xlfn.AGGREGATE(9,4,A1:A3)']
    assert workbook.inspect_defined_name("Doubled")["result"] == {"kind": "unsupported", "reason": "context_dependent",
                                                                  "detail": "LET(x,Data!$A$1,x*2)"}
    usage = {entry["name"]: entry["supported"] for entry in workbook.function_usage()["entries"]}
    assert usage == {"AGGREGATE": False, "LET": True, "SORT": True, "SUM": True, "XLOOKUP": True}
    workbook.calculate()
    aggregate = workbook.read_range("Data", "C3", "C3")["cells"][0]["calculated"]
    assert (aggregate["code"], aggregate["detail"]) == ("calculation.unsupported_function", "AGGREGATE")
    # An edit elsewhere and a save: the source's formulas keep their bytes.
    workbook.set_number("Data", "A1", 4)
    workbook.recalculate()
    workbook.save(tmp_path / "edited.xlsx", invalidate_unavailable=True)
    assert saved_formulas(tmp_path / "edited.xlsx", "C") == [
        "_xlfn.LET(_xlpm.total,SUM(A1:A3),_xlpm.total*2)", "_xlfn.XLOOKUP(2,A1:A3,A1:A3)",
        '"_xlfn.kept"&_xlfn.AGGREGATE(9,4,A1:A3)']


@pytest.mark.parametrize("sheet, address, named", [("Data", "D1", "Data!D1"), ("My data", "B7", "'My data'!B7")])
def test_a_new_dynamic_formula_in_an_opened_package_names_the_cell_and_the_ways_out(sheet, address, named):
    book = openpyxl.Workbook()
    book.active.title = sheet
    book.active["A1"] = 1
    source = io.BytesIO()
    book.save(source)
    workbook = Workbook.from_bytes(source.getvalue())
    workbook.set_formula(sheet, address, "=SEQUENCE(3)", dynamic_range=f"{address}:{address[0]}{int(address[1:]) + 2}")
    workbook.calculate()
    error = error_of(lambda: workbook.to_bytes())
    assert error.code == "xlsx.write.unsupported_preservation"
    assert error.details["detail"] == (
        f"{named} holds a new or changed dynamic-array formula, which a save into an opened package cannot record"
        " (the package's array metadata is not merged); set the formula without dynamic_range, or build the"
        " workbook in one made by Workbook.create(), which saves it")
    # The first way out: the same formula without dynamic_range saves.
    workbook.set_formula(sheet, address, "=SEQUENCE(3)")
    workbook.recalculate()
    assert workbook.to_bytes()[:2] == b"PK"


def saved_entry(data, name):
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        return archive.read(name).decode() if name in archive.namelist() else None


def saves_of_an_opened_package(data):
    """Each kind of save of the package: with no edit (its values only), and
    with an edit of its sheet; the session, calculated, and its saved bytes."""
    for edit in (None, lambda w: w.set_number("S", "D9", 1)):
        workbook = Workbook.from_bytes(data)
        if edit:
            edit(workbook)
        workbook.calculate()
        yield workbook, workbook.to_bytes()


def assert_reopened_as_in_session(workbook, saved, start, end):
    """The reopened save holds the session's formulas and values: each
    formula's stored value is the session's result, and so is its result."""
    reopened = Workbook.from_bytes(saved)
    stored = {entry["address"]: (entry["formula"], entry["source_value"])
              for entry in reopened.read_range("S", start, end)["cells"]
              if entry["formula"] is not None or entry["source_value"]["kind"] != "blank"}
    reopened.calculate()
    assert stored == formulas_and_values(workbook, start, end)
    assert formulas_and_values(reopened, start, end) == stored


def test_a_formula_whose_cached_value_is_an_inline_string_saves_its_result():
    # LibreOffice stores a formula's cached text as an inline string.
    data = one_sheet_package(
        '<row r="1"><c r="A1" t="inlineStr"><f>B1</f><is><t></t></is></c><c r="B1"><v>7</v></c>'
        '<c r="C1" t="inlineStr"><f>"x"&amp;B1</f><is><t>old</t></is></c>'
        '<c r="D1" t="inlineStr"><f>B1&gt;1</f><is/></c></row>')
    for workbook, saved in saves_of_an_opened_package(data):
        sheet_xml = saved_entry(saved, "xl/worksheets/sheet1.xml")
        assert "<is" not in sheet_xml and "inlineStr" not in sheet_xml
        assert_reopened_as_in_session(workbook, saved, "A1", "D9")
        values = openpyxl.load_workbook(io.BytesIO(saved), data_only=True)["S"]
        assert (values["A1"].value, values["C1"].value, values["D1"].value) == (7, "x7", True)
        formulas = openpyxl.load_workbook(io.BytesIO(saved))["S"]
        assert (formulas["A1"].value, formulas["C1"].value) == ("=B1", '="x"&B1')


def with_dangling_calculation_chain(data, with_override):
    """The package with a calculation-chain relationship whose part it lacks,
    and the chain's content-type override when asked."""
    chain = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/calcChain"
    out = io.BytesIO()
    with zipfile.ZipFile(io.BytesIO(data)) as source, zipfile.ZipFile(out, "w") as archive:
        for name in source.namelist():
            text = source.read(name).decode()
            if name == "xl/_rels/workbook.xml.rels":
                text = text.replace("</Relationships>",
                                    f'<Relationship Id="rId9" Type="{chain}" Target="calcChain.xml"/></Relationships>')
            if name == "[Content_Types].xml" and with_override:
                text = text.replace("</Types>", '<Override PartName="/xl/calcChain.xml" ContentType="application/'
                                    'vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml"/></Types>')
            archive.writestr(name, text)
    return out.getvalue()


@pytest.mark.parametrize("with_override", [True, False], ids=["with its override", "without an override"])
def test_a_calculation_chain_whose_part_is_absent_is_dropped_by_every_save(with_override):
    data = with_dangling_calculation_chain(
        one_sheet_package('<row r="1"><c r="A1"><v>2</v></c><c r="B1"><f>A1*3</f><v>0</v></c></row>'), with_override)
    for workbook, saved in saves_of_an_opened_package(data):
        assert "calcChain" not in saved_entry(saved, "xl/_rels/workbook.xml.rels")
        assert "calcChain" not in saved_entry(saved, "[Content_Types].xml")
        assert saved_entry(saved, "xl/calcChain.xml") is None
        assert_reopened_as_in_session(workbook, saved, "A1", "D9")
        assert openpyxl.load_workbook(io.BytesIO(saved), data_only=True)["S"]["B1"].value == 6


def test_a_sheet_part_past_the_part_limit_is_refused_naming_the_sheet():
    # Each "&" is five bytes in the part, in the formula and in its text
    # result: seven formulas of 1 MiB pass 64 MiB.
    formula = '="' + "&" * (2**20 - 3) + '"'
    opened = Workbook.from_bytes(one_sheet_package('<row r="1"><c r="A1"><v>1</v></c></row>'))
    created = Workbook.create()
    for workbook, sheet, part in ((created, "Sheet1", "xl/worksheets/sheet1.xml"), (opened, "S", "xl/worksheets/sheet1.xml")):
        for row in range(1, 8):
            workbook.set_formula(sheet, f"B{row}", formula)
        workbook.calculate()
        error = error_of(workbook.to_bytes)
        assert error.code == "xlsx.write.resource_limit_exceeded"
        assert error.details["source_id"] == part
        detail = error.details["detail"]
        assert detail.startswith(f'sheet "{sheet}" ({part}) is longer than a package part may be: '
                                 "max_entry_uncompressed_bytes: ")
        assert detail.endswith(" > 67108864; shorten its long formulas and texts or move some of its cells to another sheet")
        # Moving cells to another sheet is a way out.
        workbook.add_sheet("More")
        for row in range(4, 8):
            workbook.clear_cell(sheet, f"B{row}")
            workbook.set_formula("More", f"B{row}", formula)
        workbook.recalculate()
        reopened = Workbook.from_bytes(workbook.to_bytes())
        for name in (sheet, "More"):
            assert [(c["address"], c["formula"], c["source_value"]) for c in reopened.read_range(name, "B1", "B7")["cells"]] \
                == [(c["address"], c["formula"], c["calculated"] and c["calculated"]["value"] or c["source_value"])
                    for c in workbook.read_range(name, "B1", "B7")["cells"]]


def test_a_formula_of_a_mebibyte_saves_in_linear_time():
    # "A1&A1&...": the references the escaped text is dense with once made
    # the save's reopening of its output take seconds per mebibyte squared.
    import time

    formula = "=" + "&".join(["A1"] * (1048000 // 3))
    workbook = Workbook.create()
    workbook.set_text("Sheet1", "A1", "x")
    workbook.set_formula("Sheet1", "B1", formula)
    workbook.calculate()
    started = time.monotonic()
    data = workbook.to_bytes(invalidate_unavailable=True)
    opened = Workbook.from_bytes(data)
    opened.set_number("Sheet1", "C1", 1)
    opened.calculate()
    opened.to_bytes(invalidate_unavailable=True)
    assert time.monotonic() - started < 5
    assert opened.read_range("Sheet1", "B1", "B1")["cells"][0]["formula"] == formula
