// The limits of package reading, in their fixed order, with the defaults the
// callers build them with. They are the safety policy of opening a package; the
// record sits with the model because the source package keeps a copy of it.
#pragma once

#include "brindlex/workbook/address.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brindlex::workbook {

/// 256 MiB: the largest archive, and the most of each kind of text (shared
/// strings, formulas, phonetic readings) a workbook may hold over all its parts.
inline constexpr std::uint64_t default_max_package_bytes = 268435456;

// The one list of the read limits, in field order: X(field and name, default,
// the read error code a package over it is refused with, what it protects
// against). The code is a bare name the package reader resolves; this layer
// never reads that column.
#define BX_READ_LIMITS(X)                                                                                             \
    X(max_archive_bytes, default_max_package_bytes, ArchiveTooLarge, "holding an oversized archive in memory")       \
    X(max_entries, 10000, TooManyEntries, "a central directory of countless entries")                               \
    X(max_entry_uncompressed_bytes, 67108864, EntryTooLarge, "inflating one part past 64 MiB")                       \
    X(max_total_uncompressed_bytes, 536870912, TotalUncompressedTooLarge, "inflating over 512 MiB in all parts")      \
    X(max_compression_ratio, 200, CompressionRatioExceeded, "zip bombs: declared size against compressed size")     \
    X(max_xml_depth, 128, XmlDepthExceeded, "unbounded element nesting in a part")                                    \
    X(max_xml_attributes, 256, XmlAttributesExceeded, "elements of countless attributes")                            \
    X(max_sheets, 1024, TooManySheets, "a workbook of countless sheets")                                              \
    X(max_cells_per_sheet, 2000000, TooManyCellsInSheet, "one sheet's cells exhausting memory")                      \
    X(max_cells, 5000000, TooManyCells, "the cells of all sheets exhausting memory")                                  \
    X(max_shared_strings, 2000000, TooManySharedStrings, "a shared-string table of countless items")                \
    X(max_shared_string_bytes, 1048576, SharedStringTooLarge, "one shared string past 1 MiB")                        \
    X(max_total_shared_string_bytes, default_max_package_bytes, TotalSharedStringsTooLarge,                           \
      "shared-string text exhausting memory")                                                                         \
    X(max_defined_names, 100000, TooManyDefinedNames, "countless defined names")                                      \
    X(max_formula_bytes, 1048576, FormulaTooLarge, "one formula past 1 MiB")                                          \
    X(max_total_formula_bytes, default_max_package_bytes, TotalFormulaBytesTooLarge,                                 \
      "formula text exhausting memory")                                                                               \
    X(max_merged_ranges, 100000, TooManyMergedRanges, "countless merged ranges")                                      \
    X(max_tables, 10000, TooManyTables, "countless tables")                                                           \
    X(max_table_columns, workbook::max_column, TooManyTableColumns, "a table wider than a worksheet")                \
    X(max_table_name_bytes, 1024, TableNameTooLarge, "an oversized table name")                                       \
    X(max_table_filter_items, 100000, TooManyTableFilterItems, "countless filter items in a table")                  \
    X(max_table_filter_text_bytes, 16777216, TableFilterTextTooLarge, "filter text past 16 MiB")                     \
    X(max_phonetic_runs_per_cell, 32768, TooManyPhoneticRuns, "countless phonetic runs on one text")                \
    X(max_total_phonetic_runs, 2000000, TooManyPhoneticRuns, "phonetic runs exhausting memory")                      \
    X(max_annotated_cells, 2000000, TooManyAnnotatedCells, "countless texts carrying phonetic readings")            \
    X(max_phonetic_text_bytes, 1048576, PhoneticTextTooLarge, "one phonetic reading past 1 MiB")                    \
    X(max_total_phonetic_text_bytes, default_max_package_bytes, TotalPhoneticTextTooLarge,                           \
      "phonetic text exhausting memory")

/// One read limit, in the field order of ReadLimits.
enum class ReadLimit : std::uint8_t {
#define BX_READ_LIMIT_KIND(field, fallback, code, reason) field,
    BX_READ_LIMITS(BX_READ_LIMIT_KIND)
#undef BX_READ_LIMIT_KIND
};

inline constexpr std::size_t read_limit_count = 0
#define BX_READ_LIMIT_COUNT(field, fallback, code, reason) +1
    BX_READ_LIMITS(BX_READ_LIMIT_COUNT)
#undef BX_READ_LIMIT_COUNT
    ;

struct ReadLimits {
#define BX_READ_LIMIT_FIELD(field, fallback, code, reason) std::uint64_t field = fallback;
    BX_READ_LIMITS(BX_READ_LIMIT_FIELD)
#undef BX_READ_LIMIT_FIELD

    /// The value of the limit `kind`.
    [[nodiscard]] constexpr std::uint64_t limit(ReadLimit kind) const
    {
        switch (kind) {
#define BX_READ_LIMIT_CASE(field, fallback, code, reason)                                                             \
    case ReadLimit::field: return field;
            BX_READ_LIMITS(BX_READ_LIMIT_CASE)
#undef BX_READ_LIMIT_CASE
        }
        return 0;
    }

    /// Whether `actual` is within the limit `kind`.
    [[nodiscard]] constexpr bool within(ReadLimit kind, std::uint64_t actual) const { return actual <= limit(kind); }

    friend bool operator==(const ReadLimits&, const ReadLimits&) = default;
};

/// The limit's name, the matching ReadLimits field name.
[[nodiscard]] constexpr std::string_view read_limit_name(ReadLimit kind)
{
    switch (kind) {
#define BX_READ_LIMIT_NAME(field, fallback, code, reason)                                                             \
    case ReadLimit::field: return #field;
        BX_READ_LIMITS(BX_READ_LIMIT_NAME)
#undef BX_READ_LIMIT_NAME
    }
    return "";
}

/// What the limit protects against.
[[nodiscard]] constexpr std::string_view read_limit_reason(ReadLimit kind)
{
    switch (kind) {
#define BX_READ_LIMIT_REASON(field, fallback, code, reason)                                                           \
    case ReadLimit::field: return reason;
        BX_READ_LIMITS(BX_READ_LIMIT_REASON)
#undef BX_READ_LIMIT_REASON
    }
    return "";
}

} // namespace brindlex::workbook
