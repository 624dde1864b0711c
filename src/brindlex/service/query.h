// The read-only queries of a session: the workbook summary and pages of cells,
// and the small result records every service shares (cell values, cell
// references, calculated values). The services make those records with
// detail/record_builders.h.
#pragma once

#include "brindlex/service/interop_error.h"
#include "brindlex/workbook/cell.h"
#include "brindlex/workbook/cell_location.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brindlex::service {

struct WorkbookSession;

/// A cell value as results show it; `text` holds the text or the error literal.
struct CellValueRecord {
    workbook::CellValueKind kind = workbook::CellValueKind::Blank;
    double number = 0;
    bool logical = false;
    std::string text;
};

/// Where a cell's source value comes from (the binding names each state).
enum class SourceValueState : std::uint8_t { Literal = 0, Saved = 1, Missing = 2, Invalid = 3 };

struct UnavailableValue {
    std::string_view code;    // constant text of the issue table
    std::string_view message; // constant text of the issue table
    std::optional<std::string> detail;
};

/// A value, or unavailable with the code, message and detail.
using CalculatedValue = std::variant<CellValueRecord, UnavailableValue>;

struct CellReference {
    workbook::SheetId sheet_id = 0;
    std::string sheet_name; ///< the sheet's current name; empty when no sheet has the id
    std::string address;
};

/// One cell of a page. Texts and formulas share the model's characters, so a
/// page copies none of them.
struct CellRecord {
    std::string address;
    std::optional<workbook::FormulaText> formula; ///< shown with a leading "="
    workbook::CellValue source_value;
    SourceValueState source_value_state = SourceValueState::Literal;
    std::optional<CalculatedValue> calculated;
};

struct RangePage {
    std::uint32_t schema_version = 1;
    std::string sheet;
    std::string start;
    std::string end;
    std::uint64_t total_cells = 0;
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> next_offset;
    std::vector<CellRecord> cells;
};

struct TableColumnSummary {
    std::uint32_t id = 0;
    std::string name;
    std::optional<std::string_view> totals_row_function;
};

struct TableSummary {
    std::uint32_t id = 0;
    std::string name;
    std::string display_name;
    std::string range;
    std::uint32_t header_row_count = 0;
    std::uint32_t totals_row_count = 0;
    std::vector<TableColumnSummary> columns;
};

struct SheetSummary {
    workbook::SheetId id = 0;
    std::string name;
    std::string_view visibility;
    std::uint64_t cell_count = 0;
    std::optional<std::string> used_range;
    std::vector<std::string> merged_ranges;
    std::vector<TableSummary> tables;
};

struct WorkbookSummary {
    std::uint32_t schema_version = 1;
    std::uint64_t semantic_revision = 0;
    bool document_backed = false;
    std::string_view document_kind;
    std::string_view date_system;
    std::uint64_t diagnostic_count = 0;
    std::vector<SheetSummary> sheets;
};

[[nodiscard]] WorkbookSummary query_summary(const WorkbookSession& session);

/// One page of the range in row-major order. Fails, in this order: unknown
/// sheet, invalid start, invalid end, inverted range, offset beyond the range
/// (equal is an empty page), page size over 10000; limit 0 is 1000.
[[nodiscard]] std::expected<RangePage, InteropError> query_read_range(const WorkbookSession& session,
                                                                    std::string_view sheet, std::string_view start,
                                                                    std::string_view end, std::uint64_t offset,
                                                                    std::uint32_t limit);

} // namespace brindlex::service
