// A small workbook of three sheets, one table and hand-written defined names,
// and the callable shapes the tests expect, for the defined-name analysis
// tests.
#pragma once

#include "brindlex/calculation/defined_name_analysis/analyzer.h"
#include "brindlex/calculation/defined_name_analysis/analyzer_state.h"
#include "brindlex/calculation/defined_name_analysis/callable_shape.h"
#include "brindlex/workbook/snapshot.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace brindlex::calculation::testing {

struct NameRow {
    std::string name;
    std::string formula;
    workbook::DefinedNameScope scope = workbook::workbook_scope;
};

/// Sheet1, Sheet2, Sheet3 (ids 1 to 3); Table1 on Sheet1 at A1:B5 with a
/// header row and the columns Item and Amount.
inline workbook::WorkbookModel workbook_with_names(const std::vector<NameRow>& names)
{
    using namespace brindlex::workbook;
    std::vector<TableColumn> columns;
    columns.push_back(TableColumn{1, "Item", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    columns.push_back(TableColumn{2, "Amount", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    Table table = new_table(1, new_table_name("Table1").value(), new_table_name("Table1").value(),
                            CellRange{{1, 1}, {5, 2}}, 1, 0, std::move(columns))
                      .value();
    WorkbookParts parts;
    for (SheetId id = 1; id <= 3; ++id)
        parts.sheets.push_back(new_sheet(id, new_sheet_name("Sheet" + std::to_string(id)).value()));
    parts.sheets[0].tables = {std::move(table)};
    for (const NameRow& row : names)
        parts.defined_names.push_back(
            new_defined_name(row.name, row.scope, new_formula_text(row.formula).value(), false).value());
    return build_snapshot(std::move(parts)).value();
}

inline DefinedNameAnalysisError limit_failure(AnalysisLimitKind kind) { return analysis_limit_error(kind); }

/// The shape of a kind, with neither function nor parameters.
inline CallableShape shape(CallableShapeKind kind) { return CallableShape::of(kind); }
/// A callable of `parameters` parameters, as a LAMBDA value has.
inline CallableShape lambda_shape(std::uint64_t parameters)
{
    CallableShape result = shape(CallableShapeKind::Callable);
    result.parameter_count = parameters;
    return result;
}

} // namespace brindlex::calculation::testing
