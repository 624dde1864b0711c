// The function-usage query: the formula analysis's counts and sample cells as
// the service's records, and the catalog of function names.
#include "brindlex/service/function_usage_query.h"

#include "brindlex/calculation/calculation_engine.h"
#include "brindlex/calculation/recalculation/function_usage.h"
#include "brindlex/service/detail/record_builders.h"
#include "brindlex/service/detail/workbook_session.h"

namespace brindlex::service {

// Runs the formula analysis over the session's current model and reshapes its output into the
// service's records, naming each sample cell through that same model. The function catalog needs
// no session and is built anew on each call.
FunctionUsage query_function_usage(const WorkbookSession& session)
{
    const workbook::WorkbookModel& workbook = session.document.model;
    calculation::WorkbookFormulaAnalysis analysis = calculation::default_analysis_limits(workbook);
    FunctionUsage usage;
    usage.formula_count = analysis.formula_count;
    usage.parsed_formula_count = analysis.parsed_formula_count;
    // The analysis gives the total and the parsed count, so the rest is their difference: 10
    // formulas with 8 parsed leave 2. Both are unsigned, so the parsed count must not exceed the
    // total.
    usage.unparsed_formula_count = analysis.formula_count - analysis.parsed_formula_count;
    usage.entries.reserve(analysis.entries.size());
    // The analysis is local to this call, so its names can be moved out; they must not be read
    // from it afterwards.
    for (calculation::FunctionUsageRecord& record : analysis.entries) {
        FunctionUsageEntry& entry = usage.entries.emplace_back();
        entry.name = std::move(record.name);
        entry.supported = !record.unsupported;
        entry.call_count = record.call_count;
        entry.formula_count = record.formula_count;
        entry.sample_cells.reserve(record.sample_cells.size());
        for (const workbook::SheetCell& cell : record.sample_cells)
            entry.sample_cells.push_back(cell_reference(workbook, cell));
    }
    return usage;
}

FunctionCatalogResult catalog_entries()
{
    return FunctionCatalogResult{1, calculation::build_function_catalog()};
}

} // namespace brindlex::service
