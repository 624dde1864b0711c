// What a reader of the cell store sees of the template a run of copied
// formulas shares: the anchor's text and its references, so that the text can
// be read once and each cell of the run taken as it moved by the cell's offset.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace brindlex::workbook {

/// A cell reference written in a template's text: its bytes and what it names.
struct TemplateReference {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t row = 0;
    std::uint32_t column = 0;
    bool row_absolute = false;
    bool column_absolute = false;

    friend bool operator==(const TemplateReference&, const TemplateReference&) = default;
};

/// The template a formula cell shares with the other cells of its run. The
/// cell's text is `text` with each of `references` moved by the cell's offset
/// from the anchor (absolute parts kept), written as a cell is written back:
/// "$" kept, upper-case letters, the row without leading zeros.
struct FormulaTemplateView {
    /// The same for every cell of the run while a store holds one of them;
    /// copies of a store share it.
    const void* identity = nullptr;
    std::uint32_t anchor_row = 0;
    std::uint32_t anchor_column = 0;
    std::string_view text;
    /// In text order, none overlapping.
    std::span<const TemplateReference> references;
};

} // namespace brindlex::workbook
