"""The README's Dask recipe as written, on a local cluster of two worker
processes: one task per file, the results and the refusals back at the
client, each refusal with its code and details."""

import pathlib
import re

import pytest

from brindlex._native import BrindlexError, Workbook

ROOT = pathlib.Path(__file__).resolve().parents[2]


def readme_recipe():
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    section = readme.split("## Batches across machines", 1)[1].split("\n## ", 1)[0]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def test_the_readme_dask_recipe_calculates_a_folder_on_two_worker_processes(tmp_path):
    distributed = pytest.importorskip("dask.distributed")
    for place in range(1, 5):
        book = Workbook.create()
        book.set_number("Sheet1", "A1", place)
        book.set_formula("Sheet1", "B1", "=A1*10")
        book.calculate()
        book.save(tmp_path / f"book{place}.xlsx")
    # A function outside the catalog: the save refuses it, and the batch goes on.
    refused = Workbook.create()
    refused.set_formula("Sheet1", "A1", "=ROMAN(4)")
    refused.calculate()
    refused.save(tmp_path / "refused.xlsx", invalidate_unavailable=True)
    (tmp_path / "not-a-workbook.xlsx").write_text("region,amount\n")

    scope = {"__name__": "readme_dask_recipe"}
    exec(compile(readme_recipe(), "README: batches across machines", "exec"), scope)
    with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            outcomes = scope["calculate_folder"](client, str(tmp_path))
            workers = len(client.scheduler_info()["workers"])
            # Run again, the batch leaves out what the first run saved.
            again = scope["calculate_folder"](client, str(tmp_path))
    assert workers == 2
    assert sorted(pathlib.Path(path).name for path in outcomes) == [
        "book1.xlsx", "book2.xlsx", "book3.xlsx", "book4.xlsx", "not-a-workbook.xlsx", "refused.xlsx"]
    for place in range(1, 5):
        outcome = outcomes[str(tmp_path / f"book{place}.xlsx")]
        assert outcome == {"formulas": 1, "unavailable": 0, "saved": str(tmp_path / f"book{place}-calculated.xlsx"),
                           "results_saved": 1}
        with Workbook.open_path(outcome["saved"]) as saved:
            assert saved.read_range("Sheet1", "B1", "B1")["cells"][0]["source_value"] == {
                "kind": "number", "value": place * 10.0}
    # Refusals cross the process boundary whole.
    not_a_workbook = outcomes[str(tmp_path / "not-a-workbook.xlsx")]
    assert isinstance(not_a_workbook, BrindlexError)
    assert (not_a_workbook.code, not_a_workbook.kind) == ("xlsx.invalid_zip", "read")
    assert "the file is text, not a ZIP package" in not_a_workbook.details["detail"]
    incomplete = outcomes[str(tmp_path / "refused.xlsx")]
    assert isinstance(incomplete, BrindlexError) and incomplete.code == "xlsx.write.incomplete_calculation"
    assert "A1" in incomplete.details["detail"]
    assert sorted(again) == sorted(outcomes)
