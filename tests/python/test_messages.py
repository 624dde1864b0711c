"""What a user reads when something goes wrong: each message says what
happened and what to do, in the words of the call that met it, and the
codes the doc strings name are the ones the calls raise."""

import datetime
import io
import pathlib
import re
import textwrap
import zipfile

import pytest

from brindlex._native import BrindlexError, Workbook
from conftest import one_sheet_package
from test_workbook import numbers_package

ROOT = pathlib.Path(__file__).resolve().parents[2]
README = ROOT / "README.md"

TODAY_MISSING = ("TODAY() reads no clock: pass today_serial, which every calculate() and recalculate() takes for "
                 "that call alone")
NOW_MISSING = ("NOW() reads no clock: pass now_serial, which every calculate() and recalculate() takes for that "
               "call alone")


def calculated(book, address, sheet="Sheet1"):
    return book.read_range(sheet, address, address)["cells"][0]["calculated"]


def refusal(call):
    with pytest.raises(BrindlexError) as raised:
        call()
    return raised.value


@pytest.mark.parametrize("formula, serials, detail", [
    ("=TODAY()+B1", {}, TODAY_MISSING),
    ("=NOW()+B1", {"today_serial": 45306}, NOW_MISSING),
])
def test_a_clock_read_without_its_serial_names_the_option_on_every_call(formula, serials, detail):
    book = Workbook.create()
    book.set_formula("Sheet1", "A1", formula)
    book.calculate(today_serial=45306, now_serial=45306.5)
    assert calculated(book, "A1")["kind"] == "value"
    # The serials hold for one call: a recalculation after an edit needs them again.
    book.set_number("Sheet1", "B1", 7)
    book.recalculate(**serials)
    unavailable = calculated(book, "A1")
    assert (unavailable["code"], unavailable["detail"]) == ("calculation.volatile_input_missing", detail)
    doc = " ".join(Workbook.calculate.__doc__.split())
    assert "whose detail names the one to pass" in doc and "pass them again to every recalculate()" in doc


def test_the_readme_clock_script_gives_the_serial_to_the_recalculation_too():
    readme = README.read_text(encoding="utf-8")
    block = re.search(r"names the option to pass\):\n\n((?:      .*\n)+)", readme).group(1)
    assert "recalculate(today_serial=today_serial)" in block
    import brindlex
    scope = {"brindlex": brindlex, "today_serial": 45306}
    exec(textwrap.dedent(block), scope)
    assert calculated(scope["book"], "A1")["value"] == {"kind": "number", "value": 45313.0}


@pytest.mark.parametrize("formula, detail", [
    ("=SUM(C2:D2", 'bytes 9..9 [formula.parse.unexpected_token]: unexpected token; E2: "=SUM(C2:D2": '
                   'a ")" is missing at the end'),
    ("=SUM(C2;D2)", 'bytes 6..7 [formula.parse.unexpected_token]: unexpected token; E2: "=SUM(C2;D2)": ";" at '
                    'character 8 is not expected here: arguments are separated by ","'),
    ('=IF(A1="x,1,2)', 'bytes 6..13 [formula.lex.unterminated_string]: unterminated string literal; E2: '
                       '"=IF(A1="x,1,2)": the text that starts at character 8 has no closing \'"\''),
])
def test_a_formula_that_does_not_parse_says_what_is_wrong_where(formula, detail):
    book = Workbook.create()
    book.set_formula("Sheet1", "E2", formula)
    book.calculate()
    unavailable = calculated(book, "E2")
    assert (unavailable["code"], unavailable["detail"]) == ("calculation.parse_error", detail)
    # The save's refusal carries the same words.
    assert detail in refusal(book.to_bytes).details["detail"]


def test_a_formula_without_its_equals_sign_names_its_cell():
    detail = 'formula: "SUM(C2:D2)" for E2 does not begin with "=": write "=SUM(C2:D2)"'
    single = refusal(lambda: Workbook.create().set_formula("Sheet1", "E2", "SUM(C2:D2)"))
    batch = refusal(lambda: Workbook.create().apply_changes(0, [
        {"kind": "set_formula", "sheet": "Sheet1", "address": "E2", "formula": "SUM(C2:D2)"}]))
    # The single edit names its sheet too.
    for error, named in ((single, detail + "; cell Sheet1!E2"), (batch, detail)):
        assert (error.code, error.details["detail"]) == ("validation.user_formula_missing_leading_equals", named)


def zip_of(entries, compression=zipfile.ZIP_DEFLATED):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression) as archive:
        for entry, data in entries:
            archive.writestr(entry, data)
    return out.getvalue()


def opendocument_spreadsheet():
    """The layout LibreOffice writes: the mimetype stored first, empty folders,
    a manifest and the content."""
    mimetype = zipfile.ZipInfo("mimetype")
    mimetype.compress_type = zipfile.ZIP_STORED
    return zip_of([(mimetype, "application/vnd.oasis.opendocument.spreadsheet"),
                   ("Configurations2/toolbar/", ""), ("content.xml", "<office:document-content/>"),
                   ("META-INF/manifest.xml", "<manifest:manifest/>")])


@pytest.mark.parametrize("data, code, detail", [
    (b"region,amount\nEast,10\n", "xlsx.invalid_zip",
     "no end of central directory: the file is text, not a ZIP package: save it as .xlsx from a spreadsheet "
     "application"),
    ("<!DOCTYPE html><html><body>Réservé</body></html>".encode(), "xlsx.invalid_zip",
     "no end of central directory: the file is text, not a ZIP package: save it as .xlsx from a spreadsheet "
     "application"),
    (opendocument_spreadsheet(), "xlsx.missing_part",
     "an OpenDocument spreadsheet (.ods): brindlex reads .xlsx and .xlsm"),
])
def test_a_file_of_another_kind_says_what_it_is_from_bytes_and_from_a_path(tmp_path, data, code, detail):
    path = tmp_path / "book.xlsx"
    path.write_bytes(data)
    from_bytes = refusal(lambda: Workbook.from_bytes(data))
    from_path = refusal(lambda: Workbook.open_path(path))
    assert (from_bytes.code, from_bytes.details["detail"]) == (code, detail)
    assert (from_path.code, from_path.details["detail"]) == (code, f"{path}: {detail}")


FAMILIES = ("xlsx", "interop", "session", "validation", "calculation", "formula", "defined_name")


def x_list_codes():
    """Every code the engine's X-lists define: the one place each is written down."""
    codes = set()
    for path in (ROOT / "src" / "brindlex").rglob("*.h"):
        text = path.read_text(encoding="utf-8")
        if "(X)" in text:
            codes.update(re.findall(r'X\(\s*\w+,\s*"((?:%s)\.[a-z0-9_.]+)"' % "|".join(FAMILIES), text))
    return codes


def documented_codes(doc):
    """The dotted codes a doc string names, without the family wildcards ("xlsx.*")."""
    return set(re.findall(r'"((?:%s)\.[a-z0-9_.]*[a-z0-9_])"' % "|".join(FAMILIES), doc))


def doc_strings():
    yield "Workbook", Workbook.__doc__
    yield "BrindlexError", BrindlexError.__doc__
    for name, member in vars(Workbook).items():
        if getattr(member, "__doc__", None) and not name.startswith("__"):
            yield name, member.__doc__


def test_every_code_a_doc_string_names_is_one_the_engine_defines():
    known = x_list_codes()
    assert {"xlsx.invalid_zip", "xlsx.write.io", "interop.change.payload_invalid", "session.cancelled",
            "calculation.parse_error", "validation.cell_address_invalid"} <= known
    unknown = {name: sorted(documented_codes(doc) - known) for name, doc in doc_strings()}
    assert {name: codes for name, codes in unknown.items() if codes} == {}


def rezipped(package, part, old, new):
    with zipfile.ZipFile(io.BytesIO(package)) as archive:
        entries = [(item.filename, archive.read(item)) for item in archive.infolist()]
    return zip_of([(name, data.replace(old.encode(), new.encode(), 1) if name == part else data)
                   for name, data in entries])


def encrypted_entry_package():
    """A package whose entries carry the flag an archive tool sets on an entry
    it encrypts (zipfile writes no such entry, so the flag is set after)."""
    data = bytearray(one_sheet_package(""))
    for signature, flags in ((b"PK\x03\x04", 6), (b"PK\x01\x02", 8)):
        position = data.find(signature)
        while position >= 0:
            data[position + flags] |= 0x1
            position = data.find(signature, position + 4)
    return bytes(data)


SHEET_CONTENT = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"
CHART_CONTENT = "application/vnd.openxmlformats-officedocument.spreadsheetml.chartsheet+xml"

# One refusal of each code open_path's doc string names, for the case it names it for.
OPEN_REFUSALS = {
    "xlsx.io": lambda folder: folder / "missing.xlsx",
    "xlsx.invalid_zip": lambda folder: b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(504),  # encrypted with a password
    "xlsx.missing_part": lambda folder: opendocument_spreadsheet(),
    "xlsx.invalid_xml": lambda folder: one_sheet_package("\x01"),  # a character XML does not allow
    "xlsx.missing_sheet_relationship": lambda folder: numbers_package(chart_sheet=True),
    "xlsx.unsupported_content_type":
        lambda folder: rezipped(one_sheet_package(""), "[Content_Types].xml", SHEET_CONTENT, CHART_CONTENT),
    "xlsx.invalid_cell_reference": lambda folder: one_sheet_package('<row r="1"><c><v>1</v></c></row>'),
    "xlsx.unsupported_cell_type":
        lambda folder: one_sheet_package('<row r="1"><c r="A1" t="d"><v>2024-05-01</v></c></row>'),
    "xlsx.encrypted_entry": lambda folder: encrypted_entry_package(),
    "xlsx.xml_depth_exceeded":
        lambda folder: one_sheet_package('<row r="1"><c r="A1"><v>1</v></c></row>',
                                         "<extLst>" + "<ext>" * 130 + "</ext>" * 130 + "</extLst>"),
}


def test_open_path_raises_each_code_its_doc_string_names(tmp_path):
    assert documented_codes(Workbook.open_path.__doc__) == set(OPEN_REFUSALS)
    assert documented_codes(Workbook.from_bytes.__doc__) <= set(OPEN_REFUSALS)
    raised = {}
    for code, make in OPEN_REFUSALS.items():
        made = make(tmp_path)
        if isinstance(made, bytes):
            path = tmp_path / f"{code}.xlsx"
            path.write_bytes(made)
            made = path
        raised[code] = refusal(lambda: Workbook.open_path(made)).code
    assert raised == {code: code for code in OPEN_REFUSALS}


@pytest.mark.parametrize("value, field, hint", [
    ({"kind": "number", "value": datetime.date(2024, 1, 15)}, "value.value",
     "a date is given as its serial number, the days since the epoch of the workbook's date system; this "
     "workbook's is excel_1900 (dates from 1900-03-01 on): (datetime.date(2024, 1, 15) - "
     "datetime.date(1899, 12, 30)).days"),
    (datetime.datetime(2024, 1, 15, 18, 30), "value",
     "a datetime is given as its serial number, the days since the epoch of the workbook's date system with the "
     "time of day as the fraction; this workbook's is excel_1900 (dates from 1900-03-01 on): "
     "(datetime.datetime(2024, 1, 15, 18, 30) - datetime.datetime(1899, 12, 30)) / datetime.timedelta(days=1)"),
])
def test_a_date_in_a_batch_gets_the_hint_set_number_gives(value, field, hint):
    book = Workbook.create()
    single = refusal(lambda: book.set_number("Sheet1", "A2", datetime.date(2024, 1, 15)))
    assert "(datetime.date(2024, 1, 15) - datetime.date(1899, 12, 30)).days" in single.details["detail"]
    changes = [{"kind": "set_value", "sheet": "Sheet1", "address": "A1", "value": {"kind": "blank"}},
               {"kind": "set_value", "sheet": "Sheet1", "address": "A2", "value": value}]
    for method in ("apply_changes", "apply_changes_v2"):
        error = refusal(lambda: getattr(book, method)(0, changes))
        assert (error.code, error.details["detail"]) == (
            "interop.change.payload_invalid", f'{field}: {hint}; changes[1], kind "set_value", field "value"')
    # Anything else json cannot write still raises json's own error.
    with pytest.raises(TypeError, match="not JSON serializable"):
        book.apply_changes(0, [{**changes[0], "value": {"kind": "number", "value": object()}}])
    assert book.summary()["semantic_revision"] == 0


def skip_reasons():
    """The reasons the Python tests give pytest.skip, and the modules they
    import or skip, as written in their sources."""
    import ast
    reasons = set()
    for path in sorted((ROOT / "tests" / "python").glob("test_*.py")):
        for node in ast.walk(ast.parse(path.read_text(encoding="utf-8"))):
            if not (isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute)
                    and isinstance(node.func.value, ast.Name) and node.func.value.id == "pytest" and node.args):
                continue
            argument = node.args[0]
            choices = [argument.body, argument.orelse] if isinstance(argument, ast.IfExp) else [argument]
            texts = [choice.value for choice in choices
                     if isinstance(choice, ast.Constant) and isinstance(choice.value, str)]
            if node.func.attr == "skip":
                reasons.update(texts)
            elif node.func.attr == "importorskip":
                reasons.update(f"could not import '{module}'" for module in texts)
    return reasons


def test_the_readme_names_every_reason_a_test_skips():
    quick_check = " ".join(README.read_text(encoding="utf-8").split("The quick check", 1)[1].split("\n## ")[0].split())
    reasons = skip_reasons()
    assert {"the edit does not apply", "could not import 'pandas'", "could not import 'mypy'"} <= reasons
    # A skip that its own test catches is never shown.
    assert sorted(reason for reason in reasons - {"the package has no table"} if reason not in quick_check) == []


def test_the_readme_install_line_says_what_to_do_as_root():
    readme = README.read_text(encoding="utf-8")
    install = readme.split("    sudo apt-get install", 1)[1].split("\n\n", 2)[1]
    assert "root shell" in install and "leave it out" in install
    assert '[ "$(id -u)" -eq 0 ] || sudo_prefix="sudo"' in (ROOT / "tools" / "setup.sh").read_text(encoding="utf-8")


def test_the_readme_threads_recipe_runs_and_quotes_the_bench(tmp_path, monkeypatch):
    readme = README.read_text(encoding="utf-8")
    section = readme.split("## Many workbooks at once", 1)[1].split("\n## ", 1)[0]
    recipe = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    names = re.findall(r'"(\w+\.xlsx)"', recipe)
    assert len(names) == 4 and "ThreadPoolExecutor" in recipe and "with brindlex.Workbook.open_path" in recipe
    for place, name in enumerate(names, start=1):
        book = Workbook.create()
        book.set_number("Sheet1", "A1", place)
        book.set_formula("Sheet1", "B1", "=A1*10")
        book.calculate()
        book.save(tmp_path / name)
    monkeypatch.chdir(tmp_path)
    scope = {}
    exec(compile(recipe, "README: many workbooks at once", "exec"), scope)
    assert scope["totals"] == [10.0, 20.0, 30.0, 40.0]
    assert (ROOT / "bench" / "python" / "threads_bench.py").exists()
    assert re.search(r"threads_bench\.py` times .*?(\d+\.\d)x faster", " ".join(section.split()))
    assert "interop.session.unavailable" in section


SINGLE_CELL_REFUSALS = [
    (lambda book: book.set_number("Sheet1", "B2", "abc"), BrindlexError,
     "number must be an integer or floating-point value, not str: value: 'abc'; cell Sheet1!B2"),
    (lambda book: book.set_number("My sheet", "B2", float("inf")), BrindlexError,
     "cell number must be finite: cell 'My sheet'!B2"),
    (lambda book: book.set_error("My sheet", "C3", "#OOPS"), BrindlexError,
     "Excel error value is not recognized: #OOPS; cell 'My sheet'!C3"),
    (lambda book: book.set_text("Sheet1", "B2", "x" * 32768), BrindlexError,
     "cell text is longer than a cell holds: max_cell_text_units: 32768 > 32767; cell Sheet1!B2"),
    # An address that is no cell is quoted by the refusal; the sheet is added.
    (lambda book: book.set_blank("Sheet1", "XFE1"), BrindlexError,
     'column is outside the supported Excel range: 16385: address: "XFE1" names a column outside A to XFD; '
     "sheet Sheet1"),
    (lambda book: book.clear_cell("Nope", "B2"), BrindlexError,
     'workbook does not contain the requested sheet: sheet "Nope" not found; the workbook has "Sheet1", '
     "\"My sheet\" (2 sheets); cell Nope!B2"),
    (lambda book: book.set_logical("Sheet1", "B2", 1), TypeError, "argument 'value' must be bool, not int; cell Sheet1!B2"),
    (lambda book: book.set_formula("My sheet", "B2", None), TypeError,
     "argument 'formula' must be str, not NoneType; cell 'My sheet'!B2"),
]


@pytest.mark.parametrize("call, kind, text", SINGLE_CELL_REFUSALS)
def test_every_single_cell_edit_refusal_names_its_sheet_and_cell(call, kind, text):
    book = Workbook.create()
    book.add_sheet("My sheet")
    revision = book.summary()["semantic_revision"]
    with pytest.raises(kind) as raised:
        call(book)
    assert str(raised.value) == text
    assert book.summary()["semantic_revision"] == revision


def test_the_readme_quotes_the_single_cell_refusal_it_names():
    flat = " ".join(README.read_text(encoding="utf-8").split())
    found = re.search(r'`(set_number\([^`]*\))` raises "([\w.]+)" with the detail `([^`]*)`', flat)
    assert found, "the README quotes no single-cell refusal"
    error = refusal(lambda: eval("book." + found.group(1), {"book": Workbook.create()}))
    assert (error.code, error.details["detail"]) == (found.group(2), found.group(3))


def test_the_readme_install_installs_and_sets_the_compiler_cache_the_scripts_use():
    """The install line lists every Debian package of the build that
    tools/setup.sh installs (ccache among them), and each install command sets
    the cache as tools/ccache_env.sh does, so the example then compiles nothing
    again."""
    readme = README.read_text(encoding="utf-8")
    install = readme.split("## Install", 1)[1].split("\n## ", 1)[0]
    listed = re.search(r"^    sudo apt-get install (.*)$", install, re.M).group(1).split()
    setup = (ROOT / "tools" / "setup.sh").read_text(encoding="utf-8")
    assert listed == re.search(r"^packages=\((.*)\)$", setup, re.M).group(1).split()
    environment = (ROOT / "tools" / "ccache_env.sh").read_text(encoding="utf-8")
    settings = dict(re.findall(r'^export (CCACHE_(?:BASEDIR|NOHASHDIR))="?([^"\n]*)"?$', environment, re.M))
    assert settings == {"CCACHE_BASEDIR": "$PWD", "CCACHE_NOHASHDIR": "1"}
    commands = re.findall(r"^    (.*pip install \.)$", install, re.M)
    assert len(commands) == 3
    for command in commands:
        assert command.startswith("CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1 "), command
