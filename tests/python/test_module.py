import inspect

import pytest

import brindlex
from brindlex import _native
from brindlex._native import SCHEMA_VERSION, BrindlexError, Workbook, function_catalog


def test_module_members_and_exception_class():
    assert _native.__all__ == ["BrindlexError", "Workbook", "function_catalog", "SCHEMA_VERSION"]
    assert SCHEMA_VERSION == 1 and type(SCHEMA_VERSION) is int
    assert BrindlexError.__module__ == "brindlex"
    assert BrindlexError.__qualname__ == "BrindlexError"
    assert issubclass(BrindlexError, Exception)
    assert BrindlexError.__doc__.startswith(
        "An error the engine reports, of kind input, validation, read, write or state.\n")
    assert Workbook.__module__ == "brindlex._native" and Workbook.__qualname__ == "Workbook"
    assert brindlex.Workbook is Workbook


SIGNATURES = {
    "create": "()",
    "open_path": "(path)",
    "from_bytes": "(bytes)",
    "close": "($self)",
    "__enter__": "($self)",
    "__exit__": "($self, _exception_type, _exception, _traceback)",
    "summary": "($self)",
    "read_range": "($self, sheet, start, end, *, offset=None, limit=None)",
    "inspect_defined_name": "($self, name, *, current_sheet=None)",
    "function_usage": "($self)",
    "calculate": '($self, *, today_serial=None, now_serial=None, arithmetic_semantics="excel_near_zero", '
    'financial_solver_semantics="excel_iteration_budget")',
    "recalculate": '($self, *, mode="auto", today_serial=None, now_serial=None, '
    'arithmetic_semantics="excel_near_zero", financial_solver_semantics="excel_iteration_budget")',
    "changes_since": "($self, cursor=None, *, limit=None)",
    "cancel_calculation": "($self)",
    "calculation_active": "($self)",
    "to_bytes": "($self, *, invalidate_unavailable=False)",
    "save": "($self, path, *, invalidate_unavailable=False, replace_existing=False)",
}


@pytest.mark.parametrize("name, signature", SIGNATURES.items())
def test_method_doc_strings_carry_exact_text_signatures(name, signature):
    method = getattr(Workbook, name)
    assert method.__doc__ and not method.__doc__.startswith(name + "(")
    assert method.__text_signature__ == signature
    inspect.signature(getattr(Workbook, name))


def test_function_catalog():
    first, second = function_catalog(), function_catalog()
    assert first == second and first is not second
    assert list(first) == ["schema_version", "entries"]
    names = [entry["name"] for entry in first["entries"]]
    assert names == sorted(names, key=lambda name: name.encode())
    entry = first["entries"][0]
    assert list(entry) == ["name", "canonical_name", "alias", "returns_array", "official"]
    aliases = [entry for entry in first["entries"] if entry["alias"]]
    assert aliases and all(entry["canonical_name"] != entry["name"] for entry in aliases)
    assert function_catalog.__text_signature__ == "()"
    with pytest.raises(TypeError):
        function_catalog(1)


def test_class_cannot_be_called():
    with pytest.raises(TypeError):
        Workbook()


def error_fields(error):
    return error.code, error.kind, error.details, error.args


def test_brindlex_error_attributes():
    with pytest.raises(BrindlexError) as raised:
        Workbook.create().read_range("Nope", "A1", "A1")
    error = raised.value
    detail = 'sheet "Nope" not found; the workbook has "Sheet1" (1 sheet)'
    assert error_fields(error) == (
        "interop.sheet.not_found",
        "input",
        {"source_code": None, "source_id": None, "detail": detail},
        (f"workbook does not contain the requested sheet: {detail}",),
    )
    assert list(error.details) == ["source_code", "source_id", "detail"]
    assert str(error) == f"workbook does not contain the requested sheet: {detail}"
    with pytest.raises(BrindlexError) as raised:
        Workbook.create().read_range("Sheet1", "C3", "A1")
    assert raised.value.code == raised.value.details["source_code"] == "validation.range_start_after_end"
    assert raised.value.kind == "validation"


class RaisedAgain(BrindlexError):
    pass


@pytest.mark.parametrize("make, args", [
    (lambda: BrindlexError(), ()),
    (lambda: BrindlexError("made by hand"), ("made by hand",)),
    (lambda: BrindlexError("two", 2), ("two", 2)),
    (lambda: RaisedAgain("subclass"), ("subclass",)),
])
def test_an_error_made_by_hand_has_the_attributes_of_a_raised_one(make, args):
    error = make()
    assert error_fields(error) == (None, None, {"source_code": None, "source_id": None, "detail": None}, args)
    # Each error owns its record.
    error.details["detail"] = "changed"
    assert make().details["detail"] is None
    with pytest.raises(BrindlexError) as raised:
        raise error
    assert raised.value.code is None


def test_a_raised_error_keeps_its_fields_after_the_class_sets_the_defaults():
    with pytest.raises(BrindlexError) as raised:
        Workbook.create().read_range("Sheet1", "A0", "A1")
    assert (raised.value.code, raised.value.kind) == ("validation.row_out_of_range", "validation")
    assert raised.value.details["source_code"] == "validation.row_out_of_range"
