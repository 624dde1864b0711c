// The accumulator that the table part reader and the auto-filter reader share
// while one table part streams past. Internal to those two readers.
#pragma once

#include "brindlex/workbook/address.h"
#include "brindlex/workbook/table.h"
#include "brindlex/xlsx/package/read_error.h"
#include "brindlex/xlsx/reader/detail/table_value_parsers.h"
#include "brindlex/xlsx/reader/xml_reading.h"

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brindlex::xlsx {

/// One start or empty element as the table readers see it.
struct TableElement {
    std::string_view local_name;
    std::uint64_t depth = 0;
    std::span<const XmlAttribute> attributes;
    bool in_namespace = false;
    bool empty = false;
};

/// The element's attribute of that name outside any namespace.
[[nodiscard]] inline std::optional<std::string_view> table_attribute(const TableElement& element,
                                                                     std::string_view name)
{
    return find_plain_attribute(element.attributes, name);
}

enum class ColumnContextKind : std::uint8_t { None, Recorded, NotRecorded };

struct ColumnContext {
    ColumnContextKind kind = ColumnContextKind::None;
    std::size_t index = 0;
    std::uint64_t depth = 0;
};

enum class TableFormulaKind : std::uint8_t { Calculated, Totals };

struct FormulaInProgress {
    TableFormulaKind kind = TableFormulaKind::Calculated;
    ColumnContext column;
    std::uint64_t depth = 0;
    std::string text;
    std::uint64_t byte_count = 0;
    bool array = false;
};

struct FilterColumnInProgress {
    workbook::FilterColumn column;
    std::uint64_t depth = 0;
    bool child_seen = false;
};

enum class FilterBuilderKind : std::uint8_t { AutoFilter, SortState, RefusedSortState };

/// The `autoFilter` or `sortState` subtree being read; at most one per part.
struct FilterBuilder {
    FilterBuilderKind kind = FilterBuilderKind::AutoFilter;
    std::uint64_t depth = 0;
    std::vector<std::string> names;
    std::uint8_t last_child_rank = 0;

    // Auto-filter builder.
    workbook::AutoFilter auto_filter;
    bool range_known = false;
    std::optional<FilterColumnInProgress> current_column;
    std::optional<workbook::SortState> nested_in_progress;
    std::uint64_t nested_depth = 0;
    std::optional<workbook::SortState> nested_finished;
    std::set<std::uint32_t> column_ids;

    // Sort-state builder.
    workbook::SortState sort_state;
};

/// The auxiliary subtree being read: a reason found inside it drops only that
/// auto-filter or sort state, never the table its structured references need.
enum class FilterMetadataKind : std::uint8_t { None, AutoFilter, SortState };

struct TablePartState {
    // Root facts.
    bool root_seen = false;
    bool root_strict = false;
    std::uint32_t table_id = 0;
    std::optional<std::string> programmatic_name;
    std::optional<std::string> display_name;
    std::optional<workbook::CellRange> range;
    std::uint32_t header_row_count = 1;
    std::uint32_t totals_row_count = 0;
    workbook::TableType table_type = workbook::TableType::Worksheet;
    bool totals_row_shown = true;

    // Child bookkeeping.
    bool table_columns_seen = false;
    bool auto_filter_seen = false;
    bool sort_state_seen = false;
    bool table_style_info_seen = false;
    std::uint8_t last_root_rank = 0;
    std::uint8_t last_column_rank = 0;
    std::optional<std::uint32_t> declared_column_count;
    std::uint64_t column_element_count = 0;

    // Context markers.
    std::optional<std::uint64_t> table_columns_depth;
    ColumnContext column_context;
    std::optional<FormulaInProgress> formula;

    // Results.
    std::vector<workbook::TableColumn> columns;
    std::optional<workbook::AutoFilter> auto_filter;
    std::optional<workbook::SortState> sort_state;
    std::optional<FilterBuilder> builder;
    std::optional<workbook::TableStyle> style;

    std::optional<std::string> invalid_reason;
    FilterMetadataKind reading_filter = FilterMetadataKind::None;
    std::optional<std::string> auto_filter_dropped; ///< the first reason, when dropped
    std::optional<std::string> sort_state_dropped;
    std::vector<std::string> normalization_notes;
    bool keep_source_xml = false;

    std::uint64_t filter_items = 0;
    std::uint64_t filter_text_bytes = 0;
};

/// Stores the first reason only; a reason never stops the reading. Inside an
/// auto-filter or sort-state subtree the reason drops only that metadata.
void set_invalid_reason(TablePartState& state, std::string_view reason);

/// Absent gives `default_value`; "1"/"true" and "0"/"false" exactly; any
/// other token records "invalid table boolean attribute" and gives the default.
[[nodiscard]] bool parse_table_bool(std::optional<std::string_view> value, bool default_value, TablePartState& state);

/// Sets `keep_source_xml` for a prefixed attribute or one not in `allowed`.
void check_allowed_attributes(std::span<const XmlAttribute> attributes, std::span<const std::string_view> allowed,
                              TablePartState& state);

} // namespace brindlex::xlsx
