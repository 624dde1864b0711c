"""Builds a workbook of calculation rules that stored files hold, recalculates
it with LibreOffice headless and prints, per case, the value the application
stored, ours and LibreOffice's, marking every case where they differ.

    .venv/bin/python tools/compare_with_libreoffice.py [--keep DIR]

Needs soffice on PATH and the brindlex module installed. Exits 0 whatever
differs: LibreOffice is a second opinion, not the answer.
"""

import argparse
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

import openpyxl
import xlsxwriter

from brindlex import Workbook

NA = "#N/A"
NUM = "#NUM!"

# (formula, the stored value, whether it is a dynamic array formula): sheet R, from C1 down.
RULES = [
    ("LOOKUP(4.1,{\"b\",4.1,\"a\",1.1})", 4.1, False),
    ("LOOKUP(534,{\"x\",0,1,2,534,9999,-9999,-534,-2,-1},{1,2,3,4,5,6,7,8,9,10})", 5, False),
    ("MATCH(1.1,{-1.1,2.1,3.1,4.1},-1)", NA, False),
    ("HLOOKUP(\"b\",{\"a\",\"x\",3,\"b\",0,\"c\"},1,TRUE)", "b", False),
    ("MATCH(5,{9;7;5;5;3;1},-1)", 4, False),
    # A number looked up among texts, down a column, along a row, and by LOOKUP.
    ("VLOOKUP(5,Texts!A1:A2000,1,TRUE)", NA, False),
    ("HLOOKUP(5,Texts!C1:ZZ1,1,TRUE)", NA, False),
    ("LOOKUP(5,Texts!A1:A2000)", NA, False),
    ("LOOKUP(5,Texts!C1:ZZ1,Texts!C2:ZZ2)", NA, False),
    # The same over lines of mixed kinds, ascending within each kind.
    ("VLOOKUP(24.5,Texts!B1:B2000,1,TRUE)", 24, False),
    ("LOOKUP(24.5,Texts!B1:B2000)", 24, False),
    ("HLOOKUP(\"k\",Texts!C3:AZ3,1,TRUE)", "k", False),
    ("MATCH(24.5,Texts!B1:B2000,1)", 49, False),
    ("FACTDOUBLE(-1.1)", NUM, False),
    ("FACTDOUBLE(-1)", 1, False),
    ("COUNTIF(Texts!D1:D50000,\"*x*\")", 5000, False),
    ("SUMPRODUCT(--ISNUMBER(SEARCH(\"x\",Texts!D1:D50000)))", 5000, False),
    ("SUMPRODUCT(--ISNUMBER(FIND(\"x\",Texts!D1:D50000)))", 5000, False),
    ("SUM(FIND(\"a\",REPT(\"a\",32000),SEQUENCE(1000)))", 500500, True),
    ("SUM(INDEX(A1:A10,SEQUENCE(10)))", 55, True),
    ("AVERAGE(INDEX(A1:A10,SEQUENCE(10)))", 5.5, True),
    ("COUNT(INDEX(A1:A10,SEQUENCE(10)))", 10, True),
    ("MAX(INDEX(A1:A10,SEQUENCE(10)))", 10, True),
    ("LET(p,SEQUENCE(10),SUM(INDEX(A1:A10,p)))", 55, True),
    ("SUM(INDEX(A1:A10,ROW(A1:A10)))", 55, True),
    ("TEXT(\"abc\",\"\")", "abc", False),
    ("TEXT(\"abc\",)", "abc", False),
    ("IF(SUM(G7:G1048576)=0,\"balanced\",\"not balanced\")", "balanced", False),
]

# Sheets of SUBTOTAL over hidden rows: (name, filter, formula cell, formula, stored).
# Every sheet has A1:B4 with row 4 hidden and B14:B16 holding 1, 2, 3 with row 16 hidden.
SUBTOTALS = [
    ("None", None, "D1", "SUBTOTAL(9,$B14:$B16)", 6),
    ("Filter", "autofilter", "D1", "SUBTOTAL(9,$B14:$B16)", 6),
    ("Table", "table", "D1", "SUBTOTAL(9,$B14:$B16)", 6),
    ("FilterColumn", "autofilter column", "D1", "SUBTOTAL(9,$B14:$B16)", 3),
    ("TableColumn", "table column", "D1", "SUBTOTAL(9,$B14:$B16)", 3),
    ("ByHand", "autofilter column", "D1", "SUBTOTAL(9,N21:N23)", 6),
]


def build(path):
    book = xlsxwriter.Workbook(str(path))
    rules = book.add_worksheet("R")
    for row in range(10):
        rules.write_number(row, 0, row + 1)
    rules.write_number("G7", 4)
    rules.write_number("G8", -4)
    for row, (formula, stored, dynamic) in enumerate(RULES):
        cell = f"C{row + 1}"
        write = rules.write_dynamic_array_formula if dynamic else rules.write_formula
        write(cell, "=" + formula, None, stored)
    texts = book.add_worksheet("Texts")
    for row in range(2000):
        texts.write_string(row, 0, f"item {row:05}")
        # Numbers 0, 1, 2, ... with a text after each.
        if row % 2 == 0:
            texts.write_number(row, 1, row // 2)
        else:
            texts.write_string(row, 1, f"t{row:05}")
    for column in range(2, 702):
        texts.write_string(0, column, f"c{column:04}")
        texts.write_number(1, column, column)
        texts.write(2, column, chr(ord("a") + (column - 2) // 2 % 26) if column % 2 == 0 else column)
    for row in range(50000):
        texts.write_string(row, 3, f"item {row} bag" + ("x" if row % 10 == 0 else ""))
    items = book.add_worksheet("Items")
    items.add_table("A1:C4", {"name": "tblItems", "columns": [
        {"header": "Item"}, {"header": "  "},
        {"header": "Double", "formula": "=tblItems[[#This Row],[  ]]*2"}]})
    for row, (name, amount) in enumerate([("a", 1), ("b", 2), ("c", 3)], start=1):
        items.write_string(row, 0, name)
        items.write_number(row, 1, amount)
        items.write_formula(row, 2, "=tblItems[[#This Row],[  ]]*2", None, amount * 2)
    for name, kind, cell, formula, stored in SUBTOTALS:
        sheet = book.add_worksheet(name)
        sheet.write_row(0, 0, ["k", "v"])
        for row, value in enumerate([1, 2, 3], start=1):
            sheet.write_row(row, 0, [chr(ord("a") + row - 1), value])
            sheet.write_number(12 + row, 1, value)
            sheet.write_number(19 + row, 13, value)
        sheet.set_row(3, None, None, {"hidden": True})
        sheet.set_row(15, None, None, {"hidden": True})
        sheet.set_row(22, 15.75, None, {"hidden": True})
        if kind and kind.startswith("autofilter"):
            sheet.autofilter("A1:B4")
            if kind.endswith("column"):
                sheet.filter_column("B", "x < 3")
        elif kind:
            sheet.add_table("A1:B4", {"name": f"tbl{name}", "columns": [{"header": "k"}, {"header": "v"}]})
        sheet.write_formula(cell, "=" + formula, None, stored)
    book.close()
    patch_table_filters(path)


def patch_table_filters(path):
    """Gives the TableColumn sheet's table a filter column, as the application writes one."""
    with zipfile.ZipFile(path) as source:
        parts = {name: source.read(name) for name in source.namelist()}
    for name, data in parts.items():
        text = data.decode("utf-8")
        if name.startswith("xl/tables/") and 'name="tblTableColumn"' in text:
            parts[name] = re.sub(r'<autoFilter ref="A1:B4"/>',
                                 '<autoFilter ref="A1:B4"><filterColumn colId="1"><filters><filter val="1"/>'
                                 '<filter val="2"/></filters></filterColumn></autoFilter>', text).encode("utf-8")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as target:
        for name, data in parts.items():
            target.writestr(name, data)


def recalculated(source, work):
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if soffice is None:
        sys.exit("soffice is not installed")
    profile = work / "profile"
    (profile / "user").mkdir(parents=True, exist_ok=True)
    (profile / "user" / "registrymodifications.xcu").write_text(
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema">'
        '<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse">'
        "<value>0</value></prop></item></oor:items>\n")
    out = work / "out"
    subprocess.run([soffice, f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to", "xlsx",
                    "--outdir", str(out), str(source)], check=True, capture_output=True, timeout=600)
    return openpyxl.load_workbook(out / source.name, data_only=True)


def ours(workbook, sheet, cell):
    calculated = workbook.read_range(sheet, cell, cell)["cells"][0]["calculated"]
    value = calculated.get("value")
    if value is None:
        return calculated.get("code")
    if value["kind"] == "error":
        return value["value"]
    return value.get("value")


def same(left, right):
    if isinstance(left, (int, float)) and isinstance(right, (int, float)) and not isinstance(left, bool):
        return abs(left - right) <= 1e-9 * max(1.0, abs(left))
    return left == right


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--keep", type=Path, help="a folder to keep the books in")
    arguments = parser.parse_args()
    work = arguments.keep or Path(tempfile.mkdtemp())
    work.mkdir(parents=True, exist_ok=True)
    source = work / "rules.xlsx"
    build(source)
    office = recalculated(source, work)
    workbook = Workbook.open_path(source)
    workbook.calculate()
    cases = [("R", f"C{row + 1}", formula, stored) for row, (formula, stored, _) in enumerate(RULES)]
    cases += [("Items", f"C{row}", "tblItems[[#This Row],[  ]]*2", row * 2 - 2) for row in (2, 3, 4)]
    cases += [(name, cell, formula, stored) for name, _, cell, formula, stored in SUBTOTALS]
    differing = 0
    for sheet, cell, formula, stored in cases:
        mine = ours(workbook, sheet, cell)
        theirs = office[sheet][cell].value
        mark = "" if same(mine, stored) and same(theirs, stored) else "  <- differs"
        differing += bool(mark)
        print(f"{sheet}!{cell} ={formula}: stored {stored!r}, ours {mine!r}, LibreOffice {theirs!r}{mark}")
    print(f"{len(cases)} cases, {differing} where LibreOffice or ours differ from the stored value")


if __name__ == "__main__":
    main()
