"""Writes a small workbook (formulas over several sheets, a table and a spilled
array), opens it with brindlex, calculates it and prints the summary and every
cell (constants, formulas with their results, the cells of the spilled array),
then edits it (a quantity and a sheet name), recalculates,
saves it and opens the saved package again."""

import io
import os
import sys
import tempfile

import xlsxwriter

import brindlex


def sample_workbook() -> bytes:
    out = io.BytesIO()
    book = xlsxwriter.Workbook(out, {"in_memory": True})
    prices = book.add_worksheet("Prices")
    prices.write_row("A1", ["Item", "Price", "Quantity"])
    for row, (item, price, quantity) in enumerate([("Pens", 1.5, 10), ("Ink", 4.0, 3), ("Paper", 6.25, 2)], start=2):
        prices.write_row(f"A{row}", [item, price, quantity])
    prices.add_table("A1:C4", {"name": "Stock", "columns": [{"header": "Item"}, {"header": "Price"},
                                                             {"header": "Quantity"}]})
    prices.write_dynamic_array_formula("E2", "=SORT(B2:B4)")
    totals = book.add_worksheet("Totals")
    totals.write("A1", "Value of stock")
    totals.write_formula("B1", "=SUMPRODUCT(Prices!B2:B4,Prices!C2:C4)")
    totals.write("A2", "Dearest item")
    totals.write_formula("B2", "=MAX(Prices!B2:B4)")
    totals.write("A3", "With tax")
    totals.write_formula("B3", "=B1*1.2")
    totals.write("A4", "Pens in stock")
    totals.write_formula("B4", "=Prices!B2*Prices!C2")
    book.close()
    return out.getvalue()


def shown(value: dict) -> str:
    """A cell value or a calculated value in words."""
    if value["kind"] == "value":
        return shown(value["value"])
    if value["kind"] == "unavailable":
        return f"no value ({value['code']}: {value['message']})"
    if value["kind"] == "blank":
        return "blank"
    if value["kind"] == "text":
        return repr(value["value"])
    return str(value["value"])


def describe(cell: dict, spill_anchors: dict) -> str | None:
    """One line for a cell: a constant, a formula with its result, or a member
    of a spilled array; None for an empty cell."""
    address = cell["address"]
    if cell["formula"] is not None:
        line = f"{address} {cell['formula']}"
        if cell["calculated"] is not None:
            line += f" calculates to {shown(cell['calculated'])}"
        if cell["source_value_state"] == "saved":
            line += f" (the file saved {shown(cell['source_value'])})"
        elif cell["source_value_state"] == "missing":
            line += " (the file saved no result)"
        return line
    if address in spill_anchors and cell["calculated"] is not None:
        return f"{address} {shown(cell['calculated'])}, spilled from {spill_anchors[address]}"
    if cell["source_value"]["kind"] == "blank":
        return None
    return f"{address} {shown(cell['source_value'])}"


def main() -> int:
    with brindlex.Workbook.from_bytes(sample_workbook()) as workbook:
        try:
            calculation = workbook.calculate(today_serial=46000.0)
            print("calculation:", calculation)
        except brindlex.BrindlexError as error:
            print(f"calculation not available: {error.code} ({error})")
        # The cells a spilled array fills hold no formula of their own; the
        # calculation's report names the formula that filled them.
        spill_anchors = {}
        for delta in workbook.changes_since()["deltas"]:
            for changed in delta["changed_cells"]:
                if changed["origin"] == "dynamic_spill" and changed["anchor"] != changed["cell"]:
                    key = (changed["cell"]["sheet_name"], changed["cell"]["address"])
                    spill_anchors[key] = changed["anchor"]["address"]
        print("Formulas show their calculated result and the result the file had saved: XlsxWriter,"
              " which wrote this file, does not calculate and saves 0 for every formula.")
        summary = workbook.summary()
        print("document:", summary["document_kind"], "revision", summary["semantic_revision"],
              "diagnostics", summary["diagnostic_count"])
        for sheet in summary["sheets"]:
            tables = ", ".join(f"{table['name']} {table['range']}" for table in sheet["tables"]) or "none"
            print(f"sheet {sheet['name']}: {sheet['cell_count']} cells, used {sheet['used_range']}, tables {tables}")
            if sheet["used_range"] is None:
                continue
            start, end = sheet["used_range"].split(":")
            offset = 0
            while offset is not None:
                page = workbook.read_range(sheet["name"], start, end, offset=offset)
                anchors = {address: anchor for (name, address), anchor in spill_anchors.items()
                           if name == sheet["name"]}
                for cell in page["cells"]:
                    line = describe(cell, anchors)
                    if line is not None:
                        print("  " + line)
                offset = page["next_offset"]
        usage = workbook.function_usage()
        print("functions:", ", ".join(f"{entry['name']} x{entry['call_count']}" for entry in usage["entries"]))
        # Edits: a new quantity, then a rename that rewrites every formula
        # naming the sheet. A value edit alone recalculates only what it
        # reaches; the rename changes the workbook's shape, so this run is full.
        try:
            workbook.set_number("Prices", "C2", 12)
            workbook.rename_sheet("Prices", "Stock list")
            delta = workbook.recalculate(today_serial=46000.0)
        except brindlex.BrindlexError as error:
            print(f"edit not available: {error.code} ({error})")
        else:
            print(f"after the edits: revision {workbook.summary()['semantic_revision']}, {delta['mode']} run"
                  f" ({delta['reason']}), {delta['evaluated_count']} formulas evaluated")
            for address in ("B1", "B3", "B4"):
                cell = workbook.read_range("Totals", address, address)["cells"][0]
                print(f"  Totals!{address} {cell['formula']} calculates to {shown(cell['calculated'])}")
        # The opened package rewritten with the calculated values; a formula
        # without a value is written without a cached one and reported.
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "calculated.xlsx")
            try:
                report = workbook.save(path, invalidate_unavailable=True)
            except brindlex.BrindlexError as error:
                print(f"save not available: {error.code} ({error})")
            else:
                invalidated = ", ".join(f"{cell['sheet_name']}!{cell['address']}" for cell in report["invalidated_cells"])
                print(f"saved {os.path.getsize(path)} bytes: {report['materialized_count']} results,"
                      f" changed parts {', '.join(report['changed_parts'])}, invalidated {invalidated or 'none'}")
                with brindlex.Workbook.open_path(path) as saved:
                    cells = sum(sheet["cell_count"] for sheet in saved.summary()["sheets"])
                    print(f"reopened: {cells} cells, Totals!B1 now saves the calculated",
                          shown(saved.read_range("Totals", "B1", "B1")["cells"][0]["source_value"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
