"""brindlex: a spreadsheet workbook engine for .xlsx and .xlsm packages."""
