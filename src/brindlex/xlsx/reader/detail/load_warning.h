// Every load warning of package reading: one row per code, with its fixed
// message, and the one builder. A warning never ends the load.
#pragma once

#include "brindlex/common/kind_texts.h"
#include "brindlex/workbook/address.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/xlsx/package/read_error.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

// X(Variant, code text, message). The two saved-result codes have no message:
// they stay with the formula cell as its rejected saved result, never as a
// diagnostic.
#define BX_XLSX_LOAD_WARNINGS(X)                                                                                 \
    X(ExternalLink, "xlsx.external_link", "workbook contains an external link that is not opened automatically") \
    X(Macro, "xlsx.macro", "workbook contains a macro relationship that is never executed")                      \
    X(TableInvalid, "xlsx.table.invalid", "table definition is invalid and was dropped")                         \
    X(TableNormalized, "xlsx.table.normalized", "table metadata was normalized from its semantic children")      \
    X(TableDuplicateId, "xlsx.table.duplicate_id", "table ID duplicates an earlier table and was dropped")       \
    X(TableDisplayNameConflict, "xlsx.table.display_name_conflict",                                              \
      "table display name conflicts with a defined name and was dropped")                                        \
    X(TableDuplicateDisplayName, "xlsx.table.duplicate_display_name",                                            \
      "table display name duplicates an earlier table and was dropped")                                          \
    X(TableDuplicateProgrammaticName, "xlsx.table.duplicate_programmatic_name",                                  \
      "programmatic table name duplicates an earlier table on the worksheet and was dropped")                    \
    X(TableOverlap, "xlsx.table.overlap", "table range overlaps another table and was dropped")                  \
    X(MergedRangeInvalid, "xlsx.merged_range.invalid", "merged range declaration is invalid and was dropped")    \
    X(MergedRangeSingleCell, "xlsx.merged_range.single_cell",                                                    \
      "single-cell merged range carries no merge semantics and was dropped")                                     \
    X(MergedRangeOverlap, "xlsx.merged_range.overlap", "merged range overlaps an earlier merged range and was dropped") \
    X(PanePreserved, "xlsx.pane.preserved", "worksheet pane state is preserved but not exposed as a frozen pane") \
    X(PhoneticOverlap, "xlsx.phonetic.overlap",                                                                  \
      "phonetic runs overlap or are not in ascending order; source order was preserved")                         \
    X(SavedResultInvalid, "xlsx.saved_result.invalid", "")                                                       \
    X(SavedResultUnsupportedType, "xlsx.saved_result.unsupported_type", "")

namespace brindlex::xlsx {

enum class LoadWarning : std::uint8_t { BX_XLSX_LOAD_WARNINGS(BX_KIND_ENUMERATOR) };

inline constexpr std::size_t load_warning_count = BX_KIND_COUNT(BX_XLSX_LOAD_WARNINGS);

/// The dotted code, a constant text.
[[nodiscard]] std::string_view load_warning_code(LoadWarning warning);
/// The fixed message, a constant text (empty for the saved-result codes).
[[nodiscard]] std::string_view load_warning_message(LoadWarning warning);

/// The one builder: level 1, located at the part (and sheet and cell when
/// given), the fixed message, then ": " and the detail when there is one. The
/// texts are this reader's own and part names are never empty, so building
/// cannot fail; a saved-result code has no message and is no diagnostic.
[[nodiscard]] workbook::Diagnostic make_load_warning(LoadWarning warning, std::optional<std::string_view> detail,
                                                     std::string_view source_id,
                                                     std::optional<workbook::SheetId> sheet_id = std::nullopt,
                                                     std::optional<workbook::CellAddress> cell = std::nullopt);

/// A warning from texts given by a caller: a refused code, source id or
/// message gives "xlsx.invalid_workbook" with the validation error as cause.
[[nodiscard]] std::expected<workbook::Diagnostic, XlsxReadError> load_warning(std::string_view code,
                                                                             std::string_view message,
                                                                             std::string_view source_id);

} // namespace brindlex::xlsx
