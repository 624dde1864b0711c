// Calculation results built cell by cell, held the way a finished run holds
// them, and the save calculation a save takes of one: for the writer tests
// and the save benchmarks, which need results without running a calculation.
#pragma once

#include "brindlex/calculation/identity/semantic_fingerprint.h"
#include "brindlex/calculation/session/calculation_records.h"
#include "brindlex/workbook/address.h"
#include "brindlex/workbook/provider.h"
#include "brindlex/workbook/workbook_model.h"
#include "brindlex/xlsx/write/materialization.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace brindlex::calculation::testing {

/// Records one calculated cell as a run does: a direct formula's result in
/// the formula results, an array or spill cell in the placed cells with its
/// anchor and the range from the anchor to the cell.
inline void add_calculated_cell(CalculationResult& result, workbook::SheetCell key, CellCalculationResult value,
                                CellOrigin origin = CellOrigin::DirectFormula, workbook::SheetCell anchor = {})
{
    if (origin == CellOrigin::DirectFormula) {
        result.formula_results.emplace(key, std::move(value));
        return;
    }
    const workbook::CellRange range{{std::min(anchor.row, key.row), std::min(anchor.column, key.column)},
                                    {std::max(anchor.row, key.row), std::max(anchor.column, key.column)}};
    result.materialized_cells.emplace(key, CalculatedCell{std::move(value), origin, range, anchor});
}

/// What a save takes of the result for the model it was calculated from.
inline xlsx::SaveCalculation save_calculation_of(const workbook::WorkbookModel& model,
                                                 std::shared_ptr<const CalculationResult> result)
{
    xlsx::SaveCalculation calculation;
    calculation.identity = CalculationResultIdentity{model.semantic_revision, encode_semantic_content(model),
                                                     model.source_input_hash.optional()};
    calculation.result = std::move(result);
    calculation.calculator = workbook::calculator_provider();
    return calculation;
}

} // namespace brindlex::calculation::testing
