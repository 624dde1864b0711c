// The only place the package reading errors are written down: one row per code,
// in their fixed order (the code byte is the row index).
#pragma once

// X(Variant, code text, message)
#define BX_XLSX_READ_ERRORS(X)                                                                                     \
    X(Io, "xlsx.io", "failed to read XLSX input")                                                                  \
    X(InvalidZip, "xlsx.invalid_zip", "invalid ZIP archive")                                                       \
    X(ArchiveTooLarge, "xlsx.archive_too_large", "archive byte length exceeds the configured limit")               \
    X(TooManyEntries, "xlsx.too_many_entries", "ZIP entry count exceeds the configured limit")                     \
    X(EntryTooLarge, "xlsx.entry_too_large", "uncompressed ZIP entry exceeds the configured limit")                \
    X(TotalUncompressedTooLarge, "xlsx.total_uncompressed_too_large",                                              \
      "total uncompressed ZIP size exceeds the configured limit")                                                  \
    X(DeclaredSizeMismatch, "xlsx.declared_size_mismatch",                                                         \
      "ZIP entry size disagrees with the declared central-directory size")                                         \
    X(CompressionRatioExceeded, "xlsx.compression_ratio_exceeded",                                                 \
      "ZIP entry compression ratio exceeds the configured limit")                                                  \
    X(OverlappingEntries, "xlsx.overlapping_entries", "ZIP entries have overlapping compressed data")              \
    X(EncryptedEntry, "xlsx.encrypted_entry", "encrypted ZIP entries are not supported")                           \
    X(UnsupportedCompression, "xlsx.unsupported_compression", "ZIP compression method is not supported")           \
    X(InvalidPartName, "xlsx.invalid_part_name", "invalid package part name")                                      \
    X(DuplicatePart, "xlsx.duplicate_part", "duplicate normalized package part")                                   \
    X(MissingPart, "xlsx.missing_part", "required package part is missing")                                        \
    X(InvalidXml, "xlsx.invalid_xml", "invalid XML in required package part")                                      \
    X(XmlDepthExceeded, "xlsx.xml_depth_exceeded", "XML nesting depth exceeds the configured limit")               \
    X(XmlAttributesExceeded, "xlsx.xml_attributes_exceeded", "XML attribute count exceeds the configured limit")   \
    X(ForbiddenXmlConstruct, "xlsx.forbidden_xml_construct", "forbidden XML construct in required package part")   \
    X(InvalidContentTypes, "xlsx.invalid_content_types", "invalid package content type declarations")              \
    X(InvalidRelationships, "xlsx.invalid_relationships", "invalid package relationship declarations")             \
    X(MissingWorkbookRelationship, "xlsx.missing_workbook_relationship", "workbook relationship is missing")       \
    X(DuplicateWorkbookRelationship, "xlsx.duplicate_workbook_relationship",                                       \
      "multiple workbook relationships are present")                                                               \
    X(ExternalWorkbookRelationship, "xlsx.external_workbook_relationship", "workbook relationship is external")    \
    X(InvalidRelationshipTarget, "xlsx.invalid_relationship_target", "relationship target escapes the package")    \
    X(MissingWorksheetRelationship, "xlsx.missing_worksheet_relationship", "worksheet relationship is missing")    \
    X(UnsupportedContentType, "xlsx.unsupported_content_type", "package part content type is not supported")       \
    X(InvalidWorkbook, "xlsx.invalid_workbook", "invalid workbook metadata")                                       \
    X(TooManySheets, "xlsx.too_many_sheets", "workbook sheet count exceeds the configured limit")                  \
    X(MissingSheetRelationship, "xlsx.missing_sheet_relationship",                                                 \
      "workbook sheet relationship does not resolve to a worksheet")                                               \
    X(InvalidSharedStrings, "xlsx.invalid_shared_strings", "invalid shared string table")                          \
    X(TooManySharedStrings, "xlsx.too_many_shared_strings", "shared string count exceeds the configured limit")    \
    X(SharedStringTooLarge, "xlsx.shared_string_too_large", "decoded shared string exceeds the configured limit")  \
    X(TotalSharedStringsTooLarge, "xlsx.total_shared_strings_too_large",                                           \
      "combined decoded shared strings exceed the configured limit")                                               \
    X(InvalidStyles, "xlsx.invalid_styles", "invalid workbook styles")                                             \
    X(InvalidStyleIndex, "xlsx.invalid_style_index", "cell style index is out of range")                           \
    X(InvalidWorksheet, "xlsx.invalid_worksheet", "invalid worksheet metadata")                                    \
    X(InvalidCellReference, "xlsx.invalid_cell_reference", "invalid worksheet cell reference")                     \
    X(TooManyCellsInSheet, "xlsx.too_many_cells_in_sheet", "worksheet cell count exceeds the configured limit")    \
    X(TooManyCells, "xlsx.too_many_cells", "workbook cell count exceeds the configured limit")                     \
    X(UnsupportedCellType, "xlsx.unsupported_cell_type", "worksheet cell type is not supported")                   \
    X(InvalidCellValue, "xlsx.invalid_cell_value", "worksheet cell value is invalid")                              \
    X(InvalidDefinedName, "xlsx.invalid_defined_name", "workbook defined name is invalid")                         \
    X(TooManyDefinedNames, "xlsx.too_many_defined_names",                                                          \
      "workbook defined name count exceeds the configured limit")                                                  \
    X(FormulaTooLarge, "xlsx.formula_too_large", "decoded formula text exceeds the configured limit")              \
    X(TotalFormulaBytesTooLarge, "xlsx.total_formula_bytes_too_large",                                             \
      "combined materialized formula text exceeds the configured limit")                                           \
    X(InvalidFormulaMetadata, "xlsx.invalid_formula_metadata", "formula metadata is invalid")                      \
    X(InvalidCellMetadata, "xlsx.invalid_cell_metadata", "cell metadata is invalid")                               \
    X(InvalidPhoneticMetadata, "xlsx.invalid_phonetic_metadata", "phonetic metadata is invalid")                   \
    X(TooManyPhoneticRuns, "xlsx.too_many_phonetic_runs", "phonetic run count exceeds the configured limit")       \
    X(PhoneticTextTooLarge, "xlsx.phonetic_text_too_large", "decoded phonetic text exceeds the configured limit")  \
    X(TotalPhoneticTextTooLarge, "xlsx.total_phonetic_text_too_large",                                             \
      "combined decoded phonetic text exceeds the configured limit")                                               \
    X(TooManyAnnotatedCells, "xlsx.too_many_annotated_cells", "annotated cell count exceeds the configured limit") \
    X(InvalidFrozenPane, "xlsx.invalid_frozen_pane", "frozen pane metadata is invalid")                            \
    X(TooManyMergedRanges, "xlsx.too_many_merged_ranges",                                                          \
      "workbook merged-range count exceeds the configured limit")                                                  \
    X(TooManyTables, "xlsx.too_many_tables", "workbook table count exceeds the configured limit")                  \
    X(TooManyTableColumns, "xlsx.too_many_table_columns", "table column count exceeds the configured limit")       \
    X(TableNameTooLarge, "xlsx.table_name_too_large", "table name exceeds the configured byte limit")              \
    X(TooManyTableFilterItems, "xlsx.too_many_table_filter_items",                                                 \
      "table filter item count exceeds the configured limit")                                                      \
    X(TableFilterTextTooLarge, "xlsx.table_filter_text_too_large",                                                 \
      "table filter and sort text exceeds the configured byte limit")
