"""Type information for the extension module brindlex._native."""

import os
from typing import Any, Final, Literal, final

__all__ = ["BrindlexError", "Workbook", "function_catalog", "SCHEMA_VERSION"]

SCHEMA_VERSION: Final[int]

class BrindlexError(Exception):
    """A typed Brindlex read, validation, state, calculation, or write error."""

    code: str
    kind: Literal["input", "validation", "read", "write", "state"]
    details: dict[str, str | None]

@final
class Workbook:
    @staticmethod
    def create() -> Workbook: ...
    @staticmethod
    def open_path(path: str | os.PathLike[str]) -> Workbook: ...
    @staticmethod
    def from_bytes(bytes: bytes) -> Workbook: ...
    @property
    def closed(self) -> bool: ...
    def close(self) -> None: ...
    def __enter__(self) -> Workbook: ...
    def __exit__(self, _exception_type: object, _exception: object, _traceback: object) -> None: ...
    def summary(self) -> dict[str, Any]: ...
    def read_range(
        self, sheet: str, start: str, end: str, *, offset: int | None = None, limit: int | None = None
    ) -> dict[str, Any]: ...
    def inspect_defined_name(self, name: str, *, current_sheet: str | None = None) -> dict[str, Any]: ...
    def function_usage(self) -> dict[str, Any]: ...
    def calculate(
        self,
        *,
        today_serial: float | None = None,
        now_serial: float | None = None,
        arithmetic_semantics: Literal["excel_near_zero", "ieee_754"] = "excel_near_zero",
        financial_solver_semantics: Literal["excel_iteration_budget", "extended_search"] = "excel_iteration_budget",
    ) -> dict[str, Any]: ...
    def recalculate(
        self,
        *,
        mode: Literal["auto", "incremental", "full"] = "auto",
        today_serial: float | None = None,
        now_serial: float | None = None,
        arithmetic_semantics: Literal["excel_near_zero", "ieee_754"] = "excel_near_zero",
        financial_solver_semantics: Literal["excel_iteration_budget", "extended_search"] = "excel_iteration_budget",
    ) -> dict[str, Any]: ...
    def changes_since(self, cursor: int | None = None, *, limit: int | None = None) -> dict[str, Any]: ...
    def cancel_calculation(self) -> bool: ...
    def calculation_active(self) -> bool: ...

def function_catalog() -> dict[str, Any]: ...
