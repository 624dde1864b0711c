// A workbook that sets nearly every field of its records: cells of every
// kind, a merged range, a table with columns, an auto-filter with a value
// list and custom filters, sort states and a style, names, a diagnostic, and
// the workbook's own settings.
#pragma once

#include "brindlex/workbook/snapshot.h"

#include "support/field_perturbation.h"

#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

namespace brindlex::testing {

using namespace brindlex::workbook;

// Each value() call needs text that parses, so a mistyped literal fails here and not later in a
// test. The range is put together directly from the two corners, without new_cell_range, so
// nothing here checks their order: the caller must pass the top left corner first.
inline CellRange a1_range(const char* start, const char* end)
{
    return CellRange{parse_a1_address(start).value(), parse_a1_address(end).value()};
}

// The name and the formula both go through the model's validating constructors, and value()
// insists that each accepted its text. The default formula is for callers to whom only the name
// and the scope matter.
inline DefinedName defined(const char* name, DefinedNameScope scope, const char* formula = "1")
{
    return new_defined_name(name, scope, new_formula_text(formula).value(), false).value();
}

// The three ranges are cut to fit each other. The table is B2:C12, two columns wide to match its
// two column records. The auto-filter covers B2:C11 and so leaves out the last row, and the sort
// state covers B3:C11 and so leaves out the first row as well. Moving the table means moving all
// of them.
inline Table rich_table()
{
    std::vector<TableColumn> columns;
    // The two columns complement each other: this one sets only the totals label, the next one
    // sets the totals function and both formulas. Between them each optional field has a value
    // once.
    columns.push_back(TableColumn{1, "Region", std::nullopt, SharedText("Total"), std::nullopt, std::nullopt});
    columns.push_back(TableColumn{2, "Amount", TotalsRowFunction::Custom, std::nullopt, TableFormula{"[Amount]*2", false},
                                  TableFormula{"SUM([Amount])", false}});
    Table table = new_table(10, new_table_name("Orders").value(), new_table_name("Orders").value(), a1_range("B2", "C12"), 1,
                            1, std::move(columns))
                      .value();
    AutoFilter filter{a1_range("B2", "C11"), true, {}, std::nullopt};
    // The order of the two filter columns matters to for_each_perturbed_model_field, which expects
    // the value list at position 0 and the custom filters at position 1.
    filter.filter_columns.push_back(FilterColumn{
        0, false, true,
        ValueListFilter{false, std::nullopt, {std::optional<SharedText>(SharedText("East")), std::optional<SharedText>(SharedText("West"))}}});
    filter.filter_columns.push_back(
        FilterColumn{1, false, true, CustomFilters{true, {{CustomFilterOperator::GreaterThan, SharedText("5")}}}});
    SortState sort_state{a1_range("B3", "C11"), false, false, std::nullopt, {}};
    // The condition covers C3:C11, the second column of the sort range, over the same rows as that
    // range.
    sort_state.conditions.push_back(
        SortCondition{a1_range("C3", "C11"), true, std::nullopt, SharedText("Low,High"), std::nullopt, std::nullopt, std::nullopt});
    return attach_table_metadata(std::move(table), TableType::Worksheet, true, std::move(filter), sort_state,
                                 TableStyle{SharedText("TableStyleLight9"), false, false, true, false}, "<extLst/>")
        .value();
}

// Sheet 1 must stay first and must keep the table, because the perturbation helper below reaches
// it by position 0 and by id 1. The sheet is filled completely before it is moved into the parts;
// afterwards `data` is a moved-from object.
inline WorkbookParts rich_parts()
{
    WorkbookParts parts;
    Sheet data = new_sheet(1, new_sheet_name("Data").value());
    (void)insert_cell(data, 1, 1, CellValue::text("Header"), NumberFormat{});
    (void)insert_cell(data, 2, 1, CellValue::number(3.5), new_custom_number_format(164, "0.0", NumberFormatKind::Number).value());
    (void)insert_cell(data, 2, 2, FormulaCell{CellValue::number(7), new_formula_text("A2*2").value(), NormalFormula{}, true}, NumberFormat{});
    (void)insert_cell(data, 3, 2, FormulaCell{SavedResultMissing{}, std::nullopt, SharedFormula{0, CellAddress{2, 2}, std::nullopt}, false}, NumberFormat{});
    // E1:F2 lies to the right of the table's columns B and C, so the merged range and the table do
    // not overlap.
    data.merged_ranges.push_back(a1_range("E1", "F2"));
    data.tables.push_back(rich_table());
    parts.sheets.push_back(std::move(data));
    parts.sheets.push_back(new_sheet(2, new_sheet_name("Summary").value(), SheetVisibility::Hidden));
    parts.defined_names.push_back(defined("Rate", workbook_scope, "0.2"));
    // This repeats the name Rate on purpose of scope: the first entry belongs to the workbook,
    // this one to 2, the id of the Summary sheet. Their formulas differ too, so the two can be
    // told apart.
    parts.defined_names.push_back(defined("Rate", 2, "0.3"));
    parts.diagnostics.push_back(new_diagnostic(DiagnosticLocation{new_source_id("/xl/workbook.xml").value(), std::nullopt, std::nullopt},
                                               new_diagnostic_code("xlsx.macros.ignored").value(), warning_level, "macros were ignored")
                                    .value());
    parts.provider = new_provider("brindlex", BX_VERSION_TEXT).value();
    parts.source_input_hash = Sha256Digest{};
    parts.calculation_settings.calculation_mode = CalculationMode::Manual;
    parts.date_system = DateSystem::Excel1904;
    parts.package_marker = PackageMarker{42, 1};
    return parts;
}

/// For each record with a field list that a workbook built from rich_parts
/// holds (the parts, the model's own fields, the table index and a range
/// tree, the first sheet, its table, a column, the auto-filter, a filter
/// column, both criteria lists, the sort state), each field changed alone:
/// `make_check(record)(field, fingerprint, changed)`.
template <typename MakeCheck>
void for_each_perturbed_model_field(const WorkbookModel& source, MakeCheck make_check)
{
    // The explicit reference return types here and below matter. Without them a lambda would
    // return a copy, and a change to a field would never reach the model.
    auto table = [](WorkbookModel& model) -> Table& { return model.sheets[0].tables[0]; };
    auto filter_column = [table](WorkbookModel& model, std::size_t position) -> FilterColumn& {
        return table(model).auto_filter->filter_columns[position];
    };
    // The return type presents the same model as WorkbookParts, so this pass takes that type's
    // field list and the next pass takes the one of WorkbookModel.
    for_each_perturbed_field<WorkbookParts>(source, [](WorkbookModel& model) -> WorkbookParts& { return model; },
                                            make_check("parts"));
    for_each_perturbed_field<WorkbookModel>(source, [](WorkbookModel& model) -> WorkbookModel& { return model; },
                                            make_check("model"));
    for_each_perturbed_field<TableIndex>(source, [](WorkbookModel& model) -> TableIndex& { return model.table_index; },
                                         make_check("table index"));
    for_each_perturbed_field<RangeTree>(
        source, [](WorkbookModel& model) -> RangeTree& { return model.table_index.sheet_ranges.at(1); },
        make_check("range tree"));
    for_each_perturbed_field<Sheet>(source, [](WorkbookModel& model) -> Sheet& { return model.sheets[0]; }, make_check("sheet"));
    for_each_perturbed_field<Table>(source, table, make_check("table"));
    // Position 1 is the Amount column, the one with a totals function and both formulas.
    for_each_perturbed_field<TableColumn>(
        source, [table](WorkbookModel& model) -> TableColumn& { return table(model).columns[1]; }, make_check("column"));
    for_each_perturbed_field<AutoFilter>(
        source, [table](WorkbookModel& model) -> AutoFilter& { return *table(model).auto_filter; },
        make_check("auto filter"));
    for_each_perturbed_field<FilterColumn>(
        source, [filter_column](WorkbookModel& model) -> FilterColumn& { return filter_column(model, 0); },
        make_check("filter column"));
    for_each_perturbed_field<ValueListFilter>(
        source,
        [filter_column](WorkbookModel& model) -> ValueListFilter& {
            // std::get throws std::bad_variant_access when the filter column holds another kind of
            // criteria, so the source must keep the layout of rich_table.
            return std::get<ValueListFilter>(*filter_column(model, 0).criteria);
        },
        make_check("value list"));
    for_each_perturbed_field<CustomFilters>(
        source,
        [filter_column](WorkbookModel& model) -> CustomFilters& {
            return std::get<CustomFilters>(*filter_column(model, 1).criteria);
        },
        make_check("custom filters"));
    for_each_perturbed_field<SortState>(
        source, [table](WorkbookModel& model) -> SortState& { return *table(model).sort_state; }, make_check("sort state"));
}

} // namespace brindlex::testing
