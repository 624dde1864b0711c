"""brindlex: a spreadsheet workbook engine for .xlsx and .xlsm packages."""

from brindlex._native import SCHEMA_VERSION, BrindlexError, Workbook, function_catalog

__all__ = ["BrindlexError", "Workbook", "function_catalog", "SCHEMA_VERSION"]
