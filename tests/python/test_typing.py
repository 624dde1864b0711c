"""The stub's TypedDicts: a type checker completes and checks the keys of the
result records, and each one has the keys of the dict the module returns."""

import ast
import os
import pathlib
import re
import subprocess
import sys
import typing

import pytest

from brindlex import _native
from brindlex._native import Workbook

ROOT = pathlib.Path(__file__).resolve().parents[2]
STUB = ROOT / "python" / "brindlex" / "_native.pyi"

USES = '''
import typing

import brindlex

if typing.TYPE_CHECKING:
    from brindlex._native import CellRecord, RangePage


def first_formula(book: brindlex.Workbook) -> str | None:
    page: RangePage = book.read_range("Sheet1", "A1", "B2")
    cell: CellRecord = page["cells"][0]
    calculated = cell["calculated"]
    if calculated is not None and calculated["kind"] == "unavailable":
        return calculated.get("code")
    return cell["formula"]


book = brindlex.Workbook.create()
sheets: list[str] = [sheet["name"] for sheet in book.summary()["sheets"]]
date_system: str = book.summary()["date_system"]
formulas: int = book.calculate()["formula_count"]
changed = book.recalculate()["changed_cells"]
addresses: list[str] = [entry["cell"]["address"] for entry in changed]
unsupported = [entry["name"] for entry in book.function_usage()["entries"] if not entry["supported"]]
names: list[str] = [entry["canonical_name"] for entry in brindlex.function_catalog()["entries"]]
kind: str = book.inspect_defined_name("Rate")["result"]["kind"]
next_cursor: int | None = book.changes_since()["next_cursor"]
applied: int = book.apply_changes(0, [])["applied_change_count"]
tables: list[int] = book.apply_changes_v2(0, [])["changed_table_ids"]
complete: bool = book.save("book.xlsx")["complete"]
'''

MISSPELT = '''
import brindlex

book = brindlex.Workbook.create()
print(book.read_range("Sheet1", "A1", "A1")["cells"][0]["adress"])
'''


MISSPELT_KIND = '''
import brindlex

book = brindlex.Workbook.create()
book.apply_changes(0, [{"kind": "set_vlaue", "sheet": "Sheet1", "address": "A1", "value": {"kind": "blank"}}])
'''


def run_mypy(tmp_path, source, *options):
    script = tmp_path / "script.py"
    script.write_text(source, encoding="utf-8")
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--no-incremental", "--cache-dir", os.devnull, *(options or ("--strict",)),
         str(script)],
        capture_output=True, text=True, cwd=tmp_path, env={**os.environ, "MYPYPATH": str(ROOT / "python")})


def test_a_type_checker_accepts_the_keys_and_catches_a_misspelt_one(tmp_path):
    pytest.importorskip("mypy")
    accepted = run_mypy(tmp_path, USES)
    assert accepted.returncode == 0, accepted.stdout + accepted.stderr
    refused = run_mypy(tmp_path, MISSPELT)
    assert refused.returncode == 1
    assert 'TypedDict "CellRecord" has no key "adress"' in refused.stdout
    refused = run_mypy(tmp_path, MISSPELT_KIND)
    assert refused.returncode == 1
    assert '''"Literal['set_vlaue']", TypedDict item "kind" has type "Literal['set_value']"''' in refused.stdout


def readme_python_blocks():
    return re.findall(r"```python\n(.*?)```", (ROOT / "README.md").read_text(encoding="utf-8"), re.S)


PLAIN_VALUE_TYPE = "\nfrom typing import assert_type\nassert_type(value, float | str | bool | None)\n"


@pytest.mark.parametrize("index", range(len(readme_python_blocks())))
def test_the_readme_code_type_checks(tmp_path, index):
    """Each of the README's Python blocks passes the type checker as written
    (strict where it annotates nothing itself), and the plain-value line gives
    a plain value's type, not Any."""
    pytest.importorskip("mypy")
    block = readme_python_blocks()[index]
    if "value = (cell[" in block:
        block += PLAIN_VALUE_TYPE
    options = ("--check-untyped-defs", "--ignore-missing-imports") if "\ndef " in block else ("--strict",)
    checked = run_mypy(tmp_path, block, *options)
    assert checked.returncode == 0, checked.stdout + checked.stderr


def stub_tree():
    return ast.parse(STUB.read_text(encoding="utf-8"))


def typed_dict_names():
    return [node.name for node in stub_tree().body if isinstance(node, ast.ClassDef)
            and any(getattr(base, "id", None) in ("TypedDict", *typed_dict_bases()) for base in node.bases)]


def typed_dict_bases():
    return [node.name for node in stub_tree().body if isinstance(node, ast.ClassDef)
            and any(getattr(base, "id", None) == "TypedDict" for base in node.bases)]


def test_the_stub_and_the_module_name_the_same_things():
    """Every class and function of the stub is the module's, with the same
    methods; the TypedDicts are the stub's own (the module returns plain dicts)."""
    records = set(typed_dict_names())
    tree = stub_tree()
    stub_names = {node.name for node in tree.body if isinstance(node, (ast.ClassDef, ast.FunctionDef))} - records
    module_names = {name for name in _native.__all__ if not isinstance(getattr(_native, name), int)}
    assert stub_names == module_names
    assert not any(hasattr(_native, name) for name in records)
    workbook = next(node for node in tree.body if isinstance(node, ast.ClassDef) and node.name == "Workbook")
    stub_methods = {node.name for node in workbook.body if isinstance(node, ast.FunctionDef)}
    runtime_methods = {name for name in vars(Workbook) if not name.startswith("_") or name in ("__enter__", "__exit__")}
    assert stub_methods == runtime_methods


def stub_namespace():
    """The stub's TypedDicts as typing sees them: its typing import and those
    classes run as Python (each names only the ones before it)."""
    tree = stub_tree()
    records = set(typed_dict_names())
    body = [node for node in tree.body if isinstance(node, ast.ImportFrom) and node.module == "typing"]
    body += [node for node in tree.body if isinstance(node, ast.ClassDef) and node.name in records]
    namespace = {"__name__": "brindlex_stub"}
    exec(compile(ast.Module(body=body, type_ignores=[]), str(STUB), "exec"), namespace)
    return namespace


def check_keys(record, typed, seen):
    """The dict's keys are those of the TypedDict (the optional ones may be
    absent), and so on into the nested records."""
    hints = typing.get_type_hints(typed)
    assert typed.__required_keys__ <= set(record) <= set(hints), (typed.__name__, sorted(record))
    seen.add(typed.__name__)
    for key, value in record.items():
        for inner in typed_dicts_in(hints[key]):
            if isinstance(value, dict):
                check_keys(value, inner, seen)
            elif isinstance(value, list):
                for item in value:
                    check_keys(item, inner, seen)


def typed_dicts_in(hint):
    if typing.is_typeddict(hint):
        return [hint]
    found = []
    for argument in typing.get_args(hint):
        found += typed_dicts_in(argument)
    return found


def test_each_typed_dict_has_the_keys_the_module_returns(xlsxwriter_bytes, tmp_path):
    stub = stub_namespace()
    seen = set()
    # An opened package: its table, its names, an edit and a table rename.
    book = Workbook.from_bytes(xlsxwriter_bytes)
    check_keys(book.calculate(), stub["CalculationSummary"], seen)
    check_keys(book.summary(), stub["WorkbookSummary"], seen)
    check_keys(book.read_range("Sales", "A1", "D3"), stub["RangePage"], seen)
    check_keys(book.apply_changes(0, [{"kind": "set_value", "sheet": "Sales", "address": "B2",
                                       "value": {"kind": "number", "value": 5}}]), stub["EditResult"], seen)
    check_keys(book.apply_changes_v2(1, [{"kind": "rename_table", "table_id": 1, "new_display_name": "Orders2"}]),
               stub["EditResultV2"], seen)
    check_keys(book.recalculate(), stub["CalculationReport"], seen)
    check_keys(book.changes_since(), stub["ChangeLogPage"], seen)
    check_keys(book.function_usage(), stub["FunctionUsage"], seen)
    check_keys(_native.function_catalog(), stub["FunctionCatalog"], seen)
    book.apply_changes(book.summary()["semantic_revision"], [
        {"kind": "set_defined_name", "name": "Amounts", "scope_sheet": None, "formula": "=Sales!$B$2:$B$3",
         "hidden": False}])
    for name in ("Rate", "Amounts", "Nope"):
        check_keys(book.inspect_defined_name(name), stub["DefinedNameInspection"], seen)
    # A workbook made in memory: a spill, its report and a save.
    made = Workbook.create()
    made.set_number("Sheet1", "B1", 2)
    made.set_formula("Sheet1", "A1", "=SEQUENCE(B1)", dynamic_range="A1:A2")
    made.calculate()
    made.set_number("Sheet1", "B1", 3)
    check_keys(made.recalculate(), stub["CalculationReport"], seen)
    check_keys(made.read_range("Sheet1", "A1", "B3"), stub["RangePage"], seen)
    check_keys(made.save(tmp_path / "book.xlsx"), stub["SaveReport"], seen)
    assert seen == set(typed_dict_names()) - {"InspectionArea", "SheetSpan"}


def change_stub():
    """The change records' stub run as Python: its records and their unions."""
    namespace = {"__name__": "brindlex_changes_stub"}
    source = (ROOT / "python" / "brindlex" / "_changes.pyi").read_text(encoding="utf-8")
    exec(compile(source, "_changes.pyi", "exec"), namespace)
    return namespace


def test_each_change_record_has_the_fields_the_engine_reads():
    """A record per change kind of the batch docs, whose fields are those the
    engine reads for it and whose optional ones are those the docs mark so."""
    from test_docs import accepted_fields, documented_fields
    stub = change_stub()
    documented = {**documented_fields(Workbook.apply_changes.__doc__),
                  **documented_fields(Workbook.apply_changes_v2.__doc__)}
    kinds = {}
    for union, method in (("WorkbookChange", "apply_changes"), ("TableChange", "apply_changes_v2")):
        for typed in typing.get_args(stub[union]):
            kind = typing.get_args(typing.get_type_hints(typed)["kind"])[0]
            fields = set(typing.get_type_hints(typed)) - {"kind"}
            assert fields == accepted_fields(method, kind), kind
            assert typed.__optional_keys__ == documented[kind][1], kind
            kinds[kind] = typed.__name__
    assert set(kinds) == set(documented)
    values = {typing.get_args(typing.get_type_hints(typed)["kind"])[0]
              for typed in typing.get_args(stub["WritableCellValue"])}
    assert values == {"blank", "number", "text", "logical", "error"}
