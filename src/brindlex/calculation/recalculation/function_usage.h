// Which built-in functions the formulas of a workbook call: the formulas are
// parsed, never evaluated, and calls made inside the defined names a formula
// uses count for that formula.
#pragma once

#include "brindlex/calculation/limits.h"
#include "brindlex/workbook/cell_location.h"

#include <cstdint>
#include <string>
#include <vector>

namespace brindlex::workbook {
struct WorkbookModel;
}

namespace brindlex::calculation {

/// Sample formulas kept per function name.
inline constexpr std::size_t max_usage_sample_cells = 8;

struct FunctionUsageRecord {
    std::string name;     ///< canonical for catalog functions, upper-cased and unprefixed otherwise
    bool unsupported = false;
    std::vector<workbook::SheetCell> sample_cells; ///< the first formulas calling it, in visiting order
    std::uint64_t call_count = 0;
    std::uint64_t formula_count = 0;
};

struct WorkbookFormulaAnalysis {
    std::vector<FunctionUsageRecord> entries; ///< in byte order of the name
    std::uint64_t formula_count = 0;
    std::uint64_t parsed_formula_count = 0;
};

/// Sheets in workbook order, cells in (row, column) order. A formula that does
/// not parse is counted in formula_count only. Each defined name is walked
/// once per call: what it records is kept and reused at every later
/// reference, so the counts are those of walking it at every reference.
[[nodiscard]] WorkbookFormulaAnalysis analyze_workbook_formulas(const workbook::WorkbookModel& workbook,
                                                                const CalculationLimits& limits);

/// analyze_workbook_formulas with the default limits; never fails.
[[nodiscard]] WorkbookFormulaAnalysis default_analysis_limits(const workbook::WorkbookModel& workbook);

} // namespace brindlex::calculation
