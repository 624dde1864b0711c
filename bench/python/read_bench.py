"""Open and read every value through read_range pages, beside python-calamine.

Writes (once, with XlsxWriter) a workbook of --rows rows x 10 columns (8 number
columns, 2 text columns), then prints the medians of --repeat runs, each in its
own process and the readers taken in turn: the open alone, and the open with
every value read (pages of --limit cells), in wall and cpu seconds; the read's
own share is their difference. With --instructions it also counts
instructions (valgrind's callgrind) of the open and of the open + read.

    .venv/bin/python bench/python/read_bench.py [--rows 20000] [--repeat 5]
        [--instructions] [--baseline-path DIR]

--baseline-path DIR puts another build of the module (a directory that holds
the brindlex package, such as a `pip install --target` of an earlier commit)
beside this one.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

NUMBER_COLUMNS, TEXT_COLUMNS = 8, 2
SHEET = "Data"

BRINDLEX = """
import sys
from brindlex import Workbook
book = Workbook.open_path(sys.argv[1])
cells = 0
if sys.argv[2] == "read":
    offset = 0
    while offset is not None:
        page = book.read_range({sheet!r}, "A1", {last!r}, offset=offset, limit={limit})
        for cell in page["cells"]:
            cells += cell["source_value"]["kind"] != "blank"
        offset = page["next_offset"]
print(cells)
"""

CALAMINE = """
import sys
from python_calamine import CalamineWorkbook
book = CalamineWorkbook.from_path(sys.argv[1])
cells = 0
for row in book.get_sheet_by_name({sheet!r}).to_python():
    cells += len(row)
print(cells)
"""


def write_workbook(path, rows):
    import xlsxwriter

    book = xlsxwriter.Workbook(str(path), {"constant_memory": True})
    sheet = book.add_worksheet(SHEET)
    for row in range(rows):
        for column in range(NUMBER_COLUMNS):
            sheet.write_number(row, column, row * 0.25 + column)
        for column in range(NUMBER_COLUMNS, NUMBER_COLUMNS + TEXT_COLUMNS):
            sheet.write_string(row, column, f"text {(row * 10 + column) % 5000}")
    book.close()


def timed(command, environment):
    """Wall and cpu seconds of one child process."""
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=environment)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    errors = child.stderr.read().decode()
    child.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{command} failed: {errors.strip()}")
    return seconds, usage.ru_utime + usage.ru_stime


def instructions(command, environment):
    """Instructions of one child process under callgrind."""
    with tempfile.TemporaryDirectory() as directory:
        out = Path(directory) / "callgrind.out"
        completed = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", *command],
                                   capture_output=True, text=True, env=environment)
        if completed.returncode != 0:
            sys.exit(f"callgrind of {command} failed: {completed.stderr.strip()[-2000:]}")
        found = re.search(r"Collected\s*:\s*(\d+)", completed.stderr)
        return int(found.group(1)) if found else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=20_000)
    parser.add_argument("--limit", type=int, default=10_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--instructions", action="store_true")
    parser.add_argument("--baseline-path")
    arguments = parser.parse_args()

    last = f"{chr(ord('A') + NUMBER_COLUMNS + TEXT_COLUMNS - 1)}{arguments.rows}"
    brindlex = BRINDLEX.format(sheet=SHEET, last=last, limit=arguments.limit)
    builds = {"brindlex": os.environ.copy()}
    if arguments.baseline_path:
        baseline = os.environ.copy()
        baseline["PYTHONPATH"] = os.pathsep.join(filter(None, [arguments.baseline_path, baseline.get("PYTHONPATH")]))
        builds["baseline"] = baseline
    with tempfile.TemporaryDirectory() as directory:
        path = Path(directory) / "values.xlsx"
        write_workbook(path, arguments.rows)
        runs = {}
        for name, environment in builds.items():
            for step in ("open", "read"):
                runs[(name, step)] = ([sys.executable, "-c", brindlex, str(path), step], environment)
        have_calamine = True
        try:
            import python_calamine  # noqa: F401
        except ImportError:
            have_calamine = False
        if have_calamine:
            runs[("calamine", "read")] = ([sys.executable, "-c", CALAMINE.format(sheet=SHEET), str(path)],
                                          os.environ.copy())
        figures = {key: [] for key in runs}
        for _ in range(arguments.repeat):
            for key, (command, environment) in runs.items():
                figures[key].append(timed(command, environment))

        cells = arguments.rows * (NUMBER_COLUMNS + TEXT_COLUMNS)
        print(f"{cells:,} cells, pages of {arguments.limit:,}, medians of {arguments.repeat} runs")
        print(f"{'':28}{'wall s':>10}{'cpu s':>10}")
        for (name, step), samples in figures.items():
            wall = statistics.median(sample[0] for sample in samples)
            cpu = statistics.median(sample[1] for sample in samples)
            label = f"{name} {'open' if step == 'open' else 'open + read'}"
            print(f"{label:28}{wall:10.3f}{cpu:10.3f}")
        for name in builds:
            read = statistics.median(sample[1] for sample in figures[(name, "read")])
            opened = statistics.median(sample[1] for sample in figures[(name, "open")])
            print(f"{name + ' read share (cpu)':28}{'':10}{read - opened:10.3f}")
        if arguments.instructions:
            if not shutil.which("valgrind"):
                sys.exit("valgrind is not installed")
            for name, environment in builds.items():
                counts = {step: instructions(runs[(name, step)][0], environment) for step in ("open", "read")}
                print(f"{name} instructions: open {counts['open'] / 1e6:,.0f}M, open + read "
                      f"{counts['read'] / 1e6:,.0f}M, read {(counts['read'] - counts['open']) / 1e6:,.0f}M")


if __name__ == "__main__":
    main()
