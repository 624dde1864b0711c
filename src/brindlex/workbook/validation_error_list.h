// The one list of the model's validation errors: variant, code and message
// template, in their stable order. A {field} in a template is filled from the
// error's fields; the fields of a variant are the placeholders in order.
// {code_point} is the character written as U+XXXX, for the ones that cannot be
// shown as themselves.
#pragma once

// Calls X once per error with the variant, its code and its message template, so the enum, the
// variant count and the texts expanded from this macro keep one order. An entry's place sets its
// enumerator value: inserting or moving one renumbers those after it, and std::uint8_t has room
// for 256. Numeric placeholders take the four number slots of ValidationError from left to right,
// passing over text and character ones: in "{limit_name}: {actual} > {limit}", actual is the first
// number and limit the second. TableMaterializationCollision fills all four. A // comment between
// entries would swallow the rest of the macro.
#define BX_VALIDATION_ERRORS(X) \
    X(RowOutOfRange, "validation.row_out_of_range", "row is outside the supported Excel range: {value}") \
    X(ColumnOutOfRange, "validation.column_out_of_range", "column is outside the supported Excel range: {value}") \
    X(CellAddressInvalid, "validation.cell_address_invalid", "cell address is not valid A1 notation") \
    X(RangeStartAfterEnd, "validation.range_start_after_end", "range start must not be after range end") \
    X(SheetIdZero, "validation.sheet_id_zero", "sheet ID must be greater than zero") \
    X(SheetNameEmpty, "validation.sheet_name_empty", "sheet name must not be empty") \
    X(SheetNameTooLong, "validation.sheet_name_too_long", "sheet name exceeds 31 UTF-16 code units: {utf16_len}") \
    X(SheetNameInvalidCharacter, "validation.sheet_name_invalid_character", "sheet name contains an invalid character: {character}") \
    X(SheetNameApostropheBoundary, "validation.sheet_name_apostrophe_boundary", "sheet name must not begin or end with an apostrophe") \
    X(DuplicateSheetId, "validation.duplicate_sheet_id", "workbook contains a duplicate sheet ID: {value}") \
    X(DuplicateSheetName, "validation.duplicate_sheet_name", "workbook contains a duplicate case-insensitive sheet name: {name}") \
    X(DuplicateCell, "validation.duplicate_cell", "sheet contains a duplicate cell address: row {row}, column {column}") \
    X(DefinedNameEmpty, "validation.defined_name_empty", "defined name must not be empty") \
    X(DefinedNameTooLong, "validation.defined_name_too_long", "defined name exceeds 255 UTF-16 code units: {utf16_len}") \
    X(DefinedNameControlCharacter, "validation.defined_name_control_character", "defined name contains a control character: {character}") \
    X(DefinedNameUnknownSheet, "validation.defined_name_unknown_sheet", "defined name scope references an unknown sheet: {sheet_id}") \
    X(DuplicateDefinedName, "validation.duplicate_defined_name", "workbook contains a duplicate case-insensitive defined name in one scope: {name}") \
    X(NonFiniteNumber, "validation.non_finite_number", "cell number must be finite") \
    X(FormulaEmpty, "validation.formula_empty", "formula text must not be empty") \
    X(XlsxFormulaHasLeadingEquals, "validation.xlsx_formula_has_leading_equals", "XLSX formula text must not include a leading equals sign") \
    X(UserFormulaMissingLeadingEquals, "validation.user_formula_missing_leading_equals", "user formula text must begin with an equals sign") \
    X(SourceIdEmpty, "validation.source_id_empty", "source ID must not be empty") \
    X(DiagnosticCodeInvalid, "validation.diagnostic_code_invalid", "diagnostic code must use lowercase dotted identifiers") \
    X(ProviderNameEmpty, "validation.provider_name_empty", "provider name must not be empty") \
    X(ProviderVersionEmpty, "validation.provider_version_empty", "provider version must not be empty") \
    X(DiagnosticMessageEmpty, "validation.diagnostic_message_empty", "diagnostic message must not be empty") \
    X(UnknownSheetId, "validation.unknown_sheet_id", "workbook does not contain the requested sheet ID: {value}") \
    X(CellNotFound, "validation.cell_not_found", "workbook does not contain the requested cell: sheet {sheet_id}, row {row}, column {column}") \
    X(SheetIdExhausted, "validation.sheet_id_exhausted", "workbook cannot allocate another sheet ID") \
    X(LastVisibleSheet, "validation.last_visible_sheet", "workbook must retain at least one visible sheet") \
    X(SemanticRevisionExhausted, "validation.semantic_revision_exhausted", "workbook semantic revision is exhausted") \
    X(PresentationRevisionExhausted, "validation.presentation_revision_exhausted", "workbook presentation revision is exhausted") \
    X(PhoneticRangeEmpty, "validation.phonetic_range_empty", "phonetic text range start must be less than its end: {start}..{end}") \
    X(PhoneticRangeOutOfBounds, "validation.phonetic_range_out_of_bounds", "phonetic text range exceeds the base text: {end} > {base_utf16_len}") \
    X(PhoneticRangeSplitsSurrogate, "validation.phonetic_range_splits_surrogate", "phonetic text range must use UTF-16 character boundaries: {offset}") \
    X(PhoneticRunsOutOfOrder, "validation.phonetic_runs_out_of_order", "phonetic runs must be ordered and non-overlapping") \
    X(PhoneticTextEmpty, "validation.phonetic_text_empty", "phonetic text must not be empty") \
    X(PhoneticTextInvalidCharacter, "validation.phonetic_text_invalid_character", "phonetic text contains a character forbidden by XML 1.0: {character}") \
    X(PhoneticsRequireTextCell, "validation.phonetics_require_text_cell", "phonetic annotations require a literal text cell: sheet {sheet_id}, row {row}, column {column}") \
    X(PhoneticFontIdUnsupported, "validation.phonetic_font_id_unsupported", "phonetic authoring currently supports only the default font record: {value}") \
    X(AnnotatedTextReplacementRequired, "validation.annotated_text_replacement_required", "annotated text must be cleared or replaced atomically: sheet {sheet_id}, row {row}, column {column}") \
    X(FrozenRowsOutOfRange, "validation.frozen_rows_out_of_range", "frozen row count cannot produce a valid top-left cell: {value}") \
    X(FrozenColumnsOutOfRange, "validation.frozen_columns_out_of_range", "frozen column count cannot produce a valid top-left cell: {value}") \
    X(BuiltInNumberFormatId, "validation.built_in_number_format_id", "built-in number format ID must be less than 164: {value}") \
    X(CustomNumberFormatId, "validation.custom_number_format_id", "custom number format ID must be at least 164: {value}") \
    X(NumberFormatCodeEmpty, "validation.number_format_code_empty", "custom number format code must not be empty") \
    X(TableIdZero, "validation.table_id_zero", "table ID must be greater than zero") \
    X(TableColumnIdZero, "validation.table_column_id_zero", "table column ID must be greater than zero") \
    X(TableNameEmpty, "validation.table_name_empty", "table name must not be empty") \
    X(TableNameTooLong, "validation.table_name_too_long", "table name exceeds 255 UTF-16 code units: {utf16_len}") \
    X(TableNameInvalidCharacter, "validation.table_name_invalid_character", "table name contains an invalid character: {character}") \
    X(TableNameReferenceConflict, "validation.table_name_reference_conflict", "table name must not be an A1 or R1C1 reference") \
    X(DuplicateTableDisplayName, "validation.duplicate_table_display_name", "workbook contains a duplicate case-insensitive table display name: {name}") \
    X(DuplicateTableId, "validation.duplicate_table_id", "workbook contains a duplicate table ID: {id}") \
    X(DuplicateTableProgrammaticName, "validation.duplicate_table_programmatic_name", "worksheet contains a duplicate case-insensitive programmatic table name: {name}") \
    X(TableDisplayNameConflictsWithDefinedName, "validation.table_display_name_conflicts_with_defined_name", "table display name conflicts with a workbook defined name: {name}") \
    X(TableColumnsEmpty, "validation.table_columns_empty", "table must declare at least one column") \
    X(TableColumnCountMismatch, "validation.table_column_count_mismatch", "table column count does not match the table range width: {columns} columns, width {width}") \
    X(TableColumnNameEmpty, "validation.table_column_name_empty", "table column name must not be empty") \
    X(TableColumnNameTooLong, "validation.table_column_name_too_long", "table column name exceeds 255 UTF-16 code units: {utf16_len}") \
    X(TableColumnNameInvalidCharacter, "validation.table_column_name_invalid_character", "table column name contains a character forbidden by XML 1.0: {character}") \
    X(TableColumnNameSpaceBoundary, "validation.table_column_name_space_boundary", "table column name must not begin or end with an ASCII space") \
    X(DuplicateTableColumnName, "validation.duplicate_table_column_name", "table contains a duplicate case-insensitive column name: {name}") \
    X(DuplicateTableColumnId, "validation.duplicate_table_column_id", "table contains a duplicate column identifier: {id}") \
    X(OverlappingTables, "validation.overlapping_tables", "worksheet contains overlapping table ranges: sheet {sheet_id}, tables {first_table_id} and {second_table_id}") \
    X(TableRowCountsExceedRange, "validation.table_row_counts_exceed_range", "table header and totals rows exceed the table range height: header {header_row_count}, totals {totals_row_count}, height {height}") \
    X(InvalidTableTotalsMetadata, "validation.invalid_table_totals_metadata", "table totals label, function, and formula metadata are inconsistent") \
    X(UnknownTableId, "validation.unknown_table_id", "workbook does not contain the requested table ID: {value}") \
    X(UnknownTableColumnId, "validation.unknown_table_column_id", "table does not contain the requested column ID: table {table_id}, column {column_id}") \
    X(TableDataRowsReversed, "validation.table_data_rows_reversed", "table data row start must not be after its end: {first_data_row}..{last_data_row}") \
    X(TableResizeHeaderUnderflow, "validation.table_resize_header_underflow", "table data row start cannot accommodate the declared header rows: table {table_id}, first data row {first_data_row}, header rows {header_row_count}") \
    X(TableMaterializationCollision, "validation.table_materialization_collision", "table materialization would overwrite non-equivalent worksheet content: table {table_id}, sheet {sheet_id}, row {row}, column {column}") \
    X(UnsupportedTableAuthoringMetadata, "validation.unsupported_table_authoring_metadata", "table metadata cannot be preserved safely by this authoring operation: table {table_id}") \
    X(FormulaRewriteParseFailed, "validation.formula_rewrite_parse_failed", "a formula related to the rename could not be parsed for typed rewriting: {parse_code} at {start}..{end}") \
    X(FormulaInvalidCharacter, "validation.formula_invalid_character", "formula text contains a character forbidden by XML 1.0: {code_point} at byte {offset}") \
    X(DefinedNameInvalidStart, "validation.defined_name_invalid_start", "defined name must begin with a letter, an underscore or a backslash: {code_point}") \
    X(DefinedNameInvalidCharacter, "validation.defined_name_invalid_character", "defined name may hold only letters, digits, underscores, backslashes, periods and question marks: {code_point}") \
    X(DefinedNameReferenceConflict, "validation.defined_name_reference_conflict", "defined name must not be an A1 or R1C1 reference") \
    X(DefinedNameLogicalConflict, "validation.defined_name_logical_conflict", "defined name must not be TRUE or FALSE") \
    X(TooManySheets, "validation.too_many_sheets", "workbook would hold more sheets than a saved package may: {limit_name}: {actual} > {limit}") \
    X(CellTextTooLong, "validation.cell_text_too_long", "cell text is longer than a cell holds: {limit_name}: {actual} > {limit}") \
    X(FormulaTooLong, "validation.formula_too_long", "formula text is longer than a saved package may hold: {limit_name}: {actual} > {limit}") \
    X(NumberFormatCodeTooLong, "validation.number_format_code_too_long", "number format code is longer than a cell format holds: {limit_name}: {actual} > {limit}") \
    X(ArrayMemberEdit, "validation.array_member_edit", "a cell of an array formula cannot be changed alone; change the whole array {name}") \
    X(TooManyDefinedNames, "validation.too_many_defined_names", "workbook would hold more defined names than a saved package may: {limit_name}: {actual} > {limit}") \
    X(TooManyCellsInSheet, "validation.too_many_cells_in_sheet", "sheet would hold more cells than a saved package may: {limit_name}: {actual} > {limit}") \
    X(TooManyCells, "validation.too_many_cells", "workbook would hold more cells than a saved package may: {limit_name}: {actual} > {limit}")
