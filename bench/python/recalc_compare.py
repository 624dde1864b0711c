"""Open + calculate against LibreOffice headless, side by side in one run.

Writes (with XlsxWriter, no cached results) a chain of 500,000 formulas and a
workbook of a 20,000-row table with 7,000 formulas that each read whole table
columns, then times, each in its own process with its peak resident memory:
brindlex opening the file and calculating every formula, and LibreOffice
converting it to xlsx with recalculation forced on load. LibreOffice's time
is reported net of its start-up, measured by converting an empty workbook.
Prints the ratios against the aims (at most 0.2x LibreOffice's time, at most
its peak memory). Run with the project's .venv python:

    .venv/bin/python bench/python/recalc_compare.py [--chain N] [--rows N] [--formulas N] [--repeat N]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

import xlsxwriter

BRINDLEX_RUN = """
import sys, time
from brindlex import Workbook
start = time.perf_counter()
workbook = Workbook.open_path(sys.argv[1])
summary = workbook.calculate()
seconds = time.perf_counter() - start
assert summary["formula_count"] == int(sys.argv[2]), summary
assert summary["value_count"] == int(sys.argv[2]), summary
print(seconds)
"""

# Recalculate every formula of an OOXML file on load, without asking.
RECALC_ALWAYS = """<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema"
    xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse"><value>0</value></prop></item>
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="ODFRecalcMode" oor:op="fuse"><value>0</value></prop></item>
</oor:items>
"""


def chain_workbook(path, formulas):
    """A1 = 1, then A(n) = A(n-1)+1: one chain of `formulas` formulas."""
    book = xlsxwriter.Workbook(path, {"constant_memory": True})
    sheet = book.add_worksheet("Chain")
    sheet.write_number(0, 0, 1)
    for row in range(1, formulas + 1):
        sheet.write_formula(row, 0, f"=A{row}+1")
    book.close()


def table_workbook(path, rows, formulas):
    """A table Data(Key, Amount, Price, Units) of `rows` rows, and `formulas`
    formulas on a second sheet, each reading whole table columns."""
    book = xlsxwriter.Workbook(path)
    data = book.add_worksheet("Data")
    values = [[row % 50, (row * 7) % 1000 / 10, (row % 13) + 0.5, row % 9] for row in range(rows)]
    data.add_table(0, 0, rows, 3, {"name": "Data", "data": values,
                                   "columns": [{"header": "Key"}, {"header": "Amount"},
                                               {"header": "Price"}, {"header": "Units"}]})
    report = book.add_worksheet("Report")
    shapes = [
        "=SUMIFS(Data[Amount],Data[Key],{k})",
        "=COUNTIFS(Data[Key],{k},Data[Units],\">3\")",
        "=SUM(Data[Amount])/{n}",
        "=AVERAGEIFS(Data[Price],Data[Key],{k})",
        "=MAX(Data[Price])+{k}",
        "=SUMPRODUCT(Data[Price],Data[Units])/{n}",
        "=SUMIF(Data[Key],{k},Data[Units])",
    ]
    for index in range(formulas):
        text = shapes[index % len(shapes)].format(k=index % 50, n=index + 1)
        report.write_formula(index, 0, text)
    book.close()


def empty_workbook(path):
    book = xlsxwriter.Workbook(path)
    book.add_worksheet("Empty")
    book.close()


def run_child(command):
    """Wall time and peak resident memory (MiB, of the largest process of the
    command's tree), measured by /usr/bin/time: a child forked from this
    process would count this process's own peak as its start."""
    with tempfile.NamedTemporaryFile("r") as peak_file:
        start = time.perf_counter()
        process = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak_file.name, *command], capture_output=True,
                                 text=True)
        seconds = time.perf_counter() - start
        if process.returncode != 0:
            sys.exit(f"{command[0]} failed ({process.returncode}):\n{process.stdout}\n{process.stderr}")
        peak_kib = int(peak_file.read().split()[-1])
    return seconds, peak_kib / 1024, process.stdout


def brindlex_run(path, formulas):
    wall, peak, out = run_child([sys.executable, "-c", BRINDLEX_RUN, path, str(formulas)])
    return float(out.strip().splitlines()[-1]), peak


def soffice_run(soffice, profile, path, out_dir):
    wall, peak, _ = run_child([soffice, f"-env:UserInstallation=file://{profile}", "--headless", "--norestore",
                               "--convert-to", "xlsx", "--outdir", out_dir, path])
    return wall, peak


def last_value(xlsx_path, sheet_file):
    with zipfile.ZipFile(xlsx_path) as package:
        xml = package.read(sheet_file).decode()
    values = re.findall(r"<v>([^<]*)</v>", xml)
    return values[-1] if values else None


def aim(text, ok):
    return f"{text} [{'met' if ok else 'NOT met'}]"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--chain", type=int, default=500000)
    parser.add_argument("--rows", type=int, default=20000)
    parser.add_argument("--formulas", type=int, default=7000)
    parser.add_argument("--repeat", type=int, default=1, help="best of N runs for each program")
    parser.add_argument("--write", help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.write:
        empty_workbook(os.path.join(arguments.write, "empty.xlsx"))
        chain_workbook(os.path.join(arguments.write, "chain.xlsx"), arguments.chain)
        table_workbook(os.path.join(arguments.write, "table.xlsx"), arguments.rows, arguments.formulas)
        return

    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if soffice is None:
        sys.exit("LibreOffice (soffice) is not installed")

    with tempfile.TemporaryDirectory() as directory:
        profile = os.path.join(directory, "profile")
        os.makedirs(os.path.join(profile, "user"))
        with open(os.path.join(profile, "user", "registrymodifications.xcu"), "w") as file:
            file.write(RECALC_ALWAYS)
        out_dir = os.path.join(directory, "out")
        os.makedirs(out_dir)

        empty = os.path.join(directory, "empty.xlsx")
        chain = os.path.join(directory, "chain.xlsx")
        table = os.path.join(directory, "table.xlsx")
        # Written by a child, so this process stays small.
        subprocess.run([sys.executable, __file__, "--write", directory, "--chain", str(arguments.chain),
                        "--rows", str(arguments.rows), "--formulas", str(arguments.formulas)], check=True)

        # The first start fills the profile; start-up is timed after it.
        soffice_run(soffice, profile, empty, out_dir)
        startup = min(soffice_run(soffice, profile, empty, out_dir)[0] for _ in range(max(2, arguments.repeat)))
        print(f"LibreOffice start-up (empty workbook): {startup:.2f} s")

        cases = [
            (f"{arguments.chain:,} chained formulas", chain, arguments.chain),
            (f"table of {arguments.rows:,} rows, {arguments.formulas:,} formulas over whole columns", table,
             arguments.formulas),
        ]
        for label, path, formulas in cases:
            ours = [brindlex_run(path, formulas) for _ in range(arguments.repeat)]
            theirs = [soffice_run(soffice, profile, path, out_dir) for _ in range(arguments.repeat)]
            seconds, peak = min(run[0] for run in ours), min(run[1] for run in ours)
            lo_seconds, lo_peak = min(run[0] for run in theirs), min(run[1] for run in theirs)
            lo_net = max(lo_seconds - startup, 1e-3)
            print(f"{label}:")
            print(f"  brindlex open + calculate   {seconds:8.2f} s  {peak:8.0f} MiB peak")
            print(f"  LibreOffice convert         {lo_seconds:8.2f} s  ({lo_net:.2f} s net)  {lo_peak:8.0f} MiB peak")
            print("  " + aim(f"time {seconds / lo_net:.2f}x LibreOffice's net (aim <= 0.2x)", seconds <= 0.2 * lo_net))
            print("  " + aim(f"peak {peak / lo_peak:.2f}x LibreOffice's (aim <= 1x)", peak <= lo_peak))
            if path == chain:
                value = last_value(os.path.join(out_dir, "chain.xlsx"), "xl/worksheets/sheet1.xml")
                print(f"  LibreOffice's last chain value: {value} (expected {arguments.chain + 1}: recalculated)")


if __name__ == "__main__":
    main()
