"""help() is the reference: every public name has a doc string, the stub repeats
the signatures and doc strings, and every example in the doc strings and in the
README's edit-batch section runs as written."""

import ast
import doctest
import inspect
import json
import pathlib
import re

import pytest

import brindlex
from brindlex import _native
from brindlex._native import BrindlexError, Workbook

ROOT = pathlib.Path(__file__).resolve().parents[2]
STUB = ROOT / "python" / "brindlex" / "_native.pyi"
README = ROOT / "README.md"


def public_members():
    """(qualified name, object) of the module, its public names and the members of its classes."""
    yield "brindlex._native", _native
    for name in _native.__all__:
        value = getattr(_native, name)
        if isinstance(value, int):
            continue  # SCHEMA_VERSION: an int has no doc of its own
        yield name, value
        if isinstance(value, type) and value is not BrindlexError:
            for member in sorted(vars(value)):
                if not member.startswith("_") or member in ("__enter__", "__exit__"):
                    yield f"{name}.{member}", getattr(value, member)


def runtime_doc(value):
    return inspect.cleandoc(value.__doc__ or "")


def stub_tree():
    return ast.parse(STUB.read_text(encoding="utf-8"))


def stub_definitions():
    """Qualified name -> the stub's class or function node."""
    tree = stub_tree()
    found = {"brindlex._native": tree}
    for node in tree.body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
            found[node.name] = node
        if isinstance(node, ast.ClassDef):
            for member in node.body:
                if isinstance(member, ast.FunctionDef):
                    found[f"{node.name}.{member.name}"] = member
    return found


def test_every_public_name_has_a_doc_string_and_the_stub_repeats_it():
    definitions = stub_definitions()
    missing_doc = [name for name, value in public_members() if len(runtime_doc(value)) < 40]
    assert missing_doc == []
    assert brindlex.__doc__
    for name, value in public_members():
        assert name in definitions, f"{name} is not in the stub"
        assert ast.get_docstring(definitions[name]) == runtime_doc(value), f"the stub's doc of {name} differs"
    stub_all = next(node.value for node in stub_tree().body
                    if isinstance(node, ast.Assign) and node.targets[0].id == "__all__")
    assert ast.literal_eval(stub_all) == _native.__all__


def stub_parameters(node):
    """(name, kind, default) of a stub function, without self."""
    arguments = node.args
    positional = arguments.posonlyargs + arguments.args
    defaults = [None] * (len(positional) - len(arguments.defaults)) + arguments.defaults
    result = []
    for argument, default in zip(positional, defaults):
        if argument.arg != "self":
            result.append((argument.arg, "POSITIONAL_OR_KEYWORD",
                           inspect.Parameter.empty if default is None else ast.literal_eval(default)))
    for argument, default in zip(arguments.kwonlyargs, arguments.kw_defaults):
        result.append((argument.arg, "KEYWORD_ONLY",
                       inspect.Parameter.empty if default is None else ast.literal_eval(default)))
    return result


def callables():
    for name, value in public_members():
        if callable(value) and not isinstance(value, type):
            yield name, value


@pytest.mark.parametrize("name, value", list(callables()), ids=lambda item: item if isinstance(item, str) else "")
def test_the_stub_has_the_parameters_of_the_text_signature(name, value):
    assert value.__text_signature__, f"{name} has no text signature"
    runtime = [(parameter.name, parameter.kind.name, parameter.default)
               for parameter in inspect.signature(value).parameters.values() if parameter.name != "self"]
    assert stub_parameters(stub_definitions()[name]) == runtime


def examples():
    for name, value in public_members():
        if ">>>" in (value.__doc__ or ""):
            yield name, value.__doc__


@pytest.mark.parametrize("name, doc", list(examples()), ids=lambda item: item if "\n" not in item else "")
def test_doc_string_examples_run(name, doc, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    globs = {"Workbook": Workbook, "BrindlexError": BrindlexError, "function_catalog": _native.function_catalog}
    test = doctest.DocTestParser().get_doctest(doc, globs, name, None, 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    output = []
    runner.run(test, out=output.append)
    assert runner.failures == 0, "".join(output)


def unknown_kind_tags(method):
    """The change kinds a batch method knows, as its own refusal of an unknown kind lists them."""
    with pytest.raises(BrindlexError) as raised:
        getattr(Workbook.create(), method)(0, [["no_such_kind"]])
    detail = raised.value.details["detail"]
    return re.findall(r"`(\w+)`", detail.split("expected one of", 1)[1])


def test_the_batch_docs_name_every_change_kind():
    workbook_tags = unknown_kind_tags("apply_changes")
    assert len(workbook_tags) == 11
    table_tags = ["rename_table", "rename_table_column", "resize_table_rows"]
    readme = README.read_text(encoding="utf-8")
    for tag in workbook_tags:
        assert f'"kind": "{tag}"' in Workbook.apply_changes.__doc__
        assert f'"kind": "{tag}"' in readme
    for tag in table_tags:
        assert f'"kind": "{tag}"' in Workbook.apply_changes_v2.__doc__
        assert f'"kind": "{tag}"' in readme
    assert "spill" in Workbook.set_formula.__doc__ and "dynamic_range" in Workbook.set_formula.__doc__


def readme_batches():
    """The README's edit-batch examples: each ```json block, with the method named last before it."""
    text = README.read_text(encoding="utf-8")
    found = []
    for block in re.finditer(r"```json\n(.*?)```", text, re.S):
        method = re.findall(r"`(apply_changes(?:_v2)?)\b", text[:block.start()])[-1]
        found.append((method, block.group(1)))
    assert len(found) >= 2
    return found


def test_readme_batch_examples_apply(xlsxwriter_bytes):
    seen = set()
    for method, block in readme_batches():
        changes = json.loads(block)
        # The table example names the conftest package's sheet "Sales" and its
        # table "Orders" (id 1, A1:B3); the other needs a workbook made in
        # memory, since its new dynamic-array formula cannot be saved into an
        # opened package.
        if method == "apply_changes_v2":
            workbook = Workbook.from_bytes(xlsxwriter_bytes)
        else:
            workbook = Workbook.create()
        result = getattr(workbook, method)(workbook.summary()["semantic_revision"], changes)
        assert result["applied_change_count"] == len(changes)
        seen.update((method, change["kind"]) for change in changes)
        workbook.recalculate()
        workbook.to_bytes(invalidate_unavailable=True)
    kinds = {kind for _, kind in seen}
    assert set(unknown_kind_tags("apply_changes")) <= kinds
    assert {"rename_table", "rename_table_column", "resize_table_rows"} <= kinds


def test_readme_layout_names_every_folder_of_the_engine():
    layout = README.read_text(encoding="utf-8").split("## Layout", 1)[1]
    source = ROOT / "src" / "brindlex"
    folders = [path for path in source.iterdir() if path.is_dir()]
    # A second level is listed wherever the README names one of its folders.
    for folder in folders:
        assert f"`{folder.name}/" in layout, folder.name
        inner = [path.name for path in folder.iterdir() if path.is_dir() and path.name != "detail"]
        if any(f"`{folder.name}/{name}/`" in layout or f"`{name}/`" in layout for name in inner):
            missing = [name for name in inner
                       if f"`{folder.name}/{name}/`" not in layout and f"`{name}/`" not in layout]
            assert missing == [], f"{folder.name}: {missing}"


def test_every_public_method_has_an_example():
    missing = [name for name, value in callables() if ">>>" not in (value.__doc__ or "")]
    assert missing == []


def quoted_v2_detail(text):
    """The payload detail a doc or the README quotes for a v2 change without its address."""
    flat = " ".join(text.split())
    found = re.search(r"'(data did not match any variant of untagged enum WorkbookChangeV2Dto at line 1 column 53;"
                      r' changes\[0\] as a workbook change: missing field `address`; kind "set_value", field "address")\'', flat)
    assert found, "the detail is not quoted"
    return found.group(1)


def test_the_documented_v2_detail_is_the_one_raised():
    with pytest.raises(BrindlexError) as raised:
        Workbook.create().apply_changes_v2(0, [{"kind": "set_value", "sheet": "Sheet1"}])
    detail = raised.value.details["detail"]
    readme = README.read_text(encoding="utf-8")
    assert quoted_v2_detail(Workbook.apply_changes_v2.__doc__) == detail
    assert quoted_v2_detail(readme) == detail
    for text in (Workbook.apply_changes_v2.__doc__, readme):
        assert "does not name the field" not in text and "does not say which field" not in text


def test_the_docs_name_the_batch_limit_and_the_error_kinds():
    readme = README.read_text(encoding="utf-8")
    for text in (Workbook.apply_changes.__doc__, readme):
        assert "100,000 changes" in text
    kinds = re.findall(r'"(\w+)" \(', BrindlexError.__doc__.split("- kind:", 1)[1].split("- details", 1)[0])
    assert kinds == ["input", "validation", "read", "write", "state"]
    assert "calculation" not in BrindlexError.__doc__.splitlines()[0]


def readme_python_blocks():
    return re.findall(r"```python\n(.*?)```", README.read_text(encoding="utf-8"), re.S)


def test_the_readme_first_script_runs_on_the_book_it_says_how_to_make(tmp_path, monkeypatch, capsys):
    make, first = readme_python_blocks()[:2]
    assert 'save("book.xlsx", replace_existing=True)' in make and 'open_path("book.xlsx")' in first
    monkeypatch.chdir(tmp_path)
    # Both run twice, as a reader runs them again: nothing is left in the way.
    for _ in range(2):
        exec(compile(make, "README: making book.xlsx", "exec"), {})
        exec(compile(first, "README: the first script", "exec"), {})
        assert capsys.readouterr().out == "=A1*2 42.0\n"
    assert (tmp_path / "book-edited.xlsx").exists()


PLAIN_VALUE = 'value = (cell["calculated"] or {"kind": "value", "value": cell["source_value"]}).get("value", {}).get("value")'


def test_the_plain_value_line_reads_every_kind_of_cell_record():
    """The line the README and read_range's doc give, on a value, an error, a
    blank, an unavailable formula and formulas before and after recalculate()."""
    readme = README.read_text(encoding="utf-8")
    assert PLAIN_VALUE in readme and PLAIN_VALUE in Workbook.read_range.__doc__
    workbook = Workbook.create()
    workbook.set_number("Sheet1", "A1", 21)
    workbook.set_text("Sheet1", "B1", "x")
    workbook.set_error("Sheet1", "C1", "#N/A")
    workbook.set_formula("Sheet1", "E1", "=A1*2")
    workbook.set_formula("Sheet1", "F1", "=BESSELJ(1,1)")
    workbook.set_formula("Sheet1", "G1", "=1/0")

    def plain_values():
        values = []
        for cell in workbook.read_range("Sheet1", "A1", "G1")["cells"]:
            scope = {"cell": cell}
            exec(PLAIN_VALUE, scope)
            values.append(scope["value"])
        return values

    workbook.calculate()
    assert plain_values() == [21.0, "x", "#N/A", None, 42.0, None, "#DIV/0!"]
    # After an edit and before recalculate(), a formula has "calculated" None.
    workbook.set_number("Sheet1", "A1", 5)
    edited = workbook.read_range("Sheet1", "E1", "E1")["cells"][0]
    assert edited["calculated"] is None
    assert plain_values()[0] == 5.0 and plain_values()[4] is None
    workbook.recalculate()
    assert plain_values() == [5.0, "x", "#N/A", None, 10.0, None, "#DIV/0!"]


def test_the_readme_pandas_recipe_reads_what_pandas_reads(tmp_path):
    pandas = pytest.importorskip("pandas")
    import datetime
    import xlsxwriter

    path = tmp_path / "orders.xlsx"
    book = xlsxwriter.Workbook(str(path))
    sheet = book.add_worksheet("Orders")
    date_format = book.add_format({"num_format": "yyyy-mm-dd"})
    sheet.write_row("A1", ["Item", "Amount", "Date", "Paid", "Total"])
    rows = [("Pens", 3, datetime.datetime(2024, 1, 15), True), ("Ink", 4.5, datetime.datetime(2023, 12, 31), False),
            ("Paper", 12, datetime.datetime(2024, 2, 29, 12), True)]
    for index, (item, amount, date, paid) in enumerate(rows, start=2):
        sheet.write_string(f"A{index}", item)
        sheet.write_number(f"B{index}", amount)
        sheet.write_datetime(f"C{index}", date, date_format)
        sheet.write_boolean(f"D{index}", paid)
        sheet.write_formula(f"E{index}", f"=B{index}*2", None, amount * 2)
    book.close()

    recipe = next(block for block in readme_python_blocks() if "def sheet_frame" in block)
    scope = {}
    exec(compile(recipe, "README: the pandas recipe", "exec"), scope)
    with Workbook.open_path(path) as workbook:
        workbook.calculate()
        frame = scope["sheet_frame"](workbook, "Orders", date_columns=["Date"])
    expected = pandas.read_excel(path, sheet_name="Orders", engine="openpyxl")
    pandas.testing.assert_frame_equal(frame, expected, check_dtype=False)
    assert list(frame["Date"]) == [row[2] for row in rows]


def test_the_pandas_recipe_names_blank_headers_and_keeps_times_and_whole_numbers(tmp_path):
    pandas = pytest.importorskip("pandas")
    import datetime
    import xlsxwriter

    path = tmp_path / "shifts.xlsx"
    book = xlsxwriter.Workbook(str(path))
    sheet = book.add_worksheet("Shifts")
    sheet.write_row("A1", ["Name", "Start", None, "Quantity"])
    sheet.write_row("A2", ["Ann", 45306 + 18.5 / 24, "x", 3])
    sheet.write_row("A3", ["Bo", 45307 + (7 * 60 + 15.25) / 1440, "y", 12])
    book.close()

    recipe = next(block for block in readme_python_blocks() if "def sheet_frame" in block)
    scope = {}
    exec(compile(recipe, "README: the pandas recipe", "exec"), scope)
    with Workbook.open_path(path) as workbook:
        workbook.calculate()
        frame = scope["sheet_frame"](workbook, "Shifts", date_columns=["Start"])
    assert list(frame.columns) == ["Name", "Start", "column_3", "Quantity"]
    assert list(frame["Start"]) == [datetime.datetime(2024, 1, 15, 18, 30),
                                    datetime.datetime(2024, 1, 16, 7, 15, 15)]
    line = re.search(r'^    (frame\["Quantity"\] = .*)$', README.read_text(encoding="utf-8"), re.M).group(1)
    exec(line, {"frame": frame})
    assert list(frame["Quantity"]) == [3, 12] and str(frame["Quantity"].dtype) == "Int64"


def test_the_docs_name_the_calculation_limits():
    readme = README.read_text(encoding="utf-8")
    for text in (" ".join(Workbook.calculate.__doc__.split()), " ".join(readme.split())):
        for code in ("session.evaluation_limit_exceeded", "session.delta_limit_exceeded"):
            assert code in text
        assert "1,000,000 cells of results" in text and "opens and takes edits" in text


def documented_fields(doc):
    """Kind -> (fields, optional fields) of the change list a batch method's doc string gives."""
    found = {}
    for kind, body in re.findall(r'^- \{"kind": "(\w+)"(.*?)\}', doc, re.S | re.M):
        fields = re.findall(r'"(\w+)":\s+(optional\b)?', body)
        found[kind] = ({name for name, _ in fields}, {name for name, optional in fields if optional})
    return found


def readme_field_rows():
    """Kind -> the fields cell of its row in the README's edit-batch tables."""
    section = README.read_text(encoding="utf-8").split("## Edit batches", 1)[1].split("\n## ", 1)[0]
    return dict(re.findall(r'^\| "(\w+)" \| (.*) \|$', section, re.M))


def accepted_fields(method, kind):
    """The fields the engine reads for a kind, as its refusal of an unknown field lists them."""
    with pytest.raises(BrindlexError) as raised:
        getattr(Workbook.create(), method)(0, [{"kind": kind, "no_such_field": 1}])
    detail = raised.value.details["detail"]
    return set(re.findall(r"`(\w+)`", detail.split("unknown field `no_such_field`, expected", 1)[1].split(";", 1)[0]))


def test_the_doc_strings_and_the_readme_agree_on_each_kind_s_fields():
    """Each batch kind's fields and which of them are optional, as the doc
    string, the README's table and the README's example give them, against the
    fields the engine reads and the ones it refuses a change without."""
    rows = readme_field_rows()
    v1 = documented_fields(Workbook.apply_changes.__doc__)
    v2 = documented_fields(Workbook.apply_changes_v2.__doc__)
    assert set(v1) == set(unknown_kind_tags("apply_changes")) and not set(v1) & set(v2)
    assert set(rows) == set(v1) | set(v2)
    examples = {}
    for method, block in readme_batches():
        for change in json.loads(block):
            examples.setdefault(change["kind"], (method, change))
    for kind, (fields, optional) in {**v1, **v2}.items():
        method = "apply_changes" if kind in v1 else "apply_changes_v2"
        assert fields == accepted_fields(method, kind), kind
        row = rows[kind]
        assert all(f'"{name}"' in row for name in fields), kind
        readme_optional = fields if row.startswith("all optional") else {
            name for name in fields if f'"{name}": optional' in row}
        assert readme_optional == optional, kind
        example_method, change = examples[kind]
        assert example_method == method and set(change) - {"kind"} == fields, kind
        for name in fields:
            without = {key: value for key, value in change.items() if key != name}
            try:
                getattr(Workbook.create(), method)(0, [without])
                detail = ""
            except BrindlexError as error:
                detail = error.details.get("detail") or ""
            assert (f"missing field `{name}`" in detail) == (name not in optional), (kind, name)


def test_the_pandas_recipe_reads_page_by_page_what_it_reads_at_once():
    """Pages of a few rows, and of less than a row: the frame is the one read in
    one page, with each column typed as a whole (a column whose numbers are all
    in the first pages and blanks in the last stays float)."""
    pandas = pytest.importorskip("pandas")
    recipe = next(block for block in readme_python_blocks() if "def sheet_frame" in block)
    scope = {}
    exec(compile(recipe, "README: the pandas recipe", "exec"), scope)
    workbook = Workbook.create()
    workbook.apply_changes(0, [{"kind": "set_value", "sheet": "Sheet1", "address": address,
                                "value": {"kind": "text", "value": name}}
                               for address, name in (("B2", "Amount"), ("C2", "Label"), ("D2", "Paid"))])
    for row in range(3, 13):
        if row < 8:
            workbook.set_number("Sheet1", f"B{row}", row * 1.5)
        if row % 4:
            workbook.set_text("Sheet1", f"C{row}", f"x{row}")
        workbook.set_logical("Sheet1", f"D{row}", row % 2 == 0)
        workbook.set_formula("Sheet1", f"E{row}", f"=B{row}*2")
    workbook.calculate()
    whole = scope["sheet_frame"](workbook, "Sheet1")
    assert whole.shape == (10, 4) and list(whole.columns) == ["Amount", "Label", "Paid", "column_4"]
    for page_cells in (8, 3):
        paged = scope["sheet_frame"](workbook, "Sheet1", page_cells=page_cells)
        pandas.testing.assert_frame_equal(paged, whole)
    assert str(whole["Amount"].dtype) == "float64" and whole["Amount"].isna().sum() == 5


def readme_not_yet():
    return README.read_text(encoding="utf-8").split("Not yet:", 1)[1].split("\n## ", 1)[0]


def test_the_limits_a_template_meets_are_named_with_their_ways_round(tmp_path):
    """A formula reading another workbook and TEXT of two sections, as the
    README's "Not yet" says, and the lines it gives instead, run as written."""
    import xlsxwriter

    path = tmp_path / "model.xlsx"
    book = xlsxwriter.Workbook(str(path))
    sheet = book.add_worksheet("Model")
    sheet.write_formula("B1", "='[1]Inputs'!C18", None, 5)
    sheet.write_formula("C1", "=B1*2", None, 10)
    sheet.write_number("A1", -0.25)
    sheet.write_number("A2", 45306.75)
    sheet.write_formula("D1", '=TEXT(A1,"0%;0%")', None, "25%")
    book.close()
    not_yet = readme_not_yet()
    flat = " ".join(not_yet.split())
    for quoted in ("`='[1]Inputs'!C18`", '"[1]Inputs"', '`"0%;0%"`', "invalidate_unavailable=True",
                   "book.function_usage()"):
        assert quoted in flat, quoted
    workarounds = re.findall(r"^      (=.*)$", not_yet, re.M)
    keep_cached = re.search(r"^      (book\.set_number\(sheet, cell.*)$", not_yet, re.M).group(1)

    with Workbook.open_path(path) as workbook:
        workbook.calculate()
        external, reader = workbook.read_range("Model", "B1", "C1")["cells"]
        text = workbook.read_range("Model", "D1", "D1")["cells"][0]["calculated"]
        assert (external["calculated"]["code"], external["calculated"]["detail"]) == (
            "calculation.unsupported_expression", "[1]Inputs")
        assert (external["source_value"], external["source_value_state"]) == ({"kind": "number", "value": 5.0}, "saved")
        assert reader["calculated"]["code"] == "calculation.blocked_by_upstream"
        assert text["code"] == "calculation.unsupported_expression"
        with pytest.raises(BrindlexError) as raised:
            workbook.to_bytes()
        assert raised.value.code == "xlsx.write.incomplete_calculation"
        for place, formula in enumerate(workarounds, start=1):
            workbook.set_formula("Model", f"E{place}", formula)
        exec(keep_cached, {"book": workbook, "sheet": "Model", "cell": external})
        workbook.clear_cell("Model", "D1")
        workbook.recalculate()
        values = [cell["calculated"]["value"]["value"] for cell in workbook.read_range("Model", "E1", "E2")["cells"]]
        assert values == ["25%", "2024-01-15"]
        assert workbook.read_range("Model", "C1", "C1")["cells"][0]["calculated"]["value"]["value"] == 10.0
        workbook.to_bytes()
