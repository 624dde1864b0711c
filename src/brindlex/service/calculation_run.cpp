#include "brindlex/service/calculation_run.h"

namespace brindlex::service {

// FIXME: the whole-workbook runner (analysis, dependency order, formula
// passes, screening and result assembly) belongs to the calculation
// sessions; until it is linked here every run is refused, so no result that
// was not calculated is ever installed.
std::expected<CalculationRun, InteropError> run_full_calculation(const workbook::WorkbookModel& snapshot,
                                                                 const calculation::CalculationOptions&,
                                                                 const SharedCancellationFlag& flag)
{
    if (flag.is_cancelled())
        return std::unexpected(interop_error_from_session({calculation::SessionErrorKind::Cancelled, {}}));
    bool has_formulas = false;
    for (const workbook::Sheet& sheet : snapshot.sheets)
        has_formulas = has_formulas || !sheet.formula_cells.empty();
    if (!has_formulas)
        return CalculationRun{}; // nothing to calculate: the empty result is exact
    return std::unexpected(interop_error(InteropCode::CalculationRequired));
}

} // namespace brindlex::service
