"""Packages saved by brindlex, opened by other applications.

saved_samples_test.cpp writes them into BX_SAVED_XLSX_DIR (tools/test.sh sets
it before the C++ tests run):

values.xlsx, sheet "Values":
  A1:B1 Label/Value; A2:B8 labels in column A and, in column B:
  2.5, -1234.125, "a & b <c>", TRUE, formula B2+B3 (cached -1231.625),
  formula A4&"!" (cached "text!"), 0.25 in the built-in format 0.00%;
  defined name Total = Values!$B$6
sheets.xlsx: "First" A1 = 1, A2 = formula Second!A1*2 (cached 84); "Second" A1 = 42
table.xlsx, sheet "Sales": A1:B3 Region/Amount, East/10, West/20, table
  "SalesTable" over A1:B3 with an autofilter and style TableStyleMedium2
rewritten.xlsx: values.xlsx reopened and saved by rewriting its package after
  B2 = 10, B3 cleared, C2 = "added" and A10 = "late" (B6 cached 10)
sheets_rewritten.xlsx: sheets.xlsx reopened, "First" renamed "Summary" with its
  first row frozen, "Second"!A1 formatted as a date (format 14), a sheet "Added"
  (A1 = formula Summary!A2+1 cached 85, A2 = "new sheet") and the defined name
  Doubled = Summary!$A$2 added, saved by rewriting its package
"""

import csv
import os
import pathlib
import shutil
import subprocess

import pytest

openpyxl = pytest.importorskip("openpyxl")

SAMPLES = ("values.xlsx", "sheets.xlsx", "table.xlsx", "rewritten.xlsx", "sheets_rewritten.xlsx")


@pytest.fixture(scope="module")
def saved_dir():
    directory = os.environ.get("BX_SAVED_XLSX_DIR")
    if not directory or not all((pathlib.Path(directory) / name).is_file() for name in SAMPLES):
        pytest.skip("BX_SAVED_XLSX_DIR does not hold the saved packages")
    return pathlib.Path(directory)


def test_openpyxl_reads_values_and_formulas(saved_dir):
    formulas = openpyxl.load_workbook(saved_dir / "values.xlsx")
    cached = openpyxl.load_workbook(saved_dir / "values.xlsx", data_only=True)
    assert formulas.sheetnames == ["Values"]
    sheet, values = formulas["Values"], cached["Values"]
    assert [sheet.cell(row, 2).value for row in range(2, 6)] == [2.5, -1234.125, "a & b <c>", True]
    assert sheet["B6"].value == "=B2+B3"
    assert sheet["B7"].value == '=A4&"!"'
    assert values["B6"].value == -1231.625
    assert values["B7"].value == "text!"
    assert sheet["B8"].number_format == "0.00%"
    assert formulas.defined_names["Total"].attr_text == "Values!$B$6"


def test_openpyxl_reads_sheets_and_tables(saved_dir):
    sheets = openpyxl.load_workbook(saved_dir / "sheets.xlsx")
    assert sheets.sheetnames == ["First", "Second"]
    assert sheets["First"]["A2"].value == "=Second!A1*2"
    assert openpyxl.load_workbook(saved_dir / "sheets.xlsx", data_only=True)["First"]["A2"].value == 84
    assert sheets["Second"]["A1"].value == 42

    sales = openpyxl.load_workbook(saved_dir / "table.xlsx")["Sales"]
    table = sales.tables["SalesTable"]
    assert table.ref == "A1:B3"
    assert [column.name for column in table.tableColumns] == ["Region", "Amount"]
    assert table.tableStyleInfo.name == "TableStyleMedium2"
    assert [[cell.value for cell in row] for row in sales["A2:B3"]] == [["East", 10], ["West", 20]]


def test_openpyxl_reads_a_rewritten_package(saved_dir):
    formulas = openpyxl.load_workbook(saved_dir / "rewritten.xlsx")
    cached = openpyxl.load_workbook(saved_dir / "rewritten.xlsx", data_only=True)
    sheet, values = formulas["Values"], cached["Values"]
    assert [sheet.cell(row, 2).value for row in range(2, 6)] == [10, None, "a & b <c>", True]
    assert sheet["C2"].value == "added" and sheet["A10"].value == "late"
    assert sheet["B6"].value == "=B2+B3" and values["B6"].value == 10
    assert values["B7"].value == "text!"
    assert sheet["B8"].number_format == "0.00%"
    assert formulas.defined_names["Total"].attr_text == "Values!$B$6"


def test_openpyxl_reads_added_and_renamed_sheets(saved_dir):
    formulas = openpyxl.load_workbook(saved_dir / "sheets_rewritten.xlsx")
    cached = openpyxl.load_workbook(saved_dir / "sheets_rewritten.xlsx", data_only=True)
    assert formulas.sheetnames == ["Summary", "Second", "Added"]
    assert formulas["Summary"]["A2"].value == "=Second!A1*2"
    assert formulas["Added"]["A1"].value == "=Summary!A2+1"
    assert cached["Added"]["A1"].value == 85 and cached["Added"]["A2"].value == "new sheet"
    assert formulas.defined_names["Doubled"].attr_text == "Summary!$A$2"
    assert formulas["Summary"].freeze_panes == "A2"
    assert formulas["Second"]["A1"].value == cached["Second"]["A1"].value
    assert formulas["Second"]["A1"].is_date


def test_libreoffice_converts_the_saved_packages(saved_dir, tmp_path):
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if soffice is None:
        pytest.skip("LibreOffice (soffice) is not installed")
    # One invocation for every file: starting LibreOffice is the slow part.
    subprocess.run(
        [soffice, f"-env:UserInstallation=file://{tmp_path / 'profile'}", "--headless", "--convert-to", "csv",
         "--outdir", str(tmp_path)] + [str(saved_dir / name) for name in SAMPLES],
        check=True, capture_output=True, timeout=300)

    def rows(name):
        with open(tmp_path / name, newline="", encoding="utf-8") as file:
            return list(csv.reader(file))

    values = rows("values.csv")
    assert values[0] == ["Label", "Value"]
    assert [row[1] for row in values[1:7]] == ["2.5", "-1234.125", "a & b <c>", "TRUE", "-1231.625", "text!"]
    # Shown as a percentage; how many decimals LibreOffice gives built-in format 10 is its own choice.
    assert values[7][1].endswith("%") and float(values[7][1][:-1]) == 25
    assert rows("sheets.csv") == [["1"], ["84"]]
    assert rows("table.csv") == [["Region", "Amount"], ["East", "10"], ["West", "20"]]
    rewritten = rows("rewritten.csv")
    assert rewritten[1] == ["number", "10", "added"]
    assert rewritten[2][:2] == ["negative", ""]
    assert rewritten[5][1] == "10" and rewritten[9][0] == "late"
    # Only the first sheet is converted: the renamed one, unchanged.
    assert rows("sheets_rewritten.csv") == [["1"], ["84"]]
