"""Batches across machines: the README's Dask recipe over a folder of
workbooks, on a local cluster of worker processes, against the same tasks
one after another in one process, as workbooks per second.

Each workbook holds 10,000 rows of formulas (those of threads_bench.py); each
task opens, calculates and saves one, as the README's calculate_and_save
does. The cluster is started, and given one round to load the module, before
the timing; its start is printed apart.

Run after `pip install .` and `pip install dask distributed`:
    .venv/bin/python bench/python/dask_bench.py [--workbooks N] [--rows N] [--workers 2 4]
"""

import argparse
import os
import pathlib
import re
import tempfile
import time

import dask.distributed

from threads_bench import package

ROOT = pathlib.Path(__file__).resolve().parents[2]
ROUNDS = 3


def readme_recipe():
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    section = readme.split("## Batches across machines", 1)[1].split("\n## ", 1)[0]
    scope = {"__name__": "readme_dask_recipe"}
    exec(compile(re.search(r"```python\n(.*?)```", section, re.S).group(1), "README", "exec"), scope)
    return scope


def best_of(call):
    best = None
    for _ in range(ROUNDS):
        start = time.perf_counter()
        call()
        seconds = time.perf_counter() - start
        best = seconds if best is None else min(best, seconds)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workbooks", type=int, default=16)
    parser.add_argument("--rows", type=int, default=10_000)
    parser.add_argument("--workers", type=int, nargs="+", default=[2, 4])
    arguments = parser.parse_args()
    recipe = readme_recipe()
    with tempfile.TemporaryDirectory() as folder:
        paths = [os.path.join(folder, f"book{index}.xlsx") for index in range(arguments.workbooks)]
        for path in paths:
            package(path, arguments.rows)

        def check(outcomes):
            assert all(isinstance(outcome, dict) and outcome["unavailable"] == 0 for outcome in outcomes), outcomes

        alone = best_of(lambda: check([recipe["calculate_and_save"](path) for path in paths]))
        print(f"{len(paths)} workbooks of {arguments.rows} rows ({arguments.rows * 3} formulas each), open + "
              f"calculate + save, best of {ROUNDS}, {os.cpu_count()} cores")
        print(f"one process:            {alone:.2f} s, {len(paths) / alone:.1f} workbooks/s")
        for workers in arguments.workers:
            started = time.perf_counter()
            with dask.distributed.LocalCluster(n_workers=workers, processes=True, threads_per_worker=1,
                                               dashboard_address=None) as cluster, \
                    dask.distributed.Client(cluster) as client:
                check(recipe["calculate_folder"](client, folder).values())
                start_seconds = time.perf_counter() - started
                seconds = best_of(lambda: check(recipe["calculate_folder"](client, folder).values()))
            print(f"{workers} worker processes:     {seconds:.2f} s, {len(paths) / seconds:.1f} workbooks/s, "
                  f"{alone / seconds:.1f}x one process (start and first round {start_seconds:.1f} s)")


if __name__ == "__main__":
    main()
