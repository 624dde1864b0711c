// The limits of package reading, in their fixed order, with the defaults the
// callers build them with. They are the safety policy of opening a package; the
// record sits with the model because the source package keeps a copy of it.
#pragma once

#include "brindlex/common/limit_list.h"
#include "brindlex/workbook/address.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brindlex::workbook {

/// 256 MiB: the largest archive, and the most of each kind of text (shared
/// strings, formulas, phonetic readings) a workbook may hold over all its parts.
inline constexpr std::uint64_t default_max_package_bytes = 268435456;

// The one list of the read limits, in field order: X(field and name, default,
// why the default is that value, what it protects against, the read error code
// a package over it is refused with). The code is a bare name the package
// reader resolves; this layer never reads that column. max_table_name_bytes
// bounds a name's bytes before it is decoded; the model's own bound on a table
// name counts UTF-16 units (name.h).
#define BX_READ_LIMITS(X)                                                                                             \
    X(max_archive_bytes, default_max_package_bytes, "the one archive bound of both opens",                            \
      "holding an oversized archive in memory", ArchiveTooLarge)                                                      \
    X(max_entries, 10000, "", "a central directory of countless entries", TooManyEntries)                             \
    X(max_entry_uncompressed_bytes, 67108864, "", "inflating one part past 64 MiB", EntryTooLarge)                    \
    X(max_total_uncompressed_bytes, 536870912, "", "inflating over 512 MiB in all parts", TotalUncompressedTooLarge)  \
    X(max_compression_ratio, 200, "", "zip bombs: declared size against compressed size", CompressionRatioExceeded)   \
    X(max_xml_depth, 128, "", "unbounded element nesting in a part", XmlDepthExceeded)                                \
    X(max_xml_attributes, 256, "", "elements of countless attributes", XmlAttributesExceeded)                         \
    X(max_sheets, 1024, "", "a workbook of countless sheets", TooManySheets)                                          \
    X(max_cells_per_sheet, 2000000, "", "one sheet's cells exhausting memory", TooManyCellsInSheet)                   \
    X(max_cells, 5000000, "", "the cells of all sheets exhausting memory", TooManyCells)                              \
    X(max_shared_strings, 2000000, "", "a shared-string table of countless items", TooManySharedStrings)              \
    X(max_shared_string_bytes, 1048576, "", "one shared string past 1 MiB", SharedStringTooLarge)                     \
    X(max_total_shared_string_bytes, default_max_package_bytes, "the archive bound",                                  \
      "shared-string text exhausting memory", TotalSharedStringsTooLarge)                                             \
    X(max_defined_names, 100000, "", "countless defined names", TooManyDefinedNames)                                  \
    X(max_formula_bytes, 1048576, "", "one formula past 1 MiB", FormulaTooLarge)                                      \
    X(max_total_formula_bytes, default_max_package_bytes, "the archive bound",                                        \
      "formula text exhausting memory", TotalFormulaBytesTooLarge)                                                    \
    X(max_merged_ranges, 100000, "", "countless merged ranges", TooManyMergedRanges)                                  \
    X(max_tables, 10000, "", "countless tables", TooManyTables)                                                       \
    X(max_table_columns, workbook::max_column, "the widest worksheet",                                                \
      "a table wider than a worksheet", TooManyTableColumns)                                                          \
    X(max_table_name_bytes, 1024, "", "an oversized table name", TableNameTooLarge)                                   \
    X(max_table_filter_items, 100000, "", "countless filter items in a table", TooManyTableFilterItems)               \
    X(max_table_filter_text_bytes, 16777216, "", "filter text past 16 MiB", TableFilterTextTooLarge)                  \
    X(max_phonetic_runs_per_cell, 32768, "", "countless phonetic runs on one text", TooManyPhoneticRuns)              \
    X(max_total_phonetic_runs, 2000000, "", "phonetic runs exhausting memory", TooManyPhoneticRuns)                   \
    X(max_annotated_cells, 2000000, "", "countless texts carrying phonetic readings", TooManyAnnotatedCells)          \
    X(max_phonetic_text_bytes, 1048576, "", "one phonetic reading past 1 MiB", PhoneticTextTooLarge)                  \
    X(max_total_phonetic_text_bytes, default_max_package_bytes, "the archive bound",                                  \
      "phonetic text exhausting memory", TotalPhoneticTextTooLarge)

// ReadLimit, one read limit in field order; read_limit_count; ReadLimits, the
// record of them; read_limit_name(ReadLimit), the matching field name, and
// read_limit_reason(ReadLimit), what the limit protects against.
BX_DEFINE_LIMIT_FAMILY(ReadLimits, ReadLimit, BX_READ_LIMITS, read_limit_count, read_limit_name, read_limit_reason)

} // namespace brindlex::workbook
