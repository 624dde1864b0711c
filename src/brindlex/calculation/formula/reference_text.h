// Canonical text of A1 and structured references, the bracket rule for table
// column names, the text of a 3-D sheet span and the order of reference keys.
#pragma once

#include "brindlex/calculation/syntax/reference.h"

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace brindlex::calculation {

void write_cell_address(const CellRef& cell, std::string& out);
/// Follows the recorded `quoted` flag: quoted names get their apostrophes doubled.
void write_sheet_prefix(const SheetPrefix& prefix, std::string& out);
/// The prefix when present, then the reference with its ends in the stored order.
void write_a1_reference(const SheetPrefix* prefix, const A1Reference& reference, std::string& out);
void write_structured_reference(const StructuredReference& reference, std::string& out);
/// Each of # ' @ [ ] preceded by an apostrophe.
void escape_structured_column_name(std::string_view name, std::string& out);
void write_bracketed_column(std::string_view name, std::string& out);

/// True for a name holding a character the short form Table[Name] refuses
/// (punctuation other than space and |, tab, line feed, carriage return, or
/// an apostrophe); false for an empty name.
[[nodiscard]] bool column_name_needs_brackets(std::string_view name);

/// "first:last" for a 3-D span; none for a single sheet.
[[nodiscard]] std::optional<std::string> sheet_range_text(const SheetPrefix& prefix);

/// The reference keys the name graph sorts and de-duplicates.
struct CellReferenceKey {
    std::uint64_t sheet = 0;
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    friend auto operator<=>(const CellReferenceKey&, const CellReferenceKey&) = default;
};
struct AreaReferenceKey {
    std::uint64_t first_sheet = 0;
    std::uint64_t last_sheet = 0;
    bool sheet_range = false;
    std::uint32_t first_row = 0;
    std::uint32_t first_column = 0;
    std::uint32_t last_row = 0;
    std::uint32_t last_column = 0;
    bool whole_columns = false;
    friend auto operator<=>(const AreaReferenceKey&, const AreaReferenceKey&) = default;
};
struct TableReferenceKey {
    std::uint32_t table = 0;
    std::array<std::uint8_t, 32> topology_digest{};
    friend auto operator<=>(const TableReferenceKey&, const TableReferenceKey&) = default;
};
struct SpillAnchorReferenceKey {
    CellReferenceKey cell;
    friend auto operator<=>(const SpillAnchorReferenceKey&, const SpillAnchorReferenceKey&) = default;
};
struct CallCellReferenceKey {
    CellReferenceKey cell;
    friend auto operator<=>(const CallCellReferenceKey&, const CallCellReferenceKey&) = default;
};

/// Kinds 0 to 4 in this order.
using ReferenceKey =
    std::variant<CellReferenceKey, AreaReferenceKey, TableReferenceKey, SpillAnchorReferenceKey, CallCellReferenceKey>;

/// Kind first, then the kind's fields lexicographically.
[[nodiscard]] std::strong_ordering compare_references(const ReferenceKey& a, const ReferenceKey& b);

} // namespace brindlex::calculation
