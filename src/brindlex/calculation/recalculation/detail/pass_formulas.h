// What every stage of one formula pass reads of its formulas: the keys, the
// evaluation order and the parsed formulas by position, and the form of each
// formula cell (ordinary, legacy array anchor or dynamic-array anchor).
#pragma once

#include "brindlex/calculation/recalculation/analysis.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace brindlex::calculation {

/// The formulas of one pass, by position (a formula's index among the keys).
struct PassFormulas {
    std::span<const FormulaKey> keys;
    /// The positions in evaluation order.
    std::vector<std::uint32_t> order;
    /// Per position: the parsed formula, or null for a key without one.
    std::vector<const ParsedFormula*> parsed;
};

enum class FormulaForm : std::uint8_t { Direct, LegacyArray, DynamicArray };

struct FormulaShape {
    FormulaForm form = FormulaForm::Direct;
    std::optional<workbook::CellRange> range;
};

/// The form of the formula at the key and the range its cell records; Direct
/// for a key outside the grid or the snapshot, a literal, an ordinary
/// formula and a member of an array that is not its anchor.
[[nodiscard]] FormulaShape formula_shape(const WorkbookSnapshot& snapshot, FormulaKey key);

/// Per position, whether the formula is an ordinary one (formula_shape's
/// Direct): marked for a whole pass, searched per formula otherwise.
class DirectFormulas {
public:
    /// Marks every position of `keys` (ascending) in one walk of each sheet's
    /// cells in key order instead of a search of the store per formula; a
    /// sheet holding many more cells than formulas is searched per formula.
    void mark(const WorkbookSnapshot& snapshot, std::span<const FormulaKey> keys);
    /// Marks every one of `count` positions ordinary, for formulas already known to be.
    void mark_all(std::size_t count) { m_direct.assign(count, true); }

    [[nodiscard]] bool is_direct(const WorkbookSnapshot& snapshot, std::uint32_t position, FormulaKey key) const
    {
        if (!m_direct.empty())
            return m_direct[position];
        return formula_shape(snapshot, key).form == FormulaForm::Direct;
    }

    /// formula_shape at the key; a position marked ordinary needs no search.
    [[nodiscard]] FormulaShape shape_of(const WorkbookSnapshot& snapshot, std::uint32_t position, FormulaKey key) const
    {
        if (!m_direct.empty() && m_direct[position])
            return {};
        return formula_shape(snapshot, key);
    }

private:
    std::vector<bool> m_direct;
};

} // namespace brindlex::calculation
