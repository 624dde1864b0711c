"""Open + calculate beside formualizer and ironcalc, and the edit costs, against the aims.

Workloads (generated with XlsxWriter, no cached results):
- chain_500k: A1 = 1, then A(n) = A(n-1)+1 for 500,000 formulas.
- mixed_100k: 100,000 rows of A, B literals and 50,000 C:G formulas: chained
  arithmetic, IF, ROUND, MAX/MIN, exact VLOOKUP and INDEX/MATCH into the
  100,000 rows, SUMIFS and texts of dates.
- countif_148: 148 COUNTIF formulas over $1:$1, $G:$G and $B$1:$O$1 of a
  40-row sheet. Aim: under 20 ms to calculate.
- lookup_1600: 1,600 =VLOOKUP(ROW(),Data!$A:$N,4,FALSE) over a Data sheet of
  800 formula rows. Aim: peak under 30 MiB above the empty process.
- criteria_50k: 50,000 SUMIFS and COUNTIFS (region and category pairs, date
  windows, a window within a region) over a Data sheet of 200,000 rows. Aim:
  10x faster than before the criteria indexes, peak <= 0.8x formualizer.
- ten_sheet_200k: ten sheets of 5,000 rows of four formulas (arithmetic, IF,
  ROUND, SUMPRODUCT), each row reading the same row of the sheet before.
- mixed_1m: 1,000,000 data cells (100,000 rows of ids, categories, dates,
  amounts, regions, four numbers and a code) and 50,000 formulas: 20,000 IF,
  10,000 texts of dates, 10,000 date arithmetic, 5,000 exact VLOOKUPs, 4,800
  INDEX/MATCH and 200 two-criteria SUMIFS.
- edit_1m (brindlex alone): a workbook built by edits (Workbook.create() and
  apply_changes batches of 1,000,000 literal cells) with two formulas reading
  A1; set_number A1 + recalculate(). Aim: under 1 ms.
- edit_10 (brindlex alone): the same 1,000,000 cells opened from a package
  with a chain of ten formulas off A1. Aim: under 0.1 ms.
- edit_lookup (brindlex alone): mixed_100k calculated, G1 made
  =VLOOKUP(Z1,$A$1:$B$100000,2,FALSE), then its key Z1 set + recalculate(),
  200 times. Aim: under 0.1 ms.
- session_16 (brindlex alone): 7,274 formulas over an Excel table of 2,500
  rows (calculated columns of [@Column] references, a whole-table SUM) and a
  Report sheet of whole-column VLOOKUP, INDEX/MATCH over table columns and
  SUMIFS, some reading other formulas; 16 edits (numbers and texts inside the
  table and on the Report sheet) each followed by recalculate(). Aim: each
  edit + recalculate at the cost of one recalculate (mode "full" is quoted
  beside it).

Texts of dates are built from YEAR, MONTH and DAY, a form every engine
computes. Each engine runs each workload in a fresh process, the engines in
turn round by round; the figures are medians of --repeat runs: calculate time and cpu (open excluded), whole-process cpu, and peak
resident memory (ru_maxrss) net of the interpreter with the engine imported.
After each book, a sample of its formula cells read back from every engine
is compared with brindlex's values, and any cell that differs is named.
The peers are installed from PyPI into their own venv, never into the
project's:

    python3 -m venv build/bench-venv && build/bench-venv/bin/pip install formualizer ironcalc
    .venv/bin/python bench/python/calc_compare.py [--repeat 3] [--only chain_500k,countif_148] [--peer-python build/bench-venv/bin/python]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

import xlsxwriter

HERE = os.path.dirname(os.path.abspath(__file__))

# --- workbook generators -----------------------------------------------------


def chain_500k(path, formulas=500_000):
    book = xlsxwriter.Workbook(path, {"constant_memory": True})
    sheet = book.add_worksheet("Chain")
    sheet.write_number(0, 0, 1)
    for row in range(1, formulas + 1):
        sheet.write_formula(row, 0, f"=A{row}+1")
    book.close()
    return formulas


def mixed_100k(path, rows=100_000, formula_rows=10_000):
    """100,000 rows of A, B literals; the first 10,000 rows hold C:G formulas
    (50,000): chained arithmetic, IF, ROUND, MAX/MIN, and in G in turn an
    exact VLOOKUP and INDEX/MATCH into the 100,000 rows, a SUMIFS and the
    text of a date."""
    book = xlsxwriter.Workbook(path, {"constant_memory": True})
    sheet = book.add_worksheet("Data")
    formulas = 0
    for index in range(rows):
        n = index + 1
        sheet.write_number(index, 0, (index * 7919) % rows)
        sheet.write_number(index, 1, 40000 + index % 3000)
        if index >= formula_rows:
            continue
        up = max(n - 1, 1)
        texts = [
            f"=A{n}*2-D{up}/3" if n > 1 else "=A1*2",
            f"=IF(C{n}>50,C{n}-E{up}/7,C{n}+1)" if n > 1 else "=IF(C1>50,C1,C1+1)",
            f"=ROUND(D{n}+C{n},2)",
            f"=MAX(A{n},B{n},C{n})-MIN(D{n},E{n})",
        ]
        kind = index % 4
        if kind == 0:
            texts.append(f"=VLOOKUP({index},$A$1:$B${rows},2,FALSE)")
        elif kind == 1:
            texts.append(f"=INDEX($B$1:$B${rows},MATCH({index},$A$1:$A${rows},0))")
        elif kind == 2:
            texts.append(f'=SUMIFS($B$1:$B$2000,$A$1:$A$2000,">"&A{n})')
        else:
            texts.append("=" + date_text(f"B{n}"))
        for column, text in enumerate(texts, start=2):
            sheet.write_formula(index, column, text)
        formulas += len(texts)
    book.close()
    return formulas


def countif_148(path):
    book = xlsxwriter.Workbook(path)
    sheet = book.add_worksheet("Sheet1")
    for row in range(40):
        for column in range(15):
            if column % 2:
                sheet.write_string(row, column, f"k{(row * 3 + column) % 7}")
            else:
                sheet.write_number(row, column, (row * column) % 11)
    shapes = ['=COUNTIF($1:$1,"k{k}")', "=COUNTIF($G:$G,{k})", '=COUNTIF($B$1:$O$1,"k{k}")',
              '=COUNTIF($G:$G,">"&{k})']
    for n in range(148):
        sheet.write_formula(1 + n // 4, 17 + n % 4, shapes[n % 4].format(k=n % 7))
    book.close()
    return 148


def lookup_1600(path, data_rows=800, lookups=1600):
    book = xlsxwriter.Workbook(path)
    data = book.add_worksheet("Data")
    for index in range(data_rows):
        n = index + 1
        data.write_formula(index, 0, f"=ROW()")
        for column in range(1, 14):
            data.write_formula(index, column, f"=A{n}*{column}")
    report = book.add_worksheet("Report")
    for index in range(lookups):
        report.write_formula(index, 0, "=VLOOKUP(ROW(),Data!$A:$N,4,FALSE)")
    book.close()
    return data_rows * 14 + lookups


def session_16(path, data_rows=2_500, report_rows=757):
    """An Excel table Sales (Id, Category, Price, Qty literals; Amount and
    Band calculated columns) on Data, and a Report sheet whose rows look up
    their Id through whole columns and table columns; 7,274 formulas."""
    book = xlsxwriter.Workbook(path)
    data = book.add_worksheet("Data")
    rows = []
    for index in range(data_rows):
        rows.append([index + 1, f"c{index % 12}", float(10 + (index * 37) % 90), float(1 + index % 9)])
    data.add_table(0, 0, data_rows, 5, {
        "name": "Sales",
        "data": rows,
        "columns": [
            {"header": "Id"}, {"header": "Category"}, {"header": "Price"}, {"header": "Qty"},
            {"header": "Amount", "formula": "=Sales[[#This Row],[Price]]*Sales[[#This Row],[Qty]]"},
            {"header": "Band", "formula": '=IF(Sales[[#This Row],[Amount]]>400,"high",IF(Sales[[#This Row],[Amount]]>100,"mid","low"))'},
        ],
    })
    report = book.add_worksheet("Report")
    report.write_string(0, 0, "Id")
    report.write_string(0, 1, "Category")
    for index in range(report_rows):
        n = index + 2
        report.write_number(index + 1, 0, 1 + (index * 101) % data_rows)
        report.write_string(index + 1, 1, f"c{index % 12}")
        report.write_formula(index + 1, 2, f"=VLOOKUP(A{n},Data!$A:$F,5,FALSE)")
        report.write_formula(index + 1, 3, f"=INDEX(Sales[Price],MATCH(A{n},Sales[Id],0))*C{n}")
        report.write_formula(index + 1, 4, f"=SUMIFS(Sales[Amount],Sales[Category],B{n})-D{n}")
    last = report_rows + 1
    report.write_formula(last, 2, f"=SUM(C2:C{last})")
    report.write_formula(last, 3, "=SUM(Sales[Amount])")
    report.write_formula(last, 4, f"=C{last + 1}/D{last + 1}")
    book.close()
    return data_rows * 2 + report_rows * 3 + 3


# The 16 edits of session_16: (sheet, address, kind, value).
SESSION_EDITS = [
    ("Data", "C2", "number", 55.0), ("Data", "D10", "number", 4.0), ("Report", "A2", "number", 17.0),
    ("Data", "B3", "text", "c5"), ("Data", "C500", "number", 12.5), ("Report", "B5", "text", "c7"),
    ("Data", "D1200", "number", 8.0), ("Data", "C2000", "number", 99.0), ("Report", "A300", "number", 2400.0),
    ("Data", "B1500", "text", "c1"), ("Data", "C2501", "number", 61.0), ("Report", "A757", "number", 5.0),
    ("Data", "D7", "number", 2.0), ("Data", "B2200", "text", "c11"), ("Report", "B600", "text", "c3"),
    ("Data", "C42", "number", 70.0),
]


def criteria_50k(path, rows=200_000, formulas=50_000):
    """A Data sheet of 200,000 rows (id, region of 4, category of 2,000, date
    over five years, amount) and a Report sheet of 50,000 SUMIFS and COUNTIFS
    over whole 200,000-row ranges: region and category pairs, date windows
    of 1 to 30 days, and a window within a region. Regions and categories are short
    codes, so a walk's wildcard steps stay within one call's budget."""
    book = xlsxwriter.Workbook(path, {"constant_memory": True})
    data = book.add_worksheet("Data")
    for index, title in enumerate(("Id", "Region", "Category", "Date", "Amount")):
        data.write_string(0, index, title)
    for index in range(rows):
        row = index + 1
        data.write_number(row, 0, row)
        data.write_string(row, 1, "NSEW"[(index * 7) % 4])
        data.write_string(row, 2, f"c{(index * 13) % 2000}")
        data.write_number(row, 3, 45000 + (index * 37) % 1826)
        data.write_number(row, 4, (index * 7919) % 1000 / 4)
    report = book.add_worksheet("Report")
    last = rows + 1
    column = {name: f"Data!${letter}$2:${letter}${last}" for name, letter in
              (("region", "B"), ("category", "C"), ("date", "D"), ("amount", "E"))}
    for index in range(formulas):
        k = index // 4  # each formula of a kind its own criteria
        region, category = "NSEW"[(k // 2000 + k) % 4], f"c{k % 2000}"
        start, length = 45000 + k % 1800, 1 + k // 1800 % 30
        window = f'{column["date"]},">={start}",{column["date"]},"<{start + length}"'
        kind = index % 4
        if kind == 0:
            text = f'=SUMIFS({column["amount"]},{column["region"]},"{region}",{column["category"]},"{category}")'
        elif kind == 1:
            text = f'=COUNTIFS({column["region"]},"{region}",{column["category"]},"{category}")'
        elif kind == 2:
            text = f"=COUNTIFS({window})"
        else:
            text = f'=SUMIFS({column["amount"]},{window},{column["region"]},"{region}")'
        report.write_formula(index, 0, text)
    book.close()
    return formulas


def ten_sheet_200k(path, rows=5_000):
    """An Inputs sheet of 5,000 rows of four numbers and ten sheets S1..S10 of
    5,000 rows of four formulas (200,000): arithmetic, IF, ROUND and
    SUMPRODUCT, each row reading the same row of the sheet before, so the
    sheets form one chain of ten waves."""
    book = xlsxwriter.Workbook(path, {"constant_memory": True})
    inputs = book.add_worksheet("Inputs")
    for index in range(rows):
        for column in range(4):
            inputs.write_number(index, column, 10 + (index * 7 + column * 13) % 200 + column / 8)
    previous = "Inputs"
    for number in range(1, 11):
        name = f"S{number}"
        sheet = book.add_worksheet(name)
        for index in range(rows):
            r = index + 1
            sheet.write_formula(index, 0, f"={previous}!A{r}*0.5+{previous}!C{r}*0.25+1")
            sheet.write_formula(index, 1, f"=IF(A{r}>{previous}!B{r},A{r}-{previous}!D{r}/100,A{r}+{previous}!B{r}/2)")
            sheet.write_formula(index, 2, f"=ROUND(B{r}*0.7+{previous}!C{r}*0.2,2)")
            sheet.write_formula(index, 3, f"=SUMPRODUCT({previous}!A{r}:B{r},A{r}:B{r})/1000+C{r}")
        previous = name
    book.close()
    return rows * 40


def date_text(cell):
    """The yyyy-mm-dd text of a date cell, in a form every engine computes
    (TEXT with a date format is not computed by every engine)."""
    return f'YEAR({cell})&"-"&TEXT(MONTH({cell}),"00")&"-"&TEXT(DAY({cell}),"00")'


def mixed_1m(path, rows=100_000):
    """A Data sheet of 100,000 rows of ten columns (1,000,000 cells): id,
    category of 50, date over five years, amount, region of 4, four numbers
    and a text code; a Calc sheet of 50,000 formulas: 20,000 IF rows, 10,000
    texts of dates, 10,000 date arithmetic, 5,000 exact VLOOKUPs, 4,800
    INDEX/MATCH and 200 two-criteria SUMIFS over the whole data."""
    book = xlsxwriter.Workbook(path, {"constant_memory": True})
    data = book.add_worksheet("Data")
    for index in range(rows):
        data.write_number(index, 0, index + 1)
        data.write_string(index, 1, f"c{(index * 13) % 50}")
        data.write_number(index, 2, 45000 + (index * 37) % 1826)
        data.write_number(index, 3, (index * 7919) % 10000 / 4)
        data.write_string(index, 4, "NSEW"[(index * 7) % 4])
        for column in range(4):
            data.write_number(index, 5 + column, (index * (column + 3) * 31) % 1000 / (column + 1))
        data.write_string(index, 9, f"k{index % 97}")
    calc = book.add_worksheet("Calc")
    last = rows
    whole = {letter: f"Data!${letter}$1:${letter}${last}" for letter in "ABCDE"}
    # Written row by row: the constant-memory writer keeps no row once it has
    # moved past it.
    for index in range(20_000):
        r = index + 1
        calc.write_formula(index, 0, f"=IF(Data!D{r}>1000,Data!D{r}*0.9-Data!F{r},Data!D{r}+Data!G{r}/2)")
        if index < 10_000:
            calc.write_formula(index, 1, "=" + date_text(f"Data!C{r}"))
            calc.write_formula(index, 2, f"=DATE(YEAR(Data!C{r}),MONTH(Data!C{r})+1,1)-Data!C{r}+Data!H{r}")
        if index < 5_000:
            key = 1 + (index * 7919) % rows
            calc.write_formula(index, 3, f"=VLOOKUP({key},Data!$A$1:$D${last},4,FALSE)")
        if index < 4_800:
            key = 1 + (index * 104729) % rows
            calc.write_formula(index, 4, f"=INDEX({whole['E']},MATCH({key},{whole['A']},0))")
        if index < 200:
            criteria = f'{whole["B"]},"c{index % 50}",{whole["E"]},"{"NSEW"[index % 4]}"'
            calc.write_formula(index, 5, f"=SUMIFS({whole['D']},{criteria})")
    book.close()
    return 50_000


GENERATORS = {"chain_500k": chain_500k, "mixed_100k": mixed_100k, "countif_148": countif_148,
              "lookup_1600": lookup_1600, "criteria_50k": criteria_50k, "ten_sheet_200k": ten_sheet_200k,
              "mixed_1m": mixed_1m}

# The cells each engine reads back after calculating, to check that the peers
# agree with brindlex: (sheet, row, column), 1-based.
SAMPLES = {
    "chain_500k": [("Chain", row, 1) for row in (2, 1000, 250_001, 500_001)],
    "mixed_100k": [("Data", row, column) for row in (1, 2, 3, 4, 5, 6, 7, 8, 5001, 9999, 10000) for column in range(3, 8)],
    "countif_148": [("Sheet1", row, column) for row in (2, 10, 38) for column in range(18, 22)],
    "lookup_1600": [("Report", row, 1) for row in (1, 800, 1600)] + [("Data", 800, 14)],
    "criteria_50k": [("Report", row, 1) for row in (1, 2, 3, 4, 25_001, 25_002, 25_003, 25_004, 49_999, 50_000)],
    "ten_sheet_200k": [(f"S{number}", row, column) for number in (1, 5, 10) for row in (1, 2, 2500, 5000)
                       for column in range(1, 5)],
    "mixed_1m": [("Calc", row, column) for row in (1, 2, 3, 200, 4800, 5000) for column in range(1, 7)]
                + [("Calc", row, column) for row in (10_000, 20_000) for column in (1, 2, 3)],
}

# --- one run in a fresh process ---------------------------------------------

RUNNER = r"""
import json, resource, sys, time
engine, path, mode = sys.argv[1], sys.argv[2], sys.argv[3]
def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
if engine == "brindlex":
    import brindlex
elif engine == "formualizer":
    import formualizer
else:
    import ironcalc
base = peak()
cpu0 = time.process_time()
out = {}
if mode == "open_calc":
    start = time.perf_counter()
    if engine == "brindlex":
        book = brindlex.Workbook.open_path(path)
        opened = time.perf_counter()
        cpu_opened = time.process_time()
        summary = book.calculate()
        out["formulas"] = summary["formula_count"]
        out["values"] = summary["value_count"]
    elif engine == "formualizer":
        book = formualizer.load_workbook(path)
        opened = time.perf_counter()
        cpu_opened = time.process_time()
        book.evaluate_all()
    else:
        model = ironcalc.load_from_xlsx(path)
        opened = time.perf_counter()
        cpu_opened = time.process_time()
        model.evaluate()
    end = time.perf_counter()
    out["calc_cpu"] = time.process_time() - cpu_opened
    out["open"] = opened - start
    out["calc"] = end - opened
    out["total"] = end - start
    out["cpu"] = time.process_time() - cpu0
    out["peak"] = peak() - base
    out["peak_total"] = peak()
    # The sample is read after the figures, so it changes none of them.
    import datetime
    def plain(value):
        if isinstance(value, bool) or value is None or isinstance(value, str):
            return value
        if isinstance(value, (int, float)):
            return float(value)
        if isinstance(value, datetime.datetime):
            return (value - datetime.datetime(1899, 12, 30)).total_seconds() / 86400
        if isinstance(value, datetime.date):
            return float((value - datetime.date(1899, 12, 30)).days)
        if isinstance(value, dict) and value.get("type") == "Error":
            return "#" + str(value.get("kind"))
        return repr(value)
    sample = []
    for sheet, row, column in json.loads(sys.argv[4]) if len(sys.argv) > 4 else []:
        if engine == "brindlex":
            letters = ""
            c = column
            while c:
                c, rest = divmod(c - 1, 26)
                letters = chr(65 + rest) + letters
            cell = book.read_range(sheet, f"{letters}{row}", f"{letters}{row}")["cells"]
            calculated = cell[0].get("calculated") if cell else None
            if calculated is None:
                value = None
            elif calculated.get("kind") != "value":
                value = "unavailable: " + str(calculated.get("code"))
            else:
                inner = calculated["value"]
                value = inner.get("value") if inner.get("kind") != "blank" else None
                if inner.get("kind") == "number":
                    value = float(value)
        elif engine == "formualizer":
            value = plain(book.get_value(sheet, row, column))
        else:
            names = [item["name"] for item in model.get_worksheets_properties()]
            value = plain(model.get_cell_value(names.index(sheet), row, column))
        sample.append(value)
    out["sample"] = sample
elif mode in ("edit_1m", "edit_10"):
    reps = 200
    if mode == "edit_1m":
        book = brindlex.Workbook.create()
        revision = book.summary()["semantic_revision"]
        names = "ABCDEFGHIJ"
        batch = []
        for row in range(1, 100_001):
            for column in range(10):
                batch.append({"kind": "set_value", "sheet": "Sheet1", "address": f"{names[column]}{row}",
                              "value": {"kind": "number", "value": float(row + column)}})
            if len(batch) >= 100_000:
                revision = book.apply_changes(revision, batch)["result_revision"]
                batch = []
        if batch:
            revision = book.apply_changes(revision, batch)["result_revision"]
        book.set_formula("Sheet1", "L1", "=A1*2")
        book.set_formula("Sheet1", "L2", "=A1+1")
        sheet = "Sheet1"
    else:
        book = brindlex.Workbook.open_path(path)
        sheet = book.summary()["sheets"][0]["name"]
    start = time.perf_counter()
    book.calculate()
    out["first_calc"] = time.perf_counter() - start
    times = []
    reason = None
    for i in range(reps):
        book.set_number(sheet, "A1", float(i + 2))
        start = time.perf_counter()
        summary = book.recalculate()
        times.append(time.perf_counter() - start)
        reason = summary.get("reason", reason) if isinstance(summary, dict) else reason
    times.sort()
    out["edit"] = times[len(times) // 2]
    out["reason"] = reason
    out["values"] = book.read_range(sheet, "L1", "L2")["cells"][0]["calculated"]["value"]["value"]
elif mode == "edit_lookup":
    book = brindlex.Workbook.open_path(path)
    start = time.perf_counter()
    book.calculate()
    out["first_calc"] = time.perf_counter() - start
    # The lookup's key in a cell of its own, so that an edit of it dirties the lookup alone.
    book.set_number("Data", "Z1", 0.0)
    book.set_formula("Data", "G1", "=VLOOKUP(Z1,$A$1:$B$100000,2,FALSE)")
    book.recalculate()
    times, evaluated = [], []
    for i in range(200):
        book.set_number("Data", "Z1", float((i * 37) % 100000))
        start = time.perf_counter()
        report = book.recalculate()
        times.append(time.perf_counter() - start)
        evaluated.append(report["evaluated_count"])
    times.sort()
    out["edit"] = times[len(times) // 2]
    out["evaluated"] = sorted(evaluated)[len(evaluated) // 2]
elif mode == "session_16":
    edits = json.loads(sys.argv[4])
    book = brindlex.Workbook.open_path(path)
    start = time.perf_counter()
    summary = book.calculate()
    out["first_calc"] = time.perf_counter() - start
    out["formulas"] = summary["formula_count"]
    start = time.perf_counter()
    book.recalculate(mode="full")
    out["full_recalc"] = time.perf_counter() - start
    times, reasons, evaluated = [], [], []
    for sheet, address, kind, value in edits:
        start = time.perf_counter()
        if kind == "number":
            book.set_number(sheet, address, value)
        else:
            book.set_text(sheet, address, value)
        report = book.recalculate()
        times.append(time.perf_counter() - start)
        reasons.append(report["mode"] + ":" + report["reason"])
        evaluated.append(report["evaluated_count"])
    out["edit_total"] = sum(times)
    times.sort()
    out["edit"] = times[len(times) // 2]
    out["edit_max"] = times[-1]
    out["reasons"] = sorted(set(reasons))
    out["evaluated"] = sorted(evaluated)[len(evaluated) // 2]
if "cpu" not in out:
    out["cpu"] = time.process_time() - cpu0
    out["peak"] = peak() - base
    out["peak_total"] = peak()
print(json.dumps(out))
"""


def edit_10_package(path, cells=1_000_000):
    book = xlsxwriter.Workbook(path, {"constant_memory": True})
    sheet = book.add_worksheet("Sheet1")
    rows = cells // 10
    for row in range(rows):
        for column in range(10):
            sheet.write_number(row, column, float(row + column))
        if row < 10:
            sheet.write_formula(row, 11, "=A1+1" if row == 0 else f"=L{row}+1")
    book.close()


TIMEOUT = 300


def run_once(python, engine, path, mode, *extra):
    try:
        result = subprocess.run([python, "-c", RUNNER, engine, path, mode, *extra], capture_output=True, text=True,
                                timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return {"error": f"timed out after {TIMEOUT} s"}
    if result.returncode != 0:
        return {"error": result.stderr.strip().splitlines()[-1] if result.stderr.strip() else "failed"}
    return json.loads(result.stdout.strip().splitlines()[-1])


def median_of(runs, field):
    values = [run[field] for run in runs if field in run]
    return statistics.median(values) if values else None


def mib(value):
    return None if value is None else value / (1 << 20)


def fmt(value, unit=""):
    if value is None:
        return "-"
    if unit == "ms":
        return f"{value * 1e3:.2f} ms"
    if unit == "s":
        return f"{value:.3f} s"
    if unit == "MiB":
        return f"{value:.1f} MiB"
    return str(value)


def same_value(ours, theirs):
    if isinstance(ours, float) and isinstance(theirs, float):
        return abs(ours - theirs) <= 1e-9 * max(1.0, abs(ours))
    if isinstance(ours, str) and isinstance(theirs, str) and ours.startswith("#") and theirs.startswith("#"):
        return True  # errors: each engine spells its codes its own way
    return ours == theirs


def report_sample(name, samples):
    """Says which sampled cells a peer does not compute, or computes otherwise."""
    cells = SAMPLES.get(name, [])
    ours = samples.get("brindlex")
    if not cells or ours is None:
        return
    unavailable = [cell for cell, value in zip(cells, ours) if isinstance(value, str) and value.startswith("unavailable")]
    if unavailable:
        print(f"  brindlex computes {len(cells) - len(unavailable)} of {len(cells)} sampled cells; not {unavailable[:3]}")
    for engine, values in samples.items():
        if engine == "brindlex":
            continue
        differ = [(cell, mine, theirs) for cell, mine, theirs in zip(cells, ours, values) if not same_value(mine, theirs)]
        if differ:
            print(f"  {engine}: {len(differ)} of {len(cells)} sampled cells differ, e.g. "
                  + "; ".join(f"{sheet}!R{row}C{column} {mine!r} vs {theirs!r}" for (sheet, row, column), mine, theirs in differ[:3]))
        else:
            print(f"  {engine}: all {len(cells)} sampled cells agree")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--only", default="")
    parser.add_argument("--peer-python", default=os.path.join(HERE, "..", "..", "build", "bench-venv", "bin", "python"))
    parser.add_argument("--no-peers", action="store_true")
    parser.add_argument("--timeout", type=int, default=TIMEOUT, help="seconds before a run is given up")
    args = parser.parse_args()
    globals()["TIMEOUT"] = args.timeout
    only = set(filter(None, args.only.split(",")))
    peers = []
    if not args.no_peers:
        for peer in ("formualizer", "ironcalc"):
            check = subprocess.run([args.peer_python, "-c", f"import {peer}"], capture_output=True)
            if check.returncode == 0:
                peers.append(peer)
            else:
                print(f"{peer}: not installed in {args.peer_python}; left out")
    workdir = tempfile.mkdtemp(prefix="calc_compare_")
    aims = {
        "chain_500k": "cpu <= 0.8x formualizer, peak <= formualizer",
        "mixed_100k": "cpu and peak <= formualizer",
        "countif_148": "calculate < 20 ms",
        "lookup_1600": "peak < 30 MiB",
        "criteria_50k": "cpu >= 10x faster than before, peak <= 0.8x formualizer",
        "ten_sheet_200k": "cpu <= 0.8x the best peer, peak <= 0.8x formualizer",
        "mixed_1m": "cpu <= 0.8x the best peer, peak <= 0.8x formualizer",
    }
    for name, generate in GENERATORS.items():
        if only and name not in only:
            continue
        path = os.path.join(workdir, name + ".xlsx")
        generate(path)
        print(f"\n{name}  (aim: {aims[name]})")
        print(f"  {'engine':12} {'calculate':>12} {'calc cpu':>12} {'open+calc':>12} {'cpu':>10} {'peak':>12}")
        figures = {}
        engines = ["brindlex"] + peers
        runs = {engine: [] for engine in engines}
        sample = json.dumps(SAMPLES.get(name, []))
        # Interleaved: each round runs every engine once, so a machine's load
        # falls on all of them alike.
        for _ in range(args.repeat):
            for engine in engines:
                if runs[engine] and "error" in runs[engine][-1]:
                    continue  # a failure or a timeout repeats: no use waiting for it again
                python = sys.executable if engine == "brindlex" else args.peer_python
                runs[engine].append(run_once(python, engine, path, "open_calc", sample))
        samples = {}
        for engine in engines:
            errors = [run["error"] for run in runs[engine] if "error" in run]
            if errors:
                print(f"  {engine:12} failed: {errors[0]}")
                continue
            samples[engine] = runs[engine][0].get("sample", [])
            figures[engine] = {field: median_of(runs[engine], field)
                               for field in ("calc", "calc_cpu", "total", "cpu", "peak")}
            f = figures[engine]
            print(f"  {engine:12} {fmt(f['calc'], 'ms'):>12} {fmt(f['calc_cpu'], 'ms'):>12} {fmt(f['total'], 's'):>12} "
                  f"{fmt(f['cpu'], 's'):>10} {fmt(mib(f['peak']), 'MiB'):>12}")
        if "brindlex" in figures and "formualizer" in figures:
            b, p = figures["brindlex"], figures["formualizer"]
            print(f"  ratio to formualizer: cpu {b['cpu'] / p['cpu']:.2f}, peak {b['peak'] / max(p['peak'], 1):.2f}")
        if "brindlex" in figures:
            print(f"  brindlex: {runs['brindlex'][0].get('formulas')} formulas")
        report_sample(name, samples)
    for mode in ("edit_1m", "edit_10"):
        if only and mode not in only:
            continue
        path = os.path.join(workdir, "edit_10.xlsx")
        if mode == "edit_10":
            edit_10_package(path)
        runs = [run_once(sys.executable, "brindlex", path, mode) for _ in range(args.repeat)]
        errors = [run["error"] for run in runs if "error" in run]
        if errors:
            print(f"\n{mode}: failed: {errors[0]}")
            continue
        aim = "< 1 ms" if mode == "edit_1m" else "< 0.1 ms"
        print(f"\n{mode}  (aim: edit + recalculate {aim})")
        print(f"  brindlex: edit + recalculate {fmt(median_of(runs, 'edit'), 'ms')}, first calculate "
              f"{fmt(median_of(runs, 'first_calc'), 's')}, reason {runs[0].get('reason')}, "
              f"peak {fmt(mib(median_of(runs, 'peak')), 'MiB')}")
    if not only or "edit_lookup" in only:
        path = os.path.join(workdir, "edit_lookup.xlsx")
        mixed_100k(path)
        runs = [run_once(sys.executable, "brindlex", path, "edit_lookup") for _ in range(args.repeat)]
        errors = [run["error"] for run in runs if "error" in run]
        if errors:
            print(f"\nedit_lookup: failed: {errors[0]}")
        else:
            print("\nedit_lookup  (aim: one VLOOKUP's key of mixed_100k edited + recalculate < 0.1 ms)")
            print(f"  brindlex: edit + recalculate {fmt(median_of(runs, 'edit'), 'ms')}, first calculate "
                  f"{fmt(median_of(runs, 'first_calc'), 's')}, evaluated {median_of(runs, 'evaluated')}, "
                  f"peak {fmt(mib(median_of(runs, 'peak')), 'MiB')}")
    if not only or "session_16" in only:
        path = os.path.join(workdir, "session_16.xlsx")
        session_16(path)
        runs = [run_once(sys.executable, "brindlex", path, "session_16", json.dumps(SESSION_EDITS))
                for _ in range(args.repeat)]
        errors = [run["error"] for run in runs if "error" in run]
        if errors:
            print(f"\nsession_16: failed: {errors[0]}")
        else:
            print("\nsession_16  (aim: each edit + recalculate at the cost of one recalculate)")
            print(f"  brindlex: {runs[0].get('formulas')} formulas, first calculate {fmt(median_of(runs, 'first_calc'), 's')}, "
                  f"full recalculate {fmt(median_of(runs, 'full_recalc'), 'ms')}")
            print(f"  16 edits: median edit + recalculate {fmt(median_of(runs, 'edit'), 'ms')}, slowest "
                  f"{fmt(median_of(runs, 'edit_max'), 'ms')}, all 16 {fmt(median_of(runs, 'edit_total'), 's')}, "
                  f"median evaluated {median_of(runs, 'evaluated')}, runs {runs[0].get('reasons')}, "
                  f"peak {fmt(mib(median_of(runs, 'peak')), 'MiB')}")


if __name__ == "__main__":
    main()
