"""brindlex: a spreadsheet workbook engine for .xlsx and .xlsm packages.

Open a package with Workbook.open_path or Workbook.from_bytes (or make a
workbook with Workbook.create), calculate it, read pages of cells, edit, and
save. help(brindlex.Workbook) documents every method with the codes of the
BrindlexError it raises; function_catalog() lists the functions the engine
calculates.
"""

from brindlex._native import SCHEMA_VERSION, BrindlexError, Workbook, function_catalog

__all__ = ["BrindlexError", "Workbook", "function_catalog", "SCHEMA_VERSION"]
