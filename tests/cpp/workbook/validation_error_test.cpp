/*
 * Pins down what callers see of a validation error: its kind number, code, message, named fields,
 * and how it copies and compares. Errors come from a bare kind or from a factory that attaches
 * numbers, a character, a name, a limit or the details of a failed formula parse, and the tests
 * read them back through the accessors. One table covers the whole list of kinds; the smaller
 * tests vary the fields to show how they reach the text. Strings are compared exactly, so a
 * reworded message fails here.
 */
#include "brindlex/workbook/validation_error.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>

namespace {

using brindlex::workbook::ValidationError;
using K = brindlex::workbook::ValidationErrorKind;

// One row of the table below: an error already built by the constructor or factory that suits its
// kind, next to the three results it has to give. It is an aggregate, so the order of the fields
// is the order of the values in each row.
struct ErrorCase {
    // Expected integer value of the kind, counted from 0. It is written out by hand rather than
    // taken from a loop index, so a kind that moves in the enumeration shows up as a mismatch in
    // its own row.
    int position;
    ValidationError error;
    const char* code;
    const char* message;
};

// Every variant, in list order, with its exact code and rendered message.
TEST(ValidationError, EveryCodeAndMessage)
{
    // The sample numbers show which field lands where: 0, 3 and 4 differ, so a swap of row and
    // column would change 'row 3, column 4'. They need not break the rule the kind names, as at
    // position 6, where a length of 0 is reported as exceeding 31: the factories take what they
    // are given and judge nothing. Characters come out in two styles depending on the kind, as
    // themselves at position 7 ('?') and as a code point at position 75 (U+0031 for '1').
    const ErrorCase cases[] = {
        {0, ValidationError::with_numbers(K::RowOutOfRange, 1048577), "validation.row_out_of_range", "row is outside the supported Excel range: 1048577"},
        {1, ValidationError::with_numbers(K::ColumnOutOfRange, 0), "validation.column_out_of_range", "column is outside the supported Excel range: 0"},
        {2, ValidationError(K::CellAddressInvalid), "validation.cell_address_invalid", "cell address is not valid A1 notation"},
        {3, ValidationError(K::RangeStartAfterEnd), "validation.range_start_after_end", "range start must not be after range end"},
        {4, ValidationError(K::SheetIdZero), "validation.sheet_id_zero", "sheet ID must be greater than zero"},
        {5, ValidationError(K::SheetNameEmpty), "validation.sheet_name_empty", "sheet name must not be empty"},
        {6, ValidationError::with_numbers(K::SheetNameTooLong, 0), "validation.sheet_name_too_long", "sheet name exceeds 31 UTF-16 code units: 0"},
        {7, ValidationError::with_character(K::SheetNameInvalidCharacter, U'?'), "validation.sheet_name_invalid_character", "sheet name contains an invalid character: ?"},
        {8, ValidationError(K::SheetNameApostropheBoundary), "validation.sheet_name_apostrophe_boundary", "sheet name must not begin or end with an apostrophe"},
        {9, ValidationError::with_numbers(K::DuplicateSheetId, 0), "validation.duplicate_sheet_id", "workbook contains a duplicate sheet ID: 0"},
        {10, ValidationError::with_name(K::DuplicateSheetName, "Région"), "validation.duplicate_sheet_name", "workbook contains a duplicate case-insensitive sheet name: Région"},
        {11, ValidationError::with_numbers(K::DuplicateCell, 0, 3), "validation.duplicate_cell", "sheet contains a duplicate cell address: row 0, column 3"},
        {12, ValidationError(K::DefinedNameEmpty), "validation.defined_name_empty", "defined name must not be empty"},
        {13, ValidationError::with_numbers(K::DefinedNameTooLong, 0), "validation.defined_name_too_long", "defined name exceeds 255 UTF-16 code units: 0"},
        {14, ValidationError::with_character(K::DefinedNameControlCharacter, U'?'), "validation.defined_name_control_character", "defined name contains a control character: ?"},
        {15, ValidationError::with_numbers(K::DefinedNameUnknownSheet, 0), "validation.defined_name_unknown_sheet", "defined name scope references an unknown sheet: 0"},
        {16, ValidationError::with_name(K::DuplicateDefinedName, "Région"), "validation.duplicate_defined_name", "workbook contains a duplicate case-insensitive defined name in one scope: Région"},
        {17, ValidationError(K::NonFiniteNumber), "validation.non_finite_number", "cell number must be finite"},
        {18, ValidationError(K::FormulaEmpty), "validation.formula_empty", "formula text must not be empty"},
        {19, ValidationError(K::XlsxFormulaHasLeadingEquals), "validation.xlsx_formula_has_leading_equals", "XLSX formula text must not include a leading equals sign"},
        {20, ValidationError(K::UserFormulaMissingLeadingEquals), "validation.user_formula_missing_leading_equals", "user formula text must begin with an equals sign"},
        {21, ValidationError(K::SourceIdEmpty), "validation.source_id_empty", "source ID must not be empty"},
        {22, ValidationError(K::DiagnosticCodeInvalid), "validation.diagnostic_code_invalid", "diagnostic code must use lowercase dotted identifiers"},
        {23, ValidationError(K::ProviderNameEmpty), "validation.provider_name_empty", "provider name must not be empty"},
        {24, ValidationError(K::ProviderVersionEmpty), "validation.provider_version_empty", "provider version must not be empty"},
        {25, ValidationError(K::DiagnosticMessageEmpty), "validation.diagnostic_message_empty", "diagnostic message must not be empty"},
        {26, ValidationError::with_numbers(K::UnknownSheetId, 0), "validation.unknown_sheet_id", "workbook does not contain the requested sheet ID: 0"},
        {27, ValidationError::with_numbers(K::CellNotFound, 0, 3, 4), "validation.cell_not_found", "workbook does not contain the requested cell: sheet 0, row 3, column 4"},
        {28, ValidationError(K::SheetIdExhausted), "validation.sheet_id_exhausted", "workbook cannot allocate another sheet ID"},
        {29, ValidationError(K::LastVisibleSheet), "validation.last_visible_sheet", "workbook must retain at least one visible sheet"},
        {30, ValidationError(K::SemanticRevisionExhausted), "validation.semantic_revision_exhausted", "workbook semantic revision is exhausted"},
        {31, ValidationError(K::PresentationRevisionExhausted), "validation.presentation_revision_exhausted", "workbook presentation revision is exhausted"},
        {32, ValidationError::with_numbers(K::PhoneticRangeEmpty, 0, 3), "validation.phonetic_range_empty", "phonetic text range start must be less than its end: 0..3"},
        {33, ValidationError::with_numbers(K::PhoneticRangeOutOfBounds, 0, 3), "validation.phonetic_range_out_of_bounds", "phonetic text range exceeds the base text: 0 > 3"},
        {34, ValidationError::with_numbers(K::PhoneticRangeSplitsSurrogate, 0), "validation.phonetic_range_splits_surrogate", "phonetic text range must use UTF-16 character boundaries: 0"},
        {35, ValidationError(K::PhoneticRunsOutOfOrder), "validation.phonetic_runs_out_of_order", "phonetic runs must be ordered and non-overlapping"},
        {36, ValidationError(K::PhoneticTextEmpty), "validation.phonetic_text_empty", "phonetic text must not be empty"},
        {37, ValidationError::with_character(K::PhoneticTextInvalidCharacter, U'?'), "validation.phonetic_text_invalid_character", "phonetic text contains a character forbidden by XML 1.0: ?"},
        {38, ValidationError::with_numbers(K::PhoneticsRequireTextCell, 0, 3, 4), "validation.phonetics_require_text_cell", "phonetic annotations require a literal text cell: sheet 0, row 3, column 4"},
        {39, ValidationError::with_numbers(K::PhoneticFontIdUnsupported, 0), "validation.phonetic_font_id_unsupported", "phonetic authoring currently supports only the default font record: 0"},
        {40, ValidationError::with_numbers(K::AnnotatedTextReplacementRequired, 0, 3, 4), "validation.annotated_text_replacement_required", "annotated text must be cleared or replaced atomically: sheet 0, row 3, column 4"},
        {41, ValidationError::with_numbers(K::FrozenRowsOutOfRange, 0), "validation.frozen_rows_out_of_range", "frozen row count cannot produce a valid top-left cell: 0"},
        {42, ValidationError::with_numbers(K::FrozenColumnsOutOfRange, 0), "validation.frozen_columns_out_of_range", "frozen column count cannot produce a valid top-left cell: 0"},
        {43, ValidationError::with_numbers(K::BuiltInNumberFormatId, 0), "validation.built_in_number_format_id", "built-in number format ID must be less than 164: 0"},
        {44, ValidationError::with_numbers(K::CustomNumberFormatId, 0), "validation.custom_number_format_id", "custom number format ID must be at least 164: 0"},
        {45, ValidationError(K::NumberFormatCodeEmpty), "validation.number_format_code_empty", "custom number format code must not be empty"},
        {46, ValidationError(K::TableIdZero), "validation.table_id_zero", "table ID must be greater than zero"},
        {47, ValidationError(K::TableColumnIdZero), "validation.table_column_id_zero", "table column ID must be greater than zero"},
        {48, ValidationError(K::TableNameEmpty), "validation.table_name_empty", "table name must not be empty"},
        {49, ValidationError::with_numbers(K::TableNameTooLong, 0), "validation.table_name_too_long", "table name exceeds 255 UTF-16 code units: 0"},
        {50, ValidationError::with_character(K::TableNameInvalidCharacter, U'?'), "validation.table_name_invalid_character", "table name contains an invalid character: ?"},
        {51, ValidationError(K::TableNameReferenceConflict), "validation.table_name_reference_conflict", "table name must not be an A1 or R1C1 reference"},
        {52, ValidationError::with_name(K::DuplicateTableDisplayName, "Région"), "validation.duplicate_table_display_name", "workbook contains a duplicate case-insensitive table display name: Région"},
        {53, ValidationError::with_numbers(K::DuplicateTableId, 0), "validation.duplicate_table_id", "workbook contains a duplicate table ID: 0"},
        {54, ValidationError::with_name(K::DuplicateTableProgrammaticName, "Région"), "validation.duplicate_table_programmatic_name", "worksheet contains a duplicate case-insensitive programmatic table name: Région"},
        {55, ValidationError::with_name(K::TableDisplayNameConflictsWithDefinedName, "Région"), "validation.table_display_name_conflicts_with_defined_name", "table display name conflicts with a workbook defined name: Région"},
        {56, ValidationError(K::TableColumnsEmpty), "validation.table_columns_empty", "table must declare at least one column"},
        {57, ValidationError::with_numbers(K::TableColumnCountMismatch, 0, 3), "validation.table_column_count_mismatch", "table column count does not match the table range width: 0 columns, width 3"},
        {58, ValidationError(K::TableColumnNameEmpty), "validation.table_column_name_empty", "table column name must not be empty"},
        {59, ValidationError::with_numbers(K::TableColumnNameTooLong, 0), "validation.table_column_name_too_long", "table column name exceeds 255 UTF-16 code units: 0"},
        {60, ValidationError::with_character(K::TableColumnNameInvalidCharacter, U'?'), "validation.table_column_name_invalid_character", "table column name contains a character forbidden by XML 1.0: ?"},
        {61, ValidationError(K::TableColumnNameSpaceBoundary), "validation.table_column_name_space_boundary", "table column name must not begin or end with an ASCII space"},
        {62, ValidationError::with_name(K::DuplicateTableColumnName, "Région"), "validation.duplicate_table_column_name", "table contains a duplicate case-insensitive column name: Région"},
        {63, ValidationError::with_numbers(K::DuplicateTableColumnId, 0), "validation.duplicate_table_column_id", "table contains a duplicate column identifier: 0"},
        {64, ValidationError::with_numbers(K::OverlappingTables, 0, 3, 4), "validation.overlapping_tables", "worksheet contains overlapping table ranges: sheet 0, tables 3 and 4"},
        {65, ValidationError::with_numbers(K::TableRowCountsExceedRange, 0, 3, 4), "validation.table_row_counts_exceed_range", "table header and totals rows exceed the table range height: header 0, totals 3, height 4"},
        {66, ValidationError(K::InvalidTableTotalsMetadata), "validation.invalid_table_totals_metadata", "table totals label, function, and formula metadata are inconsistent"},
        {67, ValidationError::with_numbers(K::UnknownTableId, 0), "validation.unknown_table_id", "workbook does not contain the requested table ID: 0"},
        {68, ValidationError::with_numbers(K::UnknownTableColumnId, 0, 3), "validation.unknown_table_column_id", "table does not contain the requested column ID: table 0, column 3"},
        {69, ValidationError::with_numbers(K::TableDataRowsReversed, 0, 3), "validation.table_data_rows_reversed", "table data row start must not be after its end: 0..3"},
        {70, ValidationError::with_numbers(K::TableResizeHeaderUnderflow, 0, 3, 4), "validation.table_resize_header_underflow", "table data row start cannot accommodate the declared header rows: table 0, first data row 3, header rows 4"},
        {71, ValidationError::with_numbers(K::TableMaterializationCollision, 0, 3, 4, 1048577), "validation.table_materialization_collision", "table materialization would overwrite non-equivalent worksheet content: table 0, sheet 3, row 4, column 1048577"},
        {72, ValidationError::with_numbers(K::UnsupportedTableAuthoringMetadata, 0), "validation.unsupported_table_authoring_metadata", "table metadata cannot be preserved safely by this authoring operation: table 0"},
        {73, ValidationError::formula_rewrite_parse_failed("formula.rewrite.source_edit", 0, 0, std::nullopt),
         "validation.formula_rewrite_parse_failed",
         "a formula related to the rename could not be parsed for typed rewriting: formula.rewrite.source_edit at 0..0"},
        {74, ValidationError::with_character_at(K::FormulaInvalidCharacter, U'\uFFFE', 5), "validation.formula_invalid_character",
         "formula text contains a character forbidden by XML 1.0: U+FFFE at byte 5"},
        {75, ValidationError::with_character(K::DefinedNameInvalidStart, U'1'), "validation.defined_name_invalid_start",
         "defined name must begin with a letter, an underscore or a backslash: U+0031"},
        {76, ValidationError::with_character(K::DefinedNameInvalidCharacter, U' '), "validation.defined_name_invalid_character",
         "defined name may hold only letters, digits, underscores, backslashes, periods and question marks: U+0020"},
        {77, ValidationError(K::DefinedNameReferenceConflict), "validation.defined_name_reference_conflict",
         "defined name must not be an A1 or R1C1 reference"},
        {78, ValidationError(K::DefinedNameLogicalConflict), "validation.defined_name_logical_conflict",
         "defined name must not be TRUE or FALSE"},
        {79, ValidationError::limit_exceeded(K::TooManySheets, "max_sheets", 1025, 1024), "validation.too_many_sheets",
         "workbook would hold more sheets than a saved package may: max_sheets: 1025 > 1024"},
        {80, ValidationError::limit_exceeded(K::CellTextTooLong, "max_cell_text_units", 32768, 32767),
         "validation.cell_text_too_long", "cell text is longer than a cell holds: max_cell_text_units: 32768 > 32767"},
        {81, ValidationError::limit_exceeded(K::FormulaTooLong, "max_formula_bytes", 1048577, 1048576),
         "validation.formula_too_long",
         "formula text is longer than a saved package may hold: max_formula_bytes: 1048577 > 1048576"},
        {82, ValidationError::limit_exceeded(K::NumberFormatCodeTooLong, "max_number_format_code_units", 256, 255),
         "validation.number_format_code_too_long",
         "number format code is longer than a cell format holds: max_number_format_code_units: 256 > 255"},
        {83, ValidationError::with_name(K::ArrayMemberEdit, "J2:J4"), "validation.array_member_edit",
         "a cell of an array formula cannot be changed alone; change the whole array J2:J4"},
        {84, ValidationError::limit_exceeded(K::TooManyDefinedNames, "max_defined_names", 100001, 100000),
         "validation.too_many_defined_names",
         "workbook would hold more defined names than a saved package may: max_defined_names: 100001 > 100000"},
        {85, ValidationError::limit_exceeded(K::TooManyCellsInSheet, "max_cells_per_sheet", 2000001, 2000000),
         "validation.too_many_cells_in_sheet",
         "sheet would hold more cells than a saved package may: max_cells_per_sheet: 2000001 > 2000000"},
        {86, ValidationError::limit_exceeded(K::TooManyCells, "max_cells", 5000001, 5000000), "validation.too_many_cells",
         "workbook would hold more cells than a saved package may: max_cells: 5000001 > 5000000"},
    };
    // Ties the table to the declared number of kinds: a kind added without a row here stops the
    // test before the loop. Carrying on with a table of the wrong length could set off mismatches
    // in row after row and bury the cause.
    ASSERT_EQ(std::size(cases), brindlex::workbook::validation_error_kind_count);
    std::set<std::string> codes;
    for (const ErrorCase& entry : cases) {
        // Fixes the numeric value of each kind. A kind inserted in the middle of the enumeration
        // shifts the ones behind it, so their rows fail until renumbered; one added at the end
        // leaves the others alone. The streamed code names the row, which two integers would not
        // do.
        EXPECT_EQ(static_cast<int>(entry.error.kind()), entry.position) << entry.code;
        // Each code in the table is 'validation.' plus the kind in snake case, so
        // XlsxFormulaHasLeadingEquals becomes validation.xlsx_formula_has_leading_equals. A new
        // row should keep to that pattern.
        EXPECT_EQ(entry.error.code(), entry.code);
        EXPECT_EQ(brindlex::workbook::validation_error_code(entry.error), entry.code);
        // Fields are filled in by position. Position 71 takes four numbers: 0, 3, 4 and 1048577
        // become table, sheet, row and column in that order. A limit error carries a name and two
        // values instead and prints the attempted one first, so position 79 ends in 'max_sheets:
        // 1025 > 1024'.
        EXPECT_EQ(entry.error.message(), entry.message);
        codes.insert(entry.code);
    }
    // Positions 0 to 86 make 87 codes, and the set reaches that size only if no two are equal. The
    // row checks would pass for two kinds that shared a code, as long as the table repeated it
    // too. The literal has to grow by one with each new kind, separately from the count checked
    // before the loop.
    EXPECT_EQ(codes.size(), 87u);
}

// Covers rendering that one sample per kind cannot show: other field values, an optional part that
// appears only when set, and the function that writes into a string the caller owns.
TEST(ValidationError, RenderingDetails)
{
    EXPECT_EQ(ValidationError::with_numbers(K::RowOutOfRange, 0).message(), "row is outside the supported Excel range: 0");
    EXPECT_EQ(ValidationError::with_numbers(K::DuplicateCell, 3, 4).message(),
              "sheet contains a duplicate cell address: row 3, column 4");
    EXPECT_EQ(ValidationError::with_numbers(K::TableColumnCountMismatch, 2, 3).message(),
              "table column count does not match the table range width: 2 columns, width 3");
    // The character is passed as one code point and comes out as itself, which takes two bytes in
    // UTF-8, so a renderer that cut it down to one byte would fail. Kinds such as
    // DefinedNameInvalidStart print U+ and hexadecimal digits instead.
    EXPECT_EQ(ValidationError::with_character(K::SheetNameInvalidCharacter, U'\u00e9').message(),
              "sheet name contains an invalid character: \u00e9");
    // The owner is optional. Given 'cell:1:A1', it adds ', owner cell:1:A1' after the range;
    // position 73 of the table passes nullopt and its text stops at '0..0', without a dangling
    // comma. The two numbers print as '4..9', start first.
    EXPECT_EQ(ValidationError::formula_rewrite_parse_failed("formula.parse.unexpected_token", 4, 9, "cell:1:A1").message(),
              "a formula related to the rename could not be parsed for typed rewriting: formula.parse.unexpected_token at "
              "4..9, owner cell:1:A1");
    // The code never depends on the fields.
    EXPECT_EQ(ValidationError::with_numbers(K::DuplicateSheetId, 1).code(),
              ValidationError::with_numbers(K::DuplicateSheetId, 99).code());
    // Starts with text because the formatter has to append to the caller's string. With an empty
    // string here, a formatter that overwrote its target would give the same result as one that
    // appends.
    std::string sink = "prefix ";
    brindlex::workbook::fmt_validation_error(ValidationError(K::SheetIdZero), sink);
    EXPECT_EQ(sink, "prefix sheet ID must be greater than zero");
}

// Numbers are given by position but read by name, and the names depend on the kind. One error with
// three numbers is read back field by field and then as a whole through its debug form, which is
// separate from the message.
TEST(ValidationError, NamedFieldsAndDebugRendering)
{
    auto overlap = ValidationError::with_numbers(K::OverlappingTables, 1, 5, 6);
    EXPECT_EQ(overlap.number("sheet_id"), 1u);
    EXPECT_EQ(overlap.number("first_table_id"), 5u);
    EXPECT_EQ(overlap.number("second_table_id"), 6u);
    // A name that this kind does not have gives an empty optional, not 0 and not a failure. Since
    // 0 is a value a field can really hold, callers have to test the optional before they use the
    // number.
    EXPECT_EQ(overlap.number("row"), std::nullopt);
    // The debug form starts with the kind as spelled in the enumeration, not the dotted code, and
    // lists the fields in the order the factory took them.
    EXPECT_EQ(overlap.debug_string(), "OverlappingTables { sheet_id: 1, first_table_id: 5, second_table_id: 6 }");
    // Without fields the braces go as well, leaving the bare kind instead of 'FormulaEmpty { }'.
    EXPECT_EQ(ValidationError(K::FormulaEmpty).debug_string(), "FormulaEmpty");
}

// Texts sit in a box behind the error, so a copy has to own a box of its own, a move may leave the
// source without one, and equality has to look at contents, not addresses. The steps build on each
// other and must stay in this order.
TEST(ValidationError, BoxedTextsCopyMoveAndCompareByValue)
{
    auto original = ValidationError::formula_rewrite_parse_failed("formula.parse.unexpected_token", 4, 9, "cell:1:A1");
    ValidationError copy = original;
    EXPECT_EQ(copy, original);
    // text() returns a reference, so its address tells the two boxes apart. The equality check
    // before this one would also pass if both errors shared a single box.
    EXPECT_NE(&copy.text(), &original.text()); // a deep copy, not a shared box
    ValidationError moved = std::move(copy);
    EXPECT_EQ(moved, original);
    EXPECT_EQ(moved.text(), "formula.parse.unexpected_token");
    EXPECT_EQ(moved.owner(), std::optional<std::string>("cell:1:A1"));
    // The target may hold no box after the move, so the assignment cannot count on an old one to
    // write into. The source is only copied from and stays usable.
    copy = moved; // assigning into a moved-from error
    EXPECT_EQ(copy, original);
    // Code, start and end are the same here and only the owner is missing, so the owner must count
    // in equality.
    EXPECT_NE(original, ValidationError::formula_rewrite_parse_failed("formula.parse.unexpected_token", 4, 9, std::nullopt));

    // Without texts the accessors read as empty, and an empty name equals none.
    EXPECT_EQ(ValidationError(K::DuplicateSheetName).text(), "");
    // A missing text reads as an empty string, but a missing owner reads as nullopt, so callers
    // need no check for the first and do need one for the second.
    EXPECT_EQ(ValidationError(K::DuplicateSheetName).owner(), std::nullopt);
    // One side was given an empty name and the other none at all. Equality therefore has to go by
    // what text() reads, since whether a box exists could differ between them.
    EXPECT_EQ(ValidationError::with_name(K::DuplicateSheetName, ""), ValidationError(K::DuplicateSheetName));
    EXPECT_NE(ValidationError::with_name(K::DuplicateSheetName, "a"), ValidationError::with_name(K::DuplicateSheetName, "b"));
}

} // namespace
