// Auto-filter and sort-state reader: builds a table's filter columns, their
// criteria and its sort states while the `autoFilter` and `sortState`
// subtrees of a table part stream past. Called only by the table part reader.
#pragma once

#include "brindlex/xlsx/reader/detail/table_part_state.h"

#include <expected>

namespace brindlex::xlsx {

/// For an element at depth 2 while no builder is in progress: starts a builder
/// for an in-namespace `autoFilter` or `sortState` and answers true (also for a
/// duplicate, which only records a reason); false for every other element.
/// Fails the open only on the filter item and filter text limits.
[[nodiscard]] std::expected<bool, XlsxReadError> start_filter_or_sort(const TableElement& element,
                                                                      TablePartState& state,
                                                                      const ReadLimits& limits,
                                                                      const PartReadContext& context);

/// Every start or empty element while a builder is in progress.
[[nodiscard]] std::expected<void, XlsxReadError> read_filter_content_element(const TableElement& element,
                                                                             TablePartState& state,
                                                                             const ReadLimits& limits,
                                                                             const PartReadContext& context);

/// An end tag at `depth` while a builder is in progress: closes a filter
/// column, a nested sort state or the builder itself.
void end_filter_content_element(std::uint64_t depth, TablePartState& state);

/// Closes the builder: a finished auto-filter with a range, or a sort state,
/// becomes the table's; a refused sort state and a range-less auto-filter are
/// dropped.
void finish_filter_or_sort(TablePartState& state);

/// The table's range without its totals rows, or nothing when the table has
/// no range yet or the totals rows reach above its first row.
[[nodiscard]] std::optional<workbook::CellRange> default_auto_filter_range(const TablePartState& state);

} // namespace brindlex::xlsx
