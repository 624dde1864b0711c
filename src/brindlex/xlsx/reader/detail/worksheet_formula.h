// Formula elements of worksheet cells: their attributes and text, the kind
// rules, shared-formula groups and the text-level shift of followers.
#pragma once

#include "brindlex/workbook/address.h"
#include "brindlex/workbook/cell.h"
#include "brindlex/xlsx/reader/detail/worksheet_cell_value.h"

#include <map>
#include <optional>
#include <string>

namespace brindlex::xlsx {

enum class FormulaType : std::uint8_t { Normal = 0, Shared = 1, Array = 2, DataTable = 3 };

/// One `f` element: its attributes and the text collected so far.
struct FormulaRecord {
    std::string text;
    std::optional<std::uint32_t> shared_index;
    std::optional<workbook::CellRange> range;
    std::optional<workbook::CellAddress> input_cell_1;
    std::optional<workbook::CellAddress> input_cell_2;
    bool aca = false;
    bool ca = false;
    bool dt2d = false;
    bool dtr = false;
    bool del1 = false;
    bool del2 = false;
    FormulaType formula_type = FormulaType::Normal;
};

struct SharedFormulaGroup {
    workbook::FormulaText text;
    std::uint32_t row = 1;
    std::uint32_t column = 1;
    workbook::CellRange range;

    friend bool operator==(const SharedFormulaGroup&, const SharedFormulaGroup&) = default;
};

/// One per worksheet part: groups never cross sheets.
using SharedFormulaGroups = std::map<std::uint32_t, SharedFormulaGroup>;

[[nodiscard]] std::expected<FormulaRecord, XlsxReadError> read_formula_attributes(std::span<const XmlAttribute> attributes,
                                                                                  const PartReadContext& context);

/// Appends decoded text under `max_formula_bytes`.
[[nodiscard]] std::expected<void, XlsxReadError> append_formula_text(FormulaRecord& record, std::string_view text,
                                                                     const PartReadContext& context);

/// The byte limit, then the model's stored-formula rules.
[[nodiscard]] std::expected<workbook::FormulaText, XlsxReadError> check_formula_text(std::string_view text,
                                                                                     const PartReadContext& context);

/// A cell's formula content. For a normal formula and a follower whose text
/// shifts, the checked text is left in the record's buffer (`buffered_text`,
/// `formula.text` empty): the store copies it straight into its record.
struct ResolvedFormula {
    workbook::FormulaCell formula;
    std::optional<std::string_view> buffered_text;
};

/// Turns the record into the cell's formula content when the cell ends: the
/// kind rules, anchor registration and follower shift. `dynamic_array` is the
/// flag that the cell's `cm` selects. The buffered text is valid until the
/// record changes.
[[nodiscard]] std::expected<ResolvedFormula, XlsxReadError>
resolve_formula(FormulaRecord& record, const CellMaterial& material, workbook::CellAddress cell, bool dynamic_array,
                SharedFormulaGroups& groups, const PartReadContext& context);

/// resolve_formula with the text always in `text`.
[[nodiscard]] std::expected<workbook::FormulaCell, XlsxReadError>
resolve_shared_formula(FormulaRecord& record, const CellMaterial& material, workbook::CellAddress cell,
                       bool dynamic_array, SharedFormulaGroups& groups, const PartReadContext& context);

/// Moves the relative references of a formula text by the offsets, leaving
/// quoted runs, bracketed runs, names and sheet names alone. Writes into
/// `out` (cleared first); false when a quote or bracket is unterminated or a
/// moved reference leaves the sheet.
[[nodiscard]] bool shift_formula_references(std::string_view text, std::int64_t row_offset,
                                            std::int64_t column_offset, std::string& out);

} // namespace brindlex::xlsx
