"""Open, read and save against the compiled readers, in one interleaved run.

Writes (once, with XlsxWriter) a workbook of 100,000 rows x 10 columns (8
number columns, 2 text columns) and the same with its eighth column formulas
(10% of the cells, saved values included), then prints beside python-calamine
(to_python) and fastexcel (to Arrow) each aim with its figure:

- open + read every value (open_path and read_range pages of 10,000), whole
  process: cpu against calamine's;
- the same pinned to two cores (taskset): wall against calamine's and fastexcel's;
- one edit then save (to_bytes) against the open, in cpu, with and without
  the formulas; a calculation-only save after open and calculate against the open;
- the open alone against calamine's whole read, in cpu;
- the edited save's wall time pinned to two cores against the open's, and
  the peak memory (maxrss) of open + calculate + edit + save against that
  of the open alone.

Each figure is the median of --repeat runs, each reader in its own process,
the readers taken in turn. The peers live in their own venv (never the
project's); make it once with

    python3.13 -m venv build/bench-venv
    build/bench-venv/bin/pip install python-calamine fastexcel pyarrow XlsxWriter

and run, after `pip install .` into .venv:

    .venv/bin/python bench/python/io_compare.py [--repeat 5] [--instructions]

--reads-only leaves out the saves and the kept entries; --saves-only leaves
out the reads, and so needs no peers' venv. --instructions also counts instructions (valgrind's callgrind, one core) of
the open and of the saves, as differences of whole runs that stop after each
step. --baseline-path PATH puts another build of the module (a directory that
holds the brindlex package, such as a `pip install --target` of an earlier
commit) beside this one in every figure.
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
ROWS, NUMBER_COLUMNS, TEXT_COLUMNS = 100_000, 8, 2
COLUMNS = NUMBER_COLUMNS + TEXT_COLUMNS
SHEET = "Data"
LAST_CELL = f"J{ROWS}"

BRINDLEX_READ = f"""
import sys
from brindlex import Workbook
book = Workbook.open_path(sys.argv[1])
cells = 0
offset = 0
while offset is not None:
    page = book.read_range({SHEET!r}, "A1", {LAST_CELL!r}, offset=offset, limit=10000)
    cells += len(page["cells"])
    offset = page["next_offset"]
print(cells)
"""

BRINDLEX_OPEN = """
import sys
from brindlex import Workbook
book = Workbook.open_path(sys.argv[1])
print(book.summary()["sheets"][0]["name"])
"""

CALAMINE_READ = """
import sys
from python_calamine import CalamineWorkbook
book = CalamineWorkbook.from_path(sys.argv[1])
cells = 0
for name in book.sheet_names:
    for row in book.get_sheet_by_name(name).to_python():
        cells += len(row)
print(cells)
"""

FASTEXCEL_READ = """
import sys
import fastexcel
sheet = fastexcel.read_excel(sys.argv[1]).load_sheet(0, header_row=None)
table = sheet.to_arrow()
print(table.num_rows * table.num_columns)
"""

# The steps of a save run, each timed in the process itself (cpu of every
# thread, from getrusage); `--stop` ends the run after that step, for the
# instruction counts.
BRINDLEX_SAVE = f"""
import json, resource, sys, time
from brindlex import Workbook
stop = sys.argv[2]
figures = {{}}
def step(name, call):
    usage = resource.getrusage(resource.RUSAGE_SELF)
    start = time.perf_counter()
    result = call()
    after = resource.getrusage(resource.RUSAGE_SELF)
    figures[name] = (time.perf_counter() - start,
                     after.ru_utime + after.ru_stime - usage.ru_utime - usage.ru_stime)
    return result
def finish(name):
    if stop == name:
        print(json.dumps(figures))
        sys.exit(0)
finish("none")
book = step("open", lambda: Workbook.open_path(sys.argv[1]))
finish("open")
step("calculate", book.calculate)
finish("calculate")
step("calculated_save", book.to_bytes)
finish("calculated_save")
def edit():
    book.set_number({SHEET!r}, "A50000", 12345.5)
    book.recalculate()
step("edit", edit)
finish("edit")
data = step("edited_save", book.to_bytes)
finish("edited_save")
if len(sys.argv) > 3:
    with open(sys.argv[3], "wb") as out:
        out.write(data)
print(json.dumps(figures))
"""


def raw_entries(path):
    """Each entry's name and its stored (compressed) bytes, as they stand in the archive."""
    import struct
    import zipfile

    data = Path(path).read_bytes()
    entries = {}
    with zipfile.ZipFile(path) as archive:
        for info in archive.infolist():
            name_length, extra_length = struct.unpack("<HH", data[info.header_offset + 26:info.header_offset + 30])
            start = info.header_offset + 30 + name_length + extra_length
            entries[info.filename] = (data[start:start + info.compress_size], info.compress_size, info.file_size)
    return entries


def kept_entries_report(source, saved):
    """How many entries the save kept byte for byte, and which it rewrote, with their sizes."""
    before, after = raw_entries(source), raw_entries(saved)
    kept = [name for name in after if name in before and after[name][0] == before[name][0]]
    rewritten = {name: (before.get(name, (b"", 0, 0))[1], after[name][1]) for name in after if name not in kept}
    return kept, rewritten


def write_workbook(path, formulas):
    import xlsxwriter

    book = xlsxwriter.Workbook(str(path), {"constant_memory": True})
    sheet = book.add_worksheet(SHEET)
    for row in range(ROWS):
        excel_row = row + 1
        for column in range(NUMBER_COLUMNS):
            value = row * 0.25 + column
            if formulas and column == NUMBER_COLUMNS - 1:
                sheet.write_formula(row, column, f"=A{excel_row}+B{excel_row}", None,
                                    (row * 0.25) + (row * 0.25 + 1))
            else:
                sheet.write_number(row, column, value)
        for column in range(NUMBER_COLUMNS, COLUMNS):
            sheet.write_string(row, column, f"text {(row * COLUMNS + column) % 5000}")
    book.close()


def run_child(command, environment=None):
    """The output of one child process."""
    completed = subprocess.run(command, capture_output=True, text=True, env=environment)
    if completed.returncode != 0:
        sys.exit(f"{command} failed ({completed.returncode}): {completed.stderr.strip()}")
    return completed.stdout.strip()


def waited_child(command, environment=None):
    """Wall seconds, exit code, resource usage, output and errors of one child
    process."""
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    output = child.stdout.read().decode()
    errors = child.stderr.read().decode()
    child.stdout.close()
    child.stderr.close()
    return seconds, os.waitstatus_to_exitcode(status), usage, output, errors


def timed_child(command, environment=None):
    """Wall and cpu seconds of one child process, cpu from its rusage."""
    seconds, code, usage, output, errors = waited_child(command, environment)
    if code != 0:
        sys.exit(f"{command} failed: {errors.strip()}")
    return seconds, usage.ru_utime + usage.ru_stime, output.strip()


def peak_kib(command, environment=None):
    """The peak resident memory of one child process, in KiB."""
    _, code, usage, _, errors = waited_child(command, environment)
    if code != 0:
        sys.exit(f"{command} failed: {errors.strip()}")
    return usage.ru_maxrss


def median_pair(runs):
    return statistics.median(run[0] for run in runs), statistics.median(run[1] for run in runs)


def verdict(value, aim):
    return f"(aim <= {aim:g}){'' if value <= aim else '  MISSED'}"


def instructions(command, environment):
    """Instructions of a whole process and its threads, through callgrind."""
    with tempfile.TemporaryDirectory() as directory:
        out = os.path.join(directory, "callgrind.out")
        completed = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", *command],
                                   capture_output=True, text=True, env=environment)
        if completed.returncode != 0:
            sys.exit(f"callgrind failed: {completed.stderr[-2000:]}")
        match = re.search(r"Collected : (\d+)", completed.stderr)
        return int(match.group(1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--directory", default=str(ROOT / "build/bench-workbooks"))
    parser.add_argument("--peers-python", default=str(ROOT / "build/bench-venv/bin/python"))
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--cores", default="0,1", help="the two cores of the pinned runs")
    parser.add_argument("--instructions", action="store_true")
    parser.add_argument("--instruction-jobs", type=int, default=4, help="callgrind runs side by side")
    parser.add_argument("--instruction-workbooks", default="values,10% formulas")
    parser.add_argument("--skip-timings", action="store_true", help="only the kept entries and the instructions")
    parser.add_argument("--reads-only", action="store_true", help="only the reads: no saves, no kept entries")
    parser.add_argument("--saves-only", action="store_true", help="only the saves: no reads, no peers' venv")
    parser.add_argument("--baseline-path", help="a directory holding another build of the brindlex package")
    arguments = parser.parse_args()

    directory = Path(arguments.directory)
    directory.mkdir(parents=True, exist_ok=True)
    values = directory / "io_values_1m.xlsx"
    formulas = directory / "io_formulas_1m.xlsx"
    for path, with_formulas in ((values, False), (formulas, True)):
        if not path.exists():
            write_workbook(path, with_formulas)
    ours = sys.executable
    peers = arguments.peers_python
    if not arguments.saves_only and not os.access(peers, os.X_OK):
        sys.exit(f"no peers' venv at {peers}: see this file's docstring")
    builds = [("brindlex", None)]
    if arguments.baseline_path:
        baseline = dict(os.environ, PYTHONPATH=arguments.baseline_path)
        builds.append(("baseline", baseline))
    pin = ["taskset", "-c", arguments.cores]
    repeat = arguments.repeat
    print(f"values workbook {values.stat().st_size / 1e6:.1f} MB, formulas workbook "
          f"{formulas.stat().st_size / 1e6:.1f} MB; medians of {repeat} runs")

    if not arguments.skip_timings and not arguments.saves_only:
        # Whole-process reads, interleaved.
        readers = {name: [] for name, _ in builds}
        readers.update({"calamine": [], "fastexcel": [], "open": []})
        pinned = {name: [] for name in readers if name != "open"}
        for name, _ in builds:
            readers[f"{name} open"] = []
        for _ in range(repeat):
            for name, environment in builds:
                readers[name].append(timed_child([ours, "-c", BRINDLEX_READ, str(values)], environment))
                pinned[name].append(timed_child(pin + [ours, "-c", BRINDLEX_READ, str(values)], environment))
                readers[f"{name} open"].append(timed_child([ours, "-c", BRINDLEX_OPEN, str(values)], environment))
            readers["calamine"].append(timed_child([peers, "-c", CALAMINE_READ, str(values)]))
            pinned["calamine"].append(timed_child(pin + [peers, "-c", CALAMINE_READ, str(values)]))
            readers["fastexcel"].append(timed_child([peers, "-c", FASTEXCEL_READ, str(values)]))
            pinned["fastexcel"].append(timed_child(pin + [peers, "-c", FASTEXCEL_READ, str(values)]))
        del readers["open"]
        print("== open + read every value (whole process)")
        for name, runs in readers.items():
            wall, cpu = median_pair(runs)
            print(f"  {name:16s} wall {wall:6.3f} s  cpu {cpu:6.3f} s  ({runs[0][2]})")
        print(f"== the same pinned to cores {arguments.cores}")
        for name, runs in pinned.items():
            wall, cpu = median_pair(runs)
            print(f"  {name:16s} wall {wall:6.3f} s  cpu {cpu:6.3f} s")
        calamine_wall, calamine_cpu = median_pair(readers["calamine"])
        fastexcel_wall_pinned = median_pair(pinned["fastexcel"])[0]
        calamine_wall_pinned = median_pair(pinned["calamine"])[0]
        for name, _ in builds:
            cpu = median_pair(readers[name])[1]
            wall_pinned = median_pair(pinned[name])[0]
            open_cpu = median_pair(readers[f"{name} open"])[1]
            print(f"  {name}: read cpu / calamine cpu {cpu / calamine_cpu:.2f} {verdict(cpu / calamine_cpu, 1)}")
            print(f"  {name}: pinned wall / calamine {wall_pinned / calamine_wall_pinned:.2f} "
                  f"{verdict(wall_pinned / calamine_wall_pinned, 0.8)}; / fastexcel "
                  f"{wall_pinned / fastexcel_wall_pinned:.2f} {verdict(wall_pinned / fastexcel_wall_pinned, 1)}")
            print(f"  {name}: open alone cpu / calamine's whole read cpu {open_cpu / calamine_cpu:.2f} "
                  f"{verdict(open_cpu / calamine_cpu, 0.5)}")

    if not arguments.skip_timings:
        # The saves against the open, timed inside the process.
        for label, path in (("values", values), ("10% formulas", formulas)) if not arguments.reads_only else ():
            print(f"== save against the open: {label} ({path.name})")
            for name, environment in builds:
                runs = [json.loads(run_child([ours, "-c", BRINDLEX_SAVE, str(path), "all"], environment))
                        for _ in range(repeat)]
                figure = {step: median_pair([run[step] for run in runs]) for step in runs[0]}
                open_wall, open_cpu = figure["open"]
                steps = "  ".join(f"{step} {wall:.3f}/{cpu:.3f}" for step, (wall, cpu) in figure.items())
                print(f"  {name}: wall/cpu s  {steps}")
                for step, aim in (("edited_save", 1.5), ("calculated_save", 2.0)):
                    ratio = figure[step][1] / open_cpu
                    print(f"  {name}: {step} cpu / open cpu {ratio:.2f} {verdict(ratio, aim)}")
                # On two cores the deflate of a large part runs beside the rest of the save.
                pinned_runs = [json.loads(run_child(pin + [ours, "-c", BRINDLEX_SAVE, str(path), "all"], environment))
                               for _ in range(repeat)]
                pinned_figure = {step: median_pair([run[step] for run in pinned_runs]) for step in pinned_runs[0]}
                ratio = pinned_figure["edited_save"][0] / pinned_figure["open"][0]
                print(f"  {name}: pinned to {arguments.cores}: open wall {pinned_figure['open'][0]:.3f} s, edited_save "
                      f"wall {pinned_figure['edited_save'][0]:.3f} s = {ratio:.2f}x {verdict(ratio, 1)}")
                # Peaks of whole processes: the interpreter alone, the open alone, and all the steps.
                peaks = {stop: statistics.median(peak_kib([ours, "-c", BRINDLEX_SAVE, str(path), stop], environment)
                                                 for _ in range(repeat))
                         for stop in ("none", "open", "edited_save")}
                ratio = peaks["edited_save"] / peaks["open"]
                print(f"  {name}: peak memory (maxrss) interpreter {peaks['none'] / 1024:.0f} MiB, open "
                      f"{peaks['open'] / 1024:.0f} MiB, open + calculate + edit + saves "
                      f"{peaks['edited_save'] / 1024:.0f} MiB = {ratio:.2f}x {verdict(ratio, 1.5)}")

    # The entries an edited save keeps are the source's bytes; the rewritten
    # ones, and their compressed sizes before and after.
    for label, path in (("values", values), ("10% formulas", formulas)):
        for name, environment in builds if not (arguments.skip_timings or arguments.reads_only) else []:
            with tempfile.TemporaryDirectory() as scratch:
                saved = os.path.join(scratch, "saved.xlsx")
                run_child([ours, "-c", BRINDLEX_SAVE, str(path), "all", saved], environment)
                kept, rewritten = kept_entries_report(path, saved)
                sizes = ", ".join(f"{entry} {old / 1e6:.3f} -> {new / 1e6:.3f} MB" for entry, (old, new) in rewritten.items())
                print(f"== edited save of {label} ({name}): {len(kept)} entries kept byte for byte; rewritten: {sizes}; "
                      f"package {Path(path).stat().st_size / 1e6:.3f} -> {Path(saved).stat().st_size / 1e6:.3f} MB")

    if arguments.instructions:
        # The runs go side by side (each is one process under valgrind); the
        # edit and its recalculation are a few thousand instructions, so the
        # edited save is counted from the end of the calculation-only save.
        from concurrent.futures import ThreadPoolExecutor

        print("== instructions (callgrind, differences of whole runs)")
        stops = ("none", "open", "calculate", "calculated_save", "edited_save")
        workbooks = [(label, path) for label, path in (("values", values), ("10% formulas", formulas))
                     if label in arguments.instruction_workbooks.split(",")]
        jobs = [(label, path, name, environment, stop) for label, path in workbooks
                for name, environment in builds for stop in stops]
        with ThreadPoolExecutor(max_workers=arguments.instruction_jobs) as pool:
            counts = list(pool.map(lambda job: instructions([ours, "-c", BRINDLEX_SAVE, str(job[1]), job[4]], job[3]),
                                   jobs))
        table = {job[:1] + job[2:3] + job[4:]: count for job, count in zip(jobs, counts)}
        for label, _ in workbooks:
            for name, _ in builds:
                count = {stop: table[(label, name, stop)] for stop in stops}
                opened = count["open"] - count["none"]
                calculated_save = count["calculated_save"] - count["calculate"]
                edited_save = count["edited_save"] - count["calculated_save"]
                print(f"  {label} {name}: open {opened / 1e9:.2f} G, calculated save {calculated_save / 1e9:.2f} G "
                      f"({calculated_save / opened:.2f}x {verdict(calculated_save / opened, 2)}), edited save "
                      f"{edited_save / 1e9:.2f} G ({edited_save / opened:.2f}x {verdict(edited_save / opened, 1.5)})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
