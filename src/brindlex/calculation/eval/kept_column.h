// What the evaluator keeps of a stored column from run to run: the typed
// block of its cells and its index, each under the column's change revision,
// so that a run reads what an earlier one built until an edit touches the
// column. Only what the column's own cells determine is kept; whether an
// array formula may fill the column is kept with the sheet's formula cells
// (workbook/formula_columns.h), and whether a run may use it (its spills, its
// marks) is decided per run.
#pragma once

#include "brindlex/workbook/sheet.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace brindlex::calculation {

enum class KeptColumnKind : std::size_t { TypedBlock = 0, Index = 1 };

/// What is kept of that kind for the column's current cells, or null.
template <typename Data>
[[nodiscard]] std::shared_ptr<const Data> kept_column(const workbook::Sheet& sheet, std::uint32_t column,
    KeptColumnKind kind)
{
    workbook::KeptColumns* kept = sheet.cells.kept_columns();
    if (kept == nullptr)
        return nullptr;
    return std::static_pointer_cast<const Data>(
        kept->find(column, sheet.cells.column_revision(column), static_cast<std::size_t>(kind)));
}

/// Keeps `data`, built from the column's current cells, and answers what is
/// kept: another thread's copy when it kept one first, unless `replace`
/// (what is kept no longer fits).
template <typename Data>
[[nodiscard]] std::shared_ptr<const Data> keep_column(const workbook::Sheet& sheet, std::uint32_t column,
    KeptColumnKind kind, std::shared_ptr<const Data> data, bool replace = false)
{
    workbook::KeptColumns* kept = sheet.cells.kept_columns();
    if (kept == nullptr || !data)
        return data;
    return std::static_pointer_cast<const Data>(kept->keep(column, sheet.cells.column_revision(column),
        static_cast<std::size_t>(kind), std::move(data), replace));
}

} // namespace brindlex::calculation
