// The doc strings of the module, the class Workbook and its members: what
// help() shows. Each method's text opens with its text signature and "--",
// which the interpreter turns into __text_signature__. python/brindlex/_native.pyi
// repeats every text, and tests/python/test_docs.py keeps the two in step.
#pragma once

namespace brindlex::python::doc {

// The raw literal ends at the first `)doc"`, so a text may hold quotes, backslashes and
// parentheses freely but never that sequence. Text begins right after `R"doc(`, because a line
// break there would become part of what help() shows. Each constant is `inline`, so several source
// files can include the header and share one definition, and the literal lives as long as the
// program, which suits method tables that keep only the pointer. This text and the class text
// carry no signature line, since neither describes something that can be called.
inline constexpr const char* module = R"doc(The extension module of brindlex: a spreadsheet workbook engine.

Workbook opens .xlsx and .xlsm packages (Workbook.open_path, Workbook.from_bytes)
or makes a new workbook (Workbook.create), reads pages of cells, edits cells,
sheets, names, number formats and tables, calculates every formula with its own
engine and saves. function_catalog() lists the functions the engine evaluates.

Every failure the engine reports raises BrindlexError, whose `code` (such as
"xlsx.io" or "interop.sheet.not_found") names it; an argument of the wrong
Python type for a text, bool, bytes or path parameter raises TypeError, and
one for a number, revision, cursor, offset or limit raises BrindlexError with
an "interop.value.*", "interop.session.*" or "interop.page.*" code.

Workbook.apply_changes and Workbook.apply_changes_v2 take a list of change
dicts: their docs list every change kind with its fields.

SCHEMA_VERSION is 1, the layout version of the result dicts; each carries its
own "schema_version" (2 for the result of apply_changes_v2).)doc";

// The example walks the order a save depends on: edit, calculate, read. The two edits put 2 in A1
// and =A1*21 in B1, so one formula is calculated, "value_count" is 1 and B1 reads 2 * 21 = 42.0, a
// float even though both inputs are whole numbers. A1 is a plain value and is not counted. The
// paragraph on threads is a contract that close(), calculate(), recalculate() and
// cancel_calculation() each repeat in part, so a change of locking has to reach all of those
// texts.
inline constexpr const char* workbook = R"doc(One workbook, opened from a package or made in memory.

Make one with Workbook.create(), Workbook.open_path(path) or
Workbook.from_bytes(data); the class itself cannot be called. A workbook is a
context manager: `with Workbook.open_path("book.xlsx") as book:` closes it at
the end of the block.

A save needs a calculation of the current revision first: open, edit,
calculate() or recalculate(), then to_bytes() or save(). Every edit raises the
semantic revision (summary()["semantic_revision"]), which apply_changes checks.

One thread at a time: a call made while another thread is inside a method of
the same workbook raises BrindlexError "interop.session.unavailable" instead of
waiting, and close() waits for the running call. calculate() and recalculate()
are the exception: they hold the workbook only to start and to install their
results, and let go of it while they evaluate, so every call from another
thread goes ahead meanwhile (reads, edits, which make the running calculation
raise "session.stale_result", another calculation, cancel_calculation()).

>>> book = Workbook.create()
>>> book.set_number("Sheet1", "A1", 2)
>>> book.set_formula("Sheet1", "B1", "=A1*21")
>>> book.calculate()["value_count"]
1
>>> book.read_range("Sheet1", "B1", "B1")["cells"][0]["calculated"]["value"]
{'kind': 'number', 'value': 42.0})doc";

// The signature has no $self because the call is made on the class and needs no instance. Other
// examples lean on what this promises: they address "Sheet1" without adding it, pass 0 as the
// first expected revision, and expect "Sheet1" to have id 1 and the next sheet id 2. Changing the
// starting state of a new workbook would break those examples too.
inline constexpr const char* create = R"doc(create()
--

Returns a new workbook in memory with one empty sheet, "Sheet1".

It has no source package (summary()["document_kind"] is "new_xlsx"):
to_bytes() and save() write a fresh .xlsx package. Calculate it before saving.

>>> Workbook.create().summary()["sheets"][0]["name"]
'Sheet1')doc";

// The example has to calculate before it saves, even with no formula in the book, because save()
// refuses a workbook without a calculation of its current revision. `_ =` swallows the returned
// dicts, which an interactive session would otherwise print as output the example does not list.
// The file goes into a new temporary folder, so save() meets no existing file and needs no
// replace_existing. The kind is then "xlsx", no longer the "new_xlsx" of the workbook it was made
// from.
inline constexpr const char* open_path = R"doc(open_path(path)
--

Opens the .xlsx or .xlsm package at `path` (a str or os.PathLike) and returns
the workbook.

The package is read and checked at once; nothing is calculated yet (the values
stored in the file are each cell's "source_value").

Raises TypeError when `path` is neither str nor os.PathLike, and BrindlexError
with kind "read" when the file cannot be read or is refused:
"xlsx.io" (missing or unreadable file), "xlsx.invalid_zip" (no ZIP package:
its detail tells an empty file, a text file, a binary .xls and a workbook
encrypted with a password apart), "xlsx.missing_part" (an OpenDocument .ods
is named as one), "xlsx.invalid_xml", "xlsx.missing_sheet_relationship" (a
chart, dialog or macro sheet: only worksheets are read),
"xlsx.unsupported_content_type" (a sheet part declared as one of those),
"xlsx.invalid_cell_reference" (a cell without `r`),
"xlsx.unsupported_cell_type" (a `t="d"` cell), "xlsx.encrypted_entry" (a ZIP
entry encrypted by an archive tool), one of the limit codes such as
"xlsx.xml_depth_exceeded" (elements nested more than 128 deep), and the other
"xlsx.*" codes.

>>> import os, tempfile
>>> made = Workbook.create()
>>> _ = made.calculate()
>>> path = os.path.join(tempfile.mkdtemp(), "book.xlsx")
>>> _ = made.save(path)
>>> with Workbook.open_path(path) as book:
...     book.summary()["document_kind"]
'xlsx')doc";

// Reading from memory differs from open_path only in where the bytes come from, so a change to the
// refusals belongs in the text of open_path, to which this one defers. The argument must be a real
// bytes object: a bytearray or a memoryview has to be converted with bytes() first. The example
// makes a round trip: create() gives a workbook whose "document_backed" is False, and the same
// content read back from its package gives True.
inline constexpr const char* from_bytes = R"doc(from_bytes(bytes)
--

Opens a package held in memory (the bytes of an .xlsx or .xlsm file) and
returns the workbook.

It reads and refuses exactly as open_path does, with the same "xlsx.*" codes
(kind "read"); `bytes` must be a bytes object, else TypeError.

>>> made = Workbook.create()
>>> _ = made.calculate()
>>> Workbook.from_bytes(made.to_bytes()).summary()["document_backed"]
True)doc";

// This is a property, read as `book.closed` without parentheses, so the text has no signature line
// and no "--". It can be read after close(), which is what makes it useful: a caller can test it
// instead of calling a method and catching "interop.session.closed".
inline constexpr const char* closed = R"doc(True once close() has run (or the with block has ended).

Every method but close() and __exit__ then raises BrindlexError
"interop.session.closed".)doc";

// The cancellation comes before the release so that a long evaluation does not run on for a
// workbook nobody can read any more; the interrupted calculate() or recalculate() raises in its
// own thread. Waiting for a call already inside the workbook keeps its data from being released
// under that call, and it is the one case where a second thread waits instead of getting
// "interop.session.unavailable". Repeated calls must stay harmless, because a `with` block whose
// body calls close() closes the workbook a second time when it ends.
inline constexpr const char* close = R"doc(close($self)
--

Releases the workbook; a running calculation is cancelled first. Calling it
again does nothing.

It waits for a call that another thread is making on this workbook. After it,
every method but close() and __exit__ raises BrindlexError
"interop.session.closed".

>>> book = Workbook.create()
>>> book.close()
>>> book.closed
True
>>> book.close()  # again: nothing happens)doc";

// Returning the same object is what makes `as book` bind the workbook itself, not a copy or a
// helper. When a closed workbook raises here, the body of the `with` block does not run, and
// Python does not call __exit__ either, since entering failed. A workbook can therefore be used in
// a second `with` block only if the first one has not ended.
inline constexpr const char* enter = R"doc(__enter__($self)
--

Returns the workbook itself, for `with`; a closed workbook raises
BrindlexError "interop.session.closed".

>>> with Workbook.create() as book:
...     book.summary()["sheets"][0]["name"]
'Sheet1')doc";

// Python passes the three arguments by position: the type, value and traceback of an exception, or
// None three times when the block ended normally. They do not alter what happens, hence the
// leading underscores. For an exception to go on, the method must return a false value, because a
// true one would tell Python to swallow it. It works on a closed workbook as well, so a block that
// called close() itself still ends without an error.
inline constexpr const char* exit = R"doc(__exit__($self, _exception_type, _exception, _traceback)
--

Closes the workbook at the end of a `with` block; an exception raised in the
block goes on unchanged.

>>> with Workbook.create() as book:
...     pass
>>> book.closed
True)doc";

// Other methods take their inputs from this dict. "semantic_revision" is the expected_revision of
// apply_changes, the table and column ids are those that apply_changes_v2 asks for, and
// "date_system" decides the epoch of the serials given to calculate(). A sheet's "id" is not its
// place in the list: after add_sheet() on a new workbook the new sheet has id 2 and list index 1.
// Test "used_range" for None before splitting it at the colon, as an empty sheet has no range.
inline constexpr const char* summary = R"doc(summary($self)
--

Returns a dict describing the workbook:

- "schema_version": 1
- "semantic_revision": int, raised by every edit (apply_changes checks it)
- "document_backed": True when opened from a package, False for create()
- "document_kind": "xlsx" or "xlsm" for an opened package, "new_xlsx" for
  create()
- "date_system": "excel_1900" or "excel_1904"
- "diagnostic_count": int, notes made while reading the package
- "sheets": list, in workbook order, of dicts with "id" (int), "name",
  "visibility" ("visible", "hidden", "very_hidden"), "cell_count",
  "used_range" (such as "A1:C9", or None for an empty sheet),
  "merged_ranges" (list of str) and "tables" (list of dicts with "id",
  "name", "display_name", "range", "header_row_count", "totals_row_count"
  and "columns": dicts with "id", "name", "totals_row_function")

Raises BrindlexError "interop.session.closed" or "interop.session.unavailable".

>>> Workbook.create().summary()["sheets"][0]["used_range"] is None
True)doc";

// A cell's index is its row offset times the range's width plus its column offset: in A1:C3, B2 is
// 1 * 3 + 1 = 4. A range of 2,500 cells read with the default limit gives pages at offsets 0, 1000
// and 2000, then None. In the one-line expression, `or` tests the whole "calculated" dict, so a
// result of 0 or False is kept and only None falls back to "source_value". An unavailable formula
// has no "value" key, so the first get() yields {} and the second None; a blank ends as None as
// well.
inline constexpr const char* read_range = R"doc(read_range($self, sheet, start, end, *, offset=None, limit=None)
--

Returns one page of the cells of the range `start`:`end` of `sheet` (A1
addresses such as "A1" and "C20"), row by row, left to right. Every cell of the
range is listed, an empty one as a blank.

`offset` skips that many cells of the range; `limit` is the page size (None or
0: 1,000; at most 10,000). The result is a dict with "schema_version",
"sheet", "start", "end", "total_cells" (the cells of the range), "offset",
"next_offset" (the offset of the next page, or None after the last) and
"cells": a list of dicts with
- "address": such as "B2"
- "formula": the formula text with its "=" as the user writes it (without
  the "_xlfn.", "_xlfn._xlws." and "_xlpm." prefixes a package stores), or None
- "source_value": the value stored in the package or set by an edit, as
  {"kind": "number"|"text"|"logical"|"error", "value": ...} or
  {"kind": "blank"}; a date is its serial number (calculate() shows how to
  turn one into a datetime)
- "source_value_state": "literal" (a value cell), "saved" (a formula's value
  as the package stored it), "missing" (a formula with no stored value) or
  "invalid"
- "calculated": None before a calculation and for a value cell, else
  {"kind": "value", "value": {"kind": ..., "value": ...}} or
  {"kind": "unavailable", "code": ..., "message": ..., "detail": ...} for a
  formula the engine cannot evaluate, such as "calculation.unsupported_function"
  (detail: the function's name), "calculation.unsupported_expression",
  "calculation.parse_error", "calculation.volatile_input_missing" (TODAY or
  NOW without a serial); a formula cell read after an edit and before
  recalculate() has "calculated" None too, until the calculation of the
  current revision

A plain Python value from a cell record, whatever it holds: a float, a str, a
bool, an error's text such as "#N/A", None for a blank and for a formula the
engine cannot evaluate, and the stored value of a formula not calculated yet:

    value = (cell["calculated"] or {"kind": "value", "value": cell["source_value"]}).get("value", {}).get("value")

Raises TypeError for a non-str sheet, start or end; BrindlexError
"interop.sheet.not_found", "validation.cell_address_invalid",
"validation.row_out_of_range", "validation.column_out_of_range" (their detail
names the argument and its text: 'start: "A1:B2" is not one cell address; a
range is given as two addresses, start and end'),
"validation.range_start_after_end" (its detail names both addresses and the
corners to give: 'start "B2" is after end "A1": give the top-left cell first,
such as "A1", "B2"'), "interop.page.offset_invalid",
"interop.page.limit_invalid", "interop.page.limit_exceeded",
"interop.page.offset_out_of_range".

>>> book = Workbook.create()
>>> book.set_text("Sheet1", "B2", "hello")
>>> page = book.read_range("Sheet1", "A1", "C3")
>>> page["total_cells"], page["next_offset"], page["cells"][4]["address"]
(9, None, 'B2')
>>> page["cells"][4]["source_value"], page["cells"][0]["source_value"]
({'kind': 'text', 'value': 'hello'}, {'kind': 'blank'})
>>> cell = page["cells"][4]
>>> (cell["calculated"] or {"kind": "value", "value": cell["source_value"]}).get("value", {}).get("value")
'hello')doc";

// A name that does not exist is an answer, the kind "not_found", and raises nothing; only an
// unknown current_sheet is an error. Callers should therefore branch on "kind" before reading
// other keys, since each kind brings its own. The example stores the name with scope_sheet None,
// which is why it is found with no current_sheet. Its formula has the absolute address $A$1:$B$2,
// and the result gives the range without dollar signs, A1:B2, in the form read_range takes after
// splitting at the colon.
inline constexpr const char* inspect_defined_name = R"doc(inspect_defined_name($self, name, *, current_sheet=None)
--

Returns what the defined name `name` stands for, as the formula engine sees
it from `current_sheet` (a sheet name): a name scoped to that sheet first,
then one of the workbook. With None only workbook names are found, so a name
scoped to a sheet is found only with that sheet given.

The dict has "schema_version" and "result", whose "kind" is one of
"rectangular" ("sheet_id", "sheet_name", "range"), "three_dimensional"
("sheet_span", "range"), "non_rectangular" ("areas"), "empty_reference",
"dynamic_formula" ("dynamic_kind", "formula"), "constant" ("formula"),
"external_reference" ("locator", "workbook", "sheet", "sheet_end",
"target_kind", "target_text"), "invalid" ("reason", "detail"), "unsupported"
("reason", "detail": such as a formula that is no reference) or "not_found".

Raises TypeError for a non-str name or current_sheet; BrindlexError
"interop.sheet.not_found" for an unknown current_sheet.

>>> book = Workbook.create()
>>> _ = book.apply_changes(0, [{"kind": "set_defined_name", "name": "Rate",
...     "scope_sheet": None, "formula": "=Sheet1!$A$1:$B$2", "hidden": False}])
>>> book.inspect_defined_name("Rate")["result"]
{'kind': 'rectangular', 'sheet_id': 1, 'sheet_name': 'Sheet1', 'range': 'A1:B2'})doc";

// The example has one formula that calls two functions, so it gives two entries, sorted by name
// rather than by order of use. SUM is supported, yet the formula as a whole cannot be calculated,
// because the ROMAN call beside it makes it unavailable. "formula_count" occurs at two levels: at
// the top for the workbook, and in an entry for the formulas that call that function, where
// "call_count" can be higher if one formula calls it twice.
inline constexpr const char* function_usage = R"doc(function_usage($self)
--

Returns which functions the workbook's formulas call: a dict with
"schema_version", "formula_count", "parsed_formula_count",
"unparsed_formula_count" and "entries", one per function name, sorted, with
"name", "supported" (False for a function outside function_catalog(): its
formulas calculate as unavailable), "call_count", "formula_count" and
"sample_cells" (a few cells that call it, as dicts with "sheet_id",
"sheet_name", "address").

Use it after opening a package to find the formulas that brindlex cannot
calculate: [e["name"] for e in book.function_usage()["entries"] if not e["supported"]].

>>> book = Workbook.create()
>>> book.set_formula("Sheet1", "A1", "=ROMAN(4)+SUM(1)")
>>> [(e["name"], e["supported"]) for e in book.function_usage()["entries"]]
[('ROMAN', False), ('SUM', True)])doc";

// The epoch is 1899-12-30 because the 1900 date system counts a 29 February 1900 that never was;
// the two agree from 1900-03-01, serial 61. The example's 2024-01-15 is serial 45306, and 18:00
// adds 18/24 = 0.75. In A2, 0.3-0.2-0.1 leaves about -2.8e-17. The larger operand of the last step
// is 0.1, so the threshold is 1e-16 and the residue becomes 0; "ieee_754" keeps it. The second
// calculate() passes both serials again, since otherwise A1 and A3 would turn unavailable.
inline constexpr const char* calculate = R"doc(calculate($self, *, today_serial=None, now_serial=None, arithmetic_semantics="excel_near_zero", financial_solver_semantics="excel_iteration_budget")
--

Calculates every formula of the workbook and installs the results (which
read_range shows as "calculated" and a save writes). Returns a dict with
"schema_version", "semantic_revision", "formula_count", "value_count" (formulas
with a value), "unavailable_count" (formulas the engine cannot evaluate: an
unknown function, an unsupported feature, a syntax error) and
"materialized_cell_count" (cells holding a result: formula cells and the cells
their spills fill).

- today_serial, now_serial: the date serial numbers TODAY() and NOW() return
  (brindlex reads no clock); without them a formula calling them is
  unavailable ("calculation.volatile_input_missing", whose detail names the
  one to pass). They hold for this call alone: pass them again to every
  recalculate() after an edit. A serial counts days
  from the epoch of the workbook's date system (summary()["date_system"]),
  the time of day as the fraction: for "excel_1900" (dates from 1900-03-01
  on) (day - datetime.date(1899, 12, 30)).days and
  (moment - datetime.datetime(1899, 12, 30)) / datetime.timedelta(days=1);
  for "excel_1904" the same from datetime.date(1904, 1, 1) and
  datetime.datetime(1904, 1, 1). A date cell reads back the same way:
  datetime.datetime(1899, 12, 30) + datetime.timedelta(days=serial)
- arithmetic_semantics: "excel_near_zero" (a sum or difference that is exactly
  zero in decimal but a float residue within 1e-15 of its larger operand, such
  as =0.3-0.2-0.1, becomes 0, as the application shows it) or "ieee_754"
  (plain double arithmetic)
- financial_solver_semantics: "excel_iteration_budget" (RATE stops after 20
  steps at a tolerance of 1e-7, XIRR after 100 at 1e-8, as the application
  does) or "extended_search" (100 steps at 1e-10 for both)

The interpreter lock and the workbook are let go while it evaluates (it holds
the workbook only to start, taking a copy of it, and to install the results),
so calls from other threads on this workbook go ahead meanwhile: reads answer
with the calculation installed before; an edit is applied and stops this
calculation, which raises "session.stale_result" and leaves the calculation
installed before in place; another calculate() or recalculate() takes over,
and this one raises "session.cancelled". cancel_calculation() from another
thread, or Ctrl-C on the main thread (when Python's default SIGINT handler is
installed), stops it; nothing is then installed. A Ctrl-C raises
KeyboardInterrupt.

Raises BrindlexError, before it starts: "interop.value.number_invalid" (a
serial that is not a number; for a date or datetime the detail gives the
expression of its serial in the workbook's date system),
"validation.non_finite_number" (a serial that is nan or an infinity),
"interop.calculation.arithmetic_semantics_invalid",
"interop.calculation.financial_solver_semantics_invalid" (TypeError for a
non-str text), "interop.session.unavailable" (another thread is inside a method
of this workbook), "interop.session.closed",
"interop.calculation.request_id_exhausted" (2**64 - 1 calculations asked of one
workbook), "session.state_revision_mismatch" (an installed calculation newer
than the workbook); while it evaluates or installs: "session.cancelled"
(cancel_calculation(), Ctrl-C, or a newer calculate() or recalculate() from
another thread), "session.stale_result" (an edit from another thread
meanwhile; the detail "calculated=1, current=2" names the revision calculated
and the current one), "session.evaluation_limit_exceeded" (more than
1,000,000 formulas to evaluate), "session.delta_limit_exceeded" (more than
1,000,000 cells of results: formula cells and the cells their spills fill; or
the change log's cursor exhausted), "interop.session.closed" (closed
meanwhile); MemoryError when memory runs out. A workbook past these
calculation limits opens and takes edits, but it calculates, and so saves,
only once edits bring it within them.

>>> import datetime
>>> book = Workbook.create()
>>> book.set_formula("Sheet1", "A1", "=TODAY()")
>>> book.set_formula("Sheet1", "A2", "=0.3-0.2-0.1")
>>> book.set_formula("Sheet1", "A3", "=NOW()")
>>> today = (datetime.date(2024, 1, 15) - datetime.date(1899, 12, 30)).days
>>> now = (datetime.datetime(2024, 1, 15, 18) - datetime.datetime(1899, 12, 30)) / datetime.timedelta(days=1)
>>> _ = book.calculate(today_serial=today, now_serial=now)
>>> [c["calculated"]["value"]["value"] for c in book.read_range("Sheet1", "A1", "A3")["cells"]]
[45306.0, 0.0, 45306.75]
>>> datetime.datetime(1899, 12, 30) + datetime.timedelta(days=45306.75)
datetime.datetime(2024, 1, 15, 18, 0)
>>> _ = book.calculate(today_serial=today, now_serial=now, arithmetic_semantics="ieee_754")
>>> book.read_range("Sheet1", "A2", "A2")["cells"][0]["calculated"]["value"]["value"]
-2.7755575615628914e-17)doc";

// The example needs C1 and D1, though it never reads them. Setting A1 reaches only B1, one formula
// of three, so "auto" can run incrementally with the reason "dirty_subset"; were B1 the only
// formula, the edit would reach every formula there is. The calculate() before the edit matters as
// well: without a complete calculation installed, "auto" runs full and "incremental" raises
// "session.calculation_uninitialized". B1 becomes 41 + 1 = 42.0 and is the first entry of
// "changed_cells". Cells whose result did not change need not be looked for there.
inline constexpr const char* recalculate = R"doc(recalculate($self, *, mode="auto", today_serial=None, now_serial=None, arithmetic_semantics="excel_near_zero", financial_solver_semantics="excel_iteration_budget")
--

Brings the results up to date after edits and returns the report of what
changed, which is also kept in the change log (changes_since).

mode: "auto" (incremental when a complete calculation is installed and the
edits reach only part of the workbook, else full; "reason" says why),
"incremental" (fails rather than running full) or "full". The other keywords are those of calculate().

The report is a dict with "schema_version", "cursor" (its place in the change
log), "base_revision", "result_revision", "mode" ("full" or "incremental"),
"reason", "dirty_count", "evaluated_count", "parsed_formula_count",
"changed_cells" (dicts with "cell" ({"sheet_id", "sheet_name", "address"}),
"origin" ("direct_formula", "legacy_array" or "dynamic_spill"), "anchor" and
"range" (of a spill or array member, else None) and "result", the new
calculated value as read_range shows it) and "removed_materialized_cells".

Raises BrindlexError "interop.calculation.mode_invalid",
"session.calculation_uninitialized" or "session.incremental_unsafe" (mode
"incremental"), and every error of calculate(), for the same reasons, threads
included: "interop.value.number_invalid", "validation.non_finite_number",
"interop.calculation.arithmetic_semantics_invalid",
"interop.calculation.financial_solver_semantics_invalid",
"interop.session.unavailable", "interop.session.closed",
"interop.calculation.request_id_exhausted", "session.state_revision_mismatch",
"session.cancelled", "session.stale_result" (an edit from another thread while
it evaluates; the calculation installed before stays),
"session.evaluation_limit_exceeded", "session.delta_limit_exceeded";
MemoryError.

>>> book = Workbook.create()
>>> book.set_formula("Sheet1", "B1", "=A1+1")
>>> book.set_formula("Sheet1", "C1", "=2*3")
>>> book.set_formula("Sheet1", "D1", "=PI()")
>>> _ = book.calculate()
>>> book.set_number("Sheet1", "A1", 41)
>>> report = book.recalculate()
>>> report["mode"], report["reason"], report["changed_cells"][0]["result"]["value"]
('incremental', 'dirty_subset', {'kind': 'number', 'value': 42.0}))doc";

// Changes travel as JSON text, so parser positions refer to that text, not to the caller's source.
// For [{"kind": "clear_cell", "address": "A1"}] column 40 is the closing brace, where the missing
// "sheet" is noticed. A whole number is accepted where a float is expected, as the example's 42
// shows, but 1.0 is refused for an int. Order counts: "Data" must be added before the changes that
// name it. A list of 250,000 changes takes three batches, each passing on the "result_revision" of
// the one before.
inline constexpr const char* apply_changes = R"doc(apply_changes($self, expected_revision, changes)
--

Applies a list of changes as one edit, all or nothing, and returns what it
changed. `expected_revision` must be the current
summary()["semantic_revision"], else BrindlexError
"session.revision_mismatch"; `changes` is a list of dicts, each with "kind"
and that kind's fields (every field is required unless marked optional; an
optional field may be left out or given as None):

- {"kind": "set_value", "sheet": str, "address": str, "value": cell value}
  where a cell value is {"kind": "blank"}, {"kind": "number", "value": float},
  {"kind": "text", "value": str}, {"kind": "logical", "value": bool} or
  {"kind": "error", "value": "#N/A"} (any error literal such as "#DIV/0!")
- {"kind": "set_formula", "sheet": str, "address": str, "formula": "=...",
  "dynamic_range": optional str}: dynamic_range, a range such as "C1:C3" that
  starts at `address`, makes it a dynamic-array formula, which spills over as
  many cells as its result has (the range only marks it as dynamic)
- {"kind": "clear_cell", "sheet": str, "address": str}
- {"kind": "set_number_format", "sheet": str, "address": str, "id": int,
  "code": optional str, "format_kind": str}: a built-in format has id < 164
  and no code; a custom one has id >= 164 and a non-empty code; format_kind is
  "general", "number", "date", "time", "date_time" or "duration". A number
  format is set on a cell that holds a value (set the value first, in the
  same batch or before), else "validation.cell_not_found", whose detail names
  the cell ("Sheet1!C1 holds no value: ...")
- {"kind": "add_sheet", "name": str}
- {"kind": "rename_sheet", "sheet": str, "new_name": str}: formulas that name
  the sheet are rewritten
- {"kind": "set_sheet_visibility", "sheet": str, "visibility": "visible",
  "hidden" or "very_hidden"}
- {"kind": "set_defined_name", "name": str, "scope_sheet": optional str
  (None: the workbook), "formula": "=...", "hidden": bool}: adds or replaces
- {"kind": "remove_defined_name", "name": str, "scope_sheet": optional str}
- {"kind": "set_date_system", "date_system": "excel_1900" or "excel_1904"}
- {"kind": "set_calculation_hints", "mode": optional "automatic",
  "automatic_except_data_tables" or "manual", "calculation_id": optional int,
  "full_calculation_on_load": optional bool, "force_full_calculation":
  optional bool, "iterative_calculation": optional bool}

Keys are exact: an unknown key, a missing field or a value of the wrong JSON
type (an int field given 1.0, a str field given None) fails the whole batch.
A batch holds 1 to 100,000 changes ("session.edit_batch_empty",
"session.edit_batch_limit_exceeded"); split a longer list into several
batches, each at the revision the one before returned ("result_revision").
The list is read as json.dumps would write it, so a value json cannot write
raises json's own TypeError or ValueError; a date or datetime raises
"interop.change.payload_invalid" whose detail gives its serial number, as
set_number's does, and names the change.

The result is a dict with "schema_version", "base_revision",
"result_revision", "applied_change_count", "changed_cells" (dicts with
"sheet_id", "sheet_name", "address"), "calculation_changed_cells",
"created_sheet_ids", "topology_changed" and "calculation_metadata_changed".
Results are not recalculated: call recalculate() afterwards.

Raises BrindlexError "interop.change.payload_invalid" (a malformed change; its
details["detail"] says what is wrong, then which change, its kind and the
field, such as 'missing field `sheet` at line 1 column 40; changes[0], kind
"clear_cell", field "sheet"', and for a cell value the forms it takes),
"interop.change.invalid" (an unknown enumerated text, a sheet name taken),
"interop.session.revision_or_cursor_invalid" (expected_revision not an int),
"session.revision_mismatch", "session.edit_batch_empty",
"session.edit_batch_limit_exceeded", "interop.sheet.not_found",
"interop.value.excel_error_invalid", and "validation.*" codes (an A1 address,
whose detail names the field and its text, a sheet or defined name, a formula
without "=", or a text, formula, number format code, sheet count, count of
defined names (100,000, of both scopes) or count of cells (2,000,000 in a
sheet, 5,000,000 in the workbook) over what a saved package can hold, with
details["detail"] such as "max_sheets: 1025 > 1024").

Example, also in the README:

>>> book = Workbook.create()
>>> result = book.apply_changes(book.summary()["semantic_revision"], [
...     {"kind": "add_sheet", "name": "Data"},
...     {"kind": "set_value", "sheet": "Data", "address": "B2",
...      "value": {"kind": "number", "value": 42}},
...     {"kind": "set_formula", "sheet": "Data", "address": "C2",
...      "formula": "=B2*2", "dynamic_range": None},
... ])
>>> result["applied_change_count"], result["created_sheet_ids"]
(3, [2]))doc";

// Each change is tried as a workbook change and then as a table change, so the parser alone can
// say only that neither fitted; the detail adds what each reading missed. In the example the first
// batch takes the workbook from revision 0 to 1, hence the 1 passed to the second. That batch is
// well formed and fails later, at validation, because no table has id 7. Row numbers for a resize
// count from the top of the sheet: under a header in row 1, rows 2 to 10 give a body of nine rows.
inline constexpr const char* apply_changes_v2 = R"doc(apply_changes_v2($self, expected_revision, changes)
--

As apply_changes, with three more change kinds, for tables (the ids are
those of summary()["sheets"][i]["tables"]):

- {"kind": "rename_table", "table_id": int, "new_display_name": str}:
  structured references to the table are rewritten
- {"kind": "rename_table_column", "table_id": int, "column_id": int,
  "new_name": str}: the header cell and the references are rewritten
- {"kind": "resize_table_rows", "table_id": int, "first_data_row": int,
  "last_data_row": int}: 1-based worksheet rows of the data body

Every kind of apply_changes is accepted too, and the batch limits are the
same. A malformed change fails with BrindlexError
"interop.change.payload_invalid" whose detail names the change and the field,
as read both as a workbook change and as a table change: 'data did not match
any variant of untagged enum WorkbookChangeV2Dto at line 1 column 53;
changes[0] as a workbook change: missing field `address`; kind "set_value",
field "address"'. The result is that of apply_changes with "changed_table_ids".
Further errors: "validation.unknown_table_id", "validation.unknown_table_column_id",
"validation.table_id_zero", "validation.row_out_of_range" and the other
"validation.table_*" codes.

>>> book = Workbook.create()
>>> _ = book.apply_changes_v2(0, [
...     {"kind": "set_value", "sheet": "Sheet1", "address": "A1",
...      "value": {"kind": "text", "value": "x"}},
... ])
>>> book.summary()["semantic_revision"]
1
>>> try:  # a new workbook has no table 7
...     book.apply_changes_v2(1, [
...         {"kind": "rename_table", "table_id": 7, "new_display_name": "Sales"},
...     ])
... except BrindlexError as error:
...     print(error.code)
validation.unknown_table_id

The README's "Edit batches" shows the three table changes on a workbook with a
table. apply_changes (v1) does not know the table kinds: "rename_table" there
is "interop.change.payload_invalid" ("unknown variant `rename_table`").)doc";

// Paging ends when "next_cursor" is None, so 250 kept reports read with limit=100 come as 100, 100
// and 50. To ask again later, keep the "cursor" of the last report seen: the answer starts after
// it, so nothing is repeated. If reports have been dropped since, that cursor raises
// "session.delta_cursor_expired", and the caller has to start over from None and read the cells
// afresh. A limit above 100 has a code of its own here, unlike the "interop.page.limit_exceeded"
// of read_range.
inline constexpr const char* changes_since = R"doc(changes_since($self, cursor=None, *, limit=None)
--

Returns the calculation reports (see recalculate) logged after `cursor` (None
or 0: from the oldest kept), a page at a time (`limit`: None or 0 for the
default, at most 100): a dict with "schema_version", "requested_cursor",
"next_cursor" (pass it back for the next page; None when there is no more)
and "deltas", the reports in order. calculate() logs a report too.

Raises BrindlexError "interop.session.revision_or_cursor_invalid" (not a
non-negative int), "session.delta_cursor_expired" (a cursor no longer kept),
"interop.page.limit_invalid", "session.delta_page_limit_exceeded" (a limit
over 100).

>>> book = Workbook.create()
>>> _ = book.calculate()
>>> [delta["mode"] for delta in book.changes_since()["deltas"]]
['full'])doc";

// The formula sums 1000 * 1000 = 1,000,000 numbers to give the other thread time to be noticed,
// yet leaves a single result cell, far from the limit on cells of results. The loop also tests
// is_alive(), because a calculation that ended before it was first seen would otherwise leave the
// loop spinning for ever. Both outcomes are accepted, since which thread is faster is not fixed.
// join() must come before outcome is read, or the list could still be empty.
inline constexpr const char* cancel_calculation = R"doc(cancel_calculation($self)
--

Asks the calculation running on this workbook (in another thread) to stop;
that call then raises BrindlexError "session.cancelled" and installs nothing.
Returns True when a calculation was running, False otherwise. It does not
wait: in the moments the calculation holds the workbook (to start and to
install its results) it raises "interop.session.unavailable", as any call does.

>>> import threading
>>> book = Workbook.create()
>>> book.set_formula("Sheet1", "A1", "=SUM(SEQUENCE(1000,1000))")
>>> outcome = []
>>> def run():
...     try:
...         book.calculate()
...         outcome.append("finished")
...     except BrindlexError as error:
...         outcome.append(error.code)
>>> worker = threading.Thread(target=run)
>>> worker.start()
>>> while not book.calculation_active() and worker.is_alive():
...     pass
>>> _ = book.cancel_calculation()  # True when it came in time
>>> worker.join()
>>> outcome[0] in ("session.cancelled", "finished")
True
>>> book.cancel_calculation()  # nothing is running now
False)doc";

// The answer describes one moment: the calculation may end, or another may start, before the
// caller acts on it. Use it to wait or to show progress, and take the return value of
// cancel_calculation() to learn whether there was something to stop. With a single thread the
// answer is False, as in the example, because calculate() returns to its caller only when it has
// ended.
inline constexpr const char* calculation_active = R"doc(calculation_active($self)
--

Returns True while calculate() or recalculate() is running on this workbook
(in another thread), False otherwise. cancel_calculation() shows it in use
with a second thread.

>>> book = Workbook.create()
>>> book.calculation_active()
False)doc";

// The text of clear_cell is close to this one, but the two report differently: this returns None
// whatever the cell held, while clear_cell tells whether a cell was stored there. As with the
// other setters that return None, the example can call it without `_ =`. Results of formulas that
// read the cell are brought up to date only by the next calculate() or recalculate().
inline constexpr const char* set_blank = R"doc(set_blank($self, sheet, address)
--

Makes the cell at `address` of `sheet` blank: its value or formula goes.
Returns None.

Raises TypeError for a non-str argument; BrindlexError
"interop.sheet.not_found", "validation.cell_address_invalid" and the other
"validation.*" address codes.

>>> book = Workbook.create()
>>> book.set_number("Sheet1", "A1", 5)
>>> book.set_blank("Sheet1", "A1")
>>> book.read_range("Sheet1", "A1", "A1")["cells"][0]["source_value"]
{'kind': 'blank'})doc";

// A bool has to be refused explicitly, because Python's bool is a subclass of int and True would
// otherwise be stored as 1; set_logical is the way to store one. An int such as 10**400 is refused
// too, since the largest float is about 1.8e308. A date is not converted silently, as its serial
// depends on the workbook's date system. The printed message shows the order of its parts: the
// message, the detail after a colon, then the cell.
inline constexpr const char* set_number = R"doc(set_number($self, sheet, address, value)
--

Stores the number `value` (an int or float, not a bool) at `address` of
`sheet`, replacing any value or formula there. Returns None.

Raises TypeError for a non-str sheet or address; BrindlexError
"interop.value.number_invalid" (a bool, a str, an int too large for a float; a
date or datetime, whose detail gives the expression of its serial number in
the workbook's date system), "validation.non_finite_number" (nan, inf),
"interop.sheet.not_found",
"validation.cell_address_invalid". Each refusal names the cell after its
detail, as every single-cell edit's does (set_text, set_formula, clear_cell
and the others; a TypeError for the value too).

>>> book = Workbook.create()
>>> book.set_number("Sheet1", "A1", 1.5)
>>> try:
...     book.set_number("Sheet1", "B2", "abc")
... except BrindlexError as error:
...     print(error)
number must be an integer or floating-point value, not str: value: 'abc'; cell Sheet1!B2)doc";

// The length is counted in UTF-16 code units, not in Python's characters. A character above U+FFFF
// takes two units, so 16,383 emoji of one code point each (32,766 units) fit and 16,384 (32,768
// units) do not, although len() gives half those numbers. A lone surrogate cannot be encoded as
// UTF-8, so Python's own error comes before the engine sees the text. The example shows that a
// leading "=" does not make a formula: "formula" is None and the value's kind is "text".
inline constexpr const char* set_text = R"doc(set_text($self, sheet, address, value)
--

Stores the text `value` at `address` of `sheet` (as text, even when it looks
like a number or starts with "="). Returns None.

Raises TypeError for a non-str argument, UnicodeEncodeError for a text with a
lone surrogate (a code point from U+D800 to U+DFFF); BrindlexError
"interop.sheet.not_found", "validation.cell_address_invalid",
"validation.cell_text_too_long" (more than 32,767 UTF-16 code units, the most
a cell holds; details["detail"] names the limit and the length).

>>> book = Workbook.create()
>>> book.set_text("Sheet1", "A1", "=1+1")
>>> cell = book.read_range("Sheet1", "A1", "A1")["cells"][0]
>>> cell["formula"], cell["source_value"]
(None, {'kind': 'text', 'value': '=1+1'}))doc";

// Only a real bool is taken: 1 and 0 raise TypeError, whereas set_number answers a bool with a
// BrindlexError, so code that handles both setters must catch both types. When reading back,
// compare "kind" as well as "value", because True == 1 in Python and a logical would otherwise
// pass for the number 1.
inline constexpr const char* set_logical = R"doc(set_logical($self, sheet, address, value)
--

Stores the logical `value` (a bool) at `address` of `sheet`. Returns None.

Raises TypeError for a value that is not a bool, or a non-str sheet or
address; BrindlexError "interop.sheet.not_found",
"validation.cell_address_invalid".

>>> book = Workbook.create()
>>> book.set_logical("Sheet1", "A1", True)
>>> book.read_range("Sheet1", "A1", "A1")["cells"][0]["source_value"]
{'kind': 'logical', 'value': True})doc";

// The value is text, but it is stored as an error: it reads back with the kind "error", whereas
// set_text with the same "#N/A" would store ordinary text. In a batch, the same edit is a
// "set_value" change whose value is {"kind": "error", "value": "#N/A"}. The example lists no
// output because the method returns None.
inline constexpr const char* set_error = R"doc(set_error($self, sheet, address, value)
--

Stores an error value at `address` of `sheet`; `value` is its literal, such
as "#N/A", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#NULL!".
Returns None.

Raises TypeError for a non-str argument; BrindlexError
"interop.value.excel_error_invalid" (not an error literal),
"interop.sheet.not_found", "validation.cell_address_invalid".

>>> book = Workbook.create()
>>> book.set_error("Sheet1", "A1", "#N/A"))doc";

// A syntax error does not stop the edit, so callers learn of it from the calculation, not from
// this call. The length limit applies to the stored form: =SEQUENCE(2) counts as
// _xlfn.SEQUENCE(2), 17 bytes rather than the 11 after its "=", so a formula just under the limit
// can still be refused. In the example A1:A3 starts at A1, as it must, and the three results fill
// it. The last call is refused because one cell is expected; the example prints details["detail"],
// which is shorter than str(error).
inline constexpr const char* set_formula = R"doc(set_formula($self, sheet, address, formula, *, dynamic_range=None)
--

Stores the formula `formula` (text starting with "=") at `address` of
`sheet`. Returns None; the result comes with the next calculate() or
recalculate().

dynamic_range: None for an ordinary formula. A range such as "C1:C3" whose
first cell is `address` makes it a dynamic-array formula: that is how a
formula spills (read_range then shows the cells its result fills, and a save
writes them). The result's own size sets the spill, not the range, which only
marks the formula as dynamic: =SEQUENCE(5) with "D1:D3" fills D1:D5. A new
dynamic-array formula cannot be saved into an opened package (see to_bytes).

The formula reads back as written: read_range shows "=SEQUENCE(2)" even after
a save and a reopen, although the package stores "_xlfn.SEQUENCE(2)" (the
file format's prefixes of newer functions and of LET and LAMBDA names are
added by the save and taken off when shown).

Raises TypeError for a non-str argument; BrindlexError
"validation.user_formula_missing_leading_equals" (also for ""; the detail
names the cell and the text to give),
"interop.sheet.not_found", "validation.cell_address_invalid",
"validation.range_start_after_end" (a dynamic_range that does not start at
`address`), "validation.formula_too_long" (more than 1,048,576 bytes after
"=" in the text the package stores, prefixes included, which no package could
be opened with). A formula with a syntax error is
stored and calculates as unavailable ("calculation.parse_error", whose detail
names the cell, the formula and what is missing or not expected where, such
as 'E2: "=SUM(C2:D2": a ")" is missing at the end'), and so does a call of
a function of the application outside the catalog; a name that is no
function or defined name calculates as #NAME?.

>>> book = Workbook.create()
>>> book.set_formula("Sheet1", "A1", "=SEQUENCE(3)", dynamic_range="A1:A3")
>>> _ = book.calculate()
>>> [c["calculated"]["value"]["value"] for c in book.read_range("Sheet1", "A1", "A3")["cells"]]
[1.0, 2.0, 3.0]
>>> try:
...     book.set_formula("Sheet1", "A1:B2", "=1")
... except BrindlexError as error:
...     print(error.details["detail"])
address: "A1:B2" is not one cell address; give one cell, such as "B2"; sheet Sheet1)doc";

// False is an ordinary answer and no error, so a caller can clear a cell without first checking
// that it exists. A bad address or an unknown sheet still raises. The example gets False because a
// new workbook's sheet has no stored cells. The "clear_cell" change of apply_changes does the same
// within a batch, where "changed_cells" takes the place of the returned bool.
inline constexpr const char* clear_cell = R"doc(clear_cell($self, sheet, address)
--

Removes the cell stored at `address` of `sheet`, value or formula. Returns
True when a cell was stored there, False otherwise (an empty cell: nothing
changes).

Raises TypeError for a non-str argument; BrindlexError
"interop.sheet.not_found", "validation.cell_address_invalid".

>>> Workbook.create().clear_cell("Sheet1", "A1")
False)doc";

// The id comes back so that the new sheet can be matched with summary() and with "sheet_id" in
// other results; the methods that edit or read cells take the name instead. A name already taken
// has the code "interop.change.invalid", while a name malformed in itself has a "validation.*"
// code. Case is ignored, so "DATA" is refused beside "Data". With 1,024 sheets present the next
// one would be the 1,025th and is refused.
inline constexpr const char* add_sheet = R"doc(add_sheet($self, name)
--

Adds an empty sheet named `name` after the last one and returns its id (an
int, the "id" that summary() lists).

Raises TypeError for a non-str name; BrindlexError "interop.change.invalid"
(a sheet of that name, in any case, exists), "validation.sheet_name_empty",
"validation.sheet_name_too_long", "validation.sheet_name_invalid_character",
"validation.sheet_name_apostrophe_boundary", "validation.too_many_sheets"
(the workbook holds 1,024 sheets, the most a package may be opened with).

>>> Workbook.create().add_sheet("Data")
2)doc";

// The example stores =Sheet2!A1 before any Sheet2 exists, which is allowed, and then adds the
// sheet. The rename finds the reference by the name in the formula and turns it into =Data!A1, so
// callers need not rewrite formulas themselves. Because formulas must be parsed for this, a rename
// can fail with "validation.formula_rewrite_parse_failed" even when the new name is fine. `_ =`
// hides the id that add_sheet returns.
inline constexpr const char* rename_sheet = R"doc(rename_sheet($self, current_name, new_name)
--

Renames a sheet. Formulas and defined names that name it are rewritten, and
so are, in an opened package, the data-validation and conditional-format
formulas, hyperlinks, chart series and pivot cache sources that name it.
Returns None.

Raises TypeError for a non-str argument; BrindlexError
"interop.sheet.not_found", "interop.change.invalid" (the new name is taken),
the "validation.sheet_name_*" codes, "validation.formula_rewrite_parse_failed".

>>> book = Workbook.create()
>>> book.set_formula("Sheet1", "A1", "=Sheet2!A1")
>>> _ = book.add_sheet("Sheet2")
>>> book.rename_sheet("Sheet2", "Data")
>>> book.read_range("Sheet1", "A1", "A1")["cells"][0]["formula"]
'=Data!A1')doc";

// Two separate conditions guard a save, and invalidate_unavailable lifts only the second. A book
// holding =ROMAN(4) raises "interop.calculation.required" until it is calculated. After
// calculate() it raises "xlsx.write.incomplete_calculation", as that formula has no value. With
// invalidate_unavailable=True it is written, and reading it from the package shows the
// "source_value_state" "missing". An edit made after the calculation brings the first condition
// back. The example checks for PK, the two letters with which a ZIP package begins.
inline constexpr const char* to_bytes = R"doc(to_bytes($self, *, invalidate_unavailable=False)
--

Returns the saved package as bytes: for an opened package a rewrite that
keeps every part it did not change, for a workbook made by create() a fresh
.xlsx. An opened .xlsm stays an .xlsm (its macros are kept).

A save needs a calculation of the current revision, even for a workbook
that was never edited: call calculate() or recalculate() first, else
BrindlexError "interop.calculation.required". It also refuses, with
"xlsx.write.incomplete_calculation", while any formula has no current value
(a function outside the catalog, an unsupported feature); with
invalidate_unavailable=True those formulas are written with no value (save's
report lists them as "invalidated_cells").

Raises BrindlexError "interop.calculation.required",
"xlsx.write.incomplete_calculation", "xlsx.write.unsupported_preservation"
(an edit whose source the rewrite cannot keep exactly, such as a new
dynamic-array formula in an opened package), "xlsx.write.resource_limit_exceeded"
(a sheet whose part would pass 64 MiB is named, with what to reduce), and the
other "xlsx.write.*" codes (kind "write"); TypeError for a non-bool
invalidate_unavailable.

>>> book = Workbook.create()
>>> _ = book.calculate()
>>> book.to_bytes()[:2]
b'PK')doc";

// The order of the checks decides which error a caller sees: a folder named out.xlsx is reported
// as a directory, not as an existing file. Building the whole package first means that a refusal
// by to_bytes() leaves the destination untouched. It also splits Ctrl-C into two cases: during the
// build nothing is written, while during the write the save finishes first, so a KeyboardInterrupt
// can follow a file that is complete. Code that catches it should look at the destination before
// assuming that the save failed.
inline constexpr const char* save = R"doc(save($self, path, *, invalidate_unavailable=False, replace_existing=False)
--

Writes the package of to_bytes() to `path` (str or os.PathLike) and returns
the save report: a dict with "schema_version", "complete", "policy",
"materialized_count", "invalidated_cells" (the cells written without a value
under invalidate_unavailable), "changed_parts", "removed_parts" and
"diagnostic_count".

A path that is an existing directory is refused as one, before its name is
looked at ("xlsx.write.atomic_replace_failed", detail "<path>: is a directory").
The extension must fit the package, in any case: .xlsm for an opened .xlsm,
.xlsx for any other workbook, else "xlsx.write.output_kind_mismatch". An existing file is replaced only with
replace_existing=True, else "xlsx.write.destination_exists" and the file is
left as it was. The package is built whole before the file is written.

Ctrl-C while the package is built stops the save before the file is touched:
the destination stays as it was, no temporary file is left, and
KeyboardInterrupt is raised. Once the file is being written the save runs to
its end and returns its report; the KeyboardInterrupt follows.

Raises what to_bytes raises, and "xlsx.write.destination_exists",
"xlsx.write.output_kind_mismatch", "xlsx.write.io" (such as a missing folder),
"xlsx.write.atomic_replace_failed"; TypeError for a path that is not str or
os.PathLike, or a non-bool flag.

>>> import os, tempfile
>>> book = Workbook.create()
>>> _ = book.calculate()
>>> path = os.path.join(tempfile.mkdtemp(), "new.xlsx")
>>> book.save(path)["complete"]
True)doc";

// This is a function of the module, not a method, so the signature has no $self. For STDEV the
// entry has "alias" True and "canonical_name" STDEV.S; to count distinct functions, gather the
// canonical names, not the entries. The example expects ROMAN to be missing, and so does the
// example of function_usage(), so adding that function to the engine means changing both texts.
inline constexpr const char* function_catalog = R"doc(function_catalog()
--

Returns the functions the engine evaluates: a dict with "schema_version" and
"entries", sorted by name, each with "name", "canonical_name" (the function an
alias stands for), "alias" (True for an older name such as STDEV, which
stands for STDEV.S), "returns_array" and "official" (False only for
__XLUDF.DUMMYFUNCTION, the placeholder that other applications write). A function not listed calculates as unavailable;
Workbook.function_usage() finds the calls to such functions in a workbook.

>>> names = {entry["name"] for entry in function_catalog()["entries"]}
>>> "SUM" in names, "ROMAN" in names
(True, False))doc";

// Programs should branch on code or kind and leave str(error) for people to read. The details dict
// has its three keys even when there is nothing to say, so error.details["detail"] gives None and
// not a KeyError. That also holds for an error made by hand, as the example shows, so a handler
// needs no special case for one. Errors of Python's own kind, such as TypeError, KeyboardInterrupt
// and MemoryError, are not of this class and need their own except clause.
inline constexpr const char* brindlex_error = R"doc(An error the engine reports, of kind input, validation, read, write or state.

Raised by every method of Workbook for a failure of the engine. Attributes:
- code: the stable dotted code, such as "xlsx.io", "interop.sheet.not_found",
  "validation.cell_address_invalid" or "xlsx.write.destination_exists"
- kind: "input" (a bad argument), "validation" (a value the workbook model
  refuses), "read" (a package that cannot be read), "write" (a save that
  failed) or "state" (the session: closed, busy, stale, cancelled, no
  calculation)
- details: a dict with "source_code" (the code of the layer that failed),
  "source_id" (the package part, when there is one) and "detail" (a text
  that says more), each None when absent
str(error) is the message. An error made by hand, BrindlexError("text"),
has code and kind None and details with each entry None.

>>> error = BrindlexError("made by hand")
>>> error.code, error.kind, error.details["detail"]
(None, None, None))doc";

} // namespace brindlex::python::doc
