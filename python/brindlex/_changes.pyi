"""The changes that Workbook.apply_changes and Workbook.apply_changes_v2 take,
one record per kind, so that a type checker refuses a misspelt kind or
field. They exist for type checkers only (the methods take plain dicts):
import them under `typing.TYPE_CHECKING`.
"""

from typing import Literal, NotRequired, TypedDict

class BlankCellValue(TypedDict):
    kind: Literal["blank"]

class NumberCellValue(TypedDict):
    kind: Literal["number"]
    value: float

class TextCellValue(TypedDict):
    kind: Literal["text"]
    value: str

class LogicalCellValue(TypedDict):
    kind: Literal["logical"]
    value: bool

class ErrorCellValue(TypedDict):
    kind: Literal["error"]
    value: str  # an error literal, such as "#N/A"

WritableCellValue = BlankCellValue | NumberCellValue | TextCellValue | LogicalCellValue | ErrorCellValue

class SetValueChange(TypedDict):
    kind: Literal["set_value"]
    sheet: str
    address: str
    value: WritableCellValue

class SetFormulaChange(TypedDict):
    kind: Literal["set_formula"]
    sheet: str
    address: str
    formula: str
    dynamic_range: NotRequired[str | None]

class ClearCellChange(TypedDict):
    kind: Literal["clear_cell"]
    sheet: str
    address: str

class SetNumberFormatChange(TypedDict):
    kind: Literal["set_number_format"]
    sheet: str
    address: str
    id: int
    code: NotRequired[str | None]
    format_kind: Literal["general", "number", "date", "time", "date_time", "duration"]

class AddSheetChange(TypedDict):
    kind: Literal["add_sheet"]
    name: str

class RenameSheetChange(TypedDict):
    kind: Literal["rename_sheet"]
    sheet: str
    new_name: str

class SetSheetVisibilityChange(TypedDict):
    kind: Literal["set_sheet_visibility"]
    sheet: str
    visibility: Literal["visible", "hidden", "very_hidden"]

class SetDefinedNameChange(TypedDict):
    kind: Literal["set_defined_name"]
    name: str
    scope_sheet: NotRequired[str | None]
    formula: str
    hidden: bool

class RemoveDefinedNameChange(TypedDict):
    kind: Literal["remove_defined_name"]
    name: str
    scope_sheet: NotRequired[str | None]

class SetDateSystemChange(TypedDict):
    kind: Literal["set_date_system"]
    date_system: Literal["excel_1900", "excel_1904"]

class SetCalculationHintsChange(TypedDict):
    kind: Literal["set_calculation_hints"]
    mode: NotRequired[Literal["automatic", "automatic_except_data_tables", "manual"] | None]
    calculation_id: NotRequired[int | None]
    full_calculation_on_load: NotRequired[bool | None]
    force_full_calculation: NotRequired[bool | None]
    iterative_calculation: NotRequired[bool | None]

WorkbookChange = (
    SetValueChange | SetFormulaChange | ClearCellChange | SetNumberFormatChange | AddSheetChange | RenameSheetChange
    | SetSheetVisibilityChange | SetDefinedNameChange | RemoveDefinedNameChange | SetDateSystemChange
    | SetCalculationHintsChange
)

class RenameTableChange(TypedDict):
    kind: Literal["rename_table"]
    table_id: int
    new_display_name: str

class RenameTableColumnChange(TypedDict):
    kind: Literal["rename_table_column"]
    table_id: int
    column_id: int
    new_name: str

class ResizeTableRowsChange(TypedDict):
    kind: Literal["resize_table_rows"]
    table_id: int
    first_data_row: int
    last_data_row: int

TableChange = RenameTableChange | RenameTableColumnChange | ResizeTableRowsChange
