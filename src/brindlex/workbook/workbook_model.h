// The in-memory document: sheets in workbook order with their indexes,
// defined names, diagnostics, provider, calculation settings and revisions.
#pragma once

#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/name.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/record_fields.h"
#include "brindlex/workbook/sheet.h"
#include "brindlex/workbook/source_digest.h"
#include "brindlex/workbook/table_index.h"
#include "brindlex/workbook/validation_error.h"

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlex::workbook {

enum class DateSystem : std::uint8_t { Excel1900 = 0, Excel1904 = 1 };

/// "excel_1900", "excel_1904".
[[nodiscard]] std::string_view date_system_text(DateSystem date_system);

/// Package values "auto", "autoNoTable", "manual"; absent means not set.
enum class CalculationMode : std::uint8_t { Automatic = 0, AutomaticExceptDataTables = 1, Manual = 2 };

struct CalculationSettings {
    std::optional<CalculationMode> calculation_mode;
    std::optional<std::uint32_t> calculation_id;
    std::optional<bool> full_calculation_on_load;
    std::optional<bool> force_full_calculation;
    std::optional<bool> iterative_calculation;
    friend bool operator==(const CalculationSettings&, const CalculationSettings&) = default;
};

/// What the package reader records about the package it assembled the
/// workbook from; a new workbook has none. The model only carries it.
struct PackageMarker {
    std::uint64_t value = 0;
    std::uint8_t flags = 0;
    friend bool operator==(const PackageMarker&, const PackageMarker&) = default;
};

/// The content of a workbook without its indexes.
struct WorkbookParts {
    std::vector<Sheet> sheets;
    std::vector<DefinedName> defined_names;
    std::vector<Diagnostic> diagnostics;
    Provider provider;
    SourceDigest source_input_hash;
    CalculationSettings calculation_settings;
    DateSystem date_system = DateSystem::Excel1900;
    std::optional<PackageMarker> package_marker;

    friend bool operator==(const WorkbookParts&, const WorkbookParts&) = default;
};

/// Each part of a workbook: how the copy takes it, what the fingerprint
/// makes of it (the source input hash is checked beside it, not in it).
#define BX_WORKBOOK_PARTS_FIELDS(X)           \
    X(sheets, ByType, Written)                \
    X(defined_names, ByType, Written)         \
    X(diagnostics, ByType, Omitted)           \
    X(provider, ByType, Omitted)              \
    X(source_input_hash, ByType, Omitted)     \
    X(calculation_settings, ByType, Written)  \
    X(date_system, ByType, Written)           \
    X(package_marker, ByType, Omitted)
BX_RECORD_FIELDS(WorkbookParts, BX_WORKBOOK_PARTS_FIELDS);

/// The content with the indexes built over it and the semantic revision.
struct WorkbookModel : WorkbookParts {
    std::map<SheetId, std::size_t> sheet_ids;
    std::map<NameKey, std::size_t> sheet_names;
    TableIndex table_index;
    std::map<DefinedNameScope, std::map<NameKey, std::size_t>> defined_name_index;
    std::uint64_t semantic_revision = 0;

    friend bool operator==(const WorkbookModel&, const WorkbookModel&) = default;
};

/// The indexes and the revision, after the parts; the copy polls once before
/// them, so that even an empty workbook's copy sees a cancellation (the
/// revision is checked beside the fingerprint, not in it).
#define BX_WORKBOOK_MODEL_FIELDS(X)            \
    X(sheet_ids, AfterPoll, Derived)           \
    X(sheet_names, ByType, Derived)            \
    X(table_index, ByType, Derived)            \
    X(defined_name_index, ByType, Derived)     \
    X(semantic_revision, ByType, Omitted)
BX_DERIVED_RECORD_FIELDS(WorkbookModel, WorkbookParts, BX_WORKBOOK_MODEL_FIELDS);

/// One visible sheet "Sheet1" with id 1, the writer provider, revision 0,
/// date system "excel_1900", no names and no calculation settings.
[[nodiscard]] WorkbookModel new_workbook();

[[nodiscard]] const Sheet* sheet_by_id(const WorkbookModel& workbook, SheetId id);
[[nodiscard]] Sheet* sheet_by_id(WorkbookModel& workbook, SheetId id);
/// The part of `recorded`, the spill range the dynamic-array formula at
/// `anchor` of sheet `sheet_id` records now, whose literals no edit wrote are
/// that spill's cached members: all of it for a created workbook (no
/// `source`); for an opened one, the part the package recorded at that anchor
/// too, none where it recorded no spill there. Any other literal in the
/// range is the user's value, whatever range an edit records over it.
[[nodiscard]] std::optional<CellRange> cached_member_range(const WorkbookModel* source, SheetId sheet_id,
                                                           CellAddress anchor, const CellRange& recorded);
/// Position of the sheet whose name has the key of `name`.
[[nodiscard]] std::optional<std::size_t> sheet_index_by_name(const WorkbookModel& workbook, std::string_view name);
[[nodiscard]] const Sheet* sheet_by_name(const WorkbookModel& workbook, std::string_view name);
[[nodiscard]] Sheet* sheet_by_name(WorkbookModel& workbook, std::string_view name);

/// The name in exactly this scope (no fallback from a sheet to the workbook):
/// its position in defined_names and the record.
[[nodiscard]] std::optional<std::pair<std::size_t, const DefinedName*>>
find_defined_name(const WorkbookModel& workbook, DefinedNameScope scope, std::string_view name);

/// The largest sheet id plus one, 1 for no sheets; SheetIdExhausted past 4,294,967,295.
[[nodiscard]] std::expected<SheetId, ValidationError> allocate_sheet_id(const WorkbookModel& workbook);

/// Raises the semantic revision by one; SemanticRevisionExhausted at the maximum (unchanged).
[[nodiscard]] std::expected<void, ValidationError> bump_semantic_revision(WorkbookModel& workbook);
/// Raises a presentation revision by one; PresentationRevisionExhausted at the maximum (unchanged).
[[nodiscard]] std::expected<void, ValidationError> bump_presentation_revision(std::uint64_t& presentation_revision);

inline constexpr std::uint32_t max_frozen_rows = max_row - 1;          // leaves a valid top-left cell
inline constexpr std::uint32_t max_frozen_columns = max_column - 1;

/// Frozen rows and columns; (0, 0) means no frozen pane.
struct FrozenPane {
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    friend bool operator==(const FrozenPane&, const FrozenPane&) = default;
};

/// FrozenRowsOutOfRange past 1,048,575 rows, FrozenColumnsOutOfRange past 16,383 columns.
[[nodiscard]] std::expected<FrozenPane, ValidationError> new_frozen_pane(std::uint32_t rows, std::uint32_t columns);

} // namespace brindlex::workbook
